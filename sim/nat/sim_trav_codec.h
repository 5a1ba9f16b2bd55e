// The traversal messages as the simulated server reads and writes them:
// 384-byte blocks, little-endian header and numbers, ports and IPv4
// addresses in network order. Written apart from the SDK's codec, so each
// checks the other.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/nat/sim_trav.h"

namespace qvsim::trav {

constexpr size_t k_msg_size = 384;
constexpr size_t k_attr_size = 36;
constexpr size_t k_attrs_at = 24;
constexpr uint32_t k_max_attrs = 10;
constexpr uint32_t k_magic = 0x2112A442u;
// A device's registration with the server (the phone never sends it); the
// server answers with REGISTER-NATSERV carrying the address it saw.
constexpr uint16_t k_device_register = 0x8001;

// The 12-byte transaction id of a serial number under a tag.
std::string tsx_id(const std::string& sn, const std::string& tag);

struct attr_t {
  uint16_t type = 0;
  std::string value;  // 32 bytes
};

struct msg_t {
  uint16_t type = 0;
  uint32_t magic = 0;
  std::string tsx;  // 12 bytes
  std::vector<attr_t> attrs;
  std::string raw;
  const attr_t* find(uint16_t type) const;
};

// False for a block that is not 384 bytes or whose count is above 10.
bool parse(const std::string& bytes, msg_t* out);

// Builds one message: header for `sn`, then the attributes in order.
class builder_t {
 public:
  builder_t(uint16_t type, const std::string& sn, const std::string& tag);
  builder_t& text(uint16_t type, const std::string& s);
  builder_t& transport(uint16_t type, const trav_endpoint_t& e);
  builder_t& mapped(const trav_endpoint_t& e);
  builder_t& howconn(const trav_side_info_t& i);
  builder_t& u32(uint16_t type, uint32_t v);
  // The time stamp: the client's time echoed, the server's added. Must be
  // the last attribute (its last field runs into the next slot).
  builder_t& time(int64_t client_sec, int64_t client_msec, int64_t server_sec, int64_t server_msec);
  std::string bytes() const { return m_; }

 private:
  uint8_t* next(uint16_t type);
  std::string m_;
  uint32_t count_ = 0;
};

trav_endpoint_t read_transport(const attr_t& a);
void read_howconn(const attr_t& a, trav_side_info_t* i);
std::string read_text(const attr_t& a);
uint32_t get32(const std::string& s, size_t at);
int64_t get64(const std::string& s, size_t at);

}  // namespace qvsim::trav
