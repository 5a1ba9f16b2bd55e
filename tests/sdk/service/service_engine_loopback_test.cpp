// The request engine against the simulated platform on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/runtime/mem.h"
#include "sdk/runtime/times.h"
#include "sdk/service/server_component.h"
#include "sdk/service/service_result_codes.h"
#include "tests/sdk/runtime/async_test_support.h"
#include "tests/sdk/service/service_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

namespace {

using qvsim::platform_reply_t;
using qvsim::platform_request_t;
using servicetest::completion_t;
using servicetest::envelope_body;

// Deadlines short enough for tests, long enough for a loaded machine.
service_settings_t fast_settings() {
  service_settings_t s = service_settings();
  s.connect_timeout_ms = 2000;
  s.send_timeout_ms = 2000;
  s.reply_timeout_ms = 2000;
  return s;
}

// Only the whole deadline of a request that has one (logout_ms) ends
// anything: every step deadline is far longer.
service_settings_t whole_deadline_settings(int logout_ms) {
  service_settings_t s = fast_settings();
  s.connect_timeout_ms = s.send_timeout_ms = s.reply_timeout_ms = 60000;
  s.logout_timeout_ms = logout_ms;
  return s;
}

// Connects to the listener at a (listening with a queue of 0) until a
// connect does not complete: its SYN was dropped, and so will be every
// later one's. The connections made are added to `held`; false when the
// queue never filled.
bool fill_accept_queue(const sockaddr_in& a, std::vector<int>& held) {
  for (int i = 0; i < 8; ++i) {
    held.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    (void)::connect(held.back(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    pollfd p{held.back(), POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) return true;
  }
  return false;
}

// A loopback listener that never accepts. Full, its queue of connections
// waiting to be accepted is filled first, so the SYNs of a further connect
// are dropped and that connect never completes. Otherwise a connect
// completes, and what is sent fills the connection's small receive buffer
// and then stalls.
class unaccepting_listener {
 public:
  explicit unaccepting_listener(bool full) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    auto* addr = reinterpret_cast<sockaddr*>(&a);
    if (::bind(fd_, addr, sizeof a) != 0 || ::listen(fd_, full ? 0 : 16) != 0 ||
        ::getsockname(fd_, addr, &len) != 0)
      return;
    if (!full) {
      port_ = ntohs(a.sin_port);
      return;
    }
    if (fill_accept_queue(a, held_)) port_ = ntohs(a.sin_port);
  }
  ~unaccepting_listener() {
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  unaccepting_listener(const unaccepting_listener&) = delete;
  unaccepting_listener& operator=(const unaccepting_listener&) = delete;
  // 0 when it could not be set up.
  unsigned short port() const { return port_; }
  // Takes the connection waiting (not full) and waits until more than n
  // bytes have arrived on it, none read; false after about 10 s.
  bool wait_arrived(int n) {
    if (held_.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      held_.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (int waited = 0; waited < 10000; waited += 5) {
      int queued = 0;
      if (::ioctl(held_.back(), FIONREAD, &queued) == 0 && queued > n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::vector<int> held_;
};

// A platform peer on loopback that a test drives step by step from a
// thread of its own: it takes connections one at a time, reads requests
// whole or in part, answers them or resets the connection. Its listener's
// queue holds one connection; once fill_queue() has filled it, every
// further connect waits. Every wait gives up after about 10 s.
class stepped_peer {
 public:
  static constexpr int k_wait_ms = 10000;
  static constexpr size_t k_whole = SIZE_MAX;

  // One request as far as it was read.
  struct request_t {
    std::string operation;  // what its SOAPAction names after the last '/'
    size_t length = 0;      // its body's Content-Length
    size_t body_read = 0;
    bool whole() const { return body_read == length; }
  };

  stepped_peer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr_;
    auto* a = reinterpret_cast<sockaddr*>(&addr_);
    if (::bind(fd_, a, sizeof addr_) == 0 && ::listen(fd_, 0) == 0 &&
        ::getsockname(fd_, a, &len) == 0)
      port_ = ntohs(addr_.sin_port);
  }
  ~stepped_peer() {
    for (int c : conns_) ::close(c);
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  stepped_peer(const stepped_peer&) = delete;
  stepped_peer& operator=(const stepped_peer&) = delete;
  unsigned short port() const { return port_; }

  // The next connection; -1 when none came.
  int take() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, k_wait_ms) != 1) return -1;
    conns_.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    return conns_.back();
  }
  // Reads the next request's head and up to `limit` bytes of its body:
  // false when the connection ended or nothing came first.
  bool read(int c, request_t& r, size_t limit = k_whole) {
    std::string head;
    char b;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (!receive(c, &b, 1)) return false;
      head += b;
    }
    const size_t action = head.find("SOAPAction: \"");
    const size_t quote = head.find('"', action + 13);
    const size_t slash = head.rfind('/', quote);
    if (action == std::string::npos || quote == std::string::npos || slash < action) return false;
    r.operation = head.substr(slash + 1, quote - slash - 1);
    const size_t length = head.find("Content-Length: ");
    if (length == std::string::npos) return false;
    r.length = std::strtoul(head.c_str() + length + 16, nullptr, 10);
    r.body_read = 0;
    std::vector<char> buf(64 * 1024);
    const size_t want = std::min(r.length, limit);
    while (r.body_read < want) {
      const size_t n = std::min(buf.size(), want - r.body_read);
      if (!receive(c, buf.data(), n)) return false;
      r.body_read += n;
    }
    return true;
  }
  bool answer(int c, const std::string& operation) {
    const std::string reply = qvsim::soap_ok(operation, "1").bytes();
    return ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
  }
  // Ends the connection with a reset.
  void reset(int c) {
    linger l{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(c);
    std::erase(conns_, c);
  }
  bool fill_queue() { return fill_accept_queue(addr_, held_); }

 private:
  // Exactly n bytes.
  static bool receive(int c, char* into, size_t n) {
    while (n > 0) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, k_wait_ms) != 1) return false;
      const ssize_t got = ::recv(c, into, n, 0);
      if (got <= 0) return false;
      into += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  sockaddr_in addr_{};
  unsigned short port_ = 0;
  std::vector<int> conns_;
  std::vector<int> held_;
};

// More bytes than a request's head takes.
constexpr int k_more_than_a_head = 2048;

// A request body far larger than what the socket buffers of a connection
// nobody reads can take.
constexpr uint32_t k_big_body = 16u << 20;
const char* body_that_cannot_go_out() {
  char* b = static_cast<char*>(mem_zalloc(k_big_body + 1));
  std::memset(b, 'x', k_big_body);
  return b;
}

// A token service that answers every request.
bool start_token_service(qvsim::sim_platform_t& token) {
  token.set_default(
      [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1", {}, true); });
  return token.start();
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    strand_r::set_threads_count(2);
    platform.set_default(
        [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1"); });
    ASSERT_TRUE(platform.start());
  }
  void TearDown() override {
    for (ServerImpl* e : engines) servicetest::release_engine(e);
    platform.stop();
  }

  ServerImpl* engine(const service_settings_t& s = fast_settings(), unsigned keep = 60) {
    ServerImpl* e = bio_new<ServerImpl>(s);
    engines.push_back(e);
    e->set_addr("127.0.0.1", platform.port());
    e->set_plat_info("iPhone", "640*1136", "8.0");
    e->set_keep_time(keep);
    return e;
  }
  void send(ServerImpl* e, int id, const char* op, MSG_TYPE_ type = MSG_TYPE_CLIENT) {
    e->send_message(op, envelope_body(op, type), done.make(id), type);
  }
  void send_token(ServerImpl* e, int id, unsigned short port, const char* body = nullptr) {
    e->send_token_message("SaveDeviceToken",
                          body ? body : envelope_body("SaveDeviceToken", MSG_TYPE_TOKEN),
                          done.make(id), "127.0.0.1", port);
  }
  // Every id from 1 to last ended exactly once.
  void expect_each_once_up_to(int last) {
    std::vector<int> ids;
    for (int i = 1; i <= last; ++i) ids.push_back(i);
    done.expect_each_once(ids);
  }
  // Sends one request and waits for its completion.
  completion_t exchange(ServerImpl* e, int id, const char* op) {
    size_t before = done.size();
    send(e, id, op);
    EXPECT_TRUE(done.wait(before + 1));
    auto all = done.list();
    return all.size() > before ? all[before] : completion_t{};
  }

  qvsim::sim_platform_t platform;
  servicetest::completions_t done;
  std::vector<ServerImpl*> engines;
};

TEST_F(Engine, RequestArrivesByteForByteAndTheBodyComesBack) {
  struct row {
    MSG_TYPE_ type;
    const char* line;
  } rows[] = {{MSG_TYPE_CLIENT, "POST /Service/Clientex.asmx HTTP/1.1"},
              {MSG_TYPE_MANAGE, "POST /Service/Manage.asmx HTTP/1.1"}};
  ServerImpl* e = engine();
  int id = 0;
  for (const row& r : rows) {
    const char* body = envelope_body("Logout", r.type);
    std::string body_text = body;
    e->send_message("Logout", body, done.make(++id), r.type);
    ASSERT_TRUE(done.wait(static_cast<size_t>(id)));
    std::string expected = std::string(r.line) +
                           "\r\n"
                           "Content-Type: text/xml; charset=utf-8\r\n"
                           "Host: 127.0.0.1\r\n"
                           "Content-Length: " +
                           std::to_string(body_text.size()) +
                           "\r\n"
                           "SOAPAction: \"" +
                           service_settings().service_namespace +
                           "/Logout\"\r\n"
                           "User-Agent: iPhone 640*1136 8.0\r\n"
                           "\r\n" +
                           body_text;
    ASSERT_EQ(platform.requests().size(), static_cast<size_t>(id));
    EXPECT_EQ(platform.requests().back().raw, expected);
    completion_t c = done.list().back();
    EXPECT_EQ(c.code, 0u);
    ASSERT_TRUE(c.has_text);
    EXPECT_EQ(c.text, "\r\n" + qvsim::soap_response_envelope("Logout", "1"));
  }
  done.expect_each_once({1, 2});
}

TEST_F(Engine, RequestsRunOneAtATimeInArrivalOrderOnOneConnection) {
  std::atomic<int> finished_at_arrival[3] = {-1, -1, -1};
  platform.set_default([&](const platform_request_t& r) {
    int n = r.operation == "A" ? 0 : r.operation == "B" ? 1 : 2;
    finished_at_arrival[n] = static_cast<int>(done.size());
    platform_reply_t reply = qvsim::soap_ok(r.operation, "1");
    reply.delay_ms = 20;
    return reply;
  });
  ServerImpl* e = engine();
  send(e, 1, "A");
  send(e, 2, "B");
  send(e, 3, "C");
  ASSERT_TRUE(done.wait(3));
  auto list = done.list();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].id, i + 1);
    EXPECT_EQ(list[i].code, 0u);
    // Each request reached the platform only after the one before it ended.
    EXPECT_EQ(finished_at_arrival[i], i);
  }
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].operation, "A");
  EXPECT_EQ(reqs[1].operation, "B");
  EXPECT_EQ(reqs[2].operation, "C");
  for (const auto& r : reqs) EXPECT_EQ(r.connection, 1);
  EXPECT_EQ(platform.connections(), 1);
  done.expect_each_once({1, 2, 3});
}

TEST_F(Engine, KeepTimeZeroOpensAConnectionPerRequest) {
  ServerImpl* e = engine(fast_settings(), 0);
  for (int id = 1; id <= 3; ++id) send(e, id, "Ping");
  ASSERT_TRUE(done.wait(3));
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reqs[i].connection, i + 1);
  // Each connection is closed when the next request replaces it.
  EXPECT_TRUE(platform.wait_open_connections(1));
  done.expect_each_once({1, 2, 3});
}

