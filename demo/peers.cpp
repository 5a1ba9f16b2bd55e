// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts and the fixture account's camera "Front door",
// which the platform lists at its loopback address, both on loopback, and
// the push token service at the port the app registers with. Prints the
// platform's address on one line, then serves until its standard input
// closes or it is stopped. The token service's registrations are logged on
// standard error. The platform also holds three alarms of today for that
// account.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "demo/live_road.h"
#include "demo/patrol_peers.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sim/device/sim_camera.h"
#include "sim/device/sim_camera_audio.h"
#include "sim/platform/sim_service.h"

namespace {
// The fixture account's camera and the key it is logged in with.
constexpr const char* k_camera_sn = "QV0000000101";
constexpr const char* k_camera_key = "key-101";
// The port the app sends its push registrations to.
constexpr uint16_t kTokenServicePort = 80;
// The camera's rights: every right of the live page (0x10 to 0x200), so the
// main job can talk and arm, and reading alarms (0x400000) for the messages tab.
constexpr const char* k_camera_rights = "4195312";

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
  qvsim::sim_camera_spec_t spec;
  spec.name = "Front door";
  spec.sn = k_camera_sn;
  qvsim::sim_camera_t camera(2, spec);
  camera.dev.check_login(connection_settings().login_salt, k_camera_key);
  std::string error;
  if (!camera.start(&error)) {
    std::fprintf(stderr, "qvpeers: cannot start the simulated camera: %s\n", error.c_str());
    return 1;
  }
  // The camera's microphone tone, talk-back, PTZ and arming.
  qvsim::sim_camera_audio_t sound(camera.dev, qvsim::sim_audio_kind::mulaw);
  if (!sound.start(&error)) {
    std::fprintf(stderr, "qvpeers: cannot start the simulated camera's sound: %s\n", error.c_str());
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(camera.dev.port());
  service.set_device_field(k_camera_sn, "URI", "tcp://" + address);
  service.set_device_field(k_camera_sn, "PowerValue", k_camera_rights);
  if (!start_simulated_platform(service)) return 1;
  teach_patrol_road(service);
  add_todays_alarms(service);
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
  std::fprintf(stderr, "qvpeers: camera %s \"%s\" at %s\n", k_camera_sn, spec.name.c_str(),
               address.c_str());
  qvsim::sim_platform_t token;
  token.on("SaveDeviceToken", [](const qvsim::platform_request_t& r) {
    std::fprintf(stderr, "qvpeers: SaveDeviceToken for %s, status %s, sound %s\n",
                 qvsim::request_param(r, "username").c_str(),
                 qvsim::request_param(r, "status").c_str(),
                 qvsim::request_param(r, "sound").c_str());
    return qvsim::soap_ok("SaveDeviceToken", "0", {}, true);
  });
  if (token.start(kTokenServicePort))
    std::fprintf(stderr, "qvpeers: token service 127.0.0.1:%u\n", unsigned{kTokenServicePort});
  else
    std::fprintf(stderr, "qvpeers: token service: port %u cannot be bound\n",
                 unsigned{kTokenServicePort});
  for (std::string line; std::getline(std::cin, line);) {
  }
  token.stop();
  platform.stop();
  sound.stop();
  camera.stop();
  return 0;
}
