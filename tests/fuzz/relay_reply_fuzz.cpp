// A login answer as the relay client reads it (the 12-byte header, then
// the body text parsed for a redirect) and as the connection front reads
// it (the protocol version).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/connection/authenticate.h"
#include "sdk/connection/relay_protocol.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size >= LOGIN_HEADER_SIZE) {
    login_header_t h;
    std::memcpy(&h, data, sizeof h);
    swap_login_header(&h);
    login_header_t back = h;
    swap_login_header(&back);
    if (std::memcmp(&back, data, sizeof back) != 0) std::abort();
  }
  // The body as the client holds it: terminated text of at most 511 bytes.
  size_t n = size < LOGIN_REPLY_LIMIT - 1 ? size : LOGIN_REPLY_LIMIT - 1;
  const char* text = qvfuzz::text_at_page_end(data, n);
  int ver = login_reply_version(text);
  if (ver != 1 && ver != 2) std::abort();
  relay_reply_t r = parse_relay_reply(text);
  if (!r.redirect && !r.endpoints.empty()) std::abort();
  if (r.redirect) {
    if (r.endpoints.empty() || r.endpoints.size() > 2) std::abort();
    for (const relay_redirect_t& e : r.endpoints)
      if (e.host.empty()) std::abort();
    if (r.endpoints.size() == 2 && r.endpoints[0] == r.endpoints[1]) std::abort();
  }
  return 0;
}
