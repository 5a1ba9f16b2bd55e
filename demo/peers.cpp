// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts, on loopback, and the push token service at the
// port the app registers with. Prints the platform's address on one line,
// then serves until its standard input closes or it is stopped. The token
// service's registrations are logged on standard error.
#include <cstdio>
#include <iostream>
#include <string>

#include "demo/live_road.h"
#include "sdk/interface/qvsdk.h"
#include "sim/platform/sim_service.h"

namespace {
// The port the app sends its push registrations to.
constexpr uint16_t kTokenServicePort = 80;
}  // namespace

int main() {
  sdk_init();
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!start_simulated_platform(service)) return 1;
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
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
  return 0;
}
