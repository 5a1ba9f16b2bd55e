// What the LAN search puts on the wire and takes from it: the XML orders it
// sends to devices and the parsing of a device's reply into its record.
//
//   std::string o = make_lan_order(LAN_ORDER_SEARCH, LAN_SERVER_MULTICAST, net, {}, {});
//   _DEVICE_SEARCH_RES_INL r{};
//   int code = read_reply(datagram, bytes, &r);   // LAN_REPLY_PARSED or _FAILED
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/runtime/mem_text.h"
#include "sdk/utility/device_search_records.h"

// Order kinds.
constexpr unsigned LAN_ORDER_SEARCH = 0;
constexpr unsigned LAN_ORDER_RESET_IP = 3;
constexpr unsigned LAN_ORDER_SET_CONFIG = 4;

// Server kinds: the search order differs between them.
constexpr uint32_t LAN_SERVER_BROADCAST = 1;
constexpr uint32_t LAN_SERVER_MULTICAST = 2;

// Size of the text buffer a reply is handled in (terminator included).
constexpr size_t LAN_REPLY_TEXT_SIZE = 2048;

// Heap copies of the texts of a reset order; a null text stays null.
struct lan_reset_fields_t {
  mem_text sn, conflict_ip, set_ip, set_mask, set_gateway;

  void assign(const _RESET_IP_INL& r);
  void clear();
};

// Heap copies of the texts of a configuration order and its two numbers.
struct lan_config_fields_t {
  mem_text ip, mac, wifi_mac, sn, dev_key, lot, update_file, update_md5;
  int32_t item_type = 0;
  int32_t update_type = 0;

  void assign(const _CONFIG_SN_LOT_UPDATE_INFO& c);
  void clear();
};

// The order document of `kind` for a server of `server_kind`, as text
// (declaration, four-space indentation, a line feed after every line).
// Search and reset orders carry the phone's facts from `net`; a
// configuration order carries the time and the key made from its "IP".
std::string make_lan_order(unsigned kind, uint32_t server_kind, const _LOCAL_NET_INFO& net,
                           const lan_reset_fields_t& reset, const lan_config_fields_t& config);

// The local time (of the settings' clock) as 14 digits, year first, in a
// new 20-byte block.
mem_text make_time_text();
// 32 upper-case hexadecimal digits of MD5(ip, key salt, time); empty when
// no digest could be made. A null ip counts as empty.
std::string make_key(const char* ip, const char* time);

// Fills `res` (which the caller has zeroed) from a reply text. Returns
// LAN_REPLY_PARSED; or LAN_REPLY_FAILED when the text is not XML (`res`
// stays empty) or the reply's "Url" has no host after its first '/' (`res`
// then holds what was filled before it).
int parse_reply(const char* text, _DEVICE_SEARCH_RES_INL* res);

// A datagram as the servers handle it: its bytes as text, less the text's
// last space character, through parse_reply. A datagram of more than
// LAN_REPLY_TEXT_SIZE - 1 bytes fails with `res` left empty.
int read_reply(const void* data, size_t bytes, _DEVICE_SEARCH_RES_INL* res);
