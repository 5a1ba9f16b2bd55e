// The name of the Wi-Fi network the phone is on, from a setting rather
// than the radio.
#pragma once
#include <optional>
#include <string>

class CaptiveNetwork {
 public:
  // None when the phone is on no Wi-Fi network.
  static std::optional<std::string> currentSSID();
};

namespace platform_test {
// None = on no Wi-Fi network, as every new run of the app starts.
void setCurrentSSID(std::optional<std::string> ssid);
}  // namespace platform_test
