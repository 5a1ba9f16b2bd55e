// The relay client against the simulated relay on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/relay_connect.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/connection/connection_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

namespace {

using conntest::reports_t;
using conntest::scoped_settings;
using qvsim::relay_target_t;
using qvsim::sim_relay_t;

// The salt both the client's settings and each relay from relay() use; WrongSaltIsRefused builds a
// relay with another salt so the login digest no longer matches.
constexpr const char* k_salt = "qvtest";
constexpr const char* k_answer = "<Message><Ver>2.0</Ver></Message>";

// The 300 ms connect and login deadlines keep the time-out tests short. The redirect cap of 3 is
// what RedirectLoopStopsAtTheHopCap counts against.
struct Relay : ::testing::Test {
  scoped_settings settings{[](connection_settings_t& s) {
    s.login_salt = k_salt;
    s.relay_connect_timeout_ms = 300;
    s.relay_login_timeout_ms = 300;
    s.relay_max_redirects = 3;
  }};
  auth_info_t login;
  // Shared so that path callbacks still running after a test body ends keep the collector alive;
  // tests that run several connects replace it, so each run reads its own report at index 0.
  std::shared_ptr<reports_t> reports = reports_t::make();

  void SetUp() override {
    ASSERT_TRUE(login.set_auth_info("admin", "pass123", "QV0012345678", AUTH_TYPE_DEFAULT));
  }

  // Every relay gets the fixture's salt and the same credentials as `login`, so by default its
  // digest check passes. EXPECT is used because gtest's ASSERT macros need a void function.
  std::unique_ptr<sim_relay_t> relay() {
    auto r = std::make_unique<sim_relay_t>(k_salt);
    r->set_credentials("admin", "pass123");
    EXPECT_TRUE(r->start());
    return r;
  }
  static relay_target_t at(const sim_relay_t& r) { return {"127.0.0.1", r.port()}; }

