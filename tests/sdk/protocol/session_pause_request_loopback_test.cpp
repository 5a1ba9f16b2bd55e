// A request the host makes while the session waits out a re-login pause
// does not wait with it: it starts one login at once. If that login fails,
// the pause goes on as it was.
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/protocol/device_info_command.h"
#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;

namespace {

// Far longer than any test waits: a request held by the pause is never
// answered while the test looks.
constexpr int k_pause_ms = 600000;
// What a failed login would otherwise wait before the next one.
constexpr int k_retry_ms = 5;

session_settings_t pause_settings() {
  session_settings_t s = fast_settings();
  // No link of the test lives this long: every loss comes soon after a login.
  s.heartbeat_period_ms = 60000;
  s.relogin_backoff_ms = k_pause_ms;
  s.retry_delay_ms = k_retry_ms;
  return on_virtual_clock(s);
}

using info_waiter = bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)>;

// A version-2 session whose device drops the link at every device
// information request until told to answer.
struct PauseRequest : ::testing::Test {
  session_harness_t h{2, pause_settings()};
  std::atomic<bool> answer{false};

  void SetUp() override {
    h.dev.set_handler([this](qvsim::sim_device_t& d, const qvsim::device_frame_t& f) {
      if (f.command != net::NET_CMD_DEVICE_INFO) return false;
      if (!answer.load()) {
        d.close_connection(f.connection, false);
        return true;
      }
      qvsim::device_frame_t a;
      a.command = 0x80000000u | net::NET_CMD_DEVICE_INFO;
      a.sequence = f.sequence;
      a.body = "<Message><DevName>cam</DevName></Message>";
      a.body.push_back('\0');
      d.send(a, f.connection);
      return true;
    });
    h.connect_run();
    ASSERT_EQ(0, h.start());
  }

  // Posts a device information request; its result code, -1 without one.
  int request_info() {
    info_waiter w;
    h.session->post_add_command(command_ref(get_device_info_command_t::create(w.callback())));
    return w.wait() == 0 ? w.get<1>() : -1;
  }
  bool held() {
    bool on = false;
    h.on_strand([&] { on = h.session->relogin_held; });
    return on;
  }
  // Drops two links soon after their logins: after the first the session
  // logs in again at once, after the second it pauses.
  void reach_the_pause() {
    pause_due = h.clock()->now_ms() + k_pause_ms;
    EXPECT_NE(0, request_info());  // on the start's link
    h.connect_run();
    EXPECT_NE(0, request_info());  // on the link of the next login
    ASSERT_TRUE(asynctest::eventually([&] { return held(); }));
    EXPECT_TRUE(h.clock()->has_deadline(pause_due));
  }
  int64_t pause_due = 0;  // when the pause would end
};

TEST_F(PauseRequest, ANewRequestLogsInAtOnceInsteadOfWaiting) {
  reach_the_pause();
  const int logins = h.script->started();
  answer = true;
  h.connect_run();
  EXPECT_EQ(0, request_info());
  EXPECT_EQ(logins + 1, h.script->started());
}

TEST_F(PauseRequest, AFailedLoginLeavesThePauseRunning) {
  reach_the_pause();
  const int logins = h.script->started();
  // The login the request starts is refused.
  h.script->add_run(qvsim::auth_run_t{{qvsim::auth_report_t{0x40900200, 2, 0, 1}}, false, false});
  EXPECT_EQ(0x40900200, request_info());
  EXPECT_EQ(logins + 1, h.script->started());

  // The failed login armed no retry of its own: once its step has run, the
  // pause's deadline is still where it was, and forty retry delays pass
  // with the session still pausing and starting nothing.
  h.on_strand([] {});
  const int64_t now = h.clock()->now_ms();
  EXPECT_FALSE(h.clock()->has_deadline(now + k_retry_ms));
  EXPECT_TRUE(h.clock()->has_deadline(pause_due));
  h.clock()->advance(40 * k_retry_ms);
  h.on_strand([] {});
  EXPECT_TRUE(held());
  EXPECT_EQ(logins + 1, h.script->started());

  // The next request of the host again logs in at once.
  answer = true;
  h.connect_run();
  EXPECT_EQ(0, request_info());
  EXPECT_EQ(logins + 2, h.script->started());
}

}  // namespace
