// Device-information answers: any bytes a device sends as the body of its
// 0x0502 answer, read the way the command reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/protocol/device_info_command.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  // Bodies reach the command with a 0 behind their end.
  const char* text = qvfuzz::text_at_page_end(data, size);
  xml_doc_t doc;
  PROTO_DEV_INFO_RESP_ r;
  get_device_info_command_t::parse_answer(doc, text, r);
  if (r.TotalChannel < 0 || r.TotalChannel > DEV_INFO_MAX_CHANNELS || !r.Channels) __builtin_trap();
  size_t sum = std::strlen(r.DevName) + std::strlen(r.DevType) + std::strlen(r.SN);
  for (int32_t i = 0; i < r.TotalChannel; ++i)
    if (const PROTO_CHANNEL_CAPACITY_* c = r.channel(i))
      sum += std::strlen(c->VideoName) + std::strlen(c->ChannelName);
  if (sum > 3 * 260) __builtin_trap();
  // Ownership moves with copies; only the last holder frees.
  PROTO_DEV_INFO_RESP_ copy(r);
  PROTO_DEV_INFO_RESP_ assigned;
  assigned = copy;
  return 0;
}
