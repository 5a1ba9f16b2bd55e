// The interface list with link-level byte counters, as the phone's
// getifaddrs gives it: one entry of address family 18 per interface, with
// 32-bit received and sent byte counters. Phone interface names ("en0",
// "pdp_ip0") stand for Linux interfaces by a map (the main job maps en0 to
// lo); tests can replace the whole source.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int AF_LINK_PHONE = 18;
constexpr unsigned IFF_UP_PHONE = 0x1;
constexpr unsigned IFF_RUNNING_PHONE = 0x40;

struct LinkEntry {
  std::string name;
  int family = AF_LINK_PHONE;
  unsigned flags = 0;
  bool hasData = false;  // the entry carries interface statistics
  uint32_t ibytes = 0;
  uint32_t obytes = 0;
};

// None when the list cannot be read.
std::optional<std::vector<LinkEntry>> getifaddrs_link();

namespace platform_test {
using LinkSource = std::function<std::optional<std::vector<LinkEntry>>()>;
// Empty: the system's list again.
void setLinkSource(LinkSource source);
// The Linux interface `linux_name` is listed as `phone_name`.
void mapInterface(const std::string& phone_name, const std::string& linux_name);
void clearInterfaceMap();
}  // namespace platform_test
