// The connection front: the login on every socket, the version choice and
// the reports the connect policies let through, against the simulated
// device, the simulated relay, a relay played by the test and the
// traversal stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/connection/authenticate.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/timed_connect.h"
#include "sim/device/sim_device.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/connection/connection_fixture.h"
#include "tests/sdk/connection/nat2_double.h"
#include "tests/sdk/runtime/async_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

namespace {

using conntest::report_t;
using conntest::reports_t;
using conntest::scoped_settings;
using qvsim::sim_device_t;
using qvsim::sim_relay_t;

// Salt the simulated device and relay check the login digest against; it has to agree with the
// salt the front logs in with, or their digest checks fail.
constexpr const char* k_salt = conntest::k_test_salt;
// Short handshake deadline for the test that waits on a silent device; its elapsed-time check
// allows 20 ms below it, so a report before 280 ms would mean something other than this deadline
// ended the attempt.
constexpr int k_deadline_ms = 300;
// Handshake deadline of the tests that expect the login to get through,
// with room for a loaded machine.
constexpr int k_handshake_ms = 3000;
// Connect type whose first successful login is final, with is_auth 0; CONNECT_TYPE_RELAY_FIRST is
// the policy the race tests compare it with.
constexpr int k_type_default = conntest::k_connect_type_default;

// Reads the 4 bytes at offset at as a big-endian unsigned value; memcpy avoids an unaligned load,
// and the caller must make sure at + 4 stays within the string. Bytes 00 00 01 00 give 256.
uint32_t be32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

// A relay played by the test: it takes one login and answers when told.
struct manual_relay {
  // Listens before the front starts so its port can go into info.relay_server; take_login then
  // accepts the one connection the front opens.
  qvtest::tcp_peer peer;

