/*
 * Builds the frame record handed upward from a received media message, then corrects the frame
 * type of audio frames. With a nonzero sequence word the body must already begin with a 16-byte
 * frame header, and the record points into the body. Otherwise a header is made from the
 * frame_origin_t, the status word and the current time, and the header and body are copied into a
 * zero-filled block that the destructor frees.
 */
#include "sdk/protocol/frame_record.h"

#include <cstring>

#include "sdk/runtime/mem.h"
#include "sdk/runtime/times.h"

namespace {
// G.711 bodies of 160 or 320 bytes are A-law, everything else mu-law.
constexpr uint32_t k_alaw_lengths[] = {160 + FRAME_INFO_SIZE, 320 + FRAME_INFO_SIZE};

}  // namespace

uint16_t playback_audio_frame_type(int format) {
  // Indexed by the playback audio format: format 2 gives 6, while format 7 or -1 falls outside and
  // gives 100.
  static const uint16_t k_types[] = {5, 8, 6, 10, 7, 11, 12};
  if (format < 0 || format >= static_cast<int>(sizeof k_types / sizeof k_types[0]))
    return FRAME_TYPE_AUDIO_UNKNOWN;
  return k_types[format];
}

proto_frame_t::proto_frame_t(const net::net_port_header_t& h, buffer* body,
                             const frame_origin_t& origin) {
  if (!body) return;
  buffer_reader_t reader(body, 0);
  char* span = nullptr;
  int count = 0;
  reader.get_span(&span, &count);
  if (!span) count = 0;
  const auto n = static_cast<uint32_t>(count);

  if (h.sequence != 0) {
    // A body under 16 bytes, or none, cannot hold the announced header: the frame is marked
    // unusable and record_ stays zeroed.
    if (n < FRAME_INFO_SIZE || !span) {
      usable_ = false;
      return;
    }
    std::memcpy(&record_.info, span, FRAME_INFO_SIZE);
    // The length counts the whole body, header included, which matches the length computed for
    // copied frames.
    record_.length = n;
    record_.data = reinterpret_cast<uint8_t*>(span);
  } else {
    _FRAME_INFO info{};
    info.channel = origin.channel;
    info.media_type = static_cast<uint16_t>(origin.source);
    // Live video keeps the stream type it was opened with; playback frames get 1 and any other
    // source gets 0.
    info.stream_type = origin.source == frame_source::live_video ? origin.stream_type
                       : origin.source == frame_source::playback ? 1
                                                                 : 0;
    // Such links carry the frame type in the status word.
    info.frame_type = static_cast<uint16_t>(h.status & 0xFFFFu);
    info.timestamp = static_cast<uint64_t>(times_r::get_sys_millseconds());
    block_ = static_cast<uint8_t*>(mem_zalloc(n + FRAME_INFO_SIZE));
    std::memcpy(block_, &info, FRAME_INFO_SIZE);
    if (n) std::memcpy(block_ + FRAME_INFO_SIZE, span, n);
    std::memcpy(&record_.info, &info, FRAME_INFO_SIZE);
    record_.length = n + FRAME_INFO_SIZE;
    record_.data = block_;
  }

  // The rules below change the record's description only; the header in
  // front of the bytes keeps what it had.
  if (origin.source == frame_source::live_audio) {
    const uint32_t len = record_.length;
    // The length includes the 16-byte header: a 160-byte G.711 body gives 176, which equals
    // k_alaw_lengths[0], so the frame is A-law, while a 200-byte body gives 216 and is mu-law.
    const bool alaw = len == k_alaw_lengths[0] || len == k_alaw_lengths[1];
    record_.info.frame_type = alaw ? FRAME_TYPE_AUDIO_ALAW : FRAME_TYPE_AUDIO_ULAW;
  } else if (origin.source == frame_source::playback && record_.info.media_type == FRAME_MEDIA_AUDIO) {
    record_.info.frame_type = playback_audio_frame_type(origin.playback_audio_format);
  }
}

proto_frame_t::~proto_frame_t() {
  if (block_) mem_free(block_);
}
