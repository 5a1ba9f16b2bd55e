// Timings of device sessions and of the blocking waits on them.
//
// Every period and deadline runs on the monotonic clock, so stepping the
// wall clock neither drops a healthy link nor keeps a dead one. Tests
// shorten them; a session and its ports copy the values when they are made,
// so a change reaches only sessions made after it.
#pragma once
#include <cstdint>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/virtual_clock.h"

struct session_settings_t {
  // A heartbeat leaves every period from the bind of a link on.
  int heartbeat_period_ms = 10000;
  // A link without a good heartbeat answer for longer than this is closed.
  int heartbeat_liveness_ms = 60000;
  // start_auth answers 2 when no connection was bound within this time.
  int start_deadline_ms = 60000;
  // Pause between a failed authentication and the next check for work.
  int retry_delay_ms = 10000;
  // After a lost link the session logs in again at once; while the links
  // it gets keep failing before a heartbeat period has passed, it pauses
  // before each new login: this long first, then twice as long each time,
  // up to retry_delay_ms. A link that stayed up a heartbeat period clears
  // the pause.
  int relogin_backoff_ms = 1000;
  // Period of the sweep that drops closed commands from a session.
  int check_period_ms = 5000;
  // Longest a blocking call other than the login waits for its answer.
  int waiter_timeout_ms = 120000;
  // Set: every period and deadline above runs on this clock, which only
  // its owner moves (tests); empty: the monotonic clock.
  retained<bas::virtual_clock_t*> clock;
};

// The time the settings' periods and deadlines are measured on.
int64_t session_now_ms(const session_settings_t& s);

session_settings_t session_settings();
// Returns the settings that were in force.
session_settings_t set_session_settings(const session_settings_t& s);
