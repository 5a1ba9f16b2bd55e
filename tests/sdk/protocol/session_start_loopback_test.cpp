// Starting a session: the start results, the deadline, synchronous reports,
// the records handed to the authentication and the limits of the setters.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/session_test_support.h"
#include "tests/support/test_support.h"

using namespace sessiontest;

namespace {

struct start_case {
  const char* name;
  std::vector<auth_report_t> reports;  // empty: the authentication reports nothing
  int expected;
  bool early;  // answered before the deadline
};

constexpr int k_start_deadline_ms = 250;

// On a virtual clock: the deadline passes only when the test steps it, so
// an early answer can never be the deadline's.
TEST(SessionStart, ResultsOfEveryKind) {
  const int v = 2;
  const start_case cases[] = {
      {"connected", {{0, v, 0, 1}}, 0, true},
      {"login refused, last report", {{PU_ERR_LOGIN_REFUSED, 0, 0, 1}}, PU_ERR_LOGIN_REFUSED, true},
      {"failed path or reply, last report",
       {{PU_ERR_LOGIN_FAILED, 0, 0, 3}},
       PU_ERR_LOGIN_FAILED,
       true},
      {"failure while others run", {{PU_ERR_LOGIN_FAILED, 0, 1, 2}}, PU_ERR_LOGIN_FAILED, true},
      {"nothing at all", {}, PU_START_DEADLINE, false},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    session_settings_t s = on_virtual_clock(fast_settings());
    s.start_deadline_ms = k_start_deadline_ms;
    session_harness_t h(v, s);
    if (!c.reports.empty()) h.script->add_run(auth_run_t{c.reports, false, false});
    const int64_t t0 = h.clock()->now_ms();
    auto results = value_log_t<int>::make();
    h.session->start_auth(results->sink().get());
    if (!c.early) {
      // The deadline is armed, and a millisecond before it nothing answers.
      ASSERT_TRUE(h.rearmed(t0 + k_start_deadline_ms));
      ASSERT_TRUE(h.script->wait_started(1, k_wait_ms));
      h.clock()->advance(k_start_deadline_ms - 1);
      EXPECT_TRUE(h.clock()->has_deadline(t0 + k_start_deadline_ms));
      EXPECT_EQ(0u, results->count());
      h.clock()->advance(1);
    }
    ASSERT_TRUE(results->wait(1));
    EXPECT_EQ(c.expected, results->at(0));
    // An answer takes the deadline off the clock.
    EXPECT_FALSE(h.clock()->has_deadline(t0 + k_start_deadline_ms));
    EXPECT_EQ(1, h.script->started());
    if (c.expected == 0)
      EXPECT_TRUE(h.dev.wait_connections(1));
    else
      EXPECT_EQ(0, h.dev.connections());
    EXPECT_TRUE(h.logout());
    EXPECT_EQ(1u, results->count());
  }
}

TEST(SessionStart, DeadlineClosesTheSessionItAnswers) {
  session_settings_t s = fast_settings();
  s.start_deadline_ms = 150;
  session_harness_t h(1, s);
  h.script->add_run(auth_run_t{{{0, 1, 0, 1}}, false, true});  // held until released
  EXPECT_EQ(PU_START_DEADLINE, h.start());
  // The session is closed: its authentication is cancelled, and a command
  // launched now is failed at once instead of starting another attempt.
  EXPECT_TRUE(asynctest::eventually([&] { return h.script->cancelled() == 1; }));
  auto log = frame_log_t::make();
  command_ref cmd = make_command(0x0401);
  cmd->response_callback = log->sink(false);
  h.session->post_add_command(cmd);
  ASSERT_TRUE(log->wait(1));
  EXPECT_TRUE(is_failure_notice(log->at(0), pu_link_error_code(BIO_ERR_ABORTED)));
  EXPECT_EQ(1, h.script->started());
  EXPECT_FALSE(h.script->release_report());
  EXPECT_EQ(0, h.dev.connections());
}

TEST(SessionStart, BusySessionAnswersAtOnceAndStartsNothing) {
  session_harness_t h(2);
  // No run: the authentication the command starts never reports, so the
  // command stays in the list.
  command_ref cmd = make_command(0x0401);
  cmd->response_callback = [](header_t, retained<buffer*>) {};
  h.session->post_add_command(cmd);
  ASSERT_TRUE(h.script->wait_started(1, k_wait_ms));
  // The answer is the busy code, not the deadline's: nothing was waited for.
  EXPECT_EQ(PU_ERR_START_BUSY, h.start());
  EXPECT_EQ(1, h.script->started());
}

// A second start while the first still waits: the first caller hears at
// once that it was superseded, the second gets the connection.
TEST(SessionStart, RepeatedStartAnswersTheEarlierCaller) {
  session_harness_t h(2);
  h.script->add_run(auth_run_t{{{0, 2, 0, 1}}, false, true});  // held until released
  auto first = value_log_t<int>::make();
  auto second = value_log_t<int>::make();
  h.session->start_auth(first->sink().get());
  ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
  h.session->start_auth(second->sink().get());
  ASSERT_TRUE(first->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_SUPERSEDED), first->at(0));
  EXPECT_EQ(0u, second->count());
  ASSERT_TRUE(h.script->release_report());
  ASSERT_TRUE(second->wait(1));
  EXPECT_EQ(0, second->at(0));
  EXPECT_EQ(1, h.script->started());
  EXPECT_EQ(1u, first->count());
}

