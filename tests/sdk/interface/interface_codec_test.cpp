// Codec and picture functions: bitmap headers and pixels, the video
// decoder on a real H.264 stream, and audio round trips through the
// interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/media/picture.h"
#include "tests/support/h264_stream.h"

namespace {

// A picture of the media layer with every plane filled with one value.
void* make_picture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  yuv_r p;
  if (!p.create()) return nullptr;
  // The chroma width rounds up (width 5 gives 3, width 1 gives 1), and chroma rows are height / 2
  // rounded down. A 1x1 picture therefore fills no U or V bytes.
  const int cw = (width + 1) / 2;
  // The stride arguments are width and cw. The 4x2 picture later reads back y_stride 4 and
  // u_stride 2.
  if (!p.alloc_pic(width, height, width, cw)) {
    // Releases the created picture so a failed allocation leaves no handle behind.
    p.release();
    return nullptr;
  }
  // Each memset treats its plane as rows packed at exactly the width passed to alloc_pic.
  memset(p.ydata(), y, static_cast<size_t>(width) * height);
  memset(p.udata(), u, static_cast<size_t>(cw) * (height / 2));
  memset(p.vdata(), v, static_cast<size_t>(cw) * (height / 2));
  // The caller ends the returned handle with yuv_release, as each test does.
  return p.h;
}

// A frame as a sink delivers it: the 16-byte header, then the payload.
std::vector<uint8_t> with_header(uint16_t frame_type, const std::vector<uint8_t>& payload) {
  // Value-initialised, so every header field except frame_type is zero.
  _FRAME_INFO info{};
  info.frame_type = frame_type;
  // Sized once and filled by copies: growing it with insert made GCC 12 at
  // -O2 see a write out of bounds that cannot happen.
  std::vector<uint8_t> out(sizeof(info) + payload.size());
  memcpy(out.data(), &info, sizeof(info));
  // memcpy needs valid pointers even for zero bytes, and an empty vector's data() may be null. An
  // empty payload therefore skips the copy and yields the header alone.
  if (!payload.empty()) memcpy(out.data() + sizeof(info), payload.data(), payload.size());
  return out;
}

TEST(Codec, BitmapHeadersFollowTheFormat) {
  struct case_t {
    int format;
    int width, height;
    uint16_t bits;
    uint32_t compression;
    uint32_t image_size;
    uint32_t masks[3];
  } cases[] = {
      {1, 3, 2, 32, 0, 24, {0, 0, 0}},
      {2, 3, 2, 32, 0, 24, {0, 0, 0}},
      {3, 5, 4, 32, 0, 80, {0, 0, 0}},
      {4, 3, 2, 16, 3, 16, {0xF800, 0x07E0, 0x001F}},
      {4, 4, 2, 16, 3, 16, {0xF800, 0x07E0, 0x001F}},
      {4, 1, 1, 16, 3, 4, {0xF800, 0x07E0, 0x001F}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << c.format << " " << c.width << "x" << c.height);
    void* yuv = make_picture(c.width, c.height, 128, 128, 128);
    ASSERT_NE(yuv, nullptr);
    void* bitmap = reinterpret_cast<void*>(1);
    // Formats 1 to 4 succeed here, while 0, 5 and -1 are rejected in the argument test.
    ASSERT_EQ(yuv_to_bitmap(yuv, c.format, &bitmap), SDK_OK);
    ASSERT_NE(bitmap, nullptr);
    void* raw = nullptr;
    ASSERT_EQ(bitmap_get_info_header(bitmap, &raw), SDK_OK);
    // The header is copied into an aligned local rather than read through a cast pointer.
    QV_BITMAPINFOHEADER_EX h;
    memcpy(&h, raw, sizeof(h));
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    // A negative height marks rows stored top-down, as the bitmap header format defines.
    EXPECT_EQ(h.biHeight, -c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, c.compression);
    // For 32-bit formats the size is width times height times 4: 5x4 gives 80. 16-bit rows round
    // up to 4 bytes: 3 pixels take 6 bytes padded to 8, times 2 rows gives 16. One pixel takes 2
    // bytes padded to 4.
    EXPECT_EQ(h.biSizeImage, c.image_size);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.red_mask, c.masks[0]);
    EXPECT_EQ(h.green_mask, c.masks[1]);
    EXPECT_EQ(h.blue_mask, c.masks[2]);
    uint32_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(bitmap_get_image_data(bitmap, &size, &data), SDK_OK);
    // The data call must report the same size the header declares.
    EXPECT_EQ(size, c.image_size);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(bitmap_release(bitmap), SDK_OK);
    EXPECT_EQ(yuv_release(yuv), SDK_OK);
  }
}