  // Accepts one connection, reads the 12-byte header, requires its first word to be 1549 (the
  // command make_login_request writes) and reads exactly as many body bytes as the second word
  // gives; a short read or another command returns false. Nothing is sent back, so the front's
  // relay attempt stays pending until answer is called.
  bool take_login() {
    if (!peer.accept()) return false;
    std::string h = peer.recv_exact(12);
    if (h.size() != 12 || be32(h, 0) != 1549) return false;
    uint32_t n = be32(h, 4);
    return peer.recv_exact(n).size() == n;
  }
  // Sends a 12-byte header carrying the body length, then the body, in one send_all; the front
  // reads the body as the relay's login reply, so it decides the reported version.
  bool answer(const std::string& body) {
    return peer.send_all(
        qvsim::encode_header(0x8000060Du, static_cast<uint32_t>(body.size()), 0, 0, 12) + body);
  }
};

// Fixture for the whole suite, with k_handshake_ms as its handshake deadline; reports collects
// what the front passes to its login callback.
struct Front : conntest::connect_fixture<k_handshake_ms> {
  // A device that answers logins made with our credentials.
  std::unique_ptr<sim_device_t> device(sim_device_t::login_answer_t a, int version = 2) {
    auto d = std::make_unique<sim_device_t>(version);
    // The refused-login test swaps this expected secret for another after construction, so the
    // front's digest no longer matches.
    d->check_login(k_salt, "adminpass");
    d->answer_login(std::move(a));
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void; a device that fails to start is still returned and the test fails on its own
    // checks.
    EXPECT_TRUE(d->start());
    return d;
  }
  // Status 0 lets the login through; the refused-login test shows a nonzero status such as 5
  // turning into CONN_ERR_REFUSED.
  static sim_device_t::login_answer_t answer(std::string body, uint32_t status = 0) {
    sim_device_t::login_answer_t a;
    a.body = std::move(body);
    a.status = status;
    return a;
  }
  std::unique_ptr<sim_relay_t> relay() {
    // Same salt and credentials as the device, so the relay accepts the front's digest; each test
    // sets accept, refuse or silence on it after it is started.
    auto r = std::make_unique<sim_relay_t>(k_salt);
    r->set_credentials("admin", "pass");
    EXPECT_TRUE(r->start());
    return r;
  }
  void start() {
    // Reports go to whatever reports object the fixture holds at this moment, which is why the
    // looping tests make a new one before each call.
    authenticate_t* a = authenticate_t::create();
    a->connect(&login, &info, reports->logins());
    a->release();  // the attempts keep it alive
  }
  // Waits for exactly one report.
  report_t only_report() {
    // Counts settled reports at the moment the first one arrives; a second report coming later is
    // not caught here, so tests that must rule one out check settled_count again afterwards.
    EXPECT_TRUE(reports->wait());
    EXPECT_EQ(reports->settled_count(), 1u);
    return reports->at(0);
  }
};

// A v2 frame written on a handed-over socket reaches the device as such.
void expect_link_works(const report_t& r, sim_device_t& dev) {
  // Fatal, so a failed login never leads to writing through a null socket.
  ASSERT_TRUE(r.sock);
  // A bodiless frame with command 0x0502, sequence 9 and a 16-byte header; the device decoding
  // both fields back shows the handed-over socket carries frames straight to it after the login.
  std::string frame = qvsim::encode_header(0x0502, 0, 0, 9, 16);
  ASSERT_EQ(r.sock->write(frame.data(), static_cast<unsigned>(frame.size())), frame.size());
  ASSERT_TRUE(dev.wait_frames(1));
  EXPECT_EQ(dev.frames()[0].command, 0x0502u);
  EXPECT_EQ(dev.frames()[0].sequence, 9u);
}

TEST_F(Front, DirectLoginTakesTheVersionFromVer) {
  // Expected version per answer body: 1.0 or 1, quoted or not, gives 1; 2.0 gives 2, and so do
  // other numbers such as 3 or 0; a missing or empty Ver, text that is not XML, and an empty body
  // all give 1.
  struct case_t {
    const char* body;
    int ver;
  } cases[] = {
      {"<Message><Ver>\"1.0\"</Ver></Message>", 1},
      {"<Message><Ver>1</Ver></Message>", 1},
      {"<Message><Ver>\"2.0\"</Ver></Message>", 2},
      {"<Message><Ver>3</Ver></Message>", 2},
      {"<Message><Ver>0</Ver></Message>", 2},
      {"<Message><UserType>0</UserType></Message>", 1},  // no Ver
      {"<Message><Ver></Ver></Message>", 1},             // an empty Ver reads as none
      {"not xml at all", 1},
      {"", 1},  // length 0: the default answer, which says "1.0"
  };
  for (const case_t& c : cases) {
    // A fresh reports object and device per case, so only_report counts this case's report alone.
    reports = reports_t::make();
    auto dev = device(answer(c.body));
    conntest::prepare_login(login, info, k_type_default);
    slot(info.device_addr, dev->port());
    start();
    report_t r = only_report();
    EXPECT_EQ(r.err, 0) << c.body;
    EXPECT_EQ(r.ver, c.ver) << c.body;
    // Under the default policy a direct success is final, so is_auth stays 0.
    EXPECT_EQ(r.is_auth, 0) << c.body;
    EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT) << c.body;
    ASSERT_EQ(dev->logins().size(), 1u) << c.body;
    EXPECT_TRUE(dev->logins()[0].digest_ok);
    // Whatever version the device answers with, the front's own login offers 2.0 and carries the
    // prepared serial number.
    EXPECT_EQ(dev->logins()[0].ver, "2.0");
    EXPECT_EQ(dev->logins()[0].sn, "SN0001");
    expect_link_works(r, *dev);
  }
}

TEST_F(Front, RefusedLoginClosesTheSocket) {
  // Two ways to be refused: the right secret with nonzero status 5, or status 0 from a device
  // expecting another secret; both must report CONN_ERR_REFUSED, no socket and version 0, and the
  // device must see its connection closed.
  for (bool wrong_password : {false, true}) {
    reports = reports_t::make();
    auto dev = device(answer("<Message><Ver>2.0</Ver></Message>", wrong_password ? 0 : 5));
    if (wrong_password) dev->check_login(k_salt, "adminother");
    // Cleared so the slot holds this pass's device and not the previous one.
    info.device_addr = {};
    slot(info.device_addr, dev->port());
    start();
    report_t r = only_report();
    EXPECT_EQ(r.err, CONN_ERR_REFUSED);
    EXPECT_FALSE(r.sock);
    EXPECT_EQ(r.ver, 0);
    EXPECT_EQ(r.is_auth, 0);
    EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT);
    EXPECT_TRUE(dev->wait_closed());
  }
}

