/*
 * Decodes H.264 packets into 8-bit 4:2:0 pictures and encodes packed I420 pictures into H.264
 * packets through libavcodec, then registers the codec under its uid with a table of static
 * forwarders. init prepares the decoder and must run before decode; init2 only finds the encoder
 * and allocates its context and frame, and the first encode opens it once the picture size is
 * known. Every public entry takes the recursive lock. After clean or destruction both sides are
 * freed, so decode and encode report an argument error until init or init2 runs again.
 */
#include "sdk/media/codec_video.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {
void empty_picture(yuv_r* picture) {
  // An empty picture is a refer_data call with zero sizes and null planes; a null picture or one
  // without a handle is left untouched.
  if (picture && picture->h) picture->refer_data(0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

bool is_planar_420_8bit(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// The library prints stream faults (a slice before its parameter sets, a
// lost reference) on the standard error; a decode's result says all a
// caller needs, so the library is kept quiet.
void quiet_library() {
  static std::once_flag once;
  // The log level is process-wide, so it is set only once, however many codecs are created.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

constexpr int k_encode_fps = 25;
constexpr int k_encode_gop = 10;
}  // namespace

codec_video_t::~codec_video_t() { clean(); }

void codec_video_t::free_decoder() {
  // The library free functions null the pointers they are given, so calling these twice does
  // nothing more.
  avcodec_free_context(&dec_ctx_);
  av_frame_free(&dec_frame_);
}

void codec_video_t::free_encoder() {
  avcodec_free_context(&enc_ctx_);
  av_frame_free(&enc_frame_);
  enc_open_ = false;
}

int codec_video_t::init() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  free_decoder();  // a second init starts over instead of leaking the first decoder
  quiet_library();
  decoder_ = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!decoder_) return CODEC_ERR_NO_DECODER;
  dec_ctx_ = avcodec_alloc_context3(decoder_);
  if (!dec_ctx_) return CODEC_ERR_NO_CONTEXT;
  dec_ctx_->codec_id = AV_CODEC_ID_H264;
  dec_ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  dec_ctx_->codec_type = AVMEDIA_TYPE_VIDEO;
  // Frame threads would hold pictures back: one packet in gives at most
  // one picture out, at once.
  dec_ctx_->thread_count = 1;
  if (avcodec_open2(dec_ctx_, decoder_, nullptr) < 0) return CODEC_ERR_OPEN;
  dec_frame_ = av_frame_alloc();
  if (!dec_frame_) return CODEC_ERR_NO_FRAME;
  return 0;
}

// Both arguments are ignored; the size and bit rate arrive with each encode.
int codec_video_t::init2(int, int) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  free_encoder();
  encoder_ = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder_) return CODEC_ERR_NO_ENCODER;
  enc_ctx_ = avcodec_alloc_context3(encoder_);
  if (!enc_ctx_) return CODEC_ERR_NO_CONTEXT;
  enc_frame_ = av_frame_alloc();
  if (!enc_frame_) return CODEC_ERR_NO_FRAME;
  return 0;
}

void codec_video_t::clean() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  free_decoder();
  free_encoder();
  // Swapping with an empty vector gives back the capacity, which clear would keep.
  std::vector<uint8_t>().swap(out_);
  std::vector<uint8_t>().swap(input_);
}