TEST_F(Engine, TokenRequestGoesToTheTokenPeerOnItsOwnConnection) {
  qvsim::sim_platform_t token;
  token.set_default(
      [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1", {}, true); });
  ASSERT_TRUE(token.start());
  token.script("Again", qvsim::soap_ok("Again", "1", {}, true));
  ServerImpl* e = engine();
  e->set_token_addr("127.0.0.1", token.port());
  send(e, 1, "First");
  send(e, 2, "SaveDeviceToken", MSG_TYPE_TOKEN);
  send(e, 3, "Second");
  send(e, 4, "Again", MSG_TYPE_TOKEN);
  ASSERT_TRUE(done.wait(4));
  for (const completion_t& c : done.list()) EXPECT_EQ(c.code, 0u) << c.id;

  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The platform's connection is not the token service's: it stays.
  EXPECT_EQ(reqs[0].connection, 1);
  EXPECT_EQ(reqs[1].connection, 1);
  auto t = token.requests();
  ASSERT_EQ(t.size(), 2u);
  // The two go out side by side: in either order.
  if (t[0].operation != "SaveDeviceToken") std::swap(t[0], t[1]);
  EXPECT_EQ(t[0].path, "/TokenService.asmx");
  EXPECT_EQ(t[0].header("Host"), "127.0.0.1");
  EXPECT_EQ(t[0].soap_action, service_settings().token_namespace + "SaveDeviceToken");
  EXPECT_TRUE(t[0].namespace_known);
  EXPECT_NE(t[0].body.find("xmlns=\"" + service_settings().token_namespace + "\""),
            std::string::npos);
  EXPECT_EQ(t[1].operation, "Again");
  // A token-service connection is never reused.
  EXPECT_NE(t[1].connection, t[0].connection);
  token.stop();
  done.expect_each_once({1, 2, 3, 4});
}

TEST_F(Engine, FailuresEndTheRequestWithTheirCode) {
  platform_reply_t trickle = qvsim::soap_ok("Trickle", std::string(400, 'x')).split_every(40, 300);
  // `reconnect`: the failure leaves the connection unusable; a complete,
  // exactly framed error page does not. Sent whole and never answered
  // whole, whatever stopped the reply: the platform may have applied it.
  struct row {
    const char* name;
    platform_reply_t reply;
    uint32_t code;
    bool reconnect;
  } rows[] = {
      {"silence", platform_reply_t::silence(), SVC_ERR_NO_ANSWER, true},
      {"close before any reply byte", platform_reply_t::close_now(), SVC_ERR_NO_ANSWER, true},
      {"reset", platform_reply_t::reset_now(), SVC_ERR_NO_ANSWER, true},
      {"404 page", qvsim::html_page(404, "Not Found"), SVC_ERR_HTTP, false},
      {"500 page", qvsim::html_page(500, "Internal Server Error"), SVC_ERR_HTTP, false},
      {"bytes keep coming past the reply deadline", trickle, SVC_ERR_NO_ANSWER, true},
      {"head only, then the end", qvsim::http_reply(200, "OK", "<a/>").split_at({10}, 0),
       SVC_ERR_NO_ANSWER, true},
      {"most of the reply, then the end",
       qvsim::soap_ok("Op", std::string(400, 'y')).split_at({300}, 0), SVC_ERR_NO_ANSWER, true},
  };
  // The head-only row ends the connection after its first piece.
  for (int cut : {6, 7}) {
    rows[cut].reply.chunks.resize(1);
    rows[cut].reply.end = platform_reply_t::end_t::close;
  }
  service_settings_t s = fast_settings();
  s.reply_timeout_ms = 300;
  int id = 0;
  for (row& r : rows) {
    ServerImpl* e = engine(s);
    platform.script("Op", r.reply);
    completion_t c = exchange(e, ++id, "Op");
    EXPECT_EQ(c.code, r.code) << r.name;
    EXPECT_FALSE(c.has_text) << r.name;
    // The engine goes on; after a failed transfer on a new connection.
    int before = platform.connections();
    completion_t next = exchange(e, ++id, "Next");
    EXPECT_EQ(next.code, 0u) << r.name;
    EXPECT_EQ(platform.requests().back().connection, r.reconnect ? before + 1 : before) << r.name;
  }
  std::vector<int> ids;
  for (int i = 1; i <= id; ++i) ids.push_back(i);
  done.expect_each_once(ids);
}

TEST_F(Engine, ConnectFailureIsATransportError) {
  ServerImpl* e = engine();
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  e->set_addr("127.0.0.1", refusing.port());
  EXPECT_EQ(exchange(e, 1, "Op").code, SVC_ERR_TRANSPORT);
  e->set_addr("no-such-host.invalid", 80);
  EXPECT_EQ(exchange(e, 2, "Op").code, SVC_ERR_TRANSPORT);
  done.expect_each_once({1, 2});
}

TEST_F(Engine, RepliesCutAnywhereAreReassembled) {
  std::string big(5000, 'z');
  platform_reply_t whole = qvsim::soap_ok("Op", big);
  std::string bytes = whole.bytes();
  size_t head_end = bytes.find("\r\n\r\n");
  size_t marker = bytes.rfind(":Envelope>");
  size_t length = bytes.find("Content-Length:");
  struct row {
    const char* name;
    platform_reply_t reply;
  } rows[] = {
      {"inside the empty line", whole.split_at({head_end + 1, head_end + 3}, 15)},
      {"inside Content-Length", whole.split_at({length + 5, length + 17}, 15)},
      {"inside the end marker", whole.split_at({marker + 3}, 15)},
      {"many small pieces", whole.split_every(700, 5)},
      {"one byte, then the rest", whole.split_at({1}, 15)},
  };
  ServerImpl* e = engine();
  int id = 0;
  for (const row& r : rows) {
    platform.script("Op", r.reply);
    completion_t c = exchange(e, ++id, "Op");
    EXPECT_EQ(c.code, 0u) << r.name;
    EXPECT_EQ(c.text, bytes.substr(head_end + 2)) << r.name;
  }
  // Exactly framed replies leave the connection reusable.
  EXPECT_EQ(platform.connections(), 1);
}

TEST_F(Engine, EnvelopeMarkerEndsTheReplyAtOnceButTheConnectionIsNotReused) {
  std::string env = qvsim::soap_response_envelope("Op", "1");
  // Content-Length promises more than the envelope; the rest never comes.
  platform_reply_t short_reply;
  short_reply.chunks.push_back(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(env.size() + 50) + "\r\n\r\n" + env);
  platform.script("Op", short_reply);
  // A reply time-out the exchange's own wait never reaches: an engine that
  // waited for the promised rest would leave the exchange unanswered.
  service_settings_t s = fast_settings();
  s.reply_timeout_ms = 600000;
  ServerImpl* e = engine(s);
  completion_t c = exchange(e, 1, "Op");
  EXPECT_EQ(c.code, 0u);
  EXPECT_EQ(c.text, "\r\n" + env);
  completion_t next = exchange(e, 2, "Next");
  EXPECT_EQ(next.code, 0u);
  EXPECT_EQ(platform.requests().back().connection, 2);
}

TEST_F(Engine, ReplyWithoutContentLengthEndsAtTheHeaderEnd) {
  std::string env = qvsim::soap_response_envelope("Op", "1");
  platform_reply_t one = qvsim::http_reply(200, "OK", env, {}, false);
  platform_reply_t cut = one.split_at({one.bytes().find("\r\n\r\n") + 4}, 300);
  platform.script("Op", one);
  platform.script("Op", cut);
  ServerImpl* e = engine();
  // All in one piece: the body came with the head.
  completion_t a = exchange(e, 1, "Op");
  EXPECT_EQ(a.code, 0u);
  EXPECT_EQ(a.text, "\r\n" + env);
  // Head first: the reply ends there, and its late body never reaches the
  // next reply because that one goes on a new connection.
  completion_t b = exchange(e, 2, "Op");
  EXPECT_EQ(b.code, 0u);
  EXPECT_EQ(b.text, "\r\n");
  completion_t c = exchange(e, 3, "Next");
  EXPECT_EQ(c.code, 0u);
  EXPECT_EQ(c.text, "\r\n" + qvsim::soap_response_envelope("Next", "1"));
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].connection, 2);
  EXPECT_EQ(reqs[2].connection, 3);
}

