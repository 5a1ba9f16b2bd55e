/*
 * Turns mode words and symbols into PCM. The mode's rate and duration fields index the shared
 * constant table, and dtmf_gen_symbols walks the speaker's symbol list. Each data byte goes
 * through a bit FIFO to the generator of the mode's scheme, which draws slots until the FIFO is
 * empty. Start, end and header symbols are drawn in the control mode, a 100 ms slot at the same
 * rate. The generators' trace text is buffered under a process-wide lock and handed to an optional
 * sink line by line.
 */
#include "app/devices/soundwave/dtmf_gen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace soundwave {

const int32_t audp_constants[AUDP_CONSTANT_COUNT] = {
    // rates (Hz)
    0, 8000, 16000, 32000, 44100,
    // slot durations (ms)
    0, 40, 50, 80, 100, 125,
    // tones (Hz): 2030 + 200 k
    2030, 2230, 2430, 2630, 2830, 3030, 3230, 3430, 3630, 3830, 4030, 4230, 4430, 4630, 4830, 5030};

namespace {
// Offsets of the three sections of audp_constants.
constexpr int kRateBase = 0;
constexpr int kDurationBase = 5;
constexpr int kToneBase = 11;
// The camera's decoder was built around the single-precision value of pi.
constexpr double kPi = 3.1415927410125732;
constexpr uint32_t kFullScale = 16384;
constexpr uint32_t kControlSlot = 0x41;  // scheme 1, 100 ms
constexpr uint32_t kRateBits = 0xF00;

uint32_t scheme_of(uint32_t mode) { return mode & AUDP_MODE_SCHEME_MASK; }

// Slots one data byte takes in each scheme (0: not a scheme).
constexpr int kSlotsPerByte[16] = {0, 4, 2, 4, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

uint32_t get(bitfifo* f, unsigned n) {
  uint32_t v = 0;
  bitfifo_get_bits(f, n, &v);  // an empty FIFO leaves 0
  return v;
}

// Every slot consumes at least one bit, so the loop ends; slots are written back to back from out.
template <typename SymbolFn>
int32_t until_empty(bitfifo* f, int16_t* out, SymbolFn one_slot) {
  int32_t written = 0;
  while (!bitfifo_is_empty(f)) written += one_slot(out + written);
  return written;
}
}  // namespace

int32_t dtmf_rate(uint32_t mode) {
  // Example: mode 0x241 has rate field 2, which selects entry 2, 16000 Hz.
  return audp_constants[kRateBase + ((mode >> AUDP_MODE_RATE_SHIFT) & 0xF)];
}

int32_t dtmf_duration_ms(uint32_t mode) {
  // Example: mode 0x241 has duration field 4, which selects entry 9, 100 ms.
  return audp_constants[kDurationBase + ((mode >> AUDP_MODE_DURATION_SHIFT) & 0xF)];
}

int32_t dtmf_tone_hz(unsigned k) { return audp_constants[kToneBase + (k & 0xF)]; }

uint32_t dtmf_control_mode(uint32_t mode) { return (mode & kRateBits) | kControlSlot; }

int32_t dtmf_samples_per_symbol(uint32_t mode) {
  // Example: 16000 Hz and 100 ms give 1600 samples per slot; 44100 Hz and 125 ms give 5512 after
  // truncation.
  return dtmf_rate(mode) * dtmf_duration_ms(mode) / 1000;
}

int32_t dtmf_gen_symbol(uint32_t mode, const int32_t* tones, int n, uint32_t m, int16_t* out) {
  const int32_t rate = dtmf_rate(mode);
  const int32_t s = dtmf_samples_per_symbol(mode);
  // Example: S = 1600 gives 1200 tone samples followed by 400 of silence.
  const int32_t tone_len = (3 * s) / 4;
  // Dividing by the tone count keeps the sum of m full-scale sines within ±16384; m = 0 gives
  // silence.
  const uint32_t amplitude = m ? kFullScale / m : 0;
  for (int32_t i = 0; i < tone_len; ++i) {
    // x times f / rate is 2 pi f i / rate, the phase of tone f at sample i.
    const double x = static_cast<double>(i + i) * kPi;
    double sum = 0;
    for (int t = 0; t < n; ++t) {
      if (tones[t] != 0) sum += std::sin(x * tones[t] / rate);
    }
    // The product is truncated toward zero, not rounded.
    out[i] = static_cast<int16_t>(static_cast<int32_t>(sum * amplitude));
  }
  // The last quarter of every slot is silence.
  for (int32_t i = tone_len; i < s; ++i) out[i] = 0;
  return s;
}

namespace {
// Schemes whose slot is one tone chosen by `bits` bits.
int32_t one_tone_symbol(uint32_t mode, bitfifo* f, int16_t* out, unsigned bits, const char* name) {
  // With 2 bits, values 0..3 reach only the first four tones; with 4 bits all sixteen are
  // reachable.
  const uint32_t v = get(f, bits);
  dtmf_log("%s:<< %x\n", name, v);
  const int32_t tone = dtmf_tone_hz(v);
  return dtmf_gen_symbol(mode, &tone, 1, 1, out);
}
}  // namespace

int32_t dtmf_gen_1_4_2_symbol(uint32_t mode, bitfifo* f, int16_t* out) {
  return one_tone_symbol(mode, f, out, 2, "1_4_2");
}

int32_t dtmf_gen_1_4_2(uint32_t mode, bitfifo* f, int16_t* out) {
  return until_empty(f, out, [&](int16_t* o) { return dtmf_gen_1_4_2_symbol(mode, f, o); });
}

int32_t dtmf_gen_1_16_4_symbol(uint32_t mode, bitfifo* f, int16_t* out) {
  return one_tone_symbol(mode, f, out, 4, "1_16_4");
}

int32_t dtmf_gen_1_16_4(uint32_t mode, bitfifo* f, int16_t* out) {
  return until_empty(f, out, [&](int16_t* o) { return dtmf_gen_1_16_4_symbol(mode, f, o); });
}

int32_t dtmf_gen_2_8_4_symbol(uint32_t mode, bitfifo* f, int16_t* out) {
  // The first 2 bits pick one of tones 0..3 and the next 2 one of tones 4..7; both sound at half
  // scale.
  const uint32_t a = get(f, 2);
  const uint32_t b = get(f, 2);
  dtmf_log("2_8_4:<< %x %x\n", a, b);
  const int32_t tones[2] = {dtmf_tone_hz(a), dtmf_tone_hz(4 + b)};
  return dtmf_gen_symbol(mode, tones, 2, 2, out);
}

int32_t dtmf_gen_2_8_4(uint32_t mode, bitfifo* f, int16_t* out) {
  return until_empty(f, out, [&](int16_t* o) { return dtmf_gen_2_8_4_symbol(mode, f, o); });
}

int32_t dtmf_gen_4_12_8_symbol(uint32_t mode, bitfifo* f, int16_t* out) {
  int32_t tones[4];
  dtmf_log("4_12_8:<< ");
  for (unsigned k = 0; k < 4; ++k) {
    const uint32_t v = get(f, 2);
    dtmf_log("%u%u ", (v >> 1) & 1u, v & 1u);
    // 3 is the group's silent value.
    tones[k] = v < 3 ? dtmf_tone_hz(3 * k + v) : 0;
  }
  dtmf_log("\n");
  return dtmf_gen_symbol(mode, tones, 4, 4, out);
}

int32_t dtmf_gen_4_12_8(uint32_t mode, bitfifo* f, int16_t* out) {
  return until_empty(f, out, [&](int16_t* o) { return dtmf_gen_4_12_8_symbol(mode, f, o); });
}

int32_t dtmf_gen_n_n_n_symbol(uint32_t mode, bitfifo* f, int16_t* out, int tones) {
  int32_t list[16];
  if (tones > 16) tones = 16;
  dtmf_log("n_n_n<%d>:<< ", tones);
  for (int i = 0; i < tones; ++i) {
    uint32_t bit = 0;
    // A bit the FIFO no longer has leaves its tone off.
    if (bitfifo_get_bits(f, 1, &bit) != 0) bit = 0;
    dtmf_log("%u", bit);
    // Bit i switches tone i; the amplitude stays 16384 / tones however many bits are set.
    list[i] = bit ? dtmf_tone_hz(static_cast<unsigned>(i)) : 0;
  }
  dtmf_log("\n");
  return dtmf_gen_symbol(mode, list, tones, static_cast<uint32_t>(tones), out);
}

int32_t dtmf_gen_n_n_n(uint32_t mode, bitfifo* f, int16_t* out, int tones) {
  return until_empty(f, out, [&](int16_t* o) { return dtmf_gen_n_n_n_symbol(mode, f, o, tones); });
}

int32_t dtmf_gen_data_bits(uint32_t mode, bitfifo* f, int16_t* out) {
  switch (scheme_of(mode)) {
    case 1:
      return dtmf_gen_1_4_2(mode, f, out);
    case 2:
      return dtmf_gen_1_16_4(mode, f, out);
    case 3:
      return dtmf_gen_n_n_n(mode, f, out, 2);
    case 4:
      return dtmf_gen_2_8_4(mode, f, out);
    case 5:
      return dtmf_gen_n_n_n(mode, f, out, 4);
    case 6:
      return dtmf_gen_4_12_8(mode, f, out);
    case 7:
      return dtmf_gen_n_n_n(mode, f, out, 8);
    case 8:
      return dtmf_gen_n_n_n(mode, f, out, 16);
    default:
      std::fprintf(stderr, "dtmf_gen_data_bits: scheme %u of mode 0x%x is not 1..8\n",
                   scheme_of(mode), mode);
      // Schemes outside 1..8 end the process here, before any samples are written.
      std::abort();
  }
}

size_t dtmf_gen_symbols(uint32_t mode, const uint16_t* symbols, int count, int* render_index,
                        int16_t* out, size_t capacity) {
  const int32_t s = dtmf_samples_per_symbol(mode);
  // Nothing is written when a slot has no samples or every entry is already rendered.
  if (s <= 0 || *render_index >= count) return 0;
  const uint32_t control = dtmf_control_mode(mode);
  const size_t control_len = static_cast<size_t>(dtmf_samples_per_symbol(control));
  const size_t data_len = static_cast<size_t>(kSlotsPerByte[scheme_of(mode)]) * s;
  size_t entries = static_cast<size_t>(count - *render_index);
  // This cap assumes at least S samples per entry; the per-entry check below guards the actual
  // slot sizes.
  if (capacity / static_cast<size_t>(s) < entries) entries = capacity / static_cast<size_t>(s);

  // dtmf_gen_data_bits drains the FIFO completely for each byte, so every data byte starts from an
  // empty FIFO.
  bitfifo data;  // one FIFO for all data bytes of the call
  bitfifo_init(&data);
  size_t written = 0;
  size_t done = 0;
  for (; done < entries; ++done) {
    const uint16_t sym = symbols[*render_index + static_cast<int>(done)];
    int16_t* o = out + written;
    // Never write past the caller's buffer, whatever the mode's slot sizes.
    const size_t need = sym < AUDP_SYM_START ? data_len : control_len;
    if (need > capacity - written) break;
    if (sym < AUDP_SYM_START) {
      bitfifo_put_bits(&data, 8, sym);
      written += static_cast<size_t>(dtmf_gen_data_bits(mode, &data, o));
    } else if (sym == AUDP_SYM_START || sym == AUDP_SYM_END) {
      const int32_t tone = sym == AUDP_SYM_START ? DTMF_START_HZ : DTMF_END_HZ;
      written += static_cast<size_t>(dtmf_gen_symbol(control, &tone, 1, 1, o));
    } else if ((sym & 0xFF00) == AUDP_SYM_HEADER) {
      // Each header value gets its own FIFO holding 2 bits, which scheme 1 of the control mode
      // draws as one slot.
      bitfifo header;
      bitfifo_init(&header);
      bitfifo_put_bits(&header, 2, sym & 3u);
      written += static_cast<size_t>(dtmf_gen_data_bits(control, &header, o));
    }
  }
  *render_index += static_cast<int>(done);
  return written;
}

namespace {
std::mutex& log_lock() {
  // Created with new and never deleted, so the lock and the log state outlive static destruction
  // and are still there for logging during exit.
  static std::mutex* m = new std::mutex;
  return *m;
}
struct log_state {
  dtmf_log_sink_t sink;
  std::string pending;
};
log_state& log_state_get() {
  static log_state* s = new log_state;
  return *s;
}
void hand_over_lines(log_state& st) {
  size_t nl;
  while ((nl = st.pending.find('\n')) != std::string::npos) {
    // Each complete line goes out with its newline; a trailing partial line stays pending.
    st.sink(st.pending.substr(0, nl + 1));
    st.pending.erase(0, nl + 1);
  }
}
}  // namespace

void dtmf_log(const char* format, ...) {
  // The sink runs with this lock held, so a sink must not call dtmf_log or dtmf_set_log_sink;
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> g(log_lock());
  log_state& st = log_state_get();
  // Without a sink nothing is buffered, so text logged before a sink is set is lost.
  if (!st.sink) return;
  if (format == nullptr) {
    if (!st.pending.empty()) st.sink(st.pending);
    st.pending.clear();
    return;
  }
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs this copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap2);
    st.pending.append(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  hand_over_lines(st);
}

void dtmf_log() {
  std::lock_guard<std::mutex> g(log_lock());
  log_state& st = log_state_get();
  if (st.sink && !st.pending.empty()) st.sink(st.pending);
  st.pending.clear();
}

dtmf_log_sink_t dtmf_set_log_sink(dtmf_log_sink_t sink) {
  std::lock_guard<std::mutex> g(log_lock());
  log_state& st = log_state_get();
  dtmf_log_sink_t old = std::move(st.sink);
  st.sink = std::move(sink);
  // Text pending for the old sink is dropped, not handed over.
  st.pending.clear();
  return old;
}

}  // namespace soundwave
