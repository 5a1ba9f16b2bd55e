// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts, on loopback. Prints its address on one line,
// then serves until its standard input closes or it is stopped.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "demo/live_road.h"
#include "sdk/interface/qvsdk.h"

namespace {
constexpr uint64_t k_read_alarms_right = 0x400000;

// Alarms of today (in UTC, the app's zone here) for the messages tab: a
// minute apart up to now, none before midnight; the first two unread.
void add_todays_alarms(qvsim::sim_service_t& service) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  const std::time_t midnight = now - (today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec);
  const char* contents[] = {"Motion detected", "Door opened", "Video lost"};
  std::lock_guard<std::mutex> g(service.records().m);
  for (int i = 0; i < 3; ++i) {
    const std::time_t at = std::max(midnight, now - 60 * (i + 1));
    std::tm t{};
    gmtime_r(&at, &t);
    char dtime[32];
    std::strftime(dtime, sizeof dtime, "%Y-%m-%d %H:%M:%S", &t);
    // Appended piecewise: the release compiler misjudges "t" + number.
    std::string id = "t";
    id += std::to_string(i + 1);
    std::string url = "http://img.example.invalid/";
    url += id;
    url += ".jpg";
    service.records().items.push_back({"alarm",
                                       {{"account", "alice"},
                                        {"ID", id},
                                        {"ImageUrl", url},
                                        {"Content", contents[i]},
                                        {"SN", "QV0000000001"},
                                        {"DeviceName", "Front door"},
                                        {"State", i < 2 ? "0" : "1"},
                                        {"Dtime", dtime}}});
  }
}
}  // namespace

int main() {
  sdk_init();
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!start_simulated_platform(service)) return 1;
  add_todays_alarms(service);
  // The demo account may read its alarms.
  service.set_device_rights_added(k_read_alarms_right);
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  platform.stop();
  return 0;
}