TEST_F(Engine, SoapFaultReachesTheListenerBeforeTheCompletion) {
  ServerImpl* e = engine();
  std::vector<std::string> events;
  std::string fault_text;
  std::mutex m;
  e->get_fault_listener() = [&](int code, const char* text) {
    std::lock_guard<std::mutex> g(m);
    events.push_back("fault " + std::to_string(code) + " after " + std::to_string(done.size()));
    fault_text = text ? text : "<null>";
  };
  platform.script("Op", qvsim::soap_fault("User locked"));
  completion_t c = exchange(e, 1, "Op");
  EXPECT_EQ(c.code, SVC_ERR_HTTP);
  EXPECT_FALSE(c.has_text);
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "fault " + std::to_string(SVC_ERR_SOAP_FAULT) + " after 0");
  EXPECT_EQ(fault_text.rfind("\r\n\r\n<?xml", 0), 0u) << fault_text;
  xml_doc_t doc;
  EXPECT_EQ(soap_fault_description(doc, fault_text.c_str()), "User locked");
}

TEST_F(Engine, CookiesOfAReplyGoWithTheNextRequestsUntilCleared) {
  platform.script("SignIn", qvsim::soap_ok("SignIn", "1",
                                           {"Set-Cookie: ASP.NET_SessionId=abc; path=/; HttpOnly",
                                            "Set-Cookie: .ASPXAUTH=tok123; path=/"}));
  ServerImpl* e = engine();
  EXPECT_EQ(exchange(e, 1, "SignIn").code, 0u);
  EXPECT_EQ(exchange(e, 2, "After").code, 0u);
  e->clear_cookies();
  EXPECT_EQ(exchange(e, 3, "Cleared").code, 0u);
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].has_header("Cookie"));
  EXPECT_NE(reqs[1].raw.find("\r\nCookie:  .ASPXAUTH=tok123; path=/\r\n"), std::string::npos)
      << reqs[1].raw;
  EXPECT_FALSE(reqs[2].has_header("Cookie"));
}

