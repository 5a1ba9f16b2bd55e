// Audio codec ("uid.impl.codec.audio"): converts between the devices' audio
// packets and 16-bit mono PCM in native byte order. One object serves one
// stream and is used by one thread at a time.
#pragma once
#include <cstdint>

#include "sdk/media/audio_result_codes.h"
#include "sdk/runtime/bio.h"

enum EAudioCodeType : int32_t {
  AUDIO_CODE_RAW = 0,
  AUDIO_CODE_SPEEX = 2,
  AUDIO_CODE_AAC = 4,
  AUDIO_CODE_G711A = 5,
  AUDIO_CODE_G711U = 6,
};

// out_len is in and out: the capacity of out on entry, the bytes produced on
// success, the bytes needed when the result is CODEC_AUDIO_ERR_OUTPUT and the
// buffer was too small. in_len is in bytes; rate is the PCM rate in Hz.
struct codec_audio_vtbl_t {
  bio_vtbl_t hdr;
  int (*init)(void* h);
  void (*clean)(void* h);
  int (*decode)(void* h, void* out, int* out_len, const void* in, int in_len, int rate);
  int (*encode)(void* h, void* out, int* out_len, const void* in, int in_len, int rate);
  void (*set_code_type)(void* h, EAudioCodeType type);
};

class codec_audio_r : public bio_ref_tt<codec_audio_r, codec_audio_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.codec.audio";
  int init() { return vtbl()->init(h); }
  void clean() { vtbl()->clean(h); }
  int decode(void* out, int* out_len, const void* in, int in_len, int rate) {
    return vtbl()->decode(h, out, out_len, in, in_len, rate);
  }
  int encode(void* out, int* out_len, const void* in, int in_len, int rate) {
    return vtbl()->encode(h, out, out_len, in, in_len, rate);
  }
  void set_code_type(EAudioCodeType type) { vtbl()->set_code_type(h, type); }
};

// Registers "uid.impl.codec.audio" with its object record. Runs at load and
// again from the codec registration of the SDK initialisation.
void register_codec_audio_interfaces();

// ITU-T G.711 on 16-bit linear samples.
uint8_t g711_alaw_encode(int16_t sample);
int16_t g711_alaw_decode(uint8_t code);
uint8_t g711_ulaw_encode(int16_t sample);
int16_t g711_ulaw_decode(uint8_t code);
