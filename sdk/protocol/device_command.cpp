/*
 * Shared helpers for device commands: overflow-checked array sizing for the SDK allocator,
 * installing a built document as a command's request, and reading an answer body as text bounded
 * by its length.
 */
#include "sdk/protocol/device_command.h"

#include <cstring>
#include <limits>

namespace net {

bool checked_array_bytes(size_t count, size_t size, uint32_t* bytes) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return false;
  // With a 64-bit size_t, 2^29 pointers of 8 bytes make 2^32 bytes, which fits size_t but not
  // uint32_t, so it is refused here.
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  *bytes = static_cast<uint32_t>(total);
  return true;
}

void set_request(net_port_command_t& cmd, uint16_t code, command_body_t body) {
  if (body.empty()) return;
  const uint32_t length = body.length();
  cmd.header.command = code;
  cmd.header.length = length;
  cmd.header.status = 0;
  cmd.body = retained<buffer*>::adopt(buffer::create(body.detach(), static_cast<int>(length)));
}

std::string answer_text(const retained<buffer*>& body) {
  if (!body) return std::string();
  buffer_reader_t reader(body.get(), 0);
  const char* p = nullptr;
  int n = 0;
  reader.get_span(&p, &n);
  if (!p || n <= 0) return std::string();
  // Only the bytes of the body are read; a NUL inside ends the text.
  return std::string(p, strnlen(p, static_cast<size_t>(n)));
}

}  // namespace net
