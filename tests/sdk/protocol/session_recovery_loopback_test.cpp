// Binding, link errors and recovery of a session.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/sdk/protocol/session_test_support.h"
#include "tests/support/test_support.h"

using namespace sessiontest;

namespace {

// Makes a command with the given command word whose responses go into the shared log, so that
// several commands can be checked together in the order their answers arrive.
command_ref wanted(uint32_t word, const std::shared_ptr<frame_log_t>& log) {
  command_ref c = make_command(word);
  c->response_callback = log->sink();
  return c;
}

// One way for the device to end the link: name labels the trace, and abort is handed to
// close_connection, set only for the reset case.
struct kill_case {
  const char* name;
  bool abort;
  // What the port may see: a heartbeat written after the device went away
  // fails before the read does.
  std::vector<int> errors;
};

TEST(SessionRecovery, KilledLinkAnswersEveryWaitingCommand) {
  for (const kill_case& k : {kill_case{"end of stream", false, {BIO_ERR_EOF, ECONNRESET, EPIPE}},
                             kill_case{"reset", true, {ECONNRESET, EPIPE}}}) {
    SCOPED_TRACE(k.name);
    session_harness_t h(2);
    // A silent device never answers, so both commands are still waiting when the link goes.
    h.dev.set_silent(true);
    h.connect_run();
    ASSERT_EQ(0, h.start());
    auto log = frame_log_t::make();
    h.session->post_add_command(wanted(0x0401, log));
    h.session->post_add_command(wanted(0x0701, log));
    // Both frames must have reached the device before the kill; otherwise a command could still be
    // queued for a later link instead of waiting on this one.
    ASSERT_TRUE(h.dev.wait_frames(2));
    ASSERT_TRUE(h.dev.close_connection(1, k.abort));
    ASSERT_TRUE(log->wait(2));
    // The first answer's status serves as the reference, and every answer is later checked against
    // that same status.
    const uint32_t status = log->at(0).header.status;
    bool known = false;
    for (int e : k.errors) {
      const uint32_t code = pu_link_error_code(static_cast<uint32_t>(e));
      // The link error code adds 0x105 to the errno inside 0x40900000; an errno of 32, for
      // example, gives 0x40900125.
      EXPECT_EQ(0x40900000u | static_cast<uint32_t>(e + 0x105), code);
      known = known || status == code;
    }
    EXPECT_TRUE(known) << std::hex << status;
    for (const delivery_t& d : log->values()) EXPECT_TRUE(is_failure_notice(d, status));
    // Both are still wanted: a new authentication starts for them.
    EXPECT_TRUE(h.script->wait_started(2, k_wait_ms));
  }
}

TEST(SessionRecovery, NoticeCommandSuppressesTheCheckAfterAnError) {
  // On the virtual clock, the check periods pass only when the loop below steps them.
  session_harness_t h(1, on_virtual_clock(fast_settings()));
  h.dev.set_silent(true);
  h.connect_run();
  ASSERT_EQ(0, h.start());
  auto log = frame_log_t::make();
  h.session->post_add_command(wanted(0x0401, log));
  // The notice command waits behind 0x0401, and its presence is what must keep the error step from
  // asking for a new login.
  h.session->post_add_command(wanted(net::NET_CMD_NOTICE, log));
  ASSERT_TRUE(h.dev.wait_frames(2));
  ASSERT_TRUE(h.dev.close_connection(1, false));
  ASSERT_TRUE(log->wait(2));
  // The error step has run to its end (a login it asked for would be under
  // way by now), and neither the checks nor the pauses of four check
  // periods start one.
  h.on_strand([] {});
  EXPECT_EQ(1, h.script->started());
  const int64_t period = h.settings.check_period_ms;
  // Each step lands on a check tick, and the clock must be re-armed one period later: the check
  // keeps running while starting no login.
  for (int k = 0; k < 4; ++k) {
    const int64_t next = h.clock()->now_ms() + period;
    h.clock()->advance(period);
    ASSERT_TRUE(h.rearmed(next + period)) << "check " << k;
  }
  h.on_strand([] {});
  EXPECT_EQ(1, h.script->started());
  // Zero here shows that no login is under way at all, not merely that none has been counted yet.
  h.on_strand([&] { EXPECT_EQ(0, h.session->authenticating); });
}

TEST(SessionRecovery, ErrorWhileAuthenticatingAnswersNothing) {
  session_harness_t h(2);
  h.dev.set_silent(true);
  // A relay connection that may still be bettered: the session keeps
  // authenticating.
  h.script->add_run(auth_run_t{{{0, 2, 1, 3}, {0, 2, 0, 1}}, false, true});
  bas::TAsynWaiter<void(int)> start;
  h.session->start_auth(start.callback().get());
  // The run holds its reports until released; the first release gives the relay report, which
  // answers the start with 0.
  ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
  ASSERT_TRUE(h.script->release_report());
  ASSERT_EQ(0, start.wait(k_wait_ms));
  EXPECT_EQ(0, start.get<0>());
  auto log = frame_log_t::make();
  h.session->post_add_command(wanted(0x0401, log));
  ASSERT_TRUE(h.dev.wait_frames(1));
  ASSERT_TRUE(h.dev.close_connection(1, false));
  ASSERT_TRUE(asynctest::eventually([&] { return !h.port_open(); }));
  h.on_strand([] {});
  // The link error answered nothing: the command stays in the working list for the next link.
  EXPECT_EQ(0u, log->count());
  EXPECT_EQ(1u, h.working_count());
  // The better connection arrives and takes the command.
  ASSERT_TRUE(h.script->release_report());
  // The device sees 0x0401 a second time, on connection 2, which came with the second report.
  EXPECT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0401) == 2; }));
  EXPECT_EQ(2, h.dev.frames_with(0x0401).back().connection);
  EXPECT_EQ(0u, log->count());
}

