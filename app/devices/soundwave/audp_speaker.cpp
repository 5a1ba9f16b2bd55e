/*
 * Builds a speaker's symbol list frame by frame and renders it to PCM on demand.
 * audp_speaker_set_data checks the frame's size first, then appends header, length, optional CRC,
 * data and end symbols, and drops any earlier samples. The next audp_speaker_read renders the list
 * into samples through dtmf_gen_symbols, and later reads copy from read_position up to
 * sample_count. Nothing here resets symbol_count, so frames accumulate until AUDP_MAX_SYMBOLS is
 * reached; rewind resets only the positions.
 */
#include "app/devices/soundwave/audp_speaker.h"

#include <algorithm>
#include <cstring>

#include "app/devices/soundwave/audp_coding.h"
#include "app/devices/soundwave/dtmf_gen.h"
#include "app/devices/soundwave/result_codes.h"

namespace soundwave {

namespace {
// Start tone, four header values and the sync byte.
constexpr int kHeadSymbols = 6;
constexpr int kHeaderValues = 4;
// Spare room of the render buffer: slots per symbol and extra symbols.
constexpr size_t kRenderSlotsPerSymbol = 8;
constexpr size_t kRenderSpareSymbols = 16;

bool coded(uint32_t mode) { return (mode & AUDP_MODE_CONV) != 0; }

int room(const _audp_speaker* s) { return AUDP_MAX_SYMBOLS - s->symbol_count; }

void append(_audp_speaker* s, uint16_t sym) { s->symbols[s->symbol_count++] = sym; }

void drop_samples(_audp_speaker* s) {
  std::vector<int16_t>().swap(s->samples);
  s->sample_count = 0;
  s->read_position = 0;
}
}  // namespace

_audp_speaker* audp_speaker_create(uint32_t mode) {
  auto* s = new _audp_speaker;
  s->mode = mode;
  return s;
}

void audp_speaker_destroy(_audp_speaker* s) { delete s; }

size_t audp_frame_symbols(uint32_t mode, size_t n) {
  const size_t per_byte = coded(mode) ? 2 : 1;
  const size_t bytes = 1 + ((mode & AUDP_MODE_CRC) ? 1 : 0) + n;  // length, CRC, data
  // Example: with CRC on, coding off and n = 10, this is 6 + 1 x 12 + 1 = 19 symbols; with coding
  // on it is 6 + 2 x 12 + 1 = 31.
  return kHeadSymbols + per_byte * bytes + 1;
}

int audp_speaker_put_header(_audp_speaker* s) {
  if (room(s) < kHeadSymbols) return AUDP_ERR_NO_ROOM;
  append(s, AUDP_SYM_START);
  const uint32_t head = s->mode & 0xFF;  // scheme and slot duration
  for (int i = 0; i < kHeaderValues; ++i) {
    // Header values take the mode's low byte two bits at a time, lowest first: mode 0x41 gives 1,
    // 0, 0, 1.
    append(s, static_cast<uint16_t>(AUDP_SYM_HEADER | ((head >> (2 * i)) & 3u)));
  }
  // The sync byte is never coded: the camera locks on to it first.
  append(s, AUDP_SYNC_BYTE);
  return AUDP_OK;
}

int audp_speaker_put_byte(_audp_speaker* s, uint8_t byte) {
  if (!coded(s->mode)) {
    if (room(s) < 1) return AUDP_ERR_NO_ROOM;
    append(s, byte);
    return AUDP_OK;
  }
  if (room(s) < 2) return AUDP_ERR_NO_ROOM;
  const uint32_t pairs = audp_conv_encode(8, byte);
  // The coded word's low byte goes first, so the pair of the byte's first bit, held in the top
  // bits, lands in the second symbol.
  append(s, static_cast<uint16_t>(pairs & 0xFF));
  append(s, static_cast<uint16_t>((pairs >> 8) & 0xFF));
  return AUDP_OK;
}

int audp_speaker_set_data(_audp_speaker* s, const uint8_t* bytes, size_t n) {
  // Refuse rather than wrap the length byte or write past the list.
  if (n > AUDP_MAX_MESSAGE || (n > 0 && bytes == nullptr)) return AUDP_ERR_NO_ROOM;
  // Room is checked up front, so the put calls below cannot run out of room and their results need
  // no check.
  if (audp_frame_symbols(s->mode, n) > static_cast<size_t>(room(s))) return AUDP_ERR_NO_ROOM;
  drop_samples(s);
  audp_speaker_put_header(s);
  audp_speaker_put_byte(s, static_cast<uint8_t>(n & 0xFF));
  if (s->mode & AUDP_MODE_CRC) audp_speaker_put_byte(s, audp_crc8(bytes, n));
  for (size_t i = 0; i < n; ++i) audp_speaker_put_byte(s, bytes[i]);
  append(s, AUDP_SYM_END);
  s->render_index = 0;
  return AUDP_OK;
}

void audp_speaker_render(_audp_speaker* s) {
  // Samples already rendered are kept; only set_data empties them.
  if (!s->samples.empty()) return;
  s->sample_count = 0;
  s->read_position = 0;
  const int32_t per_slot = dtmf_samples_per_symbol(s->mode);
  if (per_slot <= 0) return;
  // Room for eight slots per symbol plus sixteen spare symbols: at 800 samples per slot, 20
  // symbols reserve 800 x 36 x 8 = 230400 samples.
  const size_t capacity = static_cast<size_t>(per_slot) *
                          (static_cast<size_t>(s->symbol_count) + kRenderSpareSymbols) *
                          kRenderSlotsPerSymbol;
  s->samples.assign(capacity, 0);
  s->sample_count = dtmf_gen_symbols(s->mode, s->symbols, s->symbol_count, &s->render_index,
                                     s->samples.data(), capacity);
}

size_t audp_speaker_read(_audp_speaker* s, int16_t* out, size_t n) {
  if (s->samples.empty()) audp_speaker_render(s);
  const size_t left = s->sample_count - s->read_position;
  const size_t count = std::min(n, left);
  audp_copy_samples(out, s->samples.data() + s->read_position, count);
  s->read_position += count;
  return count;
}

void audp_speaker_rewind(_audp_speaker* s) {
  s->render_index = 0;
  s->read_position = 0;
}

void audp_copy_samples(int16_t* out, const int16_t* in, size_t n) {
  if (n > 0) std::memcpy(out, in, n * sizeof(int16_t));
}

}  // namespace soundwave