TEST(Codec, BitmapPixelsAreWhatTheHeaderDeclares) {
  // Grey (U = V = 128) comes out as R = G = B = Y, in 2x2 blocks the
  // converter fills whole.
  struct case_t {
    uint8_t y;
    int format;
    uint32_t pixel;
  } cases[] = {
      {200, 1, 0x00C8C8C8},
      {16, 1, 0x00101010},
      {200, 4, (25u << 11) | (50u << 5) | 25u},
      {16, 4, (2u << 11) | (4u << 5) | 2u},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " y " << int(c.y));
    // A 4x2 picture is exactly two 2x2 blocks, so all eight pixels must come out equal.
    void* yuv = make_picture(4, 2, c.y, 128, 128);
    ASSERT_NE(yuv, nullptr);
    void* bitmap = nullptr;
    ASSERT_EQ(yuv_to_bitmap(yuv, c.format, &bitmap), SDK_OK);
    uint32_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(bitmap_get_image_data(bitmap, &size, &data), SDK_OK);
    const int bytes = c.format == 4 ? 2 : 4;
    // Four pixels of 2 or 4 bytes already fill a multiple of 4 bytes, so no row padding enters the
    // size.
    ASSERT_EQ(size, static_cast<uint32_t>(4 * 2 * bytes));
    for (int i = 0; i < 8; ++i) {
      uint32_t px = 0;
      // Only `bytes` bytes are copied into a zeroed word. A 16-bit pixel therefore compares with
      // the rest of px at zero.
      memcpy(&px, static_cast<uint8_t*>(data) + i * bytes, static_cast<size_t>(bytes));
      EXPECT_EQ(px, c.pixel) << "pixel " << i;
    }
    bitmap_release(bitmap);
    yuv_release(yuv);
  }
}

TEST(Codec, PictureAndBitmapArgumentsAreChecked) {
  void* yuv = make_picture(4, 2, 100, 128, 128);
  ASSERT_NE(yuv, nullptr);
  // A non-null start value shows that each rejected format writes nullptr into the out pointer.
  void* bitmap = reinterpret_cast<void*>(1);
  for (int format : {0, 5, -1}) {
    EXPECT_EQ(yuv_to_bitmap(yuv, format, &bitmap), SDK_ERR_ARGUMENT) << format;
    EXPECT_EQ(bitmap, nullptr);
  }
  EXPECT_EQ(yuv_to_bitmap(nullptr, 1, &bitmap), SDK_ERR_ARGUMENT);
  EXPECT_EQ(yuv_to_bitmap(yuv, 1, nullptr), SDK_ERR_ARGUMENT);
  // A picture without planes has no size.
  yuv_r empty;
  // Created but never given planes by alloc_pic, so the conversion has no size to work from.
  ASSERT_TRUE(empty.create());
  // Seeded again because the loop above left the out pointer null.
  bitmap = reinterpret_cast<void*>(1);
  EXPECT_EQ(yuv_to_bitmap(empty.h, 1, &bitmap), SDK_ERR_ARGUMENT);
  EXPECT_EQ(bitmap, nullptr);
  empty.release();

  yuv_planes planes;
  EXPECT_EQ(yuv_get_planes(nullptr, &planes), SDK_ERR_ARGUMENT);
  EXPECT_EQ(yuv_get_planes(yuv, nullptr), SDK_ERR_ARGUMENT);
  ASSERT_EQ(yuv_get_planes(yuv, &planes), SDK_OK);
  EXPECT_EQ(planes.width, 4);
  EXPECT_EQ(planes.height, 2);
  EXPECT_EQ(planes.y_stride, 4);
  // The strides match the width and cw that make_picture passed to alloc_pic.
  EXPECT_EQ(planes.u_stride, 2);
  const uint8_t* y = planes.y;  // packed: no reference to the field itself
  ASSERT_NE(y, nullptr);
  // Index 7 is the last luma byte of the 4x2 picture, which make_picture filled with 100.
  EXPECT_EQ(y[7], 100);

  void* out = reinterpret_cast<void*>(1);
  uint32_t size = 7;
  EXPECT_EQ(bitmap_get_image_data(nullptr, &size, &out), SDK_ERR_ARGUMENT);
  EXPECT_EQ(bitmap_get_info_header(nullptr, &out), SDK_ERR_ARGUMENT);
  EXPECT_EQ(bitmap_release(nullptr), SDK_ERR_ARGUMENT);
  EXPECT_EQ(yuv_release(nullptr), SDK_ERR_ARGUMENT);
  // The picture is released only after every null-argument check has used it.
  EXPECT_EQ(yuv_release(yuv), SDK_OK);
}

