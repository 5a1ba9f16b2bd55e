// The heartbeat of a bound link, on both protocol versions.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;

namespace {

session_settings_t heartbeat_settings() {
  session_settings_t s = fast_settings();
  s.heartbeat_liveness_ms = 300;
  return s;
}

class SessionHeartbeat : public ::testing::TestWithParam<int> {
 protected:
  session_harness_t h{GetParam(), heartbeat_settings(), login_t::real};
  const int period = h.settings.heartbeat_period_ms;
  const int window = h.settings.heartbeat_liveness_ms;

  std::vector<qvsim::device_frame_t> heartbeats() {
    return h.dev.frames_with(net::NET_CMD_HEARTBEAT);
  }
  // Binds a link and returns the device clock just before the start.
  int64_t bind_link() {
    const int64_t before = qvsim::sim_device_t::now_ms();
    EXPECT_EQ(0, h.start());
    return before;
  }
};

TEST_P(SessionHeartbeat, OneHeartbeatEveryPeriodWhileAnswered) {
  const int64_t before = bind_link();
  ASSERT_TRUE(asynctest::eventually([&] { return heartbeats().size() >= 6; }));
  auto beats = heartbeats();
  // Each tick re-arms only after it ran, so heartbeat k never leaves before
  // k full periods; arrival times jitter, so gaps alone would not show it.
  for (size_t k = 0; k < beats.size(); ++k)
    EXPECT_GE(beats[k].received_ms - before, static_cast<int64_t>(k + 1) * period) << "beat " << k;
  // And they do not thin out to the liveness window's pace, which would
  // drop an answered link (a generous bound: a loaded machine delays
  // single ticks, never the mean by several periods).
  const int64_t span = beats.back().received_ms - beats.front().received_ms;
  EXPECT_LT(span / static_cast<int64_t>(beats.size() - 1), window);
  for (const auto& b : beats) {
    EXPECT_EQ(0u, b.length);
    if (GetParam() == 2) {
      EXPECT_NE(0u, b.sequence);
    }
  }
  // Answered heartbeats keep the link well past the liveness window.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * window));
  EXPECT_EQ(1, h.dev.connections());
  EXPECT_TRUE(h.port_open());
}

// A device that stops answering, or answers with a failure status, loses
// its link after the window, never earlier.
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
    const int64_t before = qvsim::sim_device_t::now_ms();
    ASSERT_EQ(0, local.start());
    ASSERT_TRUE(local.dev.wait_closed(1, 20 * window));
    const int64_t closed_after = qvsim::sim_device_t::now_ms() - before;
    EXPECT_GE(closed_after, window);
    // The link was ticking (ticks drift under load, so no exact count).
    EXPECT_GE(local.dev.frames_with(net::NET_CMD_HEARTBEAT).size(), 2u);
    EXPECT_TRUE(asynctest::eventually([&] { return !local.port_open(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionHeartbeat, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