TEST_F(Engine, CancelEndsTheQueuedRequestsInOrderWhileTheCurrentOneFinishes) {
  platform_reply_t slow = qvsim::soap_ok("Slow", "1");
  slow.delay_ms = 200;
  platform.script("Slow", slow);
  ServerImpl* e = engine();
  send(e, 1, "Slow");
  ASSERT_TRUE(platform.wait_requests(1));
  send(e, 2, "A");
  send(e, 3, "B");
  send(e, 4, "C");
  e->cancel();
  ASSERT_TRUE(done.wait(4));
  auto list = done.list();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].id, i + 2);
    EXPECT_EQ(list[i].code, SVC_ERR_CANCELLED);
    EXPECT_FALSE(list[i].has_text);
  }
  EXPECT_EQ(list[3].id, 1);
  EXPECT_EQ(list[3].code, 0u);
  EXPECT_EQ(platform.requests().size(), 1u);
  // The engine goes on with requests sent after the cancel.
  EXPECT_EQ(exchange(e, 5, "D").code, 0u);
  done.expect_each_once({1, 2, 3, 4, 5});
}

// The session's last request: what waits in the queue and the request in
// progress end at once, and the final request runs under its own deadline
// (all other deadlines are far longer here).
TEST_F(Engine, AFinalRequestEndsTheQueueAndTheRequestInProgressAndHasItsOwnDeadline) {
  struct row {
    const char* name;
    platform_reply_t final_reply;
    uint32_t final_code;
  } rows[] = {
      {"answered", qvsim::soap_ok("Logout", "1"), 0u},
      // Sent whole, then its whole deadline passed.
      {"silent", platform_reply_t::silence(), SVC_ERR_NO_ANSWER},
  };
  const service_settings_t s = whole_deadline_settings(300);
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    platform.script("Silent", platform_reply_t::silence());
    platform.script("Logout", r.final_reply);
    ServerImpl* e = engine(s);
    const size_t requests = platform.requests().size();
    const size_t ended = done.size();
    const int first = id + 1;
    send(e, ++id, "Silent");
    ASSERT_TRUE(platform.wait_requests(requests + 1));
    for (const char* op : {"A", "B", "C", "D"}) send(e, ++id, op);
    const int final_id = ++id;
    e->send_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(final_id),
                  MSG_TYPE_CLIENT);
    ASSERT_TRUE(done.wait(ended + 6, 60000));
    const std::vector<completion_t> list = done.list();
    // The queued four in their order, then the one in progress, then the
    // final one.
    const std::vector<int> order = {first + 1, first + 2, first + 3, first + 4, first, final_id};
    for (size_t i = 0; i < order.size(); ++i) {
      const completion_t& c = list[ended + i];
      EXPECT_EQ(c.id, order[i]) << i;
      EXPECT_EQ(c.code, c.id == final_id ? r.final_code
                        : c.id == first  ? SVC_ERR_CANCELLED_SENT
                                         : SVC_ERR_CANCELLED)
          << c.id;
      EXPECT_EQ(c.has_text, c.id == final_id && r.final_code == 0) << c.id;
    }
    // Nothing of the queued ones was sent; the final one went on a
    // connection of its own.
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), requests + 2);
    EXPECT_EQ(reqs[requests].operation, "Silent");
    EXPECT_EQ(reqs[requests + 1].operation, "Logout");
    EXPECT_NE(reqs[requests + 1].connection, reqs[requests].connection);
    // The engine goes on with requests sent afterwards.
    EXPECT_EQ(exchange(e, ++id, "After").code, 0u);
  }
  std::vector<int> ids;
  for (int i = 1; i <= id; ++i) ids.push_back(i);
  done.expect_each_once(ids);
}

