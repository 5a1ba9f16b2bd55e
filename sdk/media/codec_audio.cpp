/*
 * Implements the audio codec component: PCM to and from raw 8-bit, G.711 A-law and µ-law, Speex
 * (narrowband at 8000 Hz, wideband at 16000 Hz) and AAC wrapped in ADTS. The code type chosen with
 * set_code_type selects the path that decode and encode take. init must run before Speex or any
 * decode can work, since decode needs the Speex decoder for its rate whatever the code type. The
 * AAC decoder and encoder are opened lazily on first use and then kept, and encoding carries
 * partial AAC frames from call to call in an accumulation buffer. The binder and registration at
 * the end publish the class through a function table.
 */
#include "sdk/media/codec_audio.h"

#include <neaacdec.h>
#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "sdk/runtime/log.h"
#include "sdk/runtime/mem.h"

// ---------------------------------------------------------------------------
// G.711

uint8_t g711_alaw_encode(int16_t sample) {
  static const int seg_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  // The sample is first scaled down by 8 and folded to a magnitude, with the output mask chosen by
  // sign, so one segment search serves both signs.
  int p = sample >> 3;
  int mask = 0xD5;
  if (p < 0) {
    mask = 0x55;
    p = -p - 1;
  }
  int seg = 0;
  while (seg < 8 && p > seg_end[seg]) ++seg;
  // A magnitude past the last segment end saturates to the largest code of its sign.
  if (seg == 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segment number in the high nibble, four step bits below it; segments 0 and 1 share one shift.
  // Example: sample 0 gives p 0, mask 0xD5, segment 0, code 0, so the result is 0xD5.
  int code = (seg << 4) | ((p >> (seg < 2 ? 1 : seg)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

// Inverse of the encoder. Example: 0xD5 gives a = 0x80, step 0, segment 0, t = 8, and the sign bit
// set, so the result is +8; encoding 0 and decoding it back yields 8, not 0.
int16_t g711_alaw_decode(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t g711_ulaw_encode(int16_t sample) {
  static const int seg_end[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  // Scaled by 4 and folded to a magnitude like the A-law encoder, but with its own masks and
  // segment ends.
  int p = sample >> 2;
  int mask = 0xFF;
  if (p < 0) {
    p = -p;
    mask = 0x7F;
  }
  // Clamping before the bias keeps p + 33 within the last segment for every int16 input, so the
  // seg == 8 branch below is only a fallback.
  if (p > 8159) p = 8159;
  p += 33;
  int seg = 0;
  while (seg < 8 && p > seg_end[seg]) ++seg;
  if (seg == 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((p >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

// Example: 0xFF inverts to u = 0, t = 0x84 with no shift, and the sign bit clear gives 0x84 - 0x84
// = 0, so µ-law round-trips silence exactly (sample 0 encodes to 0xFF).
int16_t g711_ulaw_decode(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

namespace {

constexpr int k_narrow_rate = 8000;
constexpr int k_wide_rate = 16000;
constexpr int k_narrow_frame = 160;  // samples per 20 ms
constexpr int k_wide_frame = 320;
// Smallest out buffer encode accepts for any code type, checked before any work is done.
constexpr int k_min_encode_out = 320;
constexpr int k_resampler_quality = 3;
constexpr int k_adts_header = 7;
// Largest packet libavcodec's AAC encoder hands out per channel. Frames
// average at most 6144 bits per channel, but single frames may exceed that.
constexpr int k_aac_max_frame_per_channel = 8192;
constexpr int64_t k_aac_bit_rate = 64000;
// Channels of the PCM an AAC decode hands out.
constexpr int k_aac_out_channels = 2;

// Caller buffers carry no alignment promise: move samples bytewise.
inline int16_t load_sample(const void* base, size_t i) {
  int16_t s;
  std::memcpy(&s, static_cast<const uint8_t*>(base) + 2 * i, 2);
  return s;
}
inline void store_sample(void* base, size_t i, int16_t s) {
  std::memcpy(static_cast<uint8_t*>(base) + 2 * i, &s, 2);
}

// The position in this list is the index written into the ADTS header; -1 makes open_aac_encoder
// refuse the rate.
int adts_rate_index(int rate) {
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

// ADTS header of an AAC-LC frame without CRC; `length` counts the header.
void write_adts_header(uint8_t* h, int rate_index, int channels, int length) {
  const int profile = 1;  // AAC LC (object type 2) minus 1
  h[0] = 0xFF;
  h[1] = 0xF1;
  // Example for one channel at 16000 Hz (index 8): 0x40 | 0x20 = 0x60. The frame length straddles
  // h[3] to h[5]; a 300-byte frame gives h[4] = 37 and h[5] = 0x9F.
  h[2] = static_cast<uint8_t>((profile << 6) | (rate_index << 2) | ((channels >> 2) & 1));
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  h[6] = 0xFC;
}

// The Speex control calls take the setting by address; these wrappers copy the value into a local
// so constants can be passed directly.
template <class T>
void speex_ctl_enc(void* st, int request, T value) {
  speex_encoder_ctl(st, request, &value);
}
template <class T>
void speex_ctl_dec(void* st, int request, T value) {
  speex_decoder_ctl(st, request, &value);
}
template <class T>
void speex_ctl_pre(SpeexPreprocessState* st, int request, T value) {
  speex_preprocess_ctl(st, request, &value);
}

// Noise suppression and gain settings of one preprocessor.
SpeexPreprocessState* make_preprocessor(int frame, bool agc_and_vad) {
  // The state is always built for 16000 Hz whatever the frame size; only the wideband one enables
  // automatic gain and voice detection.
  SpeexPreprocessState* p = speex_preprocess_state_init(frame, k_wide_rate);
  if (!p) return nullptr;
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_DENOISE, 1);
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, -25);
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_AGC, agc_and_vad ? 1 : 0);
  speex_ctl_pre<float>(p, SPEEX_PREPROCESS_SET_AGC_LEVEL, 24000.0f);
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_VAD, agc_and_vad ? 1 : 0);
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_PROB_START, 80);
  speex_ctl_pre<int>(p, SPEEX_PREPROCESS_SET_PROB_CONTINUE, 65);
  return p;
}

// One instance holds both Speex directions for both rates, an AAC decoder and an AAC encoder; the
// destructor releases whatever is open, so a partly failed init needs no cleanup by the caller.
class codec_audio_t : public bio_base_t<codec_audio_t> {
 public:
  codec_audio_t() = default;
  virtual ~codec_audio_t() {
    destroy_speex();
    if (aac_dec_) NeAACDecClose(aac_dec_);
    close_aac_encoder();
    mem_free(aac_buffer_);
  }

  int init();
  void clean() {}
  int decode(void* out, int* out_len, const void* in, int in_len, int rate);
  int encode(void* out, int* out_len, const void* in, int in_len, int rate);
  void set_code_type(EAudioCodeType type) { code_type_ = type; }

 private:
  void destroy_speex();
  int decode_aac(void* out, int* out_len, const void* in, int in_len);
  int encode_speex(void* out, int* out_len, int16_t* frame, bool wide);
  int open_aac_encoder(int rate);
  void close_aac_encoder();
  int encode_aac(void* out, int* out_len, const void* pcm, int pcm_bytes);
  int encode_aac_frame(uint8_t* out, int capacity, int* produced);

  EAudioCodeType code_type_ = AUDIO_CODE_RAW;
  // One bit reader shared by the narrow and wide decoders; it is refilled from each packet before
  // decoding.
  SpeexBits dec_bits_{};
  bool dec_bits_ready_ = false;
  NeAACDecHandle aac_dec_ = nullptr;
  void* nb_dec_ = nullptr;
  void* wb_dec_ = nullptr;
  void* nb_enc_ = nullptr;
  void* wb_enc_ = nullptr;
  SpeexBits nb_enc_bits_{};
  SpeexBits wb_enc_bits_{};
  bool enc_bits_ready_ = false;
  SpeexPreprocessState* nb_pre_ = nullptr;
  SpeexPreprocessState* wb_pre_ = nullptr;
  AVCodecContext* aac_enc_ = nullptr;
  AVFrame* aac_frame_ = nullptr;
  AVPacket* aac_packet_ = nullptr;
  // ADTS sample-rate index of the rate the encoder was opened with.
  int aac_rate_index_ = 0;
  int64_t aac_pts_ = 0;
  // Samples per AAC input frame, the encoder's frame_size.
  uint64_t aac_input_samples_ = 0;
  // Worst-case bytes one encoded frame can take with its ADTS header, used to size-check the
  // caller's buffer up front.
  uint64_t aac_max_output_ = 0;
  int aac_frame_bytes_ = 0;
  // Holds PCM bytes left over between encode calls until a whole AAC frame is gathered;
  // aac_accumulated_ counts them and stays below aac_frame_bytes_.
  uint8_t* aac_buffer_ = nullptr;
  int aac_accumulated_ = 0;
};

// Safe to call repeatedly: every pointer and flag is reset, so the bit buffers are destroyed only
// when they were initialised.
void codec_audio_t::destroy_speex() {
  if (nb_enc_) speex_encoder_destroy(nb_enc_);
  if (wb_enc_) speex_encoder_destroy(wb_enc_);
  if (nb_dec_) speex_decoder_destroy(nb_dec_);
  if (wb_dec_) speex_decoder_destroy(wb_dec_);
  if (nb_pre_) speex_preprocess_state_destroy(nb_pre_);
  if (wb_pre_) speex_preprocess_state_destroy(wb_pre_);
  if (enc_bits_ready_) {
    speex_bits_destroy(&nb_enc_bits_);
    speex_bits_destroy(&wb_enc_bits_);
  }
  if (dec_bits_ready_) speex_bits_destroy(&dec_bits_);
  nb_enc_ = wb_enc_ = nb_dec_ = wb_dec_ = nullptr;
  nb_pre_ = wb_pre_ = nullptr;
  enc_bits_ready_ = dec_bits_ready_ = false;
}

// The bit buffers are initialised even when their encoder failed, so the ready flags always match
// them.
int codec_audio_t::init() {
  // A second init starts the Speex states afresh instead of leaking the old ones.
  destroy_speex();

  nb_enc_ = speex_encoder_init(&speex_nb_mode);
  if (nb_enc_) {
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_VBR, 1);
    speex_ctl_enc<float>(nb_enc_, SPEEX_SET_VBR_QUALITY, 8.0f);
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_COMPLEXITY, 3);
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_QUALITY, 3);
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_VAD, 1);
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_DTX, 1);
    speex_ctl_enc<int>(nb_enc_, SPEEX_SET_HIGHPASS, 1);
  }
  speex_bits_init(&nb_enc_bits_);
  // Set up for 16000 Hz although the frames are 8000 Hz: the noise suppression
  // the talk-back path was tuned with depends on it.
  nb_pre_ = make_preprocessor(k_narrow_frame, false);

  wb_enc_ = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  if (wb_enc_) {
    speex_ctl_enc<int>(wb_enc_, SPEEX_SET_VBR, 0);
    speex_ctl_enc<float>(wb_enc_, SPEEX_SET_VBR_QUALITY, 8.0f);
    speex_ctl_enc<int>(wb_enc_, SPEEX_SET_QUALITY, 0);
  }
  speex_bits_init(&wb_enc_bits_);
  enc_bits_ready_ = true;
  wb_pre_ = make_preprocessor(k_wide_frame, true);

  speex_bits_init(&dec_bits_);
  dec_bits_ready_ = true;
  nb_dec_ = speex_decoder_init(&speex_nb_mode);
  wb_dec_ = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  // Both decoders get the same settings; a missing one is skipped here and reported below.
  for (void* dec : {nb_dec_, wb_dec_}) {
    if (!dec) continue;
    speex_ctl_dec<int>(dec, SPEEX_SET_HIGHPASS, 1);
    speex_ctl_dec<int>(dec, SPEEX_SET_ENH, 1);
  }

  // A failed state is reported but the others stay usable; a failed preprocessor is not reported
  // and encode_speex then skips preprocessing.
  if (!nb_enc_ || !wb_enc_ || !nb_dec_ || !wb_dec_) return CODEC_AUDIO_ERR_CODEC_STATE;
  return 0;
}

// Writes 16-bit PCM; out_len is the capacity on entry and the bytes written on success, or the
// size needed when the buffer is too small.
int codec_audio_t::decode(void* out, int* out_len, const void* in, int in_len, int rate) {
  if (!out || !out_len || !in || in_len <= 0) return CODEC_AUDIO_ERR_ARGUMENT;
  // The rate check comes before the code type, so raw, G.711 and AAC decoding also fail with
  // CODEC_STATE for other rates or before init.
  void* dec = rate == k_narrow_rate ? nb_dec_ : rate == k_wide_rate ? wb_dec_ : nullptr;
  if (!dec) return CODEC_AUDIO_ERR_CODEC_STATE;
  // One 20 ms frame of 16-bit samples: 8000 Hz gives 8000*20/1000*2 = 320 bytes, 16000 Hz gives
  // 640.
  const int need = rate * 20 / 1000 * 2;
  if (*out_len < need) {
    *out_len = need;
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  // The whole buffer is zeroed first, so bytes beyond what a path writes read as silence.
  std::memset(out, 0, static_cast<size_t>(*out_len));
  const uint8_t* src = static_cast<const uint8_t*>(in);

  switch (code_type_) {
    case AUDIO_CODE_RAW: {
      if (in_len == need) {
        std::memcpy(out, in, static_cast<size_t>(need));
        *out_len = need;
        return 0;
      }
      // 8-bit samples: each needs two output bytes, more than one frame when long.
      const int64_t size = std::max<int64_t>(need, 2 * static_cast<int64_t>(in_len));
      // Example: 100 input bytes at 8000 Hz need max(320, 200) = 320 bytes, the tail staying zero;
      // 400 bytes need 800.
      if (size > *out_len) {
        *out_len = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        return CODEC_AUDIO_ERR_OUTPUT;
      }
      // Each signed byte becomes the high byte of a sample: 0x80 gives -128*256 = -32768.
      for (int i = 0; i < in_len; ++i)
        store_sample(out, static_cast<size_t>(i),
                     static_cast<int16_t>(static_cast<int8_t>(src[i]) * 256));
      *out_len = static_cast<int>(size);
      return 0;
    }
    case AUDIO_CODE_SPEEX: {
      int16_t pcm[k_wide_frame] = {};
      // A packet always yields exactly one frame; the pcm array is sized for the wide frame and
      // only need bytes of it are copied.
      speex_bits_read_from(&dec_bits_, reinterpret_cast<const char*>(src), in_len);
      speex_decode_int(dec, &dec_bits_, pcm);  // damaged packets still give a frame
      std::memcpy(out, pcm, static_cast<size_t>(need));
      *out_len = need;
      return 0;
    }
    case AUDIO_CODE_G711A:
    case AUDIO_CODE_G711U: {
      // One 16-bit sample per code byte, independent of the rate.
      const int64_t size = 2 * static_cast<int64_t>(in_len);
      if (size > *out_len) {
        *out_len = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        return CODEC_AUDIO_ERR_OUTPUT;
      }
      const bool alaw = code_type_ == AUDIO_CODE_G711A;
      for (int i = 0; i < in_len; ++i)
        store_sample(out, static_cast<size_t>(i),
                     alaw ? g711_alaw_decode(src[i]) : g711_ulaw_decode(src[i]));
      *out_len = static_cast<int>(size);
      return 0;
    }
    case AUDIO_CODE_AAC:
      return decode_aac(out, out_len, in, in_len);
    default:
      return CODEC_AUDIO_ERR_DECODE_TYPE;
  }
}

// The decoder is created on the first AAC packet; when that packet cannot start a stream, nothing
// is kept and the next call tries afresh.
int codec_audio_t::decode_aac(void* out, int* out_len, const void* in, int in_len) {
  unsigned char* data = const_cast<unsigned char*>(static_cast<const unsigned char*>(in));
  unsigned long size = static_cast<unsigned long>(in_len);
  if (!aac_dec_) {
    NeAACDecHandle dec = NeAACDecOpen();
    if (!dec) {
      bio_log("decode aac failed.\n");
      return CODEC_AUDIO_ERR_OUTPUT;
    }
    NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(dec);
    cfg->dontUpSampleImplicitSBR = 1;  // keep the stream's own rate
    cfg->outputFormat = FAAD_FMT_16BIT;
    NeAACDecSetConfiguration(dec, cfg);
    unsigned long sample_rate = 0;
    unsigned char channels = 0;
    // A non-negative result counts header bytes the decoder consumed; they are skipped so the same
    // packet can still be decoded.
    long used = NeAACDecInit(dec, data, size, &sample_rate, &channels);
    if (used < 0) {
      // Not a stream start; try again with the next packet.
      NeAACDecClose(dec);
      bio_log("decode aac failed.\n");
      return CODEC_AUDIO_ERR_OUTPUT;
    }
    aac_dec_ = dec;
    // Skip a stream header the decoder took for its setup.
    const unsigned long header = std::min(static_cast<unsigned long>(used), size);
    data += header;
    size -= header;
  }

  NeAACDecFrameInfo info{};
  void* samples = NeAACDecDecode(aac_dec_, &info, data, size);
  if (info.error != 0) {
    bio_log("decode aac failed.\n");
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  // The decoder hands out nothing for its first packet (its look-ahead):
  // a packet taken without samples is no failure.
  if (!samples || info.samples == 0 || info.channels == 0) {
    *out_len = 0;
    return 0;
  }
  // The players of AAC sound are two-channel: the decoder's interleaved
  // pairs go out as they are, with their exact byte count. A stream the
  // decoder reports as one channel is spread to both; of more channels
  // the first two are kept.
  const unsigned long channels = info.channels;
  // Example: 2048 samples on one channel give 2048 frames and 2048*2*2 = 8192 bytes; on six
  // channels, samples/6 frames with the first two channels kept.
  const unsigned long frames = info.samples / channels;
  const int64_t bytes = static_cast<int64_t>(frames) * 2 * k_aac_out_channels;
  if (bytes > *out_len) {
    *out_len = static_cast<int>(std::min<int64_t>(bytes, INT_MAX));
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  const int16_t* pcm = static_cast<const int16_t*>(samples);
  // Output is always interleaved left/right; a mono stream copies its sample to both.
  for (unsigned long f = 0; f < frames; ++f) {
    const int16_t left = pcm[f * channels];
    const int16_t right = channels > 1 ? pcm[f * channels + 1] : left;
    store_sample(out, f * 2, left);
    store_sample(out, f * 2 + 1, right);
  }
  *out_len = static_cast<int>(bytes);
  return 0;
}

// Writes the coded bytes; out_len follows the same rules as in decode. AAC may produce 0 bytes
// while a frame is still being gathered.
int codec_audio_t::encode(void* out, int* out_len, const void* in, int in_len, int rate) {
  if (!out || !out_len || !in || in_len <= 0) return CODEC_AUDIO_ERR_ARGUMENT;
  if (*out_len < k_min_encode_out) {
    *out_len = k_min_encode_out;
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  const void* pcm = in;
  int pcm_bytes = in_len;
  int16_t resampled[k_narrow_frame] = {};
  // Rates other than 8000 and 16000 are resampled to 8000 Hz first, which also decides which Speex
  // mode is used.
  if (rate != k_narrow_rate && rate != k_wide_rate) {
    if (rate <= 0) return CODEC_AUDIO_ERR_RESAMPLE;
    int err = 0;
    SpeexResamplerState* rs = speex_resampler_init(1, static_cast<spx_uint32_t>(rate),
                                                   k_narrow_rate, k_resampler_quality, &err);
    if (!rs) return CODEC_AUDIO_ERR_RESAMPLE;
    // Fresh for every call: no state carries over between blocks.
    spx_uint32_t in_samples = static_cast<spx_uint32_t>(in_len / 2);
    // The output holds at most one narrowband frame (160 samples); input the resampler does not
    // consume within that room is dropped.
    spx_uint32_t out_samples = k_narrow_frame;
    err = speex_resampler_process_int(rs, 0, static_cast<const spx_int16_t*>(in), &in_samples,
                                      resampled, &out_samples);
    speex_resampler_destroy(rs);
    if (err != RESAMPLER_ERR_SUCCESS) return CODEC_AUDIO_ERR_RESAMPLE;
    pcm = resampled;
    pcm_bytes = static_cast<int>(out_samples * 2);
    rate = k_narrow_rate;
  }
  // Input is treated as mono 16-bit; an odd trailing byte is ignored.
  const int samples = pcm_bytes / 2;

  switch (code_type_) {
    case AUDIO_CODE_RAW:
    case AUDIO_CODE_G711A:
    case AUDIO_CODE_G711U: {
      if (samples > *out_len) {
        *out_len = samples;
        return CODEC_AUDIO_ERR_OUTPUT;
      }
      uint8_t* dst = static_cast<uint8_t*>(out);
      for (int i = 0; i < samples; ++i) {
        const int16_t s = load_sample(pcm, static_cast<size_t>(i));
        // Raw keeps only the high byte of each sample; the G.711 paths use the encoders above, one
        // byte per sample in every case.
        dst[i] = code_type_ == AUDIO_CODE_RAW     ? static_cast<uint8_t>(s >> 8)
                 : code_type_ == AUDIO_CODE_G711A ? g711_alaw_encode(s)
                                                  : g711_ulaw_encode(s);
      }
      *out_len = samples;
      return 0;
    }
    case AUDIO_CODE_SPEEX: {
      int16_t frame[k_wide_frame] = {};
      const bool wide = rate == k_wide_rate;
      // Only the first 20 ms frame of the block is used; shorter input is padded with zeros by the
      // array initialiser.
      const int n = std::min(samples, wide ? k_wide_frame : k_narrow_frame);
      for (int i = 0; i < n; ++i) frame[i] = load_sample(pcm, static_cast<size_t>(i));
      return encode_speex(out, out_len, frame, wide);
    }
    case AUDIO_CODE_AAC: {
      // The encoder is opened once, with the first block's rate; later calls keep that encoder, so
      // the ADTS rate index stays fixed.
      if (!aac_enc_) {
        int rc = open_aac_encoder(rate);
        if (rc != 0) return rc;
      }
      return encode_aac(out, out_len, pcm, pcm_bytes);
    }
    default:
      return CODEC_AUDIO_ERR_ENCODE_TYPE;
  }
}

// `frame` is a private copy of one whole 20 ms frame (zero beyond the
// samples the caller gave), so the preprocessor never touches the caller's
// PCM; only that first frame of a block is coded.
int codec_audio_t::encode_speex(void* out, int* out_len, int16_t* frame, bool wide) {
  // Speex frames are coded independently: the bit buffer is reset before each frame.
  void* enc = wide ? wb_enc_ : nb_enc_;
  if (!enc) return CODEC_AUDIO_ERR_CODEC_STATE;
  SpeexBits* bits = wide ? &wb_enc_bits_ : &nb_enc_bits_;
  SpeexPreprocessState* pre = wide ? wb_pre_ : nb_pre_;
  if (pre) speex_preprocess_run(pre, frame);
  speex_bits_reset(bits);
  speex_encode_int(enc, frame, bits);
  // The capacity is capped at twice the frame size; if the coded bits exceed it, out_len reports
  // the bits' byte count.
  const int limit = std::min(*out_len, wide ? 2 * k_wide_frame : 2 * k_narrow_frame);
  const int bytes = speex_bits_nbytes(bits);
  if (bytes > limit) {
    *out_len = bytes;
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  *out_len = speex_bits_write(bits, static_cast<char*>(out), limit);
  return 0;
}

// Builds a mono float-planar encoder and one reusable input frame; any failure frees whatever was
// allocated so the next encode can retry.
int codec_audio_t::open_aac_encoder(int rate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  const int rate_index = adts_rate_index(rate);
  if (!codec || rate_index < 0) return CODEC_AUDIO_ERR_DECODE_TYPE;
  aac_enc_ = avcodec_alloc_context3(codec);
  aac_frame_ = av_frame_alloc();
  aac_packet_ = av_packet_alloc();
  if (!aac_enc_ || !aac_frame_ || !aac_packet_) {
    close_aac_encoder();
    return CODEC_AUDIO_ERR_DECODE_TYPE;
  }
  aac_enc_->sample_rate = rate;
  aac_enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&aac_enc_->ch_layout, 1);
  // 64 kbit/s, or at low rates the 6144 bits per frame that AAC allows.
  aac_enc_->bit_rate = std::min<int64_t>(k_aac_bit_rate, int64_t{6144} * rate / 1024);
  // The bit rate set above follows the rate: 8000 Hz gives min(64000, 6144*8000/1024) = 48000,
  // 16000 Hz gives 64000. An encoder without a fixed frame size is refused because the
  // accumulation needs one.
  if (avcodec_open2(aac_enc_, codec, nullptr) < 0 || aac_enc_->frame_size <= 0) {
    close_aac_encoder();
    return CODEC_AUDIO_ERR_ARGUMENT;
  }
  aac_frame_->nb_samples = aac_enc_->frame_size;
  aac_frame_->format = AV_SAMPLE_FMT_FLTP;
  aac_frame_->sample_rate = rate;
  if (av_channel_layout_copy(&aac_frame_->ch_layout, &aac_enc_->ch_layout) < 0 ||
      av_frame_get_buffer(aac_frame_, 0) < 0) {
    close_aac_encoder();
    return CODEC_AUDIO_ERR_DECODE_TYPE;
  }
  aac_rate_index_ = rate_index;
  aac_pts_ = 0;
  aac_input_samples_ = static_cast<uint64_t>(aac_enc_->frame_size);
  // 8192 + 7 = 8199 bytes per frame checked against the caller's room.
  aac_max_output_ = static_cast<uint64_t>(k_aac_max_frame_per_channel + k_adts_header);
  const int frame_bytes = static_cast<int>(aac_input_samples_ * 2);
  // The accumulation buffer is only replaced, and its contents dropped, when the frame size
  // changes; a reopen with the same size keeps pending PCM.
  if (!aac_buffer_ || aac_frame_bytes_ != frame_bytes) {
    mem_free(aac_buffer_);
    aac_buffer_ = static_cast<uint8_t*>(mem_zalloc(static_cast<uint32_t>(frame_bytes)));
    aac_accumulated_ = 0;
  }
  aac_frame_bytes_ = frame_bytes;
  return 0;
}

// The free functions take the address and null each pointer, so repeated calls and the
// destructor's call are harmless.
void codec_audio_t::close_aac_encoder() {
  avcodec_free_context(&aac_enc_);
  av_frame_free(&aac_frame_);
  av_packet_free(&aac_packet_);
}

// Example: frame_size 1024 gives f = 2048 bytes. With 1500 pending and 3000 new bytes, total 4500
// makes 2 frames and needs room 2*8199 = 16398; 548 bytes complete the first frame, 2048 the
// second, and 404 stay pending.
int codec_audio_t::encode_aac(void* out, int* out_len, const void* pcm, int pcm_bytes) {
  const int f = aac_frame_bytes_;
  const int64_t total = static_cast<int64_t>(aac_accumulated_) + pcm_bytes;
  if (total < f) {
    std::memcpy(aac_buffer_ + aac_accumulated_, pcm, static_cast<size_t>(pcm_bytes));
    aac_accumulated_ += pcm_bytes;
    *out_len = 0;
    return 0;
  }
  // Room for the largest frame of every frame this block completes, checked
  // before anything is taken from the block.
  const int64_t frames = total / f;
  const int64_t room = frames * static_cast<int64_t>(aac_max_output_);
  if (room > *out_len) {
    *out_len = static_cast<int>(std::min<int64_t>(room, INT_MAX));
    return CODEC_AUDIO_ERR_OUTPUT;
  }
  std::memset(out, 0, static_cast<size_t>(*out_len));
  const uint8_t* src = static_cast<const uint8_t*>(pcm);
  uint8_t* dst = static_cast<uint8_t*>(out);
  int produced = 0;
  int left = pcm_bytes;
  // Each pass tops the accumulation buffer up to exactly one frame and codes it; aac_accumulated_
  // is zero after the first pass.
  while (aac_accumulated_ + left >= f) {
    const int take = f - aac_accumulated_;
    std::memcpy(aac_buffer_ + aac_accumulated_, src, static_cast<size_t>(take));
    src += take;
    left -= take;
    aac_accumulated_ = 0;
    int written = 0;
    int rc = encode_aac_frame(dst + produced, *out_len - produced, &written);
    if (rc != 0) return rc;
    produced += written;
  }
  // The remainder, always less than one frame, starts the next call's accumulation.
  std::memcpy(aac_buffer_, src, static_cast<size_t>(left));
  aac_accumulated_ = left;
  *out_len = produced;
  return 0;
}

// Codes the accumulation buffer as one frame; writes what the encoder gives
// back (nothing while it fills its look-ahead) as ADTS frames.
int codec_audio_t::encode_aac_frame(uint8_t* out, int capacity, int* produced) {
  // The encoder may still reference the previous frame's data; making it writable avoids
  // overwriting samples it holds.
  if (av_frame_make_writable(aac_frame_) < 0) return CODEC_AUDIO_ERR_DECODE_TYPE;
  float* plane = reinterpret_cast<float*>(aac_frame_->data[0]);
  for (uint64_t i = 0; i < aac_input_samples_; ++i)
    plane[i] = static_cast<float>(load_sample(aac_buffer_, i)) / 32768.0f;
  aac_frame_->pts = aac_pts_;
  // Timestamps count samples, advancing by one frame per call.
  aac_pts_ += static_cast<int64_t>(aac_input_samples_);
  if (avcodec_send_frame(aac_enc_, aac_frame_) < 0) return CODEC_AUDIO_ERR_DECODE_TYPE;
  *produced = 0;
  for (;;) {
    int rc = avcodec_receive_packet(aac_enc_, aac_packet_);
    // EAGAIN means the encoder wants more input, so having no packet yet is a success with
    // produced left at 0.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return CODEC_AUDIO_ERR_DECODE_TYPE;
    const int length = aac_packet_->size + k_adts_header;
    if (length > capacity - *produced) {
      av_packet_unref(aac_packet_);
      return CODEC_AUDIO_ERR_OUTPUT;
    }
    // Each packet gets its own header; the length written counts the header too, as the ADTS field
    // requires.
    write_adts_header(out + *produced, aac_rate_index_, 1, length);
    std::memcpy(out + *produced + k_adts_header, aac_packet_->data,
                static_cast<size_t>(aac_packet_->size));
    *produced += length;
    av_packet_unref(aac_packet_);
  }
}

// Adapts the table's plain functions to the class: each casts the opaque handle back to the
// instance and forwards the call.
template <class T>
struct _bio_binder_codec_audio_ {
  static int init(void* h) { return static_cast<T*>(h)->init(); }
  static void clean(void* h) { static_cast<T*>(h)->clean(); }
  static int decode(void* h, void* out, int* out_len, const void* in, int in_len, int rate) {
    return static_cast<T*>(h)->decode(out, out_len, in, in_len, rate);
  }
  static int encode(void* h, void* out, int* out_len, const void* in, int in_len, int rate) {
    return static_cast<T*>(h)->encode(out, out_len, in, in_len, rate);
  }
  static void set_code_type(void* h, EAudioCodeType type) {
    static_cast<T*>(h)->set_code_type(type);
  }
};

// The function table instance filled once at registration.
bio_plain_chain_t<codec_audio_vtbl_t> s_codec_audio_chain;

}  // namespace

// Fills each table slot with its binder function and registers the table under the component's
// uid.
void register_codec_audio_interfaces() {
  bio_fill_and_register<codec_audio_t>(
      s_codec_audio_chain, codec_audio_r::uid, [](codec_audio_vtbl_t& v) {
        v.init = &_bio_binder_codec_audio_<codec_audio_t>::init;
        v.clean = &_bio_binder_codec_audio_<codec_audio_t>::clean;
        v.decode = &_bio_binder_codec_audio_<codec_audio_t>::decode;
        v.encode = &_bio_binder_codec_audio_<codec_audio_t>::encode;
        v.set_code_type = &_bio_binder_codec_audio_<codec_audio_t>::set_code_type;
      });
}

namespace {
void (*s_register_fn)() = [] { register_codec_audio_interfaces(); };
// Registration runs during static initialisation, through invoke_registration, so the component is
// available before main code asks for it.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
