// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts and the fixture account's camera "Front door",
// which the platform lists at its loopback address, both on loopback, and
// the push token service at the port the app registers with. Prints the
// platform's address on one line, then serves until its standard input
// closes or it is stopped. The token service's registrations are logged on
// standard error.
#include <cstdio>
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
  // Every right of the live page (0x10 to 0x200), so the main job can talk and arm.
  service.set_device_field(k_camera_sn, "PowerValue", "1008");
  if (!start_simulated_platform(service)) return 1;
  teach_patrol_road(service);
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