// Token-service requests never wait inside the engine: each goes out at
// once on a connection of its own, beside a platform call the platform
// holds silent and beside a registration whose answer the service holds,
// whose answer then comes first. end_all cuts the platform call only; the
// registration still under way when the engine goes ends then, as sent
// and not answered.
TEST_F(Engine, TokenRequestsGoOutBesideWhatIsUnderWay) {
  qvsim::sim_platform_t token;
  token.set_default(
      [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1", {}, true); });
  // The first registration (its body carries its id) is applied and never
  // answered, whichever of the two the service reads first.
  token.set_answer_hold([](const platform_request_t& r) {
    return r.body.find("<Param>2</Param>") != std::string::npos ? qvsim::sim_platform_t::k_never
                                                                : 0;
  });
  ASSERT_TRUE(token.start());
  platform.set_answer_hold([](const platform_request_t& r) {
    return r.operation == "Held" ? qvsim::sim_platform_t::k_never : 0;
  });
  const service_settings_t s = whole_deadline_settings(60000);
  ServerImpl* e = bio_new<ServerImpl>(s);
  e->set_addr("127.0.0.1", platform.port());
  auto send_token = [&](int id) {
    e->send_token_message(
        "SaveDeviceToken",
        envelope_body("SaveDeviceToken", MSG_TYPE_TOKEN, std::to_string(id).c_str()), done.make(id),
        "127.0.0.1", token.port());
  };
  send(e, 1, "Held");
  ASSERT_TRUE(platform.wait_requests(1));
  send_token(2);
  ASSERT_TRUE(token.wait_requests(1));
  send_token(3);
  ASSERT_TRUE(done.wait(1));
  EXPECT_EQ(done.list()[0].id, 3);
  EXPECT_EQ(done.list()[0].code, 0u);
  auto t = token.requests();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NE(t[0].connection, t[1].connection);
  // The session's end cuts the platform call, not the registration.
  e->end_all();
  ASSERT_TRUE(done.wait(2));
  EXPECT_EQ(done.list()[1].id, 1);
  EXPECT_EQ(done.list()[1].code, SVC_ERR_CANCELLED_SENT);
  // The sentinel: one more registration, answered, while the first one
  // still has no end.
  send_token(4);
  ASSERT_TRUE(done.wait(3));
  EXPECT_EQ(done.list()[2].id, 4);
  EXPECT_EQ(done.list()[2].code, 0u);
  EXPECT_EQ(done.size(), 3u);
  // Released, the engine stops the exchange still under way.
  servicetest::release_engine(e);
  ASSERT_TRUE(done.wait(4));
  EXPECT_EQ(done.list()[3].id, 2);
  EXPECT_EQ(done.list()[3].code, SVC_ERR_NO_ANSWER);
  EXPECT_FALSE(done.list()[3].has_text);
  EXPECT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(token.requests().size(), 3u);
  token.stop();
  done.expect_each_once({1, 2, 3, 4});
}

// A registration's whole deadline ends it beside a platform call held
// silent: sent whole to a silent service it was not answered; to no
// service at all it was never sent.
TEST_F(Engine, ATokenRequestEndsByItsWholeDeadlineBesideAHeldCall) {
  qvsim::sim_platform_t silent;
  silent.set_default(
      [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1", {}, true); });
  silent.set_answer_hold([](const platform_request_t&) { return qvsim::sim_platform_t::k_never; });
  ASSERT_TRUE(silent.start());
  qvtest::held_port unreachable;
  ASSERT_NE(unreachable.port(), 0);
  platform.set_answer_hold([](const platform_request_t& r) {
    return r.operation == "Held" ? qvsim::sim_platform_t::k_never : 0;
  });
  struct row {
    const char* name;
    uint16_t port;
    uint32_t code;
    size_t seen;
  } rows[] = {
      {"silent service", silent.port(), SVC_ERR_NO_ANSWER, 1},
      {"nothing listens", unreachable.port(), SVC_ERR_TRANSPORT, 0},
  };
  const service_settings_t s = whole_deadline_settings(300);
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ServerImpl* e = engine(s);
    const size_t held = platform.requests().size();
    const size_t before = silent.requests().size();
    send(e, ++id, "Held");
    ASSERT_TRUE(platform.wait_requests(held + 1));
    const size_t ended = done.size();
    e->send_token_message("SaveDeviceToken", envelope_body("SaveDeviceToken", MSG_TYPE_TOKEN),
                          done.make(++id), "127.0.0.1", r.port);
    ASSERT_TRUE(done.wait(ended + 1));
    const completion_t c = done.list()[ended];
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(silent.requests().size(), before + r.seen);
    // The held call ends with the session.
    e->end_all();
    ASSERT_TRUE(done.wait(ended + 2));
  }
  silent.stop();
  std::vector<int> ids;
  for (int i = 1; i <= id; ++i) ids.push_back(i);
  done.expect_each_once(ids);
}

// A closed engine sends nothing more: what reaches it after the close,
// even while the session's last word waits for its answer, ends at once
// with SVC_ERR_CANCELLED and is never sent; the last word itself goes
// out, even on an engine closed before. Reopened, it sends again.
TEST_F(Engine, OnceClosedNothingReachesThePlatformUntilReopened) {
  struct row {
    const char* name;
    bool closed_before;
    bool last_word;
  } rows[] = {
      {"closed by its last word", false, true},
      {"closed without one", false, false},
      {"closed, then its last word", true, true},
  };
  // Each row's last word is answered only when the row says so.
  asynctest::gate_t answer[std::size(rows)];
  std::atomic<size_t> row_no{0};
  platform.on("Logout", [&](const platform_request_t& r) {
    answer[row_no.load()].wait();
    return qvsim::soap_ok(r.operation, "1");
  });
  std::vector<int> ids;
  auto next_id = [&] {
    ids.push_back(static_cast<int>(ids.size()) + 1);
    return ids.back();
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ServerImpl* e = engine();
    const size_t requests = platform.requests().size();
    const size_t ended = done.size();
    std::vector<int> cancelled;
    if (r.closed_before) {
      e->close();
      cancelled.push_back(next_id());
      send(e, cancelled.back(), "Before");
    }
    int last = 0;
    if (r.last_word) {
      last = next_id();
      e->close_with_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(last),
                          MSG_TYPE_CLIENT);
      ASSERT_TRUE(platform.wait_requests(requests + 1));
    } else {
      e->close();
    }
    for (const char* op : {"A", "B", "C"}) {
      cancelled.push_back(next_id());
      send(e, cancelled.back(), op);
    }
    // All of them end while the last word still waits for its answer.
    ASSERT_TRUE(done.wait(ended + cancelled.size()));
    const std::vector<completion_t> list = done.list();
    for (size_t i = 0; i < cancelled.size(); ++i) {
      EXPECT_EQ(list[ended + i].id, cancelled[i]);
      EXPECT_EQ(list[ended + i].code, SVC_ERR_CANCELLED);
      EXPECT_FALSE(list[ended + i].has_text);
    }
    if (r.last_word) {
      answer[row_no.load()].open();
      ASSERT_TRUE(done.wait(ended + cancelled.size() + 1));
      EXPECT_EQ(done.list().back().id, last);
      EXPECT_EQ(done.list().back().code, 0u);
    }
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), requests + (r.last_word ? 1 : 0));
    if (r.last_word) {
      EXPECT_EQ(reqs.back().operation, "Logout");
    }
    e->reopen();
    EXPECT_EQ(exchange(e, next_id(), "After").code, 0u);
    EXPECT_EQ(platform.requests().back().operation, "After");
    ++row_no;
  }
  done.expect_each_once(ids);
}

// Ending everything on an idle engine, or twice, ends nothing twice and
// leaves the engine working.
TEST_F(Engine, EndAllWithoutRequestsLeavesTheEngineWorking) {
  ServerImpl* e = engine();
  e->end_all();
  e->end_all();
  EXPECT_EQ(exchange(e, 1, "A").code, 0u);
  platform.script("Silent", platform_reply_t::silence());
  send(e, 2, "Silent");
  ASSERT_TRUE(platform.wait_requests(2));
  e->end_all();
  e->end_all();
  ASSERT_TRUE(done.wait(2));
  EXPECT_EQ(done.list()[1].code, SVC_ERR_CANCELLED_SENT);
  EXPECT_EQ(exchange(e, 3, "B").code, 0u);
  done.expect_each_once({1, 2, 3});
}

// A connect or a send stopped by its deadline never put the request out
// whole: it ends as timed out, not as unanswered; on the platform's lane
// by the step's deadline, on a token lane by its whole deadline.
TEST_F(Engine, AConnectOrSendStoppedByItsDeadlineIsATimeOut) {
  unaccepting_listener full(true), unread(false);
  ASSERT_NE(full.port(), 0);
  ASSERT_NE(unread.port(), 0);
  service_settings_t steps = fast_settings();
  steps.connect_timeout_ms = steps.send_timeout_ms = 300;
  const service_settings_t whole = whole_deadline_settings(300);
  struct row {
    const char* name;
    unsigned short port;
    bool big;
    bool token;
  } rows[] = {
      {"connect", full.port(), false, false},
      {"send", unread.port(), true, false},
      {"token connect", full.port(), false, true},
      {"token send", unread.port(), true, true},
  };
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ServerImpl* e = engine(r.token ? whole : steps);
    const size_t ended = done.size();
    const char* body = r.big ? body_that_cannot_go_out() : nullptr;
    if (r.token) {
      send_token(e, ++id, r.port, body);
    } else {
      e->set_addr("127.0.0.1", r.port);
      e->send_message("Op", body ? body : envelope_body("Op", MSG_TYPE_CLIENT), done.make(++id),
                      MSG_TYPE_CLIENT);
    }
    ASSERT_TRUE(done.wait(ended + 1));
    EXPECT_EQ(done.list()[ended].code, SVC_ERR_TIMEOUT);
    EXPECT_FALSE(done.list()[ended].has_text);
    // The engine goes on, on a new connection.
    e->set_addr("127.0.0.1", platform.port());
    EXPECT_EQ(exchange(e, ++id, "Next").code, 0u);
  }
  expect_each_once_up_to(id);
}

