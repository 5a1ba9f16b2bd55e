// A traversal server's message as the control link decodes it. The first
// input byte steers: bit 0 mends the header (response type, magic, the
// transaction id of the serial) so that mutations reach the attribute
// walk; bit 1 decodes with the serial in other letter case; bit 2 passes
// no outputs. The rest fills a heap block of exactly one message, so any
// read past its 384 bytes is caught.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/nat2/xstun_msg.h"
#include "sdk/runtime/log.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
constexpr const char* k_sn = "qv1234abcd";
constexpr const char* k_sn_upper = "QV1234ABCD";

void check_transport(const trav_transport_t& t) {
  size_t n = strnlen(t.addr, sizeof t.addr);
  if (n > 15 || t.addr_len < 0 || static_cast<size_t>(t.addr_len) != n) std::abort();
  if (n) {
    in_addr a{};
    if (inet_pton(AF_INET, t.addr, &a) != 1) std::abort();
  }
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  // The decoder's warnings would flood the run.
  static const bool quiet = (bio_set_log_sink([](const std::string&) {}), true);
  (void)quiet;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  auto* msg = static_cast<xstun_msg*>(std::malloc(sizeof(xstun_msg)));
  std::memset(msg, 0, sizeof *msg);
  size_t n = size - 1 < sizeof *msg ? size - 1 : sizeof *msg;
  std::memcpy(msg, data + 1, n);
  if (flags & 1) {
    uint16_t type;
    std::memcpy(&type, msg, 2);
    type |= XSTUN_RESPONSE_BIT;
    std::memcpy(msg, &type, 2);
    uint32_t magic = XSTUN_MAGIC;
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + 4, &magic, 4);
    xstun_make_tsx_id(k_sn, 10, msg->tsx_id);
  }
  const char* sn = (flags & 2) ? k_sn_upper : k_sn;
  sockaddr_in mapped{};
  uint32_t server_id = 0;
  int64_t offset = 0;
  trav_info_t info{};
  int kind = (flags & 4) ? xstun_msg_peer_decode(msg, sn, 10, nullptr, nullptr, nullptr, nullptr)
                         : xstun_msg_peer_decode(msg, sn, 10, &mapped, &server_id, &offset, &info);
  const int kinds[] = {1, 32, 33, 34, 35, 36, 160, 161, 162, 163, 164, 165, 166};
  bool known = false;
  for (int k : kinds) known = known || k == kind;
  if (!known) std::abort();
  if (offset < INT32_MIN || offset > INT32_MAX) std::abort();
  for (const trav_transport_t* t :
       {&info.local, &info.predict, &info.relay_server, &info.relay, &info.upnp})
    check_transport(*t);
  std::free(msg);
  return 0;
}