int codec_video_t::decode_packet(const void* data, int len) {
  // resize keeps the bytes of an earlier, longer packet, so the padding is zeroed explicitly after
  // the copy. For example, with len 100 the vector holds 100 data bytes followed by the padding.
  input_.resize(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(input_.data(), data, static_cast<size_t>(len));
  std::memset(input_.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return AVERROR(ENOMEM);
  pkt->data = input_.data();
  pkt->size = len;
  int r = avcodec_send_packet(dec_ctx_, pkt);
  if (r == AVERROR(EAGAIN)) {
    // Pictures from earlier input are still queued: the newest one wins.
    while (avcodec_receive_frame(dec_ctx_, dec_frame_) == 0) {
    }
    // Any pictures received while draining are overwritten by later ones and discarded.
    r = avcodec_send_packet(dec_ctx_, pkt);
  }
  av_packet_free(&pkt);
  if (r < 0) return r;
  // When no picture is ready yet this returns AVERROR(EAGAIN), which decode reports as
  // CODEC_ERR_DECODE.
  r = avcodec_receive_frame(dec_ctx_, dec_frame_);
  if (r < 0) return r;
  // Readers of the picture assume 8-bit 4:2:0 planes; anything else (gray,
  // 4:2:2, high bit depth) would be read out of shape.
  if (!is_planar_420_8bit(dec_frame_->format)) {
    av_frame_unref(dec_frame_);
    return AVERROR_PATCHWELCOME;
  }
  return 0;
}

int codec_video_t::decode(yuv_r* picture, const void* data, int len) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!data || len <= 0) {
    empty_picture(picture);
    return CODEC_ERR_ARGUMENT;
  }
  retained<yuv_r> hold(picture ? *picture : yuv_r{});
  // The lock is recursive, so a re-entrant call on the same thread would pass it; busy_ turns such
  // a call away instead.
  if (busy_) {
    empty_picture(picture);
    return CODEC_ERR_BUSY;
  }
  if (!decoder_ || !dec_ctx_ || !dec_frame_ || !picture || !picture->h) {
    empty_picture(picture);
    return CODEC_ERR_ARGUMENT;
  }
  busy_ = true;
  int r = decode_packet(data, len);
  busy_ = false;
  if (r < 0) {
    empty_picture(picture);
    return CODEC_ERR_DECODE;
  }
  const AVFrame* f = dec_frame_;
  // The line sizes may be wider than the picture, so readers must step rows by them and not by the
  // width.
  picture->refer_data(f->width, f->height, f->linesize[0], f->linesize[1], f->linesize[2],
                      f->data[0], f->data[1], f->data[2]);
  return 0;
}

int codec_video_t::open_encoder(int width, int height, int bitrate) {
  // Same size and bit rate: the open encoder is reused, and pts keeps counting.
  if (enc_open_ && width == enc_width_ && height == enc_height_ && bitrate == enc_bitrate_)
    return 0;
  if (enc_open_) {
    // The library has no way to change the size of an open encoder.
    avcodec_free_context(&enc_ctx_);
    enc_open_ = false;
    // A fresh context is needed before the encoder can be opened at the new settings.
    enc_ctx_ = avcodec_alloc_context3(encoder_);
    if (!enc_ctx_) return -1;
  }
  enc_ctx_->bit_rate = bitrate;
  enc_ctx_->width = width;
  enc_ctx_->height = height;
  enc_ctx_->time_base = AVRational{1, k_encode_fps};
  enc_ctx_->framerate = AVRational{k_encode_fps, 1};
  enc_ctx_->gop_size = k_encode_gop;
  enc_ctx_->max_b_frames = 0;
  enc_ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  enc_ctx_->thread_count = 1;
  // Read when the encoder opens; encoders without the option ignore it.
  if (enc_ctx_->priv_data) av_opt_set(enc_ctx_->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(enc_ctx_, encoder_, nullptr) < 0) return -1;

  // The frame is unreferenced so that av_frame_get_buffer allocates planes at the new size.
  av_frame_unref(enc_frame_);
  enc_frame_->format = AV_PIX_FMT_YUV420P;
  enc_frame_->width = width;
  enc_frame_->height = height;
  if (av_frame_get_buffer(enc_frame_, 0) < 0) return -1;
  enc_width_ = width;
  enc_height_ = height;
  enc_bitrate_ = bitrate;
  enc_pts_ = 0;
  enc_open_ = true;
  return 0;
}