// A closed engine sends nothing to the token service either: a
// registration that reaches it after the close ends at once as cut and
// never goes out. The sentinel: one sent after the reopen arrives alone.
TEST_F(Engine, OnceClosedNoTokenRequestGoesOut) {
  qvsim::sim_platform_t token;
  ASSERT_TRUE(start_token_service(token));
  ServerImpl* e = engine();
  e->close();
  send_token(e, 1, token.port(), envelope_body("SaveDeviceToken", MSG_TYPE_TOKEN, "cut"));
  ASSERT_TRUE(done.wait(1));
  EXPECT_EQ(done.list()[0].code, SVC_ERR_CANCELLED);
  EXPECT_FALSE(done.list()[0].has_text);
  e->reopen();
  send_token(e, 2, token.port(), envelope_body("SaveDeviceToken", MSG_TYPE_TOKEN, "sentinel"));
  ASSERT_TRUE(done.wait(2));
  EXPECT_EQ(done.list()[1].code, 0u);
  const auto t = token.requests();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NE(t[0].body.find("<Param>sentinel</Param>"), std::string::npos) << t[0].body;
  token.stop();
  done.expect_each_once({1, 2});
}

// A token request's whole deadline runs from its call, through its wait
// for the engine and its connect: held 900 ms of its 1000 before it could
// go out, it ends before the service's answer, which comes 500 ms after
// the request arrived (a deadline restarted on the way would still be
// running then).
TEST_F(Engine, ATokenRequestsWholeDeadlineRunsFromItsCall) {
  qvsim::sim_platform_t token;
  token.set_answer_hold([](const platform_request_t&) { return 500; });
  ASSERT_TRUE(start_token_service(token));
  ServerImpl* e = engine(whole_deadline_settings(1000));
  // Holds the engine's strand: the request waits behind it.
  asynctest::gate_t go_on;
  bas::callback<void()> hold([&go_on] { go_on.wait(); });
  hold.set_strand(e->get_strand());
  hold();
  send_token(e, 1, token.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  go_on.open();
  ASSERT_TRUE(done.wait(1));
  const completion_t c = done.list()[0];
  EXPECT_TRUE(c.code == SVC_ERR_NO_ANSWER || c.code == SVC_ERR_TIMEOUT) << c.code;
  EXPECT_FALSE(c.has_text);
  token.stop();
}

// A token request goes on a connection of its own to its own address,
// also while the platform's kept connection is idle, and also when the
// token service shares the platform's address: the kept connection
// carries only platform requests and stays for the next one.
TEST_F(Engine, ATokenRequestLeavesTheIdleKeptConnectionAlone) {
  qvsim::sim_platform_t token;
  ASSERT_TRUE(start_token_service(token));
  platform.on("SaveDeviceToken", [](const platform_request_t& r) {
    return qvsim::soap_ok(r.operation, "1", {}, true);
  });
  struct row {
    const char* name;
    qvsim::sim_platform_t* service;
  } rows[] = {{"its own service", &token}, {"the platform's address", &platform}};
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ServerImpl* e = engine();
    const size_t before = platform.requests().size();
    ASSERT_EQ(exchange(e, ++id, "First").code, 0u);
    const platform_request_t first = platform.requests().back();
    const size_t seen = r.service->requests().size();
    send_token(e, ++id, r.service->port());
    ASSERT_TRUE(done.wait(static_cast<size_t>(id)));
    EXPECT_EQ(done.list().back().code, 0u);
    const auto t = r.service->requests();
    ASSERT_EQ(t.size(), seen + 1);
    EXPECT_EQ(t.back().operation, "SaveDeviceToken");
    EXPECT_NE(t.back().connection, r.service == &platform ? first.connection : 0);
    ASSERT_EQ(exchange(e, ++id, "Second").code, 0u);
    auto p = platform.requests();
    EXPECT_EQ(p.back().connection, first.connection);
    p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(p.size(), r.service == &platform ? 3u : 2u);
  }
  token.stop();
  expect_each_once_up_to(id);
}

// Releasing the engine ends a token request still under way: still
// connecting, it was cut; its body handed to the socket (stalled there, as
// far as the engine knows on its way) or sent whole, it was not answered.
// Its connection ends: the service sees it close.
TEST_F(Engine, ReleasingTheEngineEndsTheTokenRequestsUnderWay) {
  unaccepting_listener full(true), unread(false);
  ASSERT_NE(full.port(), 0);
  ASSERT_NE(unread.port(), 0);
  qvsim::sim_platform_t silent;
  silent.set_default([](const platform_request_t&) { return platform_reply_t::silence(); });
  ASSERT_TRUE(silent.start());
  struct row {
    const char* name;
    unsigned short port;
    bool big;
    uint32_t code;
  } rows[] = {
      {"connecting", full.port(), false, SVC_ERR_CANCELLED},
      {"sending its body", unread.port(), true, SVC_ERR_NO_ANSWER},
      {"sent, unanswered", silent.port(), false, SVC_ERR_NO_ANSWER},
  };
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ServerImpl* e = bio_new<ServerImpl>(whole_deadline_settings(60000));
    const size_t ended = done.size();
    send_token(e, ++id, r.port, r.big ? body_that_cannot_go_out() : nullptr);
    if (r.big) {
      // More than any head: the body's first bytes have arrived.
      ASSERT_TRUE(unread.wait_arrived(k_more_than_a_head));
    } else if (r.code == SVC_ERR_NO_ANSWER) {
      ASSERT_TRUE(silent.wait_requests(1));
    } else {
      servicetest::drain(e->get_strand());
    }
    EXPECT_EQ(done.size(), ended);
    servicetest::release_engine(e);
    ASSERT_TRUE(done.wait(ended + 1));
    EXPECT_EQ(done.list()[ended].code, r.code);
    EXPECT_FALSE(done.list()[ended].has_text);
  }
  EXPECT_TRUE(silent.wait_open_connections(0));
  EXPECT_EQ(silent.connections(), 1);
  silent.stop();
  done.expect_each_once({1, 2, 3});
}

TEST_F(Engine, HeadTextsWithLineBreaksOrQuotesAreRefused) {
  ServerImpl* e = engine();
  e->set_plat_info("iPhone\r\nX-Evil: 1", "640*1136", "8.0");
  e->set_plat_info("iPhone", nullptr, "9.0");  // all three or none
  e->set_addr("127.0.0.1\r\nX-Evil: 1", 1);
  e->set_addr(nullptr, 1);
  e->set_token_addr("a\"b", 1);
  EXPECT_EQ(exchange(e, 1, "Log\"out").code, SVC_ERR_TRANSPORT);
  EXPECT_EQ(exchange(e, 2, "Log\r\nout").code, SVC_ERR_TRANSPORT);
  EXPECT_EQ(exchange(e, 3, "Logout").code, 0u);
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].operation, "Logout");
  EXPECT_EQ(reqs[0].header("User-Agent"), "iPhone 640*1136 8.0");
  EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1");
  EXPECT_FALSE(reqs[0].has_header("X-Evil"));
  done.expect_each_once({1, 2, 3});
}

