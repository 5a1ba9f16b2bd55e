// A device's reply datagram as a search server handles it: cut to the text
// buffer, less its last space, parsed into the reply record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/utility/lan_order.h"
#include "sdk/utility/lan_result_codes.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
template <size_t N>
void check_terminated(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) std::abort();
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  _DEVICE_SEARCH_RES_INL r{};
  int code = read_reply(data, size, &r);
  if (code != LAN_REPLY_PARSED && code != LAN_REPLY_FAILED) std::abort();
  check_terminated(r.ip);
  check_terminated(r.dev_name);
  check_terminated(r.dev_type);
  check_terminated(r.sn);
  check_terminated(r.mac);
  check_terminated(r.wifi_mac);
  check_terminated(r.lot);
  check_terminated(r.ver);
  check_terminated(r.murl);
  check_terminated(r.upnp);
  check_terminated(r.channel_name);
  check_terminated(r.dev_key);
  // The sender's address is the read handler's to fill.
  if (r.from_ip[0] != '\0') std::abort();
  return 0;
}
