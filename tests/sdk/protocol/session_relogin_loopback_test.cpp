// Logging in again after lost links: at once after a link that was good,
// with a growing pause while the new links keep failing right after the
// login, and never again once the stream is stopped or the user logged out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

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

session_settings_t storm_settings() {
  session_settings_t s = fast_settings();
  // No link of the storm lives this long, however loaded the machine.
  s.heartbeat_period_ms = 5000;
  s.relogin_backoff_ms = k_backoff_ms;
  s.retry_delay_ms = k_cap_ms;
  return s;
}

// The least time between the stream's open requests n-1 and n: the first
// link lost logs in again at once, later ones wait k_backoff_ms, doubling
// up to k_cap_ms.
int64_t min_gap_ms(size_t n) {
  if (n < 2) return 0;
  int64_t d = k_backoff_ms;
  for (size_t i = 2; i < n; ++i) d = std::min<int64_t>(d * 2, k_cap_ms);
  return d;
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
  // Arrival times of the stream's open requests, one per link.
  std::vector<int64_t> open_times() {
    std::vector<int64_t> t;
    for (const auto& f : h.dev.frames_with(net::NET_CMD_LIVE_VIDEO)) t.push_back(f.received_ms);
    return t;
  }
  bool storm_reaches(size_t links) {
    return asynctest::eventually([&] { return open_times().size() >= links; }, 20000);
  }
};

INSTANTIATE_TEST_SUITE_P(Versions, Relogin, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST_P(Relogin, LoginRateStaysBoundedByTheBackOffAndStopEndsIt) {
  ASSERT_TRUE(storm_reaches(8));
  const std::vector<int64_t> t = open_times();
  for (size_t n = 1; n < t.size(); ++n) EXPECT_GE(t[n] - t[n - 1], min_gap_ms(n)) << "link " << n;
  // One login per link, and the caller hears of each lost link once.
  const size_t links = t.size();
  EXPECT_LE(h.dev.logins().size(), links + 2);
  size_t errors = 0;
  for (size_t i = 0; i < frames->count(); ++i) errors += frames->at(i).null_record;
  EXPECT_LE(errors, links + 1);

  auto stops = value_log_t<unsigned>::make();
  viewer->stop(stops->sink());
  ASSERT_TRUE(stops->wait(1));
  // A login already under way may still bind, whenever it arrives; none
  // follows it, though the storm's longest pause has passed many times.
  const size_t at_stop = h.dev.logins().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * k_cap_ms));
  EXPECT_LE(h.dev.logins().size(), at_stop + 1);
}

TEST_P(Relogin, LogoutEndsTheStorm) {
  ASSERT_TRUE(storm_reaches(4));
  EXPECT_TRUE(h.logout());
  // A login the device has not read yet when the logout returns may still
  // be counted; none follows it.
  const size_t at_logout = h.dev.logins().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * k_cap_ms));
  EXPECT_LE(h.dev.logins().size(), at_logout + 1);
}

// The back-off itself: links lost after how long they stayed up, and the
// pause before the next login each loss gives.
TEST(ReloginBackOff, DoublesWhileLinksFailSoonAndAGoodLinkClearsIt) {
  session_settings_t s = fast_settings();
  s.heartbeat_period_ms = 1000;
  s.relogin_backoff_ms = 10;
  s.retry_delay_ms = 50;
  session_harness_t h(2, s);
  struct loss {
    int64_t up_ms;
    int delay_ms;
  } losses[] = {{5, 0},    {5, 10}, {5, 20},   {5, 40}, {5, 50}, {5, 50},
                {2000, 0}, {5, 10}, {1000, 0}, {5, 10}, {5, 20}};
  for (const loss& l : losses) {
    int delay = -1;
    h.on_strand([&] {
      h.session->bound_at_ms = bio_steady_ms() - l.up_ms;
      delay = h.session->i_next_relogin_delay();
    });
    EXPECT_EQ(l.delay_ms, delay) << "up " << l.up_ms;
  }
}

}  // namespace
