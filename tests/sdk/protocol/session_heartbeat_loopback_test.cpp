// The heartbeat of a bound link, on both protocol versions, on a virtual
// clock that the test steps one period at a time.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;

namespace {

constexpr int k_period_ms = 1000;
// Three periods: the tick at three periods still sends, the one after it
// finds the window passed.
constexpr int k_window_ms = 3 * k_period_ms;
constexpr int k_ticks_with_answers = 6;  // twice the window

session_settings_t heartbeat_settings() {
  session_settings_t s = fast_settings();
  s.heartbeat_period_ms = k_period_ms;
  s.heartbeat_liveness_ms = k_window_ms;
  return on_virtual_clock(s);
}

class SessionHeartbeat : public ::testing::TestWithParam<int> {
 protected:
  size_t heartbeats(session_harness_t& s) {
    return s.dev.count_with(net::NET_CMD_HEARTBEAT);
  }
  // When the link's last good heartbeat answer (or its bind) came, on the
  // session's clock; -1 without a port.
  int64_t last_answer(session_harness_t& s) {
    int64_t t = -1;
    s.on_strand([&] {
      if (s.session->v2_port)
        t = s.session->v2_port->last_answer_time;
      else if (!s.session->v1_ports.empty())
        t = s.session->v1_ports[0]->last_answer_time;
    });
    return t;
  }
  // Binds a link; the clock's time of the bind.
  int64_t bind_link(session_harness_t& s) {
    const int64_t t0 = s.clock()->now_ms();
    EXPECT_EQ(0, s.start());
    EXPECT_TRUE(s.rearmed(t0 + k_period_ms)) << "the first heartbeat is due a period after the bind";
    return t0;
  }
  // Steps to the tick at t0 + k periods: nothing leaves a millisecond
  // before it, and heartbeat k leaves at it.
  void step_to_tick(session_harness_t& s, int64_t t0, int k) {
    const int64_t due = t0 + k * k_period_ms;
    s.clock()->advance(due - 1 - s.clock()->now_ms());
    EXPECT_TRUE(s.clock()->has_deadline(due)) << "tick " << k << " fired early";
    s.clock()->advance(1);
    EXPECT_TRUE(asynctest::eventually([&] { return heartbeats(s) >= static_cast<size_t>(k); }))
        << "heartbeat " << k;
  }
  // A request that reaches the device behind everything sent before it.
  void send_sentinel(session_harness_t& s) {
    auto log = frame_log_t::make();
    command_ref cmd = make_command(0x0401);
    cmd->response_callback = log->sink(false);
    s.session->post_add_command(cmd);
    ASSERT_TRUE(asynctest::eventually([&] { return !s.dev.frames_with(0x0401).empty(); }));
  }
};

TEST_P(SessionHeartbeat, OneHeartbeatEveryPeriodWhileAnswered) {
  session_harness_t h{GetParam(), heartbeat_settings(), login_t::real};
  const int64_t t0 = bind_link(h);
  EXPECT_EQ(t0, last_answer(h));
  for (int k = 1; k <= k_ticks_with_answers; ++k) {
    step_to_tick(h, t0, k);
    // Each tick arms the next a period on, and the answer renews the link
    // at the tick's time.
    ASSERT_TRUE(h.rearmed(t0 + (k + 1) * k_period_ms)) << "tick " << k;
    ASSERT_TRUE(asynctest::eventually([&] { return last_answer(h) == t0 + k * k_period_ms; }))
        << "answer " << k;
  }
  send_sentinel(h);
  // One heartbeat per tick, none between.
  const auto beats = h.dev.frames_with(net::NET_CMD_HEARTBEAT);
  EXPECT_EQ(static_cast<size_t>(k_ticks_with_answers), beats.size());
  for (const auto& b : beats) {
    EXPECT_EQ(0u, b.length);
    if (GetParam() == 2) {
      EXPECT_NE(0u, b.sequence);
    }
  }
  // Answered heartbeats kept the link twice the window.
  EXPECT_EQ(1, h.dev.connections());
  EXPECT_TRUE(h.port_open());
}

// A device that stops answering, or answers with a failure status, loses
// its link at the first tick past the window, never earlier.
struct quiet_case {
  const char* name;
  bool silent;
  uint32_t status;
};

TEST_P(SessionHeartbeat, UnansweredOrFailedHeartbeatsDropTheLinkAfterTheWindow) {
  for (quiet_case c : {quiet_case{"silent", true, 0}, quiet_case{"status 5", false, 5}}) {
    SCOPED_TRACE(c.name);
    session_harness_t local{GetParam(), heartbeat_settings(), login_t::real};
    if (c.silent)
      local.dev.forget(net::NET_CMD_HEARTBEAT);
    else
      local.dev.answer(net::NET_CMD_HEARTBEAT, c.status, std::string());
    const int64_t t0 = bind_link(local);
    constexpr int k_in_window = k_window_ms / k_period_ms;
    for (int k = 1; k <= k_in_window; ++k) {
      step_to_tick(local, t0, k);
      ASSERT_TRUE(local.rearmed(t0 + (k + 1) * k_period_ms)) << "tick " << k;
    }
    // The window has just been reached, not passed: the link is up.
    EXPECT_TRUE(local.port_open());
    EXPECT_EQ(t0, last_answer(local));
    local.clock()->advance(k_period_ms);
    ASSERT_TRUE(local.dev.wait_closed(1));
    EXPECT_EQ(static_cast<size_t>(k_in_window), heartbeats(local));
    EXPECT_TRUE(asynctest::eventually([&] { return !local.port_open(); }));
    // The heartbeat stopped with the link.
    EXPECT_FALSE(local.clock()->has_deadline(t0 + (k_in_window + 2) * k_period_ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionHeartbeat, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