TEST_F(Engine, ReplyOverTheSizeCapFails) {
  service_settings_t s = fast_settings();
  s.max_reply_bytes = 4096;
  ServerImpl* e = engine(s);
  platform.script("Big", qvsim::soap_ok("Big", std::string(5000, 'q')));
  EXPECT_EQ(exchange(e, 1, "Big").code, SVC_ERR_TRANSPORT);
  platform.script("Fits", qvsim::soap_ok("Fits", std::string(3000, 'q')));
  EXPECT_EQ(exchange(e, 2, "Fits").code, 0u);
}

// The device list grows with the account: it has a cap of its own, and
// every other reply keeps the general one.
TEST_F(Engine, TheDeviceListHasItsOwnReplyCap) {
  service_settings_t s = fast_settings();
  s.max_reply_bytes = 4096;
  s.device_list_max_reply_bytes = 64 * 1024;
  ServerImpl* e = engine(s);
  struct row {
    const char* operation;
    size_t bytes;
    uint32_t code;
  } rows[] = {
      {"GetDeviceList", 50000, 0},
      {"GetDeviceList", 70000, SVC_ERR_TRANSPORT},
      {"GetGroupList", 5000, SVC_ERR_TRANSPORT},
      {"GetDeviceListX", 5000, SVC_ERR_TRANSPORT},
  };
  int id = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.operation) + " " + std::to_string(r.bytes));
    platform.script(r.operation, qvsim::soap_ok(r.operation, std::string(r.bytes, 'q')));
    EXPECT_EQ(exchange(e, id, r.operation).code, r.code);
    ++id;
  }
}

TEST_F(Engine, ARequestGoesWhereTheAddressPointedWhenItWasSent) {
  qvsim::sim_platform_t other;
  other.set_default([](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "2"); });
  ASSERT_TRUE(other.start());
  ServerImpl* e = engine();
  EXPECT_EQ(exchange(e, 1, "One").code, 0u);
  // Queued behind a slow request, then the address changes: the queued
  // request keeps the address it was sent with.
  platform_reply_t slow = qvsim::soap_ok("Slow", "1");
  slow.delay_ms = 100;
  platform.script("Slow", slow);
  send(e, 2, "Slow");
  send(e, 3, "Two");
  e->set_addr("127.0.0.1", other.port());
  send(e, 4, "Three");
  ASSERT_TRUE(done.wait(4));
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].operation, "Two");
  EXPECT_EQ(reqs[2].connection, 1);  // still within the keep time
  auto moved = other.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].operation, "Three");
  other.stop();
  done.expect_each_once({1, 2, 3, 4});
}

TEST_F(Engine, SenderComponentThroughItsTable) {
  server_r s;
  ASSERT_TRUE(s.create());
  s.set_addr("127.0.0.1", platform.port());
  s.set_keep_time(60);
  // A completion without a strand runs in place; one with a strand gets a
  // copy of the text there.
  std::vector<completion_t> got;
  std::mutex m;
  std::condition_variable cv;
  auto record = [&](unsigned code, const char* text) {
    std::lock_guard<std::mutex> g(m);
    got.push_back({0, code, text != nullptr, text ? text : ""});
    cv.notify_all();
  };
  bas::callback<void(unsigned, const char*)> plain(record);
  bas::callback<void(unsigned, const char*)> stranded(record);
  strand_r own;
  own.create();
  stranded.set_strand(own);
  s.send_message("GetTime", envelope_body("GetTime", MSG_TYPE_CLIENT), plain.get());
  s.send_message("Version", envelope_body("Version", MSG_TYPE_CLIENT), stranded.get());
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::milliseconds(servicetest::k_wait_ms),
                            [&] { return got.size() == 2; }));
  }
  EXPECT_EQ(got[0].code, 0u);
  EXPECT_EQ(got[0].text, "\r\n" + qvsim::soap_response_envelope("GetTime", "1"));
  EXPECT_EQ(got[1].code, 0u);
  EXPECT_EQ(got[1].text, "\r\n" + qvsim::soap_response_envelope("Version", "1"));
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/Service/Clientex.asmx");
  EXPECT_EQ(reqs[1].connection, 1);
  strand_r engine_strand = static_cast<server_t*>(s.h)->impl()->get_strand();
  engine_strand.retain();
  EXPECT_EQ(s.release(), 0);
  servicetest::drain(engine_strand);
  servicetest::drain(engine_strand);
  engine_strand.release();
  servicetest::drain(own);
  own.release();
}

// A reply that says it is the last on its connection ("close" among the
// Connection options, or HTTP/1.0 without keep-alive) ends that
// connection: the next request connects anew, also when the peer closes
// 20 ms later and loses whatever comes on it meanwhile. A reply that says
// keep-alive keeps it.
TEST_F(Engine, AReplyThatEndsItsConnectionIsTheLastOnIt) {
  const auto http10 = [](platform_reply_t r) {
    r.chunks[0].replace(0, 8, "HTTP/1.0");
    return r;
  };
  struct row {
    const char* name;
    platform_reply_t reply;
    bool ends;
  } rows[] = {
      {"Connection: close", qvsim::soap_ok("Op", "1", {"Connection: close"}), true},
      {"connection: Keep-Alive, close",
       qvsim::soap_ok("Op", "1", {"connection: Keep-Alive, close"}), true},
      {"HTTP/1.0", http10(qvsim::soap_ok("Op", "1")), true},
      {"Connection: keep-alive", qvsim::soap_ok("Op", "1", {"Connection: keep-alive"}), false},
      {"HTTP/1.0 keep-alive", http10(qvsim::soap_ok("Op", "1", {"Connection: Keep-Alive"})),
       false},
  };
  int id = 0;
  for (const row& r : rows) {
    for (int close_after_ms : {0, 20}) {
      SCOPED_TRACE(std::string(r.name) + ", closed after " + std::to_string(close_after_ms));
      platform_reply_t reply = r.reply;
      if (r.ends) {
        reply.end = platform_reply_t::end_t::close;
        reply.end_delay_ms = close_after_ms;
      }
      platform.script("Op", reply);
      ServerImpl* e = engine();
      const size_t requests = platform.requests().size();
      ASSERT_EQ(exchange(e, ++id, "Op").code, 0u);
      const int first = platform.requests().back().connection;
      EXPECT_EQ(exchange(e, ++id, "Next").code, 0u);
      const auto reqs = platform.requests();
      ASSERT_EQ(reqs.size(), requests + 2);
      EXPECT_EQ(reqs.back().operation, "Next");
      if (r.ends) {
        EXPECT_EQ(reqs.back().connection, platform.connections());
        EXPECT_NE(reqs.back().connection, first);
      } else {
        EXPECT_EQ(reqs.back().connection, first);
      }
    }
  }
  expect_each_once_up_to(id);
}

// What the peer reads of the big request before it resets the connection.
constexpr size_t k_part_read = 1u << 20;

