/*
 * Encodes and decodes the traversal messages as fixed-size blocks. builder_t starts from a zeroed
 * block of k_msg_size bytes and writes the header: the type, the magic and a 12-byte transaction
 * id from tsx_id. It then appends attributes, each in a slot of k_attr_size bytes from k_attrs_at,
 * and keeps the count at offset 20 current. parse reads such a block back into msg_t, and the
 * read_* helpers unpack one attribute's value. Integers are little-endian through put and get,
 * while transport ports and addresses are in network order.
 */
#include "sim/nat/sim_trav_codec.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace qvsim::trav {

namespace {
// Writes the low n bytes of v at `at`, least significant first; the string must already hold them,
// as nothing grows it. For example, v = 0x0102 with n = 2 writes 0x02, then 0x01.
void put(std::string& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads n bytes little-endian, starting from the last one; bytes 02 01 give 0x0102.
uint64_t get(const std::string& s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
}  // namespace

uint32_t get32(const std::string& s, size_t at) { return static_cast<uint32_t>(get(s, at, 4)); }
int64_t get64(const std::string& s, size_t at) { return static_cast<int64_t>(get(s, at, 8)); }

// The serial is upper-cased and ends at 32 bytes or its first NUL, and `tag` needs at least four
// letters. b is the tag repeated over 256 bytes with the serial written over its start, and s is b
// followed by the 32-byte serial. Byte i of the id is s[i] + s[256 / (12 - i)] modulo 256: the
// index is 21 for i = 0, and 256 (the serial's first byte) for i = 11.
std::string tsx_id(const std::string& sn, const std::string& tag) {
  std::string u(32, '\0');
  for (size_t i = 0; i < sn.size() && i < 32 && sn[i]; ++i)
    u[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(sn[i])));
  size_t len = std::strlen(u.c_str());
  std::string b(256, '\0');
  for (size_t i = 0; i < 256; ++i) b[i] = tag[i % 4];
  b.replace(0, len, u.substr(0, len));
  std::string s = b + u;
  std::string id(12, '\0');
  for (int i = 0; i < 12; ++i)
    id[i] = static_cast<char>(
        (static_cast<uint8_t>(s[i]) + static_cast<uint8_t>(s[256 / (12 - i)])) & 0xFF);
  // Bytes 1, 3, 7 and 11 are overwritten with the tag's letters, so the tag can be read from the
  // id.
  id[1] = tag[0];
  id[3] = tag[1];
  id[7] = tag[2];
  id[11] = tag[3];
  return id;
}

const attr_t* msg_t::find(uint16_t t) const {
  for (const attr_t& a : attrs)
    if (a.type == t) return &a;
  return nullptr;
}

bool parse(const std::string& bytes, msg_t* out) {
  // Only a block of exactly k_msg_size bytes parses; a wrong size, or a count above k_max_attrs,
  // returns false and leaves *out untouched.
  if (bytes.size() != k_msg_size) return false;
  msg_t m;
  m.raw = bytes;
  m.type = static_cast<uint16_t>(get(bytes, 0, 2));
  m.magic = get32(bytes, 4);
  m.tsx = bytes.substr(8, 12);
  uint32_t count = get32(bytes, 20);
  if (count > k_max_attrs) return false;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = k_attrs_at + i * k_attr_size;
    attr_t a;
    a.type = static_cast<uint16_t>(get(bytes, at, 2));
    // The value is the 32 bytes after the 2-byte type and 2 more bytes.
    a.value = bytes.substr(at + 4, 32);
    m.attrs.push_back(a);
  }
  *out = std::move(m);
  return true;
}

builder_t::builder_t(uint16_t type, const std::string& sn, const std::string& tag)
    : m_(k_msg_size, '\0') {
  put(m_, 0, type, 2);
  put(m_, 4, k_magic, 4);
  m_.replace(8, 12, tsx_id(sn, tag));
}

