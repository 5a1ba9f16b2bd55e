// Tone generator of the sound-wave tone frame: renders symbols as slots of
// one or more sine tones, like telephone dual-tone signalling. Every constant
// here is part of what the camera decodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/devices/soundwave/bitfifo.h"

namespace soundwave {

// Symbols of the speaker's list: 0..255 a data byte, then the controls.
constexpr uint16_t AUDP_SYM_START = 0x100;
constexpr uint16_t AUDP_SYM_HEADER = 0x200;  // | a 2-bit header value
constexpr uint16_t AUDP_SYM_END = 0x400;

constexpr int32_t DTMF_START_HZ = 1030;
constexpr int32_t DTMF_END_HZ = 1230;

// Mode word fields.
constexpr uint32_t AUDP_MODE_SCHEME_MASK = 0x00F;
constexpr uint32_t AUDP_MODE_DURATION_SHIFT = 4;
constexpr uint32_t AUDP_MODE_RATE_SHIFT = 8;
constexpr uint32_t AUDP_MODE_CRC = 0x100;
constexpr uint32_t AUDP_MODE_CONV = 0x1000;

// Rates, slot durations and tones are one table: an index outside its range
// reads the neighbouring entries, and the camera expects exactly that.
constexpr int AUDP_CONSTANT_COUNT = 27;
extern const int32_t audp_constants[AUDP_CONSTANT_COUNT];

int32_t dtmf_rate(uint32_t mode);
int32_t dtmf_duration_ms(uint32_t mode);
int32_t dtmf_tone_hz(unsigned k);  // k 0..15
// Mode of the start, header and end slots: the mode's rate, 100 ms, scheme 1.
uint32_t dtmf_control_mode(uint32_t mode);

// S = rate x duration / 1000 (truncating).
int32_t dtmf_samples_per_symbol(uint32_t mode);

// Renders one slot: the nonzero frequencies of tones[0..n) each at 16384 / m,
// for the first three quarters of the slot, then silence. Returns S.
int32_t dtmf_gen_symbol(uint32_t mode, const int32_t* tones, int n, uint32_t m, int16_t* out);

// Renders entries of symbols[*render_index .. count) into out (capacity in
// samples), advancing *render_index by the entries rendered; returns the
// samples written.
size_t dtmf_gen_symbols(uint32_t mode, const uint16_t* symbols, int count, int* render_index,
                        int16_t* out, size_t capacity);

// Renders slots of the mode's data scheme until the FIFO is empty; returns the
// samples written. A scheme outside 1..8 is a programming error and aborts.
int32_t dtmf_gen_data_bits(uint32_t mode, bitfifo* f, int16_t* out);

int32_t dtmf_gen_1_4_2_symbol(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_1_4_2(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_1_16_4_symbol(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_1_16_4(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_2_8_4_symbol(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_2_8_4(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_4_12_8_symbol(uint32_t mode, bitfifo* f, int16_t* out);
int32_t dtmf_gen_4_12_8(uint32_t mode, bitfifo* f, int16_t* out);
// n_n_n: one tone per bit, `tones` of them (2, 4, 8 or 16).
int32_t dtmf_gen_n_n_n_symbol(uint32_t mode, bitfifo* f, int16_t* out, int tones);
int32_t dtmf_gen_n_n_n(uint32_t mode, bitfifo* f, int16_t* out, int tones);

// Debug trace of the generators. Text is handed to the sink line by line;
// dtmf_log() hands over what is pending. Without a sink the trace is dropped.
void dtmf_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dtmf_log();
using dtmf_log_sink_t = std::function<void(const std::string&)>;
// Returns the previous sink.
dtmf_log_sink_t dtmf_set_log_sink(dtmf_log_sink_t sink);

}  // namespace soundwave