// A request whose body's send fails on a reused connection (the peer
// reset it after reading part) goes once more, on a new connection: the
// peer then holds one whole request. A request on a new connection fails
// as it would; one that went out whole stays unanswered and never goes
// again. The sentinel: the next request comes on the next connection.
TEST_F(Engine, ARequestWhoseSendFailedOnAReusedConnectionGoesOnceMore) {
  using request_t = stepped_peer::request_t;
  struct row {
    const char* name;
    // Read of the big request on the reused connection before its reset.
    size_t read_reused;
    // Its second try on a new connection: 0 none; k_whole: read whole and
    // answered; else read so far, then reset.
    size_t read_again;
    uint32_t code;
  } rows[] = {
      {"reset while it was sent", k_part_read, stepped_peer::k_whole, 0u},
      {"reset again on the new connection", k_part_read, k_part_read, SVC_ERR_TRANSPORT},
      {"reset after it was read whole", stepped_peer::k_whole, 0, SVC_ERR_NO_ANSWER},
  };
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    stepped_peer peer;
    ASSERT_NE(peer.port(), 0);
    // Each connection in the order taken, with the requests read on it.
    std::vector<std::vector<request_t>> seen;
    std::thread script([&] {
      auto next = [&](int c, size_t limit) {
        request_t q;
        if (c < 0 || !peer.read(c, q, limit)) return false;
        seen.back().push_back(q);
        return true;
      };
      int c = peer.take();
      seen.emplace_back();
      if (!next(c, stepped_peer::k_whole) || !peer.answer(c, "First") ||
          !next(c, r.read_reused))
        return;
      peer.reset(c);
      bool kept = false;
      if (r.read_again != 0) {
        c = peer.take();
        seen.emplace_back();
        if (!next(c, r.read_again)) return;
        kept = r.read_again == stepped_peer::k_whole;
        if (kept && !peer.answer(c, "Big")) return;
        if (!kept) peer.reset(c);
      }
      // The sentinel, on the connection an answer kept or on a new one.
      if (!kept) {
        c = peer.take();
        seen.emplace_back();
      }
      if (next(c, stepped_peer::k_whole)) peer.answer(c, "After");
    });
    ServerImpl* e = engine(whole_deadline_settings(60000));
    e->set_addr("127.0.0.1", peer.port());
    const size_t ended = done.size();
    send(e, ++id, "First");
    e->send_message("Big", body_that_cannot_go_out(), done.make(++id), MSG_TYPE_CLIENT);
    send(e, ++id, "After");
    const bool all_ended = done.wait(ended + 3, 30000);
    script.join();
    ASSERT_TRUE(all_ended);
    const auto list = done.list();
    EXPECT_EQ(list[ended].code, 0u);
    EXPECT_EQ(list[ended + 1].code, r.code);
    EXPECT_EQ(list[ended + 1].has_text, r.code == 0);
    EXPECT_EQ(list[ended + 2].code, 0u);
    // The reused connection, the second try's when there is one, then the
    // sentinel's own unless the second try's was kept.
    ASSERT_EQ(seen.size(), r.read_again != 0 && r.code != 0 ? 3u : 2u);
    ASSERT_EQ(seen[0].size(), 2u);
    EXPECT_EQ(seen[0][0].operation, "First");
    EXPECT_EQ(seen[0][1].operation, "Big");
    EXPECT_EQ(seen[0][1].whole(), r.read_reused == stepped_peer::k_whole);
    if (r.read_again != 0) {
      ASSERT_GE(seen[1].size(), 1u);
      EXPECT_EQ(seen[1][0].operation, "Big");
      EXPECT_EQ(seen[1][0].length, k_big_body);
      EXPECT_EQ(seen[1][0].whole(), r.read_again == stepped_peer::k_whole);
    }
    ASSERT_EQ(seen.back().size(), seen.size() == 2 && r.read_again != 0 ? 2u : 1u);
    EXPECT_EQ(seen.back().back().operation, "After");
  }
  expect_each_once_up_to(id);
}

// While the second try connects, the request has not gone out: the
// session's end then cuts it as never sent.
TEST_F(Engine, ACutWhileTheSecondTryConnectsIsACutBeforeItWentOut) {
  qvtest::log_capture log;
  stepped_peer peer;
  ASSERT_NE(peer.port(), 0);
  bool filled = false;
  std::thread script([&] {
    stepped_peer::request_t q;
    const int c = peer.take();
    if (c < 0 || !peer.read(c, q) || !peer.answer(c, "First") || !peer.read(c, q, k_part_read))
      return;
    // Its second try's connect never completes.
    filled = peer.fill_queue();
    peer.reset(c);
  });
  ServerImpl* e = engine(whole_deadline_settings(60000));
  e->set_addr("127.0.0.1", peer.port());
  EXPECT_EQ(exchange(e, 1, "First").code, 0u);
  e->send_message("Big", body_that_cannot_go_out(), done.make(2), MSG_TYPE_CLIENT);
  script.join();
  ASSERT_TRUE(filled);
  // Logged on the strand as the second try begins: the cut comes after.
  ASSERT_TRUE(qvtest::poll_until([&] { return log.contains("Big sent once more"); }, 10));
  EXPECT_EQ(done.size(), 1u);
  e->end_all();
  ASSERT_TRUE(done.wait(2));
  EXPECT_EQ(done.list()[1].code, SVC_ERR_CANCELLED);
  e->set_addr("127.0.0.1", platform.port());
  EXPECT_EQ(exchange(e, 3, "After").code, 0u);
  done.expect_each_once({1, 2, 3});
}

// The session's end cuts a platform request still connecting as never
// sent, and one whose body has begun to arrive as sent.
TEST_F(Engine, TheSessionsEndTellsARequestStillConnectingFromOneWhoseBodyBeganToArrive) {
  struct cut {
    const char* name;
    std::function<void(ServerImpl*)> run;
  } cuts[] = {{"end_all", [](ServerImpl* e) { e->end_all(); }},
              {"close", [](ServerImpl* e) { e->close(); }}};
  struct row {
    const char* name;
    bool full;
    uint32_t code;
  } rows[] = {{"connecting", true, SVC_ERR_CANCELLED},
              {"its body arriving", false, SVC_ERR_CANCELLED_SENT}};
  int id = 0;
  for (const cut& k : cuts) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(k.name) + ", " + r.name);
      unaccepting_listener peer(r.full);
      ASSERT_NE(peer.port(), 0);
      ServerImpl* e = engine(whole_deadline_settings(60000));
      e->set_addr("127.0.0.1", peer.port());
      const size_t ended = done.size();
      e->send_message("Op", r.full ? envelope_body("Op", MSG_TYPE_CLIENT) : body_that_cannot_go_out(),
                      done.make(++id), MSG_TYPE_CLIENT);
      if (r.full) {
        servicetest::drain(e->get_strand());
      } else {
        // More than any head: the body's first bytes have arrived.
        ASSERT_TRUE(peer.wait_arrived(k_more_than_a_head));
      }
      EXPECT_EQ(done.size(), ended);
      k.run(e);
      ASSERT_TRUE(done.wait(ended + 1));
      EXPECT_EQ(done.list()[ended].code, r.code);
      EXPECT_FALSE(done.list()[ended].has_text);
      // The sentinel: the engine goes on.
      e->reopen();
      e->set_addr("127.0.0.1", platform.port());
      EXPECT_EQ(exchange(e, ++id, "Next").code, 0u);
    }
  }
  expect_each_once_up_to(id);
}

}  // namespace
