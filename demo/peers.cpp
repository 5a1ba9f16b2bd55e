// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts, on loopback. Prints its address on one line,
// then serves until its standard input closes or it is stopped.
#include <cstdio>
#include <iostream>
#include <string>

#include "demo/live_road.h"
#include "demo/patrol_peers.h"
#include "sdk/interface/qvsdk.h"

int main() {
  sdk_init();
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!start_simulated_platform(service)) return 1;
  teach_patrol_road(service);
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  platform.stop();
  return 0;
}