  // Starts one relay connect and waits for its single report.
  conntest::report_t run(uint16_t port, const auth_info_t* with = nullptr) {
    // The connect is released right after it starts. The test then waits for one report, and
    // settled_count waits a further quiet spell to prove no second report follows.
    relay_connect_t* c = relay_connect_t::create();
    c->connect("127.0.0.1", port, reports->path(), with ? with : &login);
    c->release();  // the chain keeps itself alive
    EXPECT_TRUE(reports->wait(1));
    EXPECT_EQ(reports->settled_count(), 1u) << "one report per connect";
    return reports->at(0);
  }
};

TEST_F(Relay, LoginAcceptedCarriesTheDeviceLink) {
  qvtest::tcp_peer device;
  ASSERT_TRUE(device.listen());
  auto r = relay();
  // The second argument is where the relay joins the client once it accepts, here the device peer,
  // so bytes written on the reported socket reach it.
  r->accept(k_answer, relay_target_t{"127.0.0.1", device.port()});

  conntest::report_t got = run(r->port());
  ASSERT_EQ(got.err, 0);
  ASSERT_TRUE(got.sock);
  EXPECT_EQ(got.type, CONNECT_PATH_TYPE_RELAY);
  EXPECT_EQ(got.need_auth, 0);
  EXPECT_EQ(got.text, std::string(k_answer));

  ASSERT_EQ(r->logins().size(), 1u);
  qvsim::relay_login_t seen = r->logins()[0];
  EXPECT_TRUE(seen.digest_ok);
  EXPECT_EQ(seen.command, 1549u);
  EXPECT_EQ(seen.sn, "QV0012345678");
  EXPECT_EQ(seen.ver, "2.0");
  EXPECT_EQ(seen.time.size(), 14u);
  // No flow statistics info was set on this login, so the relay saw neither field; TokenLogin sets
  // both and checks their values.
  EXPECT_FALSE(seen.has_user_name);
  EXPECT_FALSE(seen.has_web_url);

  // Bytes both ways through the relay.
  ASSERT_TRUE(device.accept());
  ASSERT_EQ(got.sock->write("ping", 4), 4u);
  EXPECT_EQ(device.recv_exact(4), "ping");
  ASSERT_TRUE(device.send_all("pong!"));
  char back[5];
  ASSERT_EQ(got.sock->read(back, 5), 5u);
  EXPECT_EQ(std::string(back, 5), "pong!");
}

TEST_F(Relay, TokenLogin) {
  auto r = relay();
  // The relay's login key equals the token given as the first auth value, which is why the digest
  // checks out without a password.
  r->set_login_key("A1B2C3D4E5F60718293A4B5C6D7E8F90");
  auth_info_t token;
  ASSERT_TRUE(token.set_auth_info("A1B2C3D4E5F60718293A4B5C6D7E8F90", "SN9", AUTH_TYPE_DEFAULT));
  token.set_flow_statistics_info("http://w", "Bob");
  conntest::report_t got = run(r->port(), &token);
  EXPECT_EQ(got.err, 0);
  ASSERT_EQ(r->logins().size(), 1u);
  EXPECT_TRUE(r->logins()[0].digest_ok);
  EXPECT_EQ(r->logins()[0].user_name, "Bob");
  EXPECT_EQ(r->logins()[0].web_url, "http://w");
}

TEST_F(Relay, WrongSaltIsRefused) {
  sim_relay_t other("othersalt");
  other.set_credentials("admin", "pass123");
  ASSERT_TRUE(other.start());
  // The login still reaches the relay (logins().at(0) exists) but fails its digest, and the client
  // reports a refusal with neither socket nor text.
  conntest::report_t got = run(other.port());
  EXPECT_EQ(got.err, CONN_ERR_REFUSED);
  EXPECT_FALSE(got.sock);
  EXPECT_FALSE(got.text);
  EXPECT_FALSE(other.logins().at(0).digest_ok);
}

TEST_F(Relay, RefusalAndEmptyAndOversizedAnswers) {
  // Every row answers: a login deadline that no answer reaches, however
  // loaded the machine (reading a MiB under the sanitizers can take longer
  // than the fixture's short one).
  scoped_settings answered{[](connection_settings_t& s) { s.relay_login_timeout_ms = 60000; }};
  struct row {
    const char* name;
    std::function<void(sim_relay_t&)> mode;
    int err;
  };
  std::vector<row> rows = {
      {"refused", [](sim_relay_t& r) { r.refuse(7); }, CONN_ERR_REFUSED},
      {"512 bytes", [](sim_relay_t& r) { r.answer_oversized(512); }, CONN_ERR_FAILED},
      {"1 MiB", [](sim_relay_t& r) { r.answer_oversized(1u << 20); }, CONN_ERR_FAILED},
  };
  // A fresh collector per row keeps run()'s single-report checks from seeing an earlier row's
  // report.
  for (const row& w : rows) {
    reports = reports_t::make();
    auto r = relay();
    w.mode(*r);
    conntest::report_t got = run(r->port());
    EXPECT_EQ(got.err, w.err) << w.name;
    EXPECT_FALSE(got.sock) << w.name;
    EXPECT_FALSE(got.text) << w.name;
    // A failed login must also close the client's socket, which the relay observes.
    EXPECT_TRUE(r->wait_all_closed()) << w.name << ": the socket is closed";
  }
}

// The counterpart of the 512-byte row above: with a 28-byte head and a 16-byte tail, 467 padding
// bytes make exactly 511, which is still accepted.
TEST_F(Relay, LargestAcceptedAnswerIs511Bytes) {
  auto r = relay();
  std::string head = "<Message><Ver>1.0</Ver><Pad>", tail = "</Pad></Message>";
  std::string body = head + std::string(511 - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(body.size(), 511u);
  r->accept(body);
  conntest::report_t got = run(r->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_EQ(got.text, body);
}

// An empty answer still counts as success, and the socket is handed up with RELAY_DEFAULT_REPLY as
// its text.
TEST_F(Relay, EmptyAnswerHandsUpTheDefaultAnswer) {
  auto r = relay();
  r->answer_empty();
  conntest::report_t got = run(r->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_TRUE(got.sock);
  EXPECT_EQ(got.text, std::string(RELAY_DEFAULT_REPLY));
}

TEST_F(Relay, SilentRelayRunsIntoTheLoginDeadline) {
  auto r = relay();
  r->stay_silent();
  auto start = std::chrono::steady_clock::now();
  conntest::report_t got = run(r->port());
  EXPECT_EQ(got.err, CONN_ERR_TIMEOUT);
  EXPECT_FALSE(got.sock);
  // 250 rather than 300 leaves slack for timer granularity; the interval runs from before the
  // connect to the report's own timestamp.
  EXPECT_GE(conntest::elapsed_ms(start, got.at), 250);
  EXPECT_TRUE(r->wait_all_closed());
}

TEST_F(Relay, ClosedPortReportsTheConnectError) {
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  conntest::report_t got = run(refusing.port());
  // A connect error comes through as the raw errno, not a CONN_ERR code, and still carries the
  // relay path type.
  EXPECT_EQ(got.err, ECONNREFUSED);
  EXPECT_EQ(got.type, CONNECT_PATH_TYPE_RELAY);
}

TEST_F(Relay, SilentServerRunsIntoTheConnectDeadline) {
  // Connects to this listener are never answered, so the 300 ms connect deadline ends the attempt
  // rather than the login deadline.
  conntest::silent_listener silent;
  ASSERT_TRUE(silent.open());
  conntest::report_t got = run(silent.port());
  EXPECT_EQ(got.err, CONN_ERR_TIMEOUT);
}

TEST_F(Relay, RedirectTriesAddrFirstAndStopsAtTheFirstLogin) {
  auto front = relay(), first = relay(), second = relay();
  // The first endpoint is addr and the second addr local. Because the first accepts, the second
  // relay sees no connection at all.
  front->redirect(at(*first), at(*second));
  first->accept(k_answer);
  conntest::report_t got = run(front->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_EQ(got.text, std::string(k_answer));
  EXPECT_EQ(first->logins().size(), 1u);
  EXPECT_TRUE(first->logins()[0].digest_ok) << "the same login again";
  EXPECT_EQ(second->connections(), 0) << "the second endpoint is never tried";
  EXPECT_TRUE(front->wait_all_closed()) << "the redirecting connection is let go";
}

TEST_F(Relay, RedirectFailsOverToTheSecondEndpoint) {
  auto front = relay(), first = relay(), second = relay();
  front->redirect(at(*first), at(*second));
  // A refusal at the first endpoint moves on to the second, which is logged into with the same
  // credentials.
  first->refuse(3);
  second->accept(k_answer);
  conntest::report_t got = run(front->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_EQ(first->logins().size(), 1u);
  EXPECT_EQ(second->logins().size(), 1u);
}

TEST_F(Relay, EqualRedirectPairIsTriedOnce) {
  auto front = relay(), target = relay();
  // Two equal endpoints lead to one connection, so the single refusal is what gets reported.
  front->redirect(at(*target), at(*target));
  target->refuse(1);
  conntest::report_t got = run(front->port());
  EXPECT_EQ(got.err, CONN_ERR_REFUSED);
  EXPECT_EQ(target->connections(), 1);
}

TEST_F(Relay, OnlyAddrLocal) {
  auto front = relay(), target = relay();
  // With only the second endpoint given, the redirect is still followed.
  front->redirect(std::nullopt, at(*target));
  conntest::report_t got = run(front->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_EQ(target->logins().size(), 1u);
}

TEST_F(Relay, RedirectWithoutEndpointsIsTheLoginAnswer) {
  auto r = relay();
  // A redirect naming no endpoint is not followed: the socket and the answer text, which keeps the
  // redirect element, are reported as a successful login.
  r->redirect(std::nullopt, std::nullopt);
  conntest::report_t got = run(r->port());
  EXPECT_EQ(got.err, 0);
  EXPECT_TRUE(got.sock);
  ASSERT_TRUE(got.text);
  EXPECT_NE(got.text->find("<redirect>"), std::string::npos);
}

TEST_F(Relay, RedirectLoopStopsAtTheHopCap) {
  auto r = relay();
  // With a cap of 3 the relay sees 4 logins in all, after which the client gives up with
  // CONN_ERR_FAILED and closes every connection.
  r->redirect(at(*r), std::nullopt);  // to itself, for ever
  conntest::report_t got = run(r->port());
  EXPECT_EQ(got.err, CONN_ERR_FAILED);
  EXPECT_FALSE(got.sock);
  EXPECT_EQ(r->logins().size(), 4u) << "the first login and three redirects followed";
  EXPECT_TRUE(r->wait_all_closed());
}

TEST_F(Relay, LaterRedirectEndpointsQueueBehindEarlierOnes) {
  // front -> (a, b); a -> (c); b refuses; c accepts: the order is a, b, c.
  auto front = relay(), a = relay(), b = relay(), c = relay();
  front->redirect(at(*a), at(*b));
  a->redirect(at(*c), std::nullopt);
  b->refuse(1);
  c->accept(k_answer);
  conntest::report_t got = run(front->port());
  EXPECT_EQ(got.err, 0);
  // Endpoints learned from a's redirect are queued after b, which came from the earlier redirect,
  // so b is tried before c.
  EXPECT_EQ(b->logins().size(), 1u) << "b was tried before c";
  EXPECT_EQ(c->logins().size(), 1u);
}

TEST_F(Relay, WithoutAHostNothingStarts) {
  relay_connect_t* c = relay_connect_t::create();
  // An empty host and a null host both return without starting anything; settled_count waits the
  // quiet spell to confirm no report arrives.
  c->connect("", 1, reports->path(), &login);
  c->connect(nullptr, 1, reports->path(), &login);
  c->release();
  EXPECT_EQ(reports->settled_count(), 0u);
}

}  // namespace