// The count at offset 20 is updated with each attribute, so the block parses after any call.
uint8_t* builder_t::next(uint16_t type) {
  size_t at = k_attrs_at + count_ * k_attr_size;
  put(m_, at, type, 2);
  ++count_;
  put(m_, 20, count_, 4);
  return reinterpret_cast<uint8_t*>(&m_[at + 4]);
}

builder_t& builder_t::text(uint16_t type, const std::string& s) {
  uint8_t* v = next(type);
  std::memcpy(v, s.data(), s.size() < 32 ? s.size() : 32);
  return *this;
}

builder_t& builder_t::transport(uint16_t type, const trav_endpoint_t& e) {
  uint8_t* v = next(type);
  // The layout is byte 1 set to 1, the port big-endian at 2 and the address at 4; an address
  // inet_pton cannot read stays 0.0.0.0.
  v[1] = 1;
  uint16_t p = htons(e.port);
  std::memcpy(v + 2, &p, 2);
  in_addr a{};
  inet_pton(AF_INET, e.addr.c_str(), &a);
  std::memcpy(v + 4, &a.s_addr, 4);
  return *this;
}

builder_t& builder_t::mapped(const trav_endpoint_t& e) {
  transport(0x0001, e);
  return *this;
}

builder_t& builder_t::howconn(const trav_side_info_t& i) {
  next(0xC005);
  size_t at = k_attrs_at + (count_ - 1) * k_attr_size + 4;
  put(m_, at + 0, i.is_nated, 2);
  put(m_, at + 2, static_cast<uint16_t>(i.predict_delta), 2);
  put(m_, at + 4, i.constant, 4);
  put(m_, at + 8, i.policy, 4);
  put(m_, at + 12, static_cast<uint32_t>(i.start_sec), 4);
  put(m_, at + 16, static_cast<uint32_t>(i.start_msec), 4);
  put(m_, at + 20, i.time_path, 4);
  return *this;
}

builder_t& builder_t::u32(uint16_t type, uint32_t v) {
  next(type);
  put(m_, k_attrs_at + (count_ - 1) * k_attr_size + 4, v, 4);
  return *this;
}

builder_t& builder_t::time(int64_t client_sec, int64_t client_msec, int64_t server_sec,
                           int64_t server_msec) {
  next(0xC007);
  size_t at = k_attrs_at + (count_ - 1) * k_attr_size + 4;
  put(m_, at + 4, static_cast<uint64_t>(client_sec), 8);
  put(m_, at + 12, static_cast<uint64_t>(client_msec), 8);
  put(m_, at + 20, static_cast<uint64_t>(server_sec), 8);
  // 8 bytes where the message has room, else the 4 that fit the value.
  put(m_, at + 28, static_cast<uint64_t>(server_msec), at + 36 <= k_msg_size ? 8 : 4);
  return *this;
}

trav_endpoint_t read_transport(const attr_t& a) {
  trav_endpoint_t e;
  uint16_t p;
  std::memcpy(&p, a.value.data() + 2, 2);
  e.port = ntohs(p);
  in_addr ip{};
  std::memcpy(&ip.s_addr, a.value.data() + 4, 4);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, buf, sizeof buf);
  e.addr = buf;
  return e;
}

void read_howconn(const attr_t& a, trav_side_info_t* i) {
  i->is_nated = static_cast<uint16_t>(get(a.value, 0, 2));
  // Read back signed, so a delta of -3 written as 0xFFFD returns -3.
  i->predict_delta = static_cast<int16_t>(get(a.value, 2, 2));
  i->constant = get32(a.value, 4);
  i->policy = get32(a.value, 8);
  i->start_sec = static_cast<int32_t>(get32(a.value, 12));
  i->start_msec = static_cast<int32_t>(get32(a.value, 16));
  i->time_path = get32(a.value, 20);
}

// The text runs up to the first NUL, so it is at most 32 characters.
std::string read_text(const attr_t& a) { return std::string(a.value.c_str()); }

}  // namespace qvsim::trav
