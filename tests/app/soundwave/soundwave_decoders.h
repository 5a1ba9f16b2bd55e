// Receivers for the sound-wave set-up signals, written from the signal
// formats alone (they share no code with the encoders): a Goertzel detector
// per tone slot for the tone frame, and sign correlation with the 2000 Hz
// burst for the FSK blocks. Each decoder answers an error text, empty when
// the signal decoded cleanly.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soundwave_test {

// Amplitude of the frequency in x[0..n) (Goertzel, 2|X|/n).
double tone_amplitude(const int16_t* x, size_t n, double freq, double rate);

// CRC-8/MAXIM, bit by bit.
uint8_t crc8_maxim(const uint8_t* bytes, size_t n);

struct tone_frame_t {
  uint8_t header = 0;  // the mode's low byte as the frame announced it
  std::vector<uint8_t> message;
  size_t samples = 0;  // samples the frame took
};

// Decodes one tone frame at the start of x[0..n). The sample rate, CRC and
// coding flags come from mode; scheme and slot duration from the frame's own
// header. Checks every slot's tone and silent quarter, the sync byte, the
// end tone and the CRC.
std::string decode_tone_frame(const int16_t* x, size_t n, uint32_t mode, tone_frame_t* out);

struct fsk_message_t {
  std::vector<std::array<uint8_t, 20>> blocks;  // the bytes sent per block
  std::vector<uint8_t> frame;                   // length, CRC, message, padding
  std::vector<uint8_t> message;
};

constexpr size_t kFskBlockSamples = 3200;

// The 20 bytes of one 3200-sample block.
std::array<uint8_t, 20> fsk_demodulate_block(const int16_t* x);

// Decodes a whole burst of n samples (a multiple of 3200): preamble, block
// CRCs and numbering, length and message CRC.
std::string decode_fsk(const int16_t* x, size_t n, fsk_message_t* out);

}  // namespace soundwave_test