// A start made while the connection of the one before is being bound:
// the start deadline is armed and cancelled on the session's strand only
// (the thread sanitizer checks it), and every caller is answered once.
TEST(SessionStart, StartDuringTheBindOfTheEarlierAnswersEveryCallerOnce) {
  for (int round = 0; round < 20; ++round) {
    session_harness_t h(2);
    h.script->add_run(auth_run_t{{{0, 2, 0, 1}}, false, true});  // held until released
    h.connect_run();
    auto first = value_log_t<int>::make();
    auto second = value_log_t<int>::make();
    h.session->start_auth(first->sink().get());
    ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
    ASSERT_TRUE(h.script->release_report());
    h.session->start_auth(second->sink().get());
    ASSERT_TRUE(first->wait(1));
    ASSERT_TRUE(second->wait(1));
    // The first is answered by its connection when that was bound before
    // the second start reached the session, else superseded.
    EXPECT_TRUE(first->at(0) == 0 || first->at(0) == static_cast<int>(NET_ERR_SUPERSEDED))
        << first->at(0);
    EXPECT_EQ(0, second->at(0));
    EXPECT_TRUE(h.logout());
    EXPECT_EQ(1u, first->count());
    EXPECT_EQ(1u, second->count());
  }
}

TEST(SessionStart, SynchronousReportInsideStartAuthIsKept) {
  session_settings_t s = on_virtual_clock(fast_settings());
  s.start_deadline_ms = 150;
  session_harness_t h(2, s);
  const int64_t t0 = h.clock()->now_ms();
  h.script->add_run(auth_run_t{{{0, 2, 0, 1}}, true, false});
  auto results = value_log_t<int>::make();
  h.session->start_auth(results->sink().get());
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(0, results->at(0));
  // The answer took the deadline off the clock; past it the link still
  // works (its heartbeat goes on) and nothing else is answered.
  EXPECT_FALSE(h.clock()->has_deadline(t0 + s.start_deadline_ms));
  h.clock()->advance(3 * s.start_deadline_ms);
  EXPECT_TRUE(asynctest::eventually(
      [&] { return !h.dev.frames_with(net::NET_CMD_HEARTBEAT).empty(); }));
  EXPECT_TRUE(h.port_open());
  EXPECT_EQ(1, h.dev.connections());
  EXPECT_EQ(1u, results->count());
  EXPECT_EQ(1, h.session->get_connect_type());
}