TEST_F(Front, SilentDeviceIsClosedAtTheHandshakeDeadline) {
  // scoped_settings restores the earlier settings at the end of the test; the deadline drops to
  // 300 ms so the wait stays short.
  scoped_settings quick{[](connection_settings_t& s) { s.handshake_timeout_ms = k_deadline_ms; }};
  qvtest::log_capture log;
  sim_device_t::login_answer_t a;
  a.silent = true;
  auto dev = device(a);
  slot(info.device_addr, dev->port());
  // Taken before start, so the measured time covers the whole attempt up to the report's own
  // timestamp.
  auto begin = std::chrono::steady_clock::now();
  start();
  report_t r = only_report();
  EXPECT_EQ(r.err, CONN_ERR_FAILED);
  EXPECT_FALSE(r.sock);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT);
  EXPECT_GE(conntest::elapsed_ms(begin, r.at), k_deadline_ms - 20);
  EXPECT_TRUE(dev->wait_closed());
  EXPECT_TRUE(log.contains("Authenticate Timout!"));
}

TEST_F(Front, AnswerBodyMustStayBelowTheReplyArea) {
  // Spaces after the XML bring the body to LOGIN_REPLY_LIMIT - 1 bytes, which still parses as
  // version 2; one more space makes LOGIN_REPLY_LIMIT bytes, and that answer must fail and be
  // closed.
  std::string fits = "<Message><Ver>2.0</Ver></Message>";
  fits.resize(LOGIN_REPLY_LIMIT - 1, ' ');
  auto dev = device(answer(fits));
  slot(info.device_addr, dev->port());
  start();
  report_t r = only_report();
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.ver, 2);

  // A new reports object, so the failure below is this attempt's only report.
  reports = reports_t::make();
  std::string too_long = fits + " ";
  auto big = device(answer(too_long));
  slot(info.device_addr, big->port());
  start();
  r = only_report();
  EXPECT_EQ(r.err, CONN_ERR_FAILED);
  EXPECT_FALSE(r.sock);
  EXPECT_TRUE(big->wait_closed());
}

TEST_F(Front, RelayLoginNeedsNoExchangeOfItsOwn) {
  // The relay forwards to a plain simulated device that gets no login answer; the reported version
  // comes from the relay's reply body, 2.0 giving 2 and 1.0 giving 1.
  struct case_t {
    const char* body;
    int ver;
  } cases[] = {{"<Message><Ver>2.0</Ver></Message>", 2},
               {"<Message><Ver>\"1.0\"</Ver></Message>", 1}};
  for (const case_t& c : cases) {
    reports = reports_t::make();
    sim_device_t dev(c.ver);
    ASSERT_TRUE(dev.start());
    auto r = relay();
    r->accept(c.body, qvsim::relay_target_t{"127.0.0.1", dev.port()});
    info.relay_server = {};
    slot(info.relay_server, r->port());
    start();
    report_t got = only_report();
    EXPECT_EQ(got.err, 0) << c.body;
    EXPECT_EQ(got.ver, c.ver) << c.body;
    EXPECT_EQ(got.is_auth, 0);
    EXPECT_EQ(got.type, CONNECT_PATH_TYPE_RELAY);
    // Waits until the relay has linked through to the device, so the frame written next has
    // somewhere to go.
    ASSERT_TRUE(r->wait_links(1));
    std::string frame = qvsim::encode_header(0x0502, 0, 0, 0, dev.header_size());
    ASSERT_EQ(got.sock->write(frame.data(), static_cast<unsigned>(frame.size())), frame.size());
    ASSERT_TRUE(dev.wait_frames(1));
    EXPECT_EQ(dev.frames()[0].command, 0x0502u);
  }
}

TEST_F(Front, RefusingRelayIsAFailedPath) {
  // A device refusal reports CONN_ERR_REFUSED, but a relay refusal is expected as CONN_ERR_FAILED
  // with version 0.
  auto r = relay();
  r->refuse(3);
  slot(info.relay_server, r->port());
  start();
  report_t got = only_report();
  EXPECT_EQ(got.err, CONN_ERR_FAILED);
  EXPECT_FALSE(got.sock);
  EXPECT_EQ(got.ver, 0);
  EXPECT_EQ(got.type, CONNECT_PATH_TYPE_RELAY);
}

TEST_F(Front, TraversedSocketLogsIn) {
  auto dev = device(answer("<Message><Ver>2.0</Ver></Message>"));
  conntest::nat2_script().set(dev->port());
  slot(info.nat_server, 7000);
  start();
  report_t r = only_report();
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.ver, 2);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_NAT);
  EXPECT_EQ(dev->logins().size(), 1u);
  expect_link_works(r, *dev);
}

