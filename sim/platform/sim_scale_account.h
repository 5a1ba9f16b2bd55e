// An account of many devices for the simulated platform: the fixture
// account's group and device lists replaced by `devices` devices in groups
// of 100, every tenth device a recorder with four channels.
#pragma once
#include <cstdint>

#include "sim/platform/sim_service.h"

namespace qvsim {

// Teaches the platform the two lists (after service.install()); returns the
// size of the device list's reply.
uint64_t teach_scale_account(sim_service_t& service, int devices);

}  // namespace qvsim