TEST(SessionStart, RecordsReachTheAuthentication) {
  session_harness_t h(1);
  host_port_arg_t slots[5] = {{"127.0.0.1", h.dev.port()},
                              {"10.0.0.2", 81},
                              {nullptr, 7},
                              {"nat2.example", 9000},
                              {"relay.example", 6000}};
  ASSERT_TRUE(h.session->set_connect_info(slots, "SN42", 4, CONNECT_MANAGER_MULTI_PATH, 5));
  ASSERT_TRUE(h.session->set_auth_info("admin", "secret", "SN42", AUTH_TYPE_DEFAULT));
  ASSERT_TRUE(h.session->set_auth_info("KEY123", nullptr, AUTH_TYPE_DEFAULT));
  ASSERT_TRUE(h.session->set_flow_statistics_info("http://web", "viewer"));
  h.connect_run();
  ASSERT_EQ(0, h.start());
  const connect_info_t c = h.script->last_target();
  EXPECT_EQ("127.0.0.1", field_text(c.device_addr.host));
  EXPECT_EQ("10.0.0.2", field_text(c.device_addr2.host));
  EXPECT_EQ(81, c.device_addr2.port);
  EXPECT_EQ("", field_text(c.nat_server.host));
  EXPECT_EQ(0, c.nat_server.port);
  EXPECT_EQ("relay.example", field_text(c.relay_server.host));
  EXPECT_EQ("SN42", field_text(c.sn));
  EXPECT_EQ(4, c.connect_type);
  EXPECT_EQ(5u, c.path_mask);
  const auth_info_t a = h.script->last_auth();
  EXPECT_EQ("admin", field_text(a.user));
  EXPECT_EQ("secret", field_text(a.password));
  EXPECT_EQ("KEY123", field_text(a.login_key));
  EXPECT_EQ("SN42", field_text(a.sn));
  EXPECT_EQ("http://web", field_text(a.web_url));
  EXPECT_EQ("viewer", field_text(a.user_name));
}

TEST(SessionStart, SettersRefuseTextsBeyondTheirFields) {
  session_harness_t h(1);
  auto text = [](size_t n) { return std::string(n, 'x'); };
  struct limit_case {
    const char* name;
    std::function<bool(pu_proxy_t*, const std::string&)> set;
    size_t limit;
  };
  const limit_case cases[] = {
      {"user",
       [](pu_proxy_t* s, const std::string& t) {
         return s->set_auth_info(t.c_str(), "", "", AUTH_TYPE_DEFAULT);
       },
       255},
      {"password",
       [](pu_proxy_t* s, const std::string& t) {
         return s->set_auth_info("", t.c_str(), "", AUTH_TYPE_DEFAULT);
       },
       49},
      {"serial",
       [](pu_proxy_t* s, const std::string& t) {
         return s->set_auth_info("", "", t.c_str(), AUTH_TYPE_DEFAULT);
       },
       13},
      {"login key",
       [](pu_proxy_t* s, const std::string& t) {
         return s->set_auth_info(t.c_str(), "", AUTH_TYPE_DEFAULT);
       },
       32},
      {"key serial",
       [](pu_proxy_t* s, const std::string& t) {
         return s->set_auth_info("", t.c_str(), AUTH_TYPE_DEFAULT);
       },
       13},
      {"host",
       [](pu_proxy_t* s, const std::string& t) {
         host_port_arg_t slots[5] = {{}, {}, {}, {}, {t.c_str(), 1}};
         return s->set_connect_info(slots, "", 1, 1, 7);
       },
       99},
      {"connect serial",
       [](pu_proxy_t* s, const std::string& t) {
         host_port_arg_t slots[5] = {};
         return s->set_connect_info(slots, t.c_str(), 1, 1, 7);
       },
       13},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.set(h.session, text(c.limit)));
    EXPECT_FALSE(c.set(h.session, text(c.limit + 1)));
  }
  EXPECT_FALSE(h.session->set_flow_statistics_info(nullptr, "x"));
  EXPECT_FALSE(h.session->set_flow_statistics_info("x", nullptr));
  // The refused ones changed nothing: the last accepted values are there.
  h.on_strand([&] {
    EXPECT_EQ(text(13), field_text(h.session->connect_info.sn));
    EXPECT_EQ(text(13), field_text(h.session->auth_info.sn));
    EXPECT_EQ("", field_text(h.session->auth_info.user));
    EXPECT_EQ("", field_text(h.session->auth_info.web_url));
  });
}

TEST(SessionStart, AuthenticationReportIsLogged) {
  qvtest::log_capture log;
  session_harness_t h(2);
  h.connect_run(0, 3);
  ASSERT_EQ(0, h.start());
  EXPECT_TRUE(log.contains("auth err = 0, ver = 2, is_auth = 0, ct = 3\n"));
  EXPECT_EQ(3, h.session->get_connect_type());
}

}  // namespace