// Direct answers at once, the relay later.
struct FrontRace : Front {
  manual_relay rel;
  std::unique_ptr<sim_device_t> dev;

  // hold_device makes the device keep its login answer back; both tests below pass false, so the
  // device answers at once.
  void start_both(int connect_type, bool hold_device) {
    sim_device_t::login_answer_t a = answer("<Message><Ver>2.0</Ver></Message>");
    a.held = hold_device;
    dev = device(a);
    ASSERT_TRUE(rel.peer.listen());
    slot(info.device_addr, dev->port());
    slot(info.relay_server, rel.peer.port());
    info.connect_type = connect_type;
    start();
    // One start contacts both paths, so the relay login can be taken here while the direct login
    // already has its answer.
    ASSERT_TRUE(rel.take_login());
  }
};

TEST_F(FrontRace, DefaultTakesDirectWhileRelayPendsAndClosesTheLateRelay) {
  start_both(k_type_default, false);
  ASSERT_TRUE(reports->wait());
  report_t r = reports->at(0);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT);
  EXPECT_EQ(r.is_auth, 0);
  ASSERT_TRUE(rel.answer("<Message><Ver>2.0</Ver></Message>"));
  // The relay answering after the direct path won must see its connection closed by the front.
  EXPECT_TRUE(rel.peer.wait_closed());  // the loser
  EXPECT_EQ(reports->settled_count(), 1u);
  // The winning direct connection must stay open for k_settle_ms, so closing the loser leaves the
  // winner alone.
  EXPECT_FALSE(dev->wait_closed(dev->newest_connection(), conntest::k_settle_ms));
}

TEST_F(FrontRace, RelayFirstPassesDirectThenTheRelay) {
  start_both(CONNECT_TYPE_RELAY_FIRST, false);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->at(0).err, 0);
  EXPECT_EQ(reports->at(0).type, CONNECT_PATH_TYPE_DIRECT);
  EXPECT_EQ(reports->at(0).is_auth, 1);  // the relay may still do better
  // This answer, with version 1, must arrive as a second and final report of type relay; two
  // reports in all.
  ASSERT_TRUE(rel.answer("<Message><Ver>\"1.0\"</Ver></Message>"));
  ASSERT_TRUE(reports->wait(2));
  EXPECT_EQ(reports->settled_count(), 2u);
  report_t second = reports->at(1);
  EXPECT_EQ(second.err, 0);
  EXPECT_EQ(second.type, CONNECT_PATH_TYPE_RELAY);
  EXPECT_EQ(second.ver, 1);
  EXPECT_EQ(second.is_auth, 0);
  EXPECT_TRUE(second.sock);
}

TEST_F(Front, RelayFirstKeepsTheRelayAndClosesALateTraversal) {
  // The traversal finds the device only after the relay has logged in.
  auto dev = device(answer("<Message><Ver>2.0</Ver></Message>"));
  conntest::nat2_script().set(0, 0, true);
  auto r = relay();
  r->accept("<Message><Ver>2.0</Ver></Message>");
  slot(info.nat_server, 7000);
  slot(info.relay_server, r->port());
  info.connect_type = CONNECT_TYPE_RELAY_FIRST;
  start();
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->at(0).err, 0);
  EXPECT_EQ(reports->at(0).type, CONNECT_PATH_TYPE_RELAY);
  EXPECT_EQ(reports->at(0).is_auth, 0);
  // Exactly one traversal must be waiting before it is released, or the release would not exercise
  // the late path.
  ASSERT_EQ(conntest::nat2_script().held_count(), 1u);
  // Released with the device port, the traversal reaches the device; it logs in there, is closed,
  // and adds no report.
  conntest::nat2_script().release(dev->port());
  ASSERT_TRUE(dev->wait_logins(1));  // it logs in, then loses
  EXPECT_TRUE(dev->wait_closed());
  EXPECT_EQ(reports->settled_count(), 1u);
}

TEST_F(Front, AllPathsFailingGiveOneFinalReportUnderBothPolicies) {
  for (int ct : {k_type_default, CONNECT_TYPE_RELAY_FIRST}) {
    reports = reports_t::make();
    auto r = relay();
    r->refuse(1);
    info.connect_type = ct;
    info.device_addr = {};
    info.relay_server = {};
    qvtest::held_port refusing;
    // A port of 0 would mean no port was reserved for the refusing address.
    ASSERT_NE(refusing.port(), 0);
    slot(info.device_addr, refusing.port());
    slot(info.relay_server, r->port());
    slot(info.nat_server, 7000);
    start();
    report_t got = only_report();
    EXPECT_EQ(got.err, CONN_ERR_FAILED) << ct;
    EXPECT_FALSE(got.sock);
    EXPECT_EQ(got.ver, 0);
    EXPECT_EQ(got.is_auth, 0) << ct;
    EXPECT_GE(got.type, CONNECT_PATH_TYPE_DIRECT);
    EXPECT_LE(got.type, CONNECT_PATH_TYPE_RELAY);
  }
}

