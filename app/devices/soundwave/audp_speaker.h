// The tone-frame speaker: turns messages into a list of symbols (start tone,
// header, sync byte, length, CRC-8, data, end tone) and renders the list to
// 16-bit mono PCM at the mode's sample rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace soundwave {

constexpr int AUDP_MAX_SYMBOLS = 512;
constexpr uint8_t AUDP_SYNC_BYTE = 0xAA;
// The length byte carries n & 0xFF.
constexpr size_t AUDP_MAX_MESSAGE = 255;

struct _audp_speaker {
  uint32_t mode = 0;
  uint16_t symbols[AUDP_MAX_SYMBOLS] = {};
  int symbol_count = 0;
  int render_index = 0;
  std::vector<int16_t> samples;  // empty until rendered
  size_t sample_count = 0;
  size_t read_position = 0;
};

_audp_speaker* audp_speaker_create(uint32_t mode);
void audp_speaker_destroy(_audp_speaker* s);

// Symbols one frame of n bytes takes in the speaker's mode.
size_t audp_frame_symbols(uint32_t mode, size_t n);

// Appends the frame of the n bytes and drops the rendered samples. A frame
// that the length byte or the list's free room cannot carry is refused with
// AUDP_ERR_NO_ROOM and nothing changes.
int audp_speaker_set_data(_audp_speaker* s, const uint8_t* bytes, size_t n);
// Start tone, the mode's low byte as four 2-bit header values, sync byte.
int audp_speaker_put_header(_audp_speaker* s);
// One byte, convolution-coded into two symbols when the mode asks for it.
int audp_speaker_put_byte(_audp_speaker* s, uint8_t byte);

void audp_speaker_render(_audp_speaker* s);
// Copies up to n samples from the read position; 0 once all were read.
size_t audp_speaker_read(_audp_speaker* s, int16_t* out, size_t n);
// Reading starts again from the first sample; the rendered samples stay.
void audp_speaker_rewind(_audp_speaker* s);

void audp_copy_samples(int16_t* out, const int16_t* in, size_t n);

}  // namespace soundwave
