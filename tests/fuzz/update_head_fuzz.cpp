// The update reply's head on arbitrary bytes, the way the update check
// reads it: the text so far after each read, until the head gives a
// result. The first byte sets the read size and the cap; the rest is the
// reply.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/update_svc.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const size_t cap = (data[0] & 0x80) ? 64 : 4096;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const size_t n = size - 1;
  std::string reply;
  for (size_t at = 0; at < n; at += chunk) {
    reply.append(bytes + at, n - at < chunk ? n - at : chunk);
    size_t body_start = 0, length = 0;
    int code = update_read_head(reply, cap, &body_start, &length);
    if (code == UPDATE_HEAD_NEED_MORE) continue;
    if (code == 0 || (code > 0 && code != static_cast<int>(SVC_ERR_HTTP) &&
                      code != static_cast<int>(SVC_ERR_EMPTY_REPLY))) {
      // A status with a framed body: the head ends just before it, and the
      // whole announced reply stays within the cap.
      if (body_start < 4 || body_start > reply.size()) std::abort();
      if (reply.compare(body_start - 4, 4, "\r\n\r\n") != 0) std::abort();
      if (body_start + length > cap) std::abort();
    } else if (code != UPDATE_HEAD_TOO_LONG && code != static_cast<int>(SVC_ERR_HTTP) &&
               code != static_cast<int>(SVC_ERR_EMPTY_REPLY)) {
      std::abort();
    } else if (body_start != 0 || length != 0) {
      std::abort();
    }
    break;
  }
  return 0;
}
