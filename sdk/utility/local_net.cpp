/*
 * Finds the phone's IPv4 address, mask and default gateway for the LAN search. The address and
 * mask come from getifaddrs, walked by walk_v4 for one interface name. The gateway comes from the
 * default route parsed out of the thread's route table text, and so does the interface itself when
 * the settings name none. find_local_net looks the facts up in the order mask, address, gateway,
 * and copies them into the record only when all three exist. Each look-up hands back a mem_strdup
 * block, which find_local_net wraps in mem_text so it is freed on every return.
 */
#include "sdk/utility/local_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sdk/runtime/mem.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/utility/device_search_settings.h"
#include "sdk/utility/lan_result_codes.h"

namespace {

// The routing table of the calling thread's own network namespace
// (/proc/net follows the process's first thread instead).
constexpr const char* k_route_table = "/proc/thread-self/net/route";

std::string v4_text(const sockaddr* a) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(a);
  // A failed conversion gives an empty text, which hand_over turns into a null result.
  if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::string();
  return text;
}

// Walks the IPv4 entries of one interface; `take` gets each one, in list
// order. -1 when the list cannot be read.
template <class F>
int walk_v4(const char* ifname, F take) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET) continue;
    // A null name matches no entry, so the look-up succeeds with nothing found.
    if (!ifname || !e->ifa_name || strcmp(e->ifa_name, ifname) != 0) continue;
    take(*e);
  }
  freeifaddrs(list);
  return 0;
}

void hand_over(const std::string& text, char** out) {
  *out = text.empty() ? nullptr : mem_strdup(text.c_str());
}

bool read_route_table(std::string* text) {
  std::ifstream in(k_route_table);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool current_default_route(default_route_t* r) {
  std::string table;
  return read_route_table(&table) && parse_default_route(table, r);
}

}  // namespace

int get_local_mask(const char* ifname, char** out) {
  *out = nullptr;
  std::string mask;
  int r = walk_v4(ifname, [&](const ifaddrs& e) {
    // Later entries overwrite earlier ones, so an interface with several IPv4 addresses reports
    // its last.
    if (e.ifa_netmask) mask = v4_text(e.ifa_netmask);
  });
  if (r != 0) return -1;
  hand_over(mask, out);
  return 0;
}

int get_local_ip(const char* ifname, char** out) {
  *out = nullptr;
  std::string address;
  int r = walk_v4(ifname, [&](const ifaddrs& e) { address = v4_text(e.ifa_addr); });
  if (r != 0) return -1;
  hand_over(address, out);
  return 0;
}

bool parse_default_route(const std::string& table, default_route_t* route) {
  std::istringstream lines(table);
  std::string line;
  bool found = false;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    char iface[64] = {};
    unsigned dest = 0, gateway = 0, flags = 0, refcnt = 0, use = 0, metric = 0, mask = 0;
    // Addresses are the raw 32-bit words in network byte order, printed as
    // numbers of this host.
    if (sscanf(line.c_str(), "%63s %x %x %x %u %u %u %x", iface, &dest, &gateway, &flags, &refcnt,
               &use, &metric, &mask) != 8)
      continue;
    if (dest != 0 || mask != 0 || !(flags & RTF_GATEWAY) || !(flags & RTF_UP)) continue;
    in_addr a{};
    // The word is already in network order, so it goes into s_addr without htonl.
    a.s_addr = gateway;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) continue;
    // A later default route replaces an earlier one.
    route->interface_name = iface;
    route->gateway = text;
    found = true;
  }
  return found;
}

int get_gateway(char** out) {
  *out = nullptr;
  default_route_t r;
  if (!current_default_route(&r)) return -1;
  hand_over(r.gateway, out);
  return *out ? 0 : -1;
}

std::string default_route_interface() {
  default_route_t r;
  return current_default_route(&r) ? r.interface_name : std::string();
}

std::string directed_broadcast(const char* address, const char* mask) {
  in_addr a{}, m{};
  if (!address || !mask || inet_pton(AF_INET, address, &a) != 1 ||
      inet_pton(AF_INET, mask, &m) != 1)
    return std::string();
  in_addr b{};
  b.s_addr = (a.s_addr & m.s_addr) | ~m.s_addr;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &b, text, sizeof text)) return std::string();
  return text;
}

int find_local_net(_LOCAL_NET_INFO* net) {
  // The record is cleared first, so every failure return leaves it empty.
  memset(net, 0, sizeof *net);
  std::string ifname = device_search_settings().interface_name;
  // An interface named in the settings takes precedence over the default route's interface.
  if (ifname.empty()) ifname = default_route_interface();
  if (ifname.empty()) return LAN_ERR_NO_NETWORK;
  char* raw = nullptr;
  // The return code is not used: a failed list read and an interface without the address both
  // leave raw null, and the check below treats them alike.
  get_local_mask(ifname.c_str(), &raw);
  mem_text mask(raw);
  if (!mask) return LAN_ERR_NO_NETWORK;
  raw = nullptr;
  get_local_ip(ifname.c_str(), &raw);
  mem_text ip(raw);
  if (!ip) return LAN_ERR_NO_NETWORK;
  raw = nullptr;
  get_gateway(&raw);
  mem_text gateway(raw);
  if (!gateway) return LAN_ERR_NO_NETWORK;
  put_lan_text(net->ip, ip.view());
  put_lan_text(net->mask, mask.view());
  put_lan_text(net->gateway, gateway.view());
  return 0;
}