TEST_F(Front, NoPathToTryReportsNothing) {
  auto dev = device(answer("<Message><Ver>2.0</Ver></Message>"));
  slot(info.device_addr, dev->port());
  info.path_mask = CONNECT_PATH_NAT | CONNECT_PATH_RELAY;  // direct not allowed, others empty
  start();
  // Second start: every path allowed, but the single-path kind counts no paths; both starts feed
  // the same reports object, which must stay empty, and the device must see no connection.
  info.path_mask = CONNECT_PATH_ALL;
  info.manager_kind = CONNECT_MANAGER_SINGLE_PATH;  // offers no path
  start();
  EXPECT_EQ(reports->settled_count(), 0u);
  EXPECT_EQ(dev->connections(), 0);
}

TEST_F(Front, UnknownManagerKindFailsAtOnce) {
  // 7 is not a kind the manager factory builds; the relay slot gives the front a path to try, so
  // the failure comes from the kind and not from an empty path list.
  info.manager_kind = 7;
  slot(info.relay_server, 1);
  start();  // reported before connect returns
  EXPECT_EQ(reports->settled_count(), 1u);
  report_t r = reports->at(0);
  EXPECT_EQ(r.err, CONN_ERR_FAILED);
  EXPECT_FALSE(r.sock);
  EXPECT_EQ(r.ver, 0);
  EXPECT_EQ(r.is_auth, 0);
  EXPECT_EQ(r.type, 0);
}

TEST_F(Front, CancelledFrontReportsNothingAndClosesItsSockets) {
  sim_device_t::login_answer_t a = answer("<Message><Ver>2.0</Ver></Message>");
  // The device keeps its answer until release_logins, so the cancel lands while the login is
  // outstanding.
  a.held = true;
  auto dev = device(a);
  slot(info.device_addr, dev->port());
  authenticate_t* front = authenticate_t::create();
  front->connect(&login, &info, reports->logins());
  ASSERT_TRUE(dev->wait_logins(1));
  front->cancel();
  front->release();
  // The held answer goes out only after cancel and release; the front must close the socket
  // instead of turning it into a report.
  dev->release_logins();
  EXPECT_TRUE(dev->wait_closed());
  EXPECT_EQ(reports->settled_count(), 0u);
}

// Logout while every path still runs: the direct attempt and the relay
// chain end at once, and a traversal that completes afterwards is closed
// without a login.
TEST_F(Front, CancelStopsEveryPathAndNothingLogsInAfterwards) {
  // Minute-long deadlines so no attempt ends by itself here; any ending observed comes from the
  // cancel.
  scoped_settings slow{[](connection_settings_t& s) {
    s.direct_connect_timeout_ms = 60000;
    s.relay_connect_timeout_ms = 60000;
    s.relay_login_timeout_ms = 60000;
    s.multi_path_timeout_ms = 60000;
  }};
  // Earlier asynchronous work has to settle first, so the count taken next is a stable baseline.
  ASSERT_TRUE(asynctest::settled());
  const int64_t attempts_before = timed_connect_t::live_count();
  // Keeps the direct attempt waiting, so it stays counted in timed_connect_t::live_count.
  conntest::silent_listener unanswered;
  ASSERT_TRUE(unanswered.open());
  slot(info.device_addr, unanswered.port());
  auto rel = relay();
  // The relay takes the login without answering it.
  rel->stay_silent();
  slot(info.relay_server, rel->port());
  auto dev = device(answer("<Message><Ver>2.0</Ver></Message>"));
  conntest::nat2_script().set(0, NAT_ERR_FAILED, true);  // held until released
  slot(info.nat_server, 7000);

  authenticate_t* front = authenticate_t::create();
  front->connect(&login, &info, reports->logins());
  ASSERT_TRUE(rel->wait_logins(1));
  ASSERT_TRUE(asynctest::eventually([] { return conntest::nat2_script().held_count() == 1; }));
  // The direct attempt is live before the cancel, so the return to the baseline below shows the
  // cancel ended it.
  EXPECT_GT(timed_connect_t::live_count(), attempts_before);  // the direct attempt waits
  front->cancel();
  front->release();

  EXPECT_TRUE(rel->wait_all_closed());
  EXPECT_TRUE(
      asynctest::eventually([&] { return timed_connect_t::live_count() == attempts_before; }));
  // Released after the cancel with the device port: the device gets one connection, sees it
  // closed, and receives no login.
  conntest::nat2_script().release(dev->port());
  ASSERT_TRUE(dev->wait_connections(1));
  EXPECT_TRUE(dev->wait_closed(1));
  EXPECT_TRUE(dev->logins().empty());
  EXPECT_EQ(reports->settled_count(), 0u);
}

