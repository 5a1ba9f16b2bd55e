// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts and the fixture account's camera "Front door",
// which the platform lists at its loopback address, both on loopback.
// Prints the platform's address on one line, then serves until its
// standard input closes or it is stopped.
#include <cstdio>
#include <iostream>
#include <string>

#include "demo/live_road.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sim/device/sim_camera.h"

namespace {
// The fixture account's camera and the key it is logged in with.
constexpr const char* k_camera_sn = "QV0000000101";
constexpr const char* k_camera_key = "key-101";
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
  const std::string address = "127.0.0.1:" + std::to_string(camera.dev.port());
  service.set_device_field(k_camera_sn, "URI", "tcp://" + address);
  if (!start_simulated_platform(service)) return 1;
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
  std::fprintf(stderr, "qvpeers: camera %s \"%s\" at %s\n", k_camera_sn, spec.name.c_str(),
               address.c_str());
  for (std::string line; std::getline(std::cin, line);) {
  }
  platform.stop();
  camera.stop();
  return 0;
}
