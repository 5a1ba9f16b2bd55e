// Settings of the device connection: deadlines, the redirect cap, the
// login digest's salt and the clock the login message reads.
//
// Each connect takes a copy of the settings when it starts, so changing
// them affects later connects only. Tests shorten the deadlines and set a
// salt and a fixed clock of their own:
//
//   connection_settings_t s = connection_settings();
//   s.direct_connect_timeout_ms = 200;
//   set_connection_settings(s);
//
// The salt is a secret of the login: it is never logged.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "qv_deployment.h"

struct connection_settings_t {
  // TCP connect of one device address by the direct path.
  int direct_connect_timeout_ms = 10000;
  // TCP connect to the relay server (or a redirect endpoint).
  int relay_connect_timeout_ms = 10000;
  // The relay's answer to a login, from the moment the connection stands.
  int relay_login_timeout_ms = 20000;
  // One attempt of the single-path manager.
  int single_path_timeout_ms = 20000;
  // The login handshake on a direct or NAT-traversal socket.
  int handshake_timeout_ms = 20000;
  // The multi-path manager's wait for the first path result.
  int multi_path_timeout_ms = 5000;
  // Redirect answers one relay connect follows before it gives up.
  int relay_max_redirects = 4;
  // Mixed into every login digest; the deployment's value (a placeholder
  // unless the build was given one).
  std::string login_salt = qv_deployment::login_salt;
  // Seconds since 1970 for the login's time text (read in local time);
  // empty: the system clock.
  std::function<int64_t()> login_clock;
};

// A copy of the current settings.
connection_settings_t connection_settings();
void set_connection_settings(const connection_settings_t& s);