// The paths that log (refused, oversized and unanswered logins, at the
// device and at the relay) never write the login salt.
TEST_F(Front, TheSaltIsNeverLogged) {
  // A value unlikely to turn up in a log line for any other reason.
  const std::string salt = "zq7-Salt-XJ";
  qvtest::log_capture log;
  // Both login deadlines at 200 ms, so the silent device and relay fail quickly.
  scoped_settings quick{[&](connection_settings_t& s) {
    s.login_salt = salt;
    s.handshake_timeout_ms = 200;
    s.relay_login_timeout_ms = 200;
  }};
  // ASSERT inside a void lambda only leaves the lambda; ASSERT_NO_FATAL_FAILURE at the call sites
  // makes such a failure stop the test.
  auto one_report = [&] {
    reports = reports_t::make();
    start();
    ASSERT_TRUE(reports->wait());
    EXPECT_NE(reports->at(0).err, 0);
  };
  sim_device_t::login_answer_t refused = answer("<Message/>", 4), oversized = answer("<Message/>"),
                               silent = answer("<Message/>");
  // A length of LOGIN_REPLY_LIMIT, which the reply-area test shows is one byte too long.
  oversized.length = LOGIN_REPLY_LIMIT;
  silent.silent = true;
  for (const sim_device_t::login_answer_t& a : {refused, oversized, silent}) {
    sim_device_t dev(2);
    dev.answer_login(a);
    ASSERT_TRUE(dev.start());
    conntest::prepare_login(login, info, k_type_default);
    slot(info.device_addr, dev.port());
    ASSERT_NO_FATAL_FAILURE(one_report());
  }
  // Mode 0 refuses, 1 replies with LOGIN_REPLY_LIMIT bytes, 2 stays silent; each relay is built
  // with the test salt.
  for (int mode = 0; mode < 3; ++mode) {
    sim_relay_t rel(salt);
    rel.set_credentials("admin", "pass");
    if (mode == 0) rel.refuse(3);
    if (mode == 1) rel.answer_oversized(LOGIN_REPLY_LIMIT);
    if (mode == 2) rel.stay_silent();
    ASSERT_TRUE(rel.start());
    conntest::prepare_login(login, info, k_type_default);
    slot(info.relay_server, rel.port());
    ASSERT_NO_FATAL_FAILURE(one_report());
    // The front really digested with the salt, so its absence from the log is not because it went
    // unused.
    EXPECT_TRUE(rel.logins().at(0).digest_ok);  // the salt was in use
  }
  // Each logging path must have written its line, or the salt check below could pass on an empty
  // log.
  for (const char* logged :
       {"login answer of", "Authenticate Timout!", "relay reply of", "relay login timed out"})
    EXPECT_TRUE(log.contains(logged)) << logged;
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(salt), std::string::npos) << line;
}

TEST_F(Front, TimeOutRecordDoesNotHoldBackALateSuccess) {
  // The manager's 20 ms deadline passes well before the held answer is released at 60 ms; the
  // front must still report the success and only that.
  scoped_settings quick{[](connection_settings_t& s) { s.multi_path_timeout_ms = 20; }};
  sim_device_t::login_answer_t a = answer("<Message><Ver>2.0</Ver></Message>");
  a.held = true;
  auto dev = device(a);
  slot(info.device_addr, dev->port());
  start();
  ASSERT_TRUE(dev->wait_logins(1));
  sleep_ms(60);  // the manager's deadline passes meanwhile
  dev->release_logins();
  // A single report shows the time-out record the manager makes at its deadline is not passed on.
  report_t r = only_report();
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT);
  EXPECT_EQ(r.is_auth, 0);
}

}  // namespace
