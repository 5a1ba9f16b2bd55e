/*
 * Converts frame headers between host order and big-endian wire bytes and sorts command words by
 * their low 16-bit code. Encoding and decoding touch the sequence word only for 16-byte headers.
 * Version 1 matching uses a table listing, per request code, the further codes a command of that
 * code also receives.
 */
#include "sdk/protocol/net_port_header.h"

#include <algorithm>
#include <initializer_list>

namespace net {

namespace {
// Most significant byte first: 0x01020304 becomes bytes 01 02 03 04.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool one_of(uint32_t v, std::initializer_list<uint32_t> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Further codes delivered to a command, by its request code.
struct family_t {
  uint32_t request;
  std::initializer_list<uint32_t> further;
};
const family_t k_families[] = {
    {0x0101, {0x0102, 0x0103, 0x0104}},
    {0x0201, {0x0202, 0x0203}},
    {0x0301, {0x0303}},
    {0x0702, {0x0703, 0x0704, 0x0705, 0x0707, 0x0708, 0x0709, 0x0710}},
    {0x0803, {0x0804}},
    {0x1001, {0x1002}},
    {0x1104, {0x1105, 0x1106, 0x1107}},
    {0x1213, {0x060C}},
};
}  // namespace

void header_encode(const net_port_header_t& h, uint8_t* out, uint32_t size) {
  put_be32(out, h.command);
  put_be32(out + 4, h.length);
  put_be32(out + 8, h.status);
  // A 12-byte header has no room for the sequence, so it is left out.
  if (size >= 16) put_be32(out + 12, h.sequence);
}

net_port_header_t header_decode(const uint8_t* in, uint32_t size) {
  net_port_header_t h{get_be32(in), get_be32(in + 4), get_be32(in + 8), 0};
  if (size >= 16) h.sequence = get_be32(in + 12);
  return h;
}

bool header_is_malformed(const net_port_header_t& h) {
  return (h.command & NET_RESERVED_BITS) != 0 || h.length > NET_MAX_BODY_LENGTH;
}

bool is_streaming_code(uint32_t command_word) {
  return one_of(command_code(command_word), {0x0101, 0x0201, 0x0301, 0x0702, 0x0803, 0x1001, 0x1213});
}

bool is_data_code(uint32_t command_word) {
  return one_of(command_code(command_word), {0x0102, 0x0202, 0x060C, 0x0703, 0x0704, 0x0804, 0x1002});
}

// Example: 0x80000401 has the answer flag and 0x0102 is a data code, so neither is a request.
bool is_request(uint32_t command_word) {
  return !is_data_code(command_word) && (command_word & NET_ANSWER_FLAG) == 0;
}

// Example: a command word of 0x0702 matches an answer 0x80000702 (same code) and a frame 0x0703
// (listed under 0x0702). Only the first table row whose request equals the command word is
// checked.
bool family_matches(uint32_t frame_command_word, uint32_t command_word) {
  uint32_t c = command_code(frame_command_word);
  if (c == command_word) return true;
  for (const family_t& f : k_families)
    if (f.request == command_word) return one_of(c, f.further);
  return false;
}

}  // namespace net
