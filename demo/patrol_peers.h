// The simulated platform's store patrol for a run of the app: one account
// with the patrol right, three patrol items and records of today and of
// the month's first two days.
#pragma once
#include "sim/platform/sim_service.h"

// The account that sees the patrol tab.
constexpr const char* kPatrolRoadAccount = "bob";

void teach_patrol_road(qvsim::sim_service_t& service);
