// H.264 video codec component ("uid.impl.codec.video") over libavcodec:
// one encoded frame in, at most one YUV 4:2:0 picture out.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/media/media_result_codes.h"
#include "sdk/media/picture.h"
#include "sdk/runtime/bio.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;

// Video codec selector. Decoding is always H.264; the value is only kept.
enum EVideoCodeType : int32_t {
  VIDEO_CODE_NONE = 0,
  VIDEO_CODE_H264 = 1,
};

class codec_video_t : public bio_base_t<codec_video_t> {
 public:
  codec_video_t() = default;
  virtual ~codec_video_t();

  int init();
  int init2(int, int);
  void clean();
  void reset() { clean(); }
  // Makes `picture` refer to the decoded planes, which stay valid until the
  // next decode or clean on this object. On failure the picture is empty.
  int decode(yuv_r* picture, const void* data, int len);
  // Encodes one tightly packed I420 picture; *out stays owned by the codec
  // and is overwritten by the next encode.
  int encode(const void** out, int* out_len, const void* in, int in_len, int width, int height,
             int bitrate);
  void set_code_type(EVideoCodeType type) { code_type_ = type; }

 private:
  // 0 with a picture in dec_frame_, else a library error (AVERROR(EAGAIN)
  // when the decoder needs more data).
  int decode_packet(const void* data, int len);
  int open_encoder(int width, int height, int bitrate);
  void free_decoder();
  void free_encoder();

  const AVCodec* decoder_ = nullptr;
  const AVCodec* encoder_ = nullptr;
  AVFrame* dec_frame_ = nullptr;
  AVFrame* enc_frame_ = nullptr;
  AVCodecContext* dec_ctx_ = nullptr;
  AVCodecContext* enc_ctx_ = nullptr;
  EVideoCodeType code_type_ = VIDEO_CODE_NONE;
  bool busy_ = false;
  std::vector<uint8_t> out_;    // last encoded packet
  std::vector<uint8_t> input_;  // input copy plus the zero padding the bit reader may read into
  // The encoder is opened by the first encode, when the picture size is known,
  // and again whenever size or bit rate change.
  bool enc_open_ = false;
  int enc_width_ = 0;
  int enc_height_ = 0;
  int enc_bitrate_ = 0;
  int64_t enc_pts_ = 0;
  std::recursive_mutex lock_;
};

struct codec_video_vtbl_t {
  bio_vtbl_t hdr;
  int (*init)(void* h);
  int (*init2)(void* h, int a, int b);
  void (*clean)(void* h);
  void (*reset)(void* h);
  int (*decode)(void* h, yuv_r* picture, const void* data, int len);
  int (*encode)(void* h, const void** out, int* out_len, const void* in, int in_len, int width,
                int height, int bitrate);
  void (*set_code_type)(void* h, EVideoCodeType type);
};

class codec_video_r : public bio_ref_tt<codec_video_r, codec_video_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.codec.video";
  int init() { return vtbl()->init(h); }
  int init2(int a, int b) { return vtbl()->init2(h, a, b); }
  void clean() { vtbl()->clean(h); }
  void reset() { vtbl()->reset(h); }
  int decode(yuv_r* picture, const void* data, int len) {
    return vtbl()->decode(h, picture, data, len);
  }
  int encode(const void** out, int* out_len, const void* in, int in_len, int width, int height,
             int bitrate) {
    return vtbl()->encode(h, out, out_len, in, in_len, width, height, bitrate);
  }
  void set_code_type(EVideoCodeType type) { vtbl()->set_code_type(h, type); }
};

void register_codec_video_interfaces();

// Registers the codec components: video, video_player, audio,
// audio_collector, audio_player.
void register_codec_interfaces();
