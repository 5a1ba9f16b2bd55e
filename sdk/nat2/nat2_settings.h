// Settings of the NAT-traversal layer: the transaction-id tag that the
// traversal server and every client share, the deadlines of the control
// link and the traversal attempt, and the UPnP periods.
//
// The tag is part of the protocol but its real value is not ours to ship:
// it is a placeholder until configured, and it is never logged. Tests
// shorten the periods:
//
//   nat2_settings_t s = nat2_settings();
//   s.upnp_verify_period_ms = 100;
//   set_nat2_settings(s);
#pragma once
#include <string>

#include "qv_deployment.h"

struct nat2_settings_t {
  // Four ASCII letters mixed into every transaction id.
  // The deployment's value (a placeholder unless the build was given one).
  std::string tsx_tag = qv_deployment::traversal_tag;
  // How long one gateway discovery waits for answers.
  int upnp_discover_wait_ms = 2000;
  // Pause before a new cycle after a discovery that found a gateway.
  int upnp_cycle_pause_ms = 30000;
  // Pause before another external port is tried after a conflict (718).
  int upnp_conflict_pause_ms = 1000;
  // How often a mapping is checked on the gateway.
  int upnp_verify_period_ms = 30000;
  // Lease asked for each mapping, in seconds; the check renews it at its
  // half. A mapping left behind by a process that died goes with it.
  int upnp_lease_s = 600;
  // How long a normal end of the process waits for the mapping's removal.
  int upnp_exit_wait_ms = 3000;
  // The first external port asked for; 0 picks one at random, as every
  // later one is picked.
  int upnp_first_external_port = 0;
  // How long a connection to the mapped port may take to send its serial.
  int upnp_read_deadline_ms = 5000;
  // Connections to the mapped port read at the same time; more are closed.
  int upnp_max_readers = 8;
  // Whether the traversal component's client runs the UPnP worker. Tests
  // on loopback switch it off: discovery multicasts on every interface.
  bool upnp_enabled = true;

  // How long one control link (and one report link) may take to reach a
  // result.
  int link_deadline_ms = 10000;
  int report_deadline_ms = 10000;
  // Keep-alives on the control link once the server has registered it.
  int keepalive_first_ms = 500;
  int keepalive_period_ms = 10000;
  // How long the traversal attempt waits for any of its sockets to connect.
  int trav_window_ms = 5000;
  // Pause before each predicted connect, and before the attempt, in the
  // two synchronisation modes.
  int trav_connect_pause_ms = 100;
  int trav_start_pause_ms = 200;
};

// A copy of the current settings.
nat2_settings_t nat2_settings();
// false (and nothing changes) when the tag is not four ASCII letters.
bool set_nat2_settings(const nat2_settings_t& s);
