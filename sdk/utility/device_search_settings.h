// Settings of the LAN device search.
//
// A component reads the interface when init runs, the salt and the clock
// whenever it builds a configuration order, and the period unit whenever it
// arms its re-send timer. Tests pick the interface of their own network
// namespace and shorten the period:
//
//   device_search_settings_t s = device_search_settings();
//   s.interface_name = "veth0";
//   s.period_unit_ms = 20;       // a period of 5 re-sends every 100 ms
//   set_device_search_settings(s);
//
// The key salt proves to devices that a configuration order comes from this
// software: it is never logged.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "qv_deployment.h"

struct device_search_settings_t {
  // The interface whose IPv4 address, mask and broadcast address the search
  // uses. Empty: the interface of the default route.
  std::string interface_name;
  // The 10 characters mixed into every configuration order's key; the
  // devices the product works with must be given the same value. The
  // deployment's value (a placeholder unless the build was given one).
  std::string key_salt = qv_deployment::lan_salt;
  // Milliseconds in one second of the re-send period.
  int period_unit_ms = 1000;
  // Seconds since 1970 for the orders' time text (read in local time);
  // empty: the system clock.
  std::function<int64_t()> clock;
};

// A copy of the current settings.
device_search_settings_t device_search_settings();
// Returns the settings that were in force.
device_search_settings_t set_device_search_settings(const device_search_settings_t& s);
