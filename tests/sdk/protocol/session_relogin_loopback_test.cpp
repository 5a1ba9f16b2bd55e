// Logging in again after lost links: at once after a link that was good,
// with a growing pause while the new links keep failing right after the
// login, and never again once the stream is stopped or the user logged out.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sdk/protocol/live_test_support.h"
#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;
using livetest::frame_sink;
using livetest::open_result_t;
using livetest::open_sink;
using livetest::rtv;
using livetest::seen_frame_t;

namespace {

constexpr int k_backoff_ms = 25;
constexpr int k_cap_ms = 200;

// On a virtual clock: the storm's pauses pass only as the test steps them.
session_settings_t storm_settings() {
  session_settings_t s = fast_settings();
  // No link of the storm lives this long.
  s.heartbeat_period_ms = 5000;
  s.relogin_backoff_ms = k_backoff_ms;
  s.retry_delay_ms = k_cap_ms;
  // The sweep's ticks stay off the clock's deadlines the test looks for.
  s.check_period_ms = 3600000;
  return on_virtual_clock(s);
}

// A camera that answers every live video open and ends the link right
// after the answer.
struct Relogin : ::testing::TestWithParam<int> {
  session_harness_t h{GetParam(), storm_settings(), login_t::real};
  PROTO_OPEN_RTV_REQ_ req{1, 0, 1};
  std::shared_ptr<value_log_t<open_result_t<PROTO_OPEN_RTV_RESP_>>> opens =
      value_log_t<open_result_t<PROTO_OPEN_RTV_RESP_>>::make();
  std::shared_ptr<value_log_t<seen_frame_t>> frames = value_log_t<seen_frame_t>::make();
  rtv* viewer = nullptr;

  void SetUp() override {
    h.dev.set_handler([](qvsim::sim_device_t& d, const qvsim::device_frame_t& f) {
      if (f.command != net::NET_CMD_LIVE_VIDEO) return false;
      qvsim::device_frame_t answer;
      answer.command = 0x80000101u;
      answer.sequence = f.sequence;
      answer.body = livetest::video_answer(1);
      d.send(answer, f.connection);
      d.close_connection(f.connection, false);
      return true;
    });
    ASSERT_EQ(0, h.start());
    viewer = rtv::create(req, {}, frame_sink(frames));
    h.session->post_link_rtv_command(retained<rtv*>(viewer), req);
    viewer->start(open_sink(opens), true);
  }
  void TearDown() override {
    viewer->close();
    viewer->release();
  }
  // The stream's open requests, one per link.
  size_t links() { return h.dev.count_with(net::NET_CMD_LIVE_VIDEO); }
  bool storm_reaches(size_t n) {
    return asynctest::eventually([&] { return links() >= n; });
  }
  size_t logins() { return h.dev.logins().size(); }
  // Link `n` was lost and the session pauses `pause` before the next
  // login: exactly n logins so far, and none until the pause has passed.
  void expect_pause(size_t n, int64_t pause) {
    const int64_t lost_at = h.clock()->now_ms();
    ASSERT_TRUE(h.rearmed(lost_at + pause)) << "link " << n;
    EXPECT_EQ(n, links());
    EXPECT_EQ(n, logins());
    EXPECT_FALSE(h.clock()->has_deadline(lost_at + pause / 2)) << "a shorter pause, link " << n;
  }
  // Whether a pause of the session runs, and whether it logs in now.
  std::pair<bool, int32_t> pause_and_login() {
    std::pair<bool, int32_t> r;
    h.on_strand([&] { r = {h.session->relogin_held, h.session->authenticating}; });
    return r;
  }
  // The storm's first pauses, one step at a time: the first link lost logs
  // in again at once, later ones wait k_backoff_ms, doubling up to k_cap_ms.
  void run_storm(size_t until_links) {
    ASSERT_TRUE(storm_reaches(2)) << "the first lost link logs in again at once";
    int64_t pause = k_backoff_ms;
    for (size_t n = 2; n < until_links; ++n) {
      expect_pause(n, pause);
      h.clock()->advance(pause - 1);
      EXPECT_TRUE(h.clock()->has_deadline(h.clock()->now_ms() + 1)) << "link " << n;
      h.clock()->advance(1);
      ASSERT_TRUE(storm_reaches(n + 1)) << "link " << n + 1;
      pause = std::min<int64_t>(pause * 2, k_cap_ms);
    }
    expect_pause(until_links, pause);
  }
};

INSTANTIATE_TEST_SUITE_P(Versions, Relogin, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST_P(Relogin, LoginRateStaysBoundedByTheBackOffAndStopEndsIt) {
  ASSERT_NO_FATAL_FAILURE(run_storm(8));
  // The caller hears of each lost link once.
  const size_t lost = links();
  size_t errors = 0;
  for (size_t i = 0; i < frames->count(); ++i) errors += frames->at(i).null_record;
  EXPECT_LE(errors, lost + 1);

  // Stopped during a pause: the pause ends, and no login follows it.
  auto stops = value_log_t<unsigned>::make();
  viewer->stop(stops->sink());
  ASSERT_TRUE(stops->wait(1));
  const size_t at_stop = logins();
  h.clock()->advance(6 * k_cap_ms);
  ASSERT_TRUE(asynctest::eventually([&] { return !pause_and_login().first; }));
  EXPECT_EQ(0, pause_and_login().second) << "a login started after the stop";
  EXPECT_EQ(at_stop, logins());
  EXPECT_EQ(lost, links());
}

TEST_P(Relogin, LogoutEndsTheStorm) {
  ASSERT_NO_FATAL_FAILURE(run_storm(4));
  const size_t at_logout = logins();
  EXPECT_TRUE(h.logout());
  // The pause went with the session: nothing is left to log in.
  EXPECT_TRUE(h.clock()->deadlines().empty());
  h.clock()->advance(6 * k_cap_ms);
  EXPECT_EQ(at_logout, logins());
}

// The back-off itself: links lost after how long they stayed up, and the
// pause before the next login each loss gives.
TEST(ReloginBackOff, DoublesWhileLinksFailSoonAndAGoodLinkClearsIt) {
  session_settings_t s = fast_settings();
  s.heartbeat_period_ms = 1000;
  s.relogin_backoff_ms = 10;
  s.retry_delay_ms = 50;
  session_harness_t h(2, on_virtual_clock(s));
  struct loss {
    int64_t up_ms;
    int delay_ms;
  } losses[] = {{5, 0},    {5, 10}, {5, 20},   {5, 40}, {5, 50}, {5, 50},
                {2000, 0}, {5, 10}, {1000, 0}, {5, 10}, {5, 20}};
  for (const loss& l : losses) {
    int delay = -1;
    h.on_strand([&] {
      h.session->bound_at_ms = h.clock()->now_ms() - l.up_ms;
      delay = h.session->i_next_relogin_delay();
    });
    EXPECT_EQ(l.delay_ms, delay) << "up " << l.up_ms;
  }
}

}  // namespace