TEST(Codec, VideoDecoderTurnsFramesIntoPicturesThatOutliveIt) {
  std::string why;
  const qvtest::h264_stream_spec spec;
  const std::vector<uint8_t> stream = qvtest::make_h264_stream(spec, &why);
  ASSERT_FALSE(stream.empty()) << why;
  const std::vector<qvtest::yuv420_frame> reference =
      qvtest::ffmpeg_reference_decode(stream, spec.width, spec.height, &why);
  ASSERT_EQ(reference.size(), static_cast<size_t>(spec.frames)) << why;

  void* decoder = reinterpret_cast<void*>(1);
  // Types 1 and 2 are accepted (2 in the damaged-video test). Type 3 is rejected, and the out
  // pointer is cleared.
  EXPECT_EQ(video_decoder_create(3, &decoder), SDK_ERR_ARGUMENT);
  EXPECT_EQ(decoder, nullptr);
  EXPECT_EQ(video_decoder_create(1, nullptr), SDK_ERR_ARGUMENT);
  ASSERT_EQ(video_decoder_create(1, &decoder), SDK_OK);
  ASSERT_NE(decoder, nullptr);

  // Frames as a sink delivers them, header and all. Parameter sets alone
  // give no picture.
  std::vector<void*> pictures;
  for (const qvtest::camera_frame& f : qvtest::camera_frames(stream)) {
    // Key frames get frame_type 1 and the others 0, the header a sink puts in front of each frame.
    const std::vector<uint8_t> bytes = with_header(f.key ? 1 : 0, f.bytes);
    void* yuv = reinterpret_cast<void*>(1);
    const int rc =
        video_decoder_decode(decoder, bytes.data(), static_cast<int>(bytes.size()), &yuv);
    // Frames that carry no picture must report SDK_VIDEO_NO_PICTURE and clear the out pointer, and
    // they are not collected.
    if (f.kind != qvtest::camera_frame_kind::picture) {
      EXPECT_EQ(rc, SDK_VIDEO_NO_PICTURE);
      EXPECT_EQ(yuv, nullptr);
      continue;
    }
    ASSERT_EQ(rc, SDK_OK);
    pictures.push_back(yuv);
  }
  ASSERT_EQ(pictures.size(), reference.size());
  // Every picture is still the one decoded, after later decodes and after
  // the decoder has gone.
  EXPECT_EQ(video_decoder_destroy(decoder), SDK_OK);
  // Destroying the same handle again reports an empty handle, not a bad argument.
  EXPECT_EQ(video_decoder_destroy(decoder), SDK_ERR_EMPTY_HANDLE);
  for (size_t i = 0; i < pictures.size(); ++i) {
    yuv_planes p;
    ASSERT_EQ(yuv_get_planes(pictures[i], &p), SDK_OK);
    ASSERT_EQ(p.width, spec.width);
    ASSERT_EQ(p.height, spec.height);
    // pack_planes lays the strided planes out as one frame, so each picture can be compared whole
    // with the reference decode.
    EXPECT_TRUE(qvtest::pack_planes(p.width, p.height, p.y, p.y_stride, p.u, p.u_stride, p.v,
                                    p.v_stride) == reference[i])
        << "picture " << i;
    EXPECT_EQ(yuv_release(pictures[i]), SDK_OK);
  }

  uint8_t byte = 0;
  void* yuv = reinterpret_cast<void*>(1);
  EXPECT_EQ(video_decoder_decode(decoder, &byte, 1, &yuv), SDK_ERR_EMPTY_HANDLE);
  EXPECT_EQ(yuv, nullptr);
  // A zero length is reported as a bad argument, even on the destroyed handle.
  EXPECT_EQ(video_decoder_decode(decoder, &byte, 0, &yuv), SDK_ERR_ARGUMENT);
  EXPECT_EQ(video_decoder_decode(nullptr, &byte, 1, &yuv), SDK_ERR_ARGUMENT);
  EXPECT_EQ(video_decoder_destroy(nullptr), SDK_ERR_ARGUMENT);
}

