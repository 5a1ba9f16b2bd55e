// The session's command list: the periodic check, closing and releasing,
// and logout leaving nothing behind.
#include <gtest/gtest.h>

#include "sdk/runtime/type_counter.h"
#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;

namespace {

// A command whose destruction the test can see.
struct tracked_command_t : net::net_port_command_t, type_counter_t<tracked_command_t> {
  static command_ref make(uint32_t word, std::shared_ptr<frame_log_t> log = nullptr) {
    command_ref c = command_ref::adopt(bio_new<tracked_command_t>());
    c->header.command = word;
    if (log)
      c->response_callback = log->sink();
    else
      c->response_callback = [](header_t, retained<buffer*>) {};
    return c;
  }
};

TEST(SessionCommands, CheckDropsExactlyTheClosedCommands) {
  session_harness_t h(2);  // no run: the authentication never reports
  const int64_t before = tracked_command_t::live_count();
  command_ref a = tracked_command_t::make(0x0401);
  command_ref b = tracked_command_t::make(0x0402);
  command_ref c = tracked_command_t::make(0x0403);
  for (const command_ref& cmd : {a, b, c}) h.session->post_add_command(cmd);
  ASSERT_TRUE(h.script->wait_started(1, k_wait_ms));
  ASSERT_EQ(3u, h.working_count());
  // Closed while waiting: nothing but the check takes them out.
  a->close();
  c->close();
  command_t* kept = b.get();
  a.reset();
  b.reset();
  c.reset();
  ASSERT_TRUE(asynctest::eventually([&] { return h.working_count() == 1; }));
  h.on_strand([&] { EXPECT_EQ(kept, h.session->working_commands.at(0)); });
  EXPECT_EQ(before + 1, tracked_command_t::live_count());
  EXPECT_TRUE(h.logout());
  EXPECT_EQ(before, tracked_command_t::live_count());
}

TEST(SessionCommands, ReleaseWithoutCloseKeepsTheSessionCloseThenReleaseDestroysIt) {
  session_harness_t h(1, on_virtual_clock(fast_settings()));
  ASSERT_TRUE(h.logout());  // only the session under test ticks on the clock
  const int64_t sessions = pu_proxy_t::live_count();
  const int64_t period = h.settings.check_period_ms;
  int64_t due = h.clock()->now_ms() + period;
  pu_proxy_t* extra = pu_proxy_t::create();
  EXPECT_EQ(sessions + 1, pu_proxy_t::live_count());
  extra->retain();
  extra->release();  // the caller's second reference
  extra->release();  // the caller's own: the running check still holds it
  // Three checks run, each arming the next.
  for (int k = 0; k < 3; ++k, due += period) {
    ASSERT_TRUE(h.rearmed(due)) << "check " << k;
    h.clock()->advance(period);
  }
  ASSERT_TRUE(h.rearmed(due));
  EXPECT_EQ(sessions + 1, pu_proxy_t::live_count());
  // A session nobody holds any more can still be closed through its check's
  // reference: re-take one to close it as the interface would.
  extra->retain();
  extra->close();
  extra->release();
  EXPECT_TRUE(asynctest::eventually([&] { return pu_proxy_t::live_count() == sessions; }));
}

struct logout_case {
  int version;
  bool streams;  // a live link kept too
};

class SessionLogout : public ::testing::TestWithParam<logout_case> {};

TEST_P(SessionLogout, LeavesNoLinkNoHeartbeatNoCommand) {
  session_harness_t h(GetParam().version, on_virtual_clock(fast_settings()), login_t::real);
  h.dev.set_silent(true);  // nothing but the login is answered, heartbeats neither
  const session_settings_t s = h.settings;
  ASSERT_EQ(0, h.start());
  h.clock()->advance(s.heartbeat_period_ms);
  auto log = frame_log_t::make();
  command_ref waiting = tracked_command_t::make(0x0701, log);
  h.session->post_add_command(waiting);
  if (GetParam().streams) {
    command_ref stream = tracked_command_t::make(0x0101, log);
    h.on_strand([&] {
      h.session->i_add_link(h.session->video_links, stream);
      h.session->i_check_working_commands();
    });
  }
  ASSERT_TRUE(asynctest::eventually([&] { return !h.dev.frames_with(0x0701).empty(); }));
  ASSERT_TRUE(asynctest::eventually(
      [&] { return !h.dev.frames_with(net::NET_CMD_HEARTBEAT).empty(); }));
  waiting.reset();
  EXPECT_TRUE(h.logout());
  EXPECT_TRUE(h.dev.wait_closed(1));
  // Every command still waiting heard that the session is gone.
  ASSERT_TRUE(log->wait(GetParam().streams ? 2 : 1));
  for (const delivery_t& d : log->values())
    EXPECT_TRUE(is_failure_notice(d, pu_link_error_code(BIO_ERR_ABORTED)));
  EXPECT_EQ(0, tracked_command_t::live_count());
  // No heartbeat, nor any other timer of the session, is left to run.
  EXPECT_TRUE(s.clock->deadlines().empty());
  const size_t beats = h.dev.count_with(net::NET_CMD_HEARTBEAT);
  s.clock->advance(3 * s.heartbeat_period_ms);
  EXPECT_EQ(beats, h.dev.count_with(net::NET_CMD_HEARTBEAT));
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionLogout,
                         ::testing::Values(logout_case{1, false}, logout_case{2, false},
                                           logout_case{2, true}),
                         [](const auto& info) {
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.streams ? "_with_stream" : "");
                         });

TEST(SessionCommands, LogoutCancelsARunningAuthenticationAndRefusesItsLateSocket) {
  session_harness_t h(1);
  h.script->add_run(auth_run_t{{{0, 1, 0, 1}}, false, true});
  bas::TAsynWaiter<void(int)> start;
  h.session->start_auth(start.callback().get());
  ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
  const int64_t sessions = pu_proxy_t::live_count();
  pu_proxy_t* s = h.session;
  h.session = nullptr;  // logged out by hand, keeping one reference
  s->close();
  EXPECT_TRUE(asynctest::eventually([&] { return h.script->cancelled() == 1; }));
  EXPECT_FALSE(h.script->release_report());
  // A connection that still arrives (a report already on its way) is
  // closed, not bound.
  socket_r sock;
  connector_r c;
  ASSERT_TRUE(sock.create() && c.create());
  ASSERT_EQ(0, c.connect_il(sock, "127.0.0.1", h.dev.port()));
  c.release();
  retained<socket_r> held(sock);
  sock.release();
  s->post_member(&pu_proxy_t::i_bind_socket, held, 1, 0);
  held.reset();
  EXPECT_TRUE(h.dev.wait_closed(1));
  s->release();
  EXPECT_TRUE(asynctest::eventually([&] { return pu_proxy_t::live_count() == sessions - 1; }));
}

}  // namespace