TEST(SessionRecovery, Version2RelayThenDirectResendsOpenRequestsInOrder) {
  qvtest::log_capture console;
  session_harness_t h(2);
  h.dev.set_silent(true);
  // The first report gives a relay connection, connect type 3, and the second gives a direct one;
  // the requests sent on the relay must be resent on connection 2.
  h.script->add_run(auth_run_t{{{0, 2, 1, 3}, {0, 2, 0, 1}}, false, true});
  auto start = value_log_t<int>::make();
  h.session->start_auth(start->sink().get());
  ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
  ASSERT_TRUE(h.script->release_report());
  ASSERT_TRUE(start->wait(1));
  EXPECT_EQ(3, h.session->get_connect_type());
  auto log = frame_log_t::make();
  const uint32_t words[] = {0x0101, 0x0201, 0x0702, 0x0401};
  for (uint32_t w : words) h.session->post_add_command(wanted(w, log));
  ASSERT_TRUE(h.dev.wait_frames(4));
  ASSERT_TRUE(h.script->release_report());
  ASSERT_TRUE(h.dev.wait_closed(1));
  ASSERT_TRUE(asynctest::eventually([&] {
    size_t n = 0;
    for (const auto& f : h.dev.frames())
      if (f.connection == 2 && f.command != net::NET_CMD_HEARTBEAT) ++n;
    return n >= 4;  // heartbeats (also the header in front of 0x0101) aside
  }));
  std::vector<uint32_t> again;
  for (const auto& f : h.dev.frames())
    if (f.connection == 2 && f.command != net::NET_CMD_HEARTBEAT) again.push_back(f.command);
  // The resent commands keep their posting order, and none of them is answered by the move.
  EXPECT_EQ(std::vector<uint32_t>(std::begin(words), std::end(words)), again);
  EXPECT_EQ(1, h.session->get_connect_type());
  EXPECT_EQ(1u, start->count());
  EXPECT_EQ(0u, log->count());
  int rebinds = 0;
  // Each bind prints this exact line; one relay bind plus one direct bind gives two.
  for (const std::string& l : console.lines()) rebinds += l == "---Rebind Socket!!---\n";
  EXPECT_EQ(2, rebinds);
}

TEST(SessionRecovery, Version1SecondStreamOfAKindGetsItsOwnConnection) {
  session_harness_t h(1);
  h.dev.set_silent(true);
  // Two runs are queued, because the second stream of the same kind opens its own connection.
  h.connect_run();
  h.connect_run();
  ASSERT_EQ(0, h.start());
  auto log = frame_log_t::make();
  h.session->post_add_command(wanted(0x0101, log));
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0101) == 1; }));
  // Posting only after the first frame is seen keeps the two streams' connections in a known
  // order.
  h.session->post_add_command(wanted(0x0101, log));
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0101) == 2; }));
  EXPECT_EQ(1, h.dev.frames_with(0x0101)[0].connection);
  EXPECT_EQ(2, h.dev.frames_with(0x0101)[1].connection);
  // A one-shot command goes to the first open port.
  h.session->post_add_command(wanted(0x0401, log));
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0401) == 1; }));
  EXPECT_EQ(1, h.dev.frames_with(0x0401)[0].connection);
  h.on_strand([&] { EXPECT_EQ(2u, h.session->v1_ports.size()); });
}

TEST(SessionRecovery, Version1ReuseOfAClosedPortAnswersThePendingStart) {
  session_harness_t h(1);
  h.connect_run();
  h.connect_run();
  ASSERT_EQ(0, h.start());
  ASSERT_TRUE(h.dev.wait_connections(1));
  // The device ends connection 1, and the second start then binds through the same closed port
  // instead of adding one, so v1_ports keeps a single entry.
  ASSERT_TRUE(h.dev.close_connection(1, false));
  ASSERT_TRUE(asynctest::eventually([&] { return !h.port_open(); }));
  ASSERT_EQ(0, h.start());
  EXPECT_TRUE(h.port_open());
  h.on_strand([&] {
    EXPECT_EQ(1u, h.session->v1_ports.size());
    EXPECT_TRUE(h.session->authenticated);
  });
}

TEST(SessionRecovery, FailedAuthenticationAnswersCommandsNotOnAPortThenRetries) {
  session_harness_t h(2);
  h.dev.set_silent(true);
  // The first run refuses the login; the run queued by connect_run serves the retry, which is why
  // started reaches 2.
  h.script->add_run(auth_run_t{{{PU_ERR_LOGIN_REFUSED, 0, 0, 1}}, false, false});
  h.connect_run();
  auto log = frame_log_t::make();
  h.session->post_add_command(wanted(0x0401, log));
  // The refusal answers 0x0401 because it was not on a port.
  ASSERT_TRUE(log->wait(1));
  EXPECT_TRUE(is_failure_notice(log->at(0), static_cast<uint32_t>(PU_ERR_LOGIN_REFUSED)));
  // Still wanted: after the retry pause a second authentication binds it.
  EXPECT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0401) == 1; }));
  EXPECT_EQ(2, h.script->started());
}

}  // namespace