TEST(Codec, DamagedVideoGivesNoPicture) {
  void* decoder = nullptr;
  ASSERT_EQ(video_decoder_create(2, &decoder), SDK_OK);
  // Sixty-four bytes of filler marked as a key frame give "no picture" rather than an error.
  const std::vector<uint8_t> junk = with_header(1, std::vector<uint8_t>(64, 0x5A));
  void* yuv = reinterpret_cast<void*>(1);
  EXPECT_EQ(video_decoder_decode(decoder, junk.data(), static_cast<int>(junk.size()), &yuv),
            SDK_VIDEO_NO_PICTURE);
  EXPECT_EQ(yuv, nullptr);
  EXPECT_EQ(video_decoder_destroy(decoder), SDK_OK);
}

// 20 ms of a 440 Hz tone at 8000 Hz, continuing from sample `from`.
std::vector<int16_t> tone(int from, int samples) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    pcm[static_cast<size_t>(i)] =
        static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * (from + i) / 8000.0));
  return pcm;
}

double rms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  // n must be non-zero. The Speex check passes 1600 minus 640, which is 960 samples.
  return std::sqrt(sum / double(n));
}

TEST(Codec, AudioRoundTripsThroughTheInterface) {
  constexpr int k_samples = 160;  // 20 ms at 8000 Hz
  constexpr int k_frames = 10;
  struct case_t {
    int type;
    bool exact;  // G.711 keeps each sample; Speex keeps the sound
  } cases[] = {{AUDIO_CODEC_G711A, true}, {AUDIO_CODEC_G711U, true}, {AUDIO_CODEC_SPEEX, false}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.type);
    void* codec = nullptr;
    ASSERT_EQ(audio_codec_create(c.type, &codec), SDK_OK);
    ASSERT_NE(codec, nullptr);
    std::vector<int16_t> in_all, out_all;
    for (int f = 0; f < k_frames; ++f) {
      const std::vector<int16_t> pcm = tone(f * k_samples, k_samples);
      uint8_t encoded[320];
      int encoded_len = sizeof(encoded);
      // The PCM length is given in bytes: 160 samples are 320 bytes. encoded_len carries the
      // buffer capacity in and the encoded length out.
      ASSERT_EQ(audio_codec_encode(codec, encoded, &encoded_len, pcm.data(), k_samples * 2, 8000),
                0);
      ASSERT_GT(encoded_len, 0);
      // The header's frame_type carries the codec type, as the sink's frames do.
      const std::vector<uint8_t> frame = with_header(
          static_cast<uint16_t>(c.type), std::vector<uint8_t>(encoded, encoded + encoded_len));
      int16_t out[k_samples] = {};
      // out_len is the output capacity in bytes, and it must come back as 320.
      int out_len = sizeof(out);
      ASSERT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(),
                                   static_cast<int>(frame.size()), 8000),
                0);
      ASSERT_EQ(out_len, k_samples * 2);
      in_all.insert(in_all.end(), pcm.begin(), pcm.end());
      out_all.insert(out_all.end(), out, out + k_samples);
    }
    if (c.exact) {
      for (size_t i = 0; i < in_all.size(); ++i)
        ASSERT_NEAR(out_all[i], in_all[i], 300) << "sample " << i;
    } else {
      // Past the codec's start-up, the tone comes back at about its level.
      const size_t skip = 4 * k_samples;
      const double want = rms(in_all.data() + skip, in_all.size() - skip);
      const double got = rms(out_all.data() + skip, out_all.size() - skip);
      EXPECT_GT(got, want * 0.5);
      EXPECT_LT(got, want * 1.5);
    }
    EXPECT_EQ(audio_codec_destroy(codec), SDK_OK);
  }
}

