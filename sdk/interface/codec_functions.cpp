// Codec and picture functions of the interface.
#include <cstdint>
#include <cstring>
#include <new>

#include "sdk/interface/holder.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/media/codec_audio.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "sdk/runtime/mem.h"

namespace {

// Every frame a sink delivers begins with its _FRAME_INFO.
constexpr int k_frame_header_bytes = static_cast<int>(sizeof(_FRAME_INFO));

static_assert(BITMAP_RGB32 == BITMAP_FORMAT_RGB32 && BITMAP_RGB565 == BITMAP_FORMAT_RGB565);
static_assert(AUDIO_CODEC_SPEEX == AUDIO_CODE_SPEEX && AUDIO_CODEC_AAC == AUDIO_CODE_AAC &&
              AUDIO_CODEC_G711A == AUDIO_CODE_G711A && AUDIO_CODEC_G711U == AUDIO_CODE_G711U);

// A reference to an object the host holds; the host's reference is the
// one released.
template <class R>
R as_ref(void* object) {
  R r;
  r.h = object;
  return r;
}

// The decoder a handle's holder holds, retained for the call (a destroy on
// another thread meanwhile cannot free it under a decode).
retained<codec_video_r> decoder_of(void* decoder) { return holder_retain<codec_video_r>(decoder); }

// A bitmap handed to the host. The bitmap stores a 32-bit image with the
// 40-byte BMP header only, so the 52-byte header the host reads (masks
// included) is kept beside it: reading it from the image would run into
// the pixels, or past the end of a small image.
struct host_bitmap_t {
  QV_BITMAPINFOHEADER_EX header;
  bitmap_r bitmap;
};

host_bitmap_t* as_bitmap(void* handle) { return static_cast<host_bitmap_t*>(handle); }

bool is_bitmap_format(int format) {
  return format == BITMAP_FORMAT_RGB32 || format == BITMAP_FORMAT_RGB32_2 ||
         format == BITMAP_FORMAT_RGB32_3 || format == BITMAP_FORMAT_RGB565;
}

}  // namespace

int audio_codec_create(int codec_type, void** out_codec) {
  if (!out_codec) return SDK_ERR_ARGUMENT;
  *out_codec = nullptr;
  codec_audio_r codec;
  if (!codec.create()) return SDK_ERR_ARGUMENT;
  codec.set_code_type(static_cast<EAudioCodeType>(codec_type));
  const int rc = codec.init();
  if (rc != 0) {
    // A codec that cannot start is of no use to anyone: not kept.
    codec.release();
    return sdk_component_code(static_cast<uint32_t>(rc));
  }
  *out_codec = codec.h;
  return SDK_OK;
}

int audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame, int frame_len,
                       int sample_rate) {
  if (!codec || !out_pcm || !out_len || !frame) return SDK_ERR_ARGUMENT;
  // The payload starts behind the header: a shorter frame has none, and
  // its length would run the codec's read backwards.
  if (frame_len < k_frame_header_bytes || *out_len < 0) return SDK_ERR_ARGUMENT;
  return as_ref<codec_audio_r>(codec).decode(
      out_pcm, out_len, static_cast<const uint8_t*>(frame) + k_frame_header_bytes,
      frame_len - k_frame_header_bytes, sample_rate);
}

int audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                       int sample_rate) {
  if (!codec || !out || !out_len || !pcm || pcm_len <= 0 || *out_len < 0) return SDK_ERR_ARGUMENT;
  return as_ref<codec_audio_r>(codec).encode(out, out_len, pcm, pcm_len, sample_rate);
}

int audio_codec_destroy(void* codec) {
  if (!codec) return SDK_ERR_ARGUMENT;
  as_ref<codec_audio_r>(codec).release();
  return SDK_OK;
}

int video_decoder_create(int codec_type, void** out_decoder) {
  if (!out_decoder) return SDK_ERR_ARGUMENT;
  *out_decoder = nullptr;
  if (codec_type != 1 && codec_type != 2) return SDK_ERR_ARGUMENT;
  codec_video_r codec;
  if (!codec.create()) return SDK_ERR_ARGUMENT;
  const int rc = codec.init();
  if (rc != 0) {
    codec.release();
    return sdk_component_code(static_cast<uint32_t>(rc));
  }
  proxy_obj_t* holder = holder_new();
  holder_adopt(holder, codec);
  *out_decoder = holder;
  return SDK_OK;
}

