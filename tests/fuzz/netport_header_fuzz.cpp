// The device protocol's frame parsing on arbitrary bytes: the stream is cut
// into frames the way the port's reader does (header, check, body of the
// announced length), once as version 1 and once as version 2; each frame is
// classified, matched and turned into media frame records. Headers and
// bodies are copied into blocks of exactly their size, so any read past
// them is caught by the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/protocol/frame_record.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/mem.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
void check_record(const net::net_port_header_t& h, buffer* body, frame_source source) {
  proto_frame_t f(h, body, {source, 1, 2, static_cast<int>(h.status % 9) - 1});
  const PROTO_FRAME_DATA_& r = f.record();
  if (!f.usable() || !r.data) return;
  if (r.length < FRAME_INFO_SIZE) std::abort();
  // The header in front of the bytes and the bytes themselves are readable.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < r.length; ++i) sum = static_cast<uint8_t>(sum + r.data[i]);
  (void)sum;
}

void run(const uint8_t* data, size_t size, uint32_t header_size) {
  size_t at = 0;
  while (size - at >= header_size) {
    auto* wire = static_cast<uint8_t*>(std::malloc(header_size));
    std::memcpy(wire, data + at, header_size);
    net::net_port_header_t h = net::header_decode(wire, header_size);
    std::free(wire);
    at += header_size;
    if (header_size == 12 && h.sequence != 0) std::abort();
    uint8_t again[16];
    net::header_encode(h, again, header_size);
    if (std::memcmp(again, data + at - header_size, header_size) != 0) std::abort();
    if (net::header_is_malformed(h)) return;  // the reader stops here
    if (h.length > size - at) return;         // the stream ended inside the body

    buffer* body = nullptr;
    if (h.length) {
      auto* block = static_cast<uint8_t*>(mem_malloc(h.length + 1));
      std::memcpy(block, data + at, h.length);
      block[h.length] = 0;
      body = buffer::create(block, static_cast<int>(h.length));
    }
    at += h.length;

    const bool request = net::is_request(h.command);
    if (request && net::is_data_code(h.command)) std::abort();
    (void)net::is_streaming_code(h.command);
    for (uint32_t k : {0x0101u, 0x0201u, 0x0702u, 0x1104u, 0x1213u, 0x0A01u, h.command})
      (void)net::family_matches(h.command, k);
    for (frame_source s :
         {frame_source::live_video, frame_source::live_audio, frame_source::playback})
      check_record(h, body, s);
    if (body) buffer::release(body);
  }
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  run(data, size, 12);
  run(data, size, 16);
  return 0;
}