TEST(Codec, AudioDecodeChecksFrameAndCapacity) {
  void* codec = nullptr;
  ASSERT_EQ(audio_codec_create(AUDIO_CODEC_G711A, &codec), SDK_OK);
  // A 16-byte header plus 160 payload bytes gives the 176 used below.
  const std::vector<uint8_t> frame = with_header(5, std::vector<uint8_t>(160, 0xD5));
  int16_t out[160];
  int out_len = sizeof(out);
  // Frames shorter than their header have no payload to decode.
  for (int len : {0, 1, 15, -4}) {
    out_len = sizeof(out);
    // Lengths of 0, 1 and 15, and the negative -4, are all below the 16-byte header.
    EXPECT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(), len, 8000), SDK_ERR_ARGUMENT)
        << len;
  }
  out_len = sizeof(out);
  EXPECT_EQ(audio_codec_decode(codec, out, nullptr, frame.data(), 176, 8000), SDK_ERR_ARGUMENT);
  EXPECT_EQ(audio_codec_decode(nullptr, out, &out_len, frame.data(), 176, 8000), SDK_ERR_ARGUMENT);
  EXPECT_EQ(audio_codec_decode(codec, nullptr, &out_len, frame.data(), 176, 8000),
            SDK_ERR_ARGUMENT);
  out_len = -1;
  EXPECT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(), 176, 8000), SDK_ERR_ARGUMENT);
  // The header alone leaves the codec nothing: its own code, unmasked.
  out_len = sizeof(out);
  // Sixteen bytes is the header exactly, so no payload reaches the codec.
  EXPECT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(), 16, 8000), 0x4030000c);
  // Too small an output: the codec's code, unmasked, and the size needed.
  out_len = 100;
  EXPECT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(), 176, 8000), 0x4030000d);
  // 160 G.711 bytes decode to 160 samples, so 320 bytes are needed. The size is written back even
  // though the call fails.
  EXPECT_EQ(out_len, 320);
  out_len = sizeof(out);
  EXPECT_EQ(audio_codec_decode(codec, out, &out_len, frame.data(), 176, 8000), 0);
  EXPECT_EQ(out_len, 320);

  uint8_t enc[160];
  int enc_len = sizeof(enc);
  // The input is the PCM just decoded. Here a zero input length is what is rejected.
  EXPECT_EQ(audio_codec_encode(codec, enc, &enc_len, out, 0, 8000), SDK_ERR_ARGUMENT);
  EXPECT_EQ(audio_codec_encode(codec, enc, nullptr, out, 320, 8000), SDK_ERR_ARGUMENT);
  EXPECT_EQ(audio_codec_encode(codec, nullptr, &enc_len, out, 320, 8000), SDK_ERR_ARGUMENT);
  EXPECT_EQ(audio_codec_destroy(codec), SDK_OK);
  EXPECT_EQ(audio_codec_destroy(nullptr), SDK_ERR_ARGUMENT);
  // Creation is checked with a null out pointer.
  EXPECT_EQ(audio_codec_create(5, nullptr), SDK_ERR_ARGUMENT);
}

}  // namespace