int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) {
  if (!decoder || !data || len <= 0 || !out_yuv) return SDK_ERR_ARGUMENT;
  *out_yuv = nullptr;
  retained<codec_video_r> codec = decoder_of(decoder);
  if (codec.empty()) return SDK_ERR_EMPTY_HANDLE;
  yuv_r decoded;
  if (!decoded.create()) return SDK_ERR_CREATE;
  if ((*codec).decode(&decoded, data, len) != 0) {
    decoded.release();
    return SDK_VIDEO_NO_PICTURE;
  }
  // The decoder's planes are overwritten by its next frame and go with the
  // decoder; the host's picture owns a copy, so it stays valid until the
  // host releases it.
  yuv_r picture;
  const bool made = picture.create() && picture.clone(decoded.object());
  decoded.release();
  if (!made) {
    if (!picture.empty()) picture.release();
    return SDK_ERR_CREATE;
  }
  *out_yuv = picture.h;
  return SDK_OK;
}

int video_decoder_destroy(void* decoder) {
  if (!decoder) return SDK_ERR_ARGUMENT;
  codec_video_r codec = holder_take<codec_video_r>(decoder);
  if (codec.empty()) return SDK_ERR_EMPTY_HANDLE;
  codec.release();
  return SDK_OK;
}

int yuv_get_planes(void* yuv, yuv_planes* out) {
  if (!yuv || !out) return SDK_ERR_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  const yuv_r p = as_ref<yuv_r>(yuv);
  out->width = p.width();
  out->height = p.height();
  out->y_stride = p.ystripe();
  out->u_stride = p.ustripe();
  out->v_stride = p.vstripe();
  out->y = static_cast<uint8_t*>(p.ydata());
  out->u = static_cast<uint8_t*>(p.udata());
  out->v = static_cast<uint8_t*>(p.vdata());
  return SDK_OK;
}

int yuv_to_bitmap(void* yuv, int format, void** out_bitmap) {
  if (!yuv || !out_bitmap) return SDK_ERR_ARGUMENT;
  *out_bitmap = nullptr;
  const yuv_r picture = as_ref<yuv_r>(yuv);
  const int width = picture.width();
  const int height = picture.height();
  if (width <= 0 || height <= 0) return SDK_ERR_ARGUMENT;
  if (!is_bitmap_format(format)) return SDK_ERR_ARGUMENT;
  const auto f = static_cast<EBitmapFormat>(format);
  const int64_t stride = bitmap_row_stride(width, f);
  if (stride * height > INT32_MAX) return SDK_ERR_ARGUMENT;
  QV_BITMAPINFOHEADER_EX header = bitmap_make_info_header(width, height, f);

  bitmap_r bitmap;
  if (!bitmap.create()) return SDK_ERR_CREATE;
  auto* pixels = static_cast<unsigned char*>(mem_zalloc(header.biSizeImage));
  if (!pixels) {
    bitmap.release();
    return SDK_ERR_CREATE;
  }
  picture.yuv2rgb(pixels, static_cast<int>(stride), f, false);
  bitmap.decode_from(&header, pixels, static_cast<int>(header.biSizeImage));
  mem_free(pixels);
  auto* held = bitmap.valid() ? new (std::nothrow) host_bitmap_t{header, bitmap} : nullptr;
  if (!held) {
    bitmap.release();
    return SDK_ERR_CREATE;
  }
  *out_bitmap = held;
  return SDK_OK;
}

int yuv_release(void* yuv) {
  if (!yuv) return SDK_ERR_ARGUMENT;
  as_ref<yuv_r>(yuv).release();
  return SDK_OK;
}

int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) {
  if (!bitmap || !out_data) return SDK_ERR_ARGUMENT;
  *out_data = nullptr;
  unsigned size = 0;
  *out_data = as_bitmap(bitmap)->bitmap.image_data(&size);
  if (out_size) *out_size = size;
  return SDK_OK;
}

int bitmap_get_info_header(void* bitmap, void** out_header) {
  if (!bitmap || !out_header) return SDK_ERR_ARGUMENT;
  *out_header = nullptr;
  *out_header = &as_bitmap(bitmap)->header;
  return SDK_OK;
}

int bitmap_release(void* bitmap) {
  if (!bitmap) return SDK_ERR_ARGUMENT;
  host_bitmap_t* held = as_bitmap(bitmap);
  held->bitmap.release();
  delete held;
  return SDK_OK;
}
