/*
 * Builds the phone-style link list either from a test-supplied source or from Linux getifaddrs,
 * renaming interfaces through the Linux-to-phone map. Settings are copied out under the mutex and
 * the source runs unlocked, so a source may itself call the setters.
 */
#include "platform/device/link_counters.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

namespace {
struct settings_t {
  std::mutex m;
  platform_test::LinkSource source;
  std::map<std::string, std::string> linux_to_phone;
};
settings_t& settings() {
  static auto* s = new settings_t;
  return *s;
}

std::optional<std::vector<LinkEntry>> system_list(const std::map<std::string, std::string>& names) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<LinkEntry> out;
  for (auto* a = list; a; a = a->ifa_next) {
    // AF_PACKET entries are the link-level ones, one per interface, and they carry rtnl_link_stats
    // in ifa_data.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    LinkEntry e;
    auto it = names.find(a->ifa_name);
    // Unmapped interfaces keep their Linux name; for example, with en0 mapped to lo, lo is listed
    // as en0 and eth0 stays eth0.
    e.name = it == names.end() ? a->ifa_name : it->second;
    e.flags = a->ifa_flags;
    if (a->ifa_data) {
      const auto* st = static_cast<const rtnl_link_stats*>(a->ifa_data);
      e.hasData = true;
      e.ibytes = st->rx_bytes;
      e.obytes = st->tx_bytes;
    }
    out.push_back(e);
  }
  freeifaddrs(list);
  return out;
}
}  // namespace

std::optional<std::vector<LinkEntry>> getifaddrs_link() {
  platform_test::LinkSource source;
  std::map<std::string, std::string> names;
  {
    std::lock_guard<std::mutex> l(settings().m);
    source = settings().source;
    names = settings().linux_to_phone;
  }
  // An empty source function falls back to the system list.
  return source ? source() : system_list(names);
}

namespace platform_test {
void setLinkSource(LinkSource source) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().source = std::move(source);
}
void mapInterface(const std::string& phone_name, const std::string& linux_name) {
  std::lock_guard<std::mutex> l(settings().m);
  // Keyed by Linux name, so mapping two phone names to one Linux interface keeps only the latest.
  settings().linux_to_phone[linux_name] = phone_name;
}
void clearInterfaceMap() {
  std::lock_guard<std::mutex> l(settings().m);
  settings().linux_to_phone.clear();
}
}  // namespace platform_test