int codec_video_t::encode(const void** out, int* out_len, const void* in, int in_len, int width,
                          int height, int bitrate) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!out || !out_len || !in || in_len <= 0 || width <= 0 || height <= 0 || bitrate <= 0 ||
      !encoder_ || !enc_ctx_ || !enc_frame_)
    return CODEC_ERR_ARGUMENT;
  // Odd sizes are rounded down to even. For example, 641x481 becomes 640x480, with an area of
  // 307200, so in_len must be at least 307200 + 2 * 76800 = 460800 bytes.
  const int w = width & ~1;
  const int h = height & ~1;
  const int64_t area = int64_t{w} * h;
  if (in_len < area + 2 * (area / 4)) return CODEC_ERR_INPUT_TOO_SHORT;

  *out = nullptr;
  *out_len = 0;
  if (open_encoder(w, h, bitrate) < 0) return CODEC_ERR_ENCODE;
  // The encoder may still hold the previous picture's buffers.
  if (av_frame_make_writable(enc_frame_) < 0) return CODEC_ERR_ENCODE;
  const auto* src = static_cast<const uint8_t*>(in);
  // The chroma planes are half the width and height. Rows are copied one by one because the
  // frame's line size may be larger than the plane width.
  const int plane_w[3] = {w, w / 2, w / 2};
  const int plane_h[3] = {h, h / 2, h / 2};
  for (int p = 0; p < 3; ++p) {
    for (int r = 0; r < plane_h[p]; ++r) {
      std::memcpy(enc_frame_->data[p] + static_cast<ptrdiff_t>(r) * enc_frame_->linesize[p], src,
                  static_cast<size_t>(plane_w[p]));
      src += plane_w[p];
    }
  }
  // pts restarts at 0 each time the encoder opens and counts frames in the 1/25 time base.
  enc_frame_->pts = enc_pts_++;
  if (avcodec_send_frame(enc_ctx_, enc_frame_) < 0) return CODEC_ERR_ENCODE;

  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return CODEC_ERR_ENCODE;
  int r = avcodec_receive_packet(enc_ctx_, pkt);
  if (r == AVERROR(EAGAIN)) {
    // The encoder kept the picture back: no bytes this time.
    av_packet_free(&pkt);
    return 0;
  }
  if (r < 0) {
    av_packet_free(&pkt);
    return CODEC_ERR_ENCODE;
  }
  // out_ only ever grows, so later packets reuse its capacity.
  if (out_.size() < static_cast<size_t>(pkt->size)) out_.resize(static_cast<size_t>(pkt->size));
  std::memcpy(out_.data(), pkt->data, static_cast<size_t>(pkt->size));
  *out = out_.data();
  *out_len = pkt->size;
  av_packet_free(&pkt);
  return 0;
}

// ---------------------------------------------------------------------------

namespace {
const char k_video_uid[] = "uid.impl.codec.video";
bio_plain_chain_t<codec_video_vtbl_t> s_video_chain;

// Static forwarders matching the table's signatures; each casts the handle back to the object and
// calls the member of the same name.
template <class T>
struct _bio_binder_codec_video_ {
  static T* o(void* h) { return static_cast<T*>(h); }
  static int init(void* h) { return o(h)->init(); }
  static int init2(void* h, int a, int b) { return o(h)->init2(a, b); }
  static void clean(void* h) { o(h)->clean(); }
  static void reset(void* h) { o(h)->reset(); }
  static int decode(void* h, yuv_r* picture, const void* data, int len) {
    return o(h)->decode(picture, data, len);
  }
  static int encode(void* h, const void** out, int* out_len, const void* in, int in_len, int w,
                    int hg, int bitrate) {
    return o(h)->encode(out, out_len, in, in_len, w, hg, bitrate);
  }
  static void set_code_type(void* h, EVideoCodeType t) { o(h)->set_code_type(t); }
};
}  // namespace

void register_codec_video_interfaces() {
  bio_fill_and_register<codec_video_t>(s_video_chain, k_video_uid, [](codec_video_vtbl_t& v) {
    using B = _bio_binder_codec_video_<codec_video_t>;
    v.init = &B::init;
    v.init2 = &B::init2;
    v.clean = &B::clean;
    v.reset = &B::reset;
    v.decode = &B::decode;
    v.encode = &B::encode;
    v.set_code_type = &B::set_code_type;
  });
}
