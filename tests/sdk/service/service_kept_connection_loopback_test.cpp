// The request engine's kept connection against a platform that closes idle
// connections, and how a request ends when the session's end cuts it or a
// gateway gives up on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "tests/sdk/service/service_test_support.h"

namespace {

using qvsim::platform_reply_t;
using qvsim::platform_request_t;
using servicetest::completion_t;
using servicetest::envelope_body;

// What a platform may take before it ends an idle kept-alive connection.
constexpr int k_idle_close_ms = 50;

class KeptConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    strand_r::set_threads_count(2);
    platform.set_default(
        [](const platform_request_t& r) { return qvsim::soap_ok(r.operation, "1"); });
    ASSERT_TRUE(platform.start());
    service_settings_t s = service_settings();
    // Only a cut or an answer ends a request here.
    s.connect_timeout_ms = s.send_timeout_ms = s.reply_timeout_ms = s.logout_timeout_ms = 60000;
    e = bio_new<ServerImpl>(s);
    e->set_addr("127.0.0.1", platform.port());
    e->set_plat_info("iPhone", "640*1136", "8.0");
    e->set_keep_time(60);
  }
  void TearDown() override {
    servicetest::release_engine(e);
    platform.stop();
  }

  void send(int id, const char* op) {
    e->send_message(op, envelope_body(op, MSG_TYPE_CLIENT), done.make(id), MSG_TYPE_CLIENT);
  }
  // Makes the request with send(id) and waits for its completion.
  completion_t exchange(const std::function<void()>& send) {
    const size_t before = done.size();
    send();
    EXPECT_TRUE(done.wait(before + 1));
    auto all = done.list();
    return all.size() > before ? all[before] : completion_t{};
  }

  qvsim::sim_platform_t platform;
  servicetest::completions_t done;
  ServerImpl* e = nullptr;
};

// Every kind of platform request, made after the platform has closed the
// idle kept connection, connects anew and is answered.
TEST_F(KeptConnection, ARequestAfterThePlatformClosedTheIdleConnectionConnectsAnew) {
  struct row {
    const char* name;
    std::function<void(int id)> send;
  } rows[] = {
      {"a request", [&](int id) { send(id, "BindDevice"); }},
      {"a last word",
       [&](int id) {
         e->send_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(id),
                       MSG_TYPE_CLIENT);
       }},
      {"the session's last word",
       [&](int id) {
         e->close_with_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(id),
                             MSG_TYPE_CLIENT);
       }},
  };
  platform.set_idle_close(k_idle_close_ms);
  int id = 0;
  EXPECT_EQ(exchange([&] { send(++id, "SignIn"); }).code, 0u);
  int closes = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(platform.wait_idle_closes(++closes));
    const int connections = platform.connections();
    const size_t requests = platform.requests().size();
    const completion_t c = exchange([&] { r.send(++id); });
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.code, 0u);
    ASSERT_EQ(platform.requests().size(), requests + 1);
    EXPECT_EQ(platform.requests().back().connection, connections + 1);
    e->reopen();
  }
  done.expect_each_once({1, 2, 3, 4});
}

// The session's end tells a request that went out whole (the platform has
// it) from one that never went out (queued behind it), whichever way the
// session ends; cancel ends only the queued one.
TEST_F(KeptConnection, ACutTellsARequestSentWholeFromOneNeverSent) {
  platform.set_answer_hold([](const platform_request_t& r) {
    return r.operation == "Held" ? qvsim::sim_platform_t::k_never : 0;
  });
  struct row {
    const char* name;
    bool last_word;
    std::function<void(int id)> cut;
  } rows[] = {
      {"end_all", false, [&](int) { e->end_all(); }},
      {"close", false, [&](int) { e->close(); }},
      {"a last word", true,
       [&](int id) {
         e->send_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(id),
                       MSG_TYPE_CLIENT);
       }},
      {"the session's last word", true,
       [&](int id) {
         e->close_with_final("Logout", envelope_body("Logout", MSG_TYPE_CLIENT), done.make(id),
                             MSG_TYPE_CLIENT);
       }},
  };
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t requests = platform.requests().size();
    const size_t ended = done.size();
    const int held = ++id;
    send(held, "Held");
    ASSERT_TRUE(platform.wait_requests(requests + 1));
    const int queued = ++id;
    send(queued, "Queued");
    const int last_word = ++id;
    r.cut(last_word);
    const size_t cut_ends = ended + 2 + (r.last_word ? 1 : 0);
    ASSERT_TRUE(done.wait(cut_ends));
    const std::vector<completion_t> list = done.list();
    EXPECT_EQ(list[ended].id, queued);
    EXPECT_EQ(list[ended].code, SVC_ERR_CANCELLED);
    EXPECT_EQ(list[ended + 1].id, held);
    EXPECT_EQ(list[ended + 1].code, SVC_ERR_CANCELLED_SENT);
    EXPECT_FALSE(list[ended + 1].has_text);
    if (r.last_word) {
      EXPECT_EQ(list[ended + 2].id, last_word);
      EXPECT_EQ(list[ended + 2].code, 0u);
    }
    // The sentinel: the engine goes on, and nothing queued went out.
    e->reopen();
    send(++id, "After");
    ASSERT_TRUE(done.wait(cut_ends + 1));
    EXPECT_EQ(done.list().back().id, id);
    EXPECT_EQ(done.list().back().code, 0u);
    for (const auto& q : platform.requests()) EXPECT_NE(q.operation, "Queued");
  }
  // cancel leaves the request in progress alone.
  const size_t ended = done.size();
  const size_t requests = platform.requests().size();
  send(++id, "Held");
  ASSERT_TRUE(platform.wait_requests(requests + 1));
  send(++id, "Queued");
  e->cancel();
  ASSERT_TRUE(done.wait(ended + 1));
  EXPECT_EQ(done.list()[ended].id, id);
  EXPECT_EQ(done.list()[ended].code, SVC_ERR_CANCELLED);
  e->end_all();
  ASSERT_TRUE(done.wait(ended + 2));
  EXPECT_EQ(done.list()[ended + 1].code, SVC_ERR_CANCELLED_SENT);
}

// A gateway's time-out page leaves the request unanswered, not refused,
// and its 502 page has a code of its own; other error pages stay the
// platform's refusal.
TEST_F(KeptConnection, AGatewaysOwnPagesAreNoRefusal) {
  struct row {
    platform_reply_t reply;
    uint32_t code;
  } rows[] = {
      {qvsim::html_page(504, "Gateway Time-out"), SVC_ERR_NO_ANSWER},
      {qvsim::html_page(504, "Gateway Timeout"), SVC_ERR_NO_ANSWER},
      {qvsim::html_page(502, "Bad Gateway"), SVC_ERR_BAD_GATEWAY},
      {qvsim::html_page(503, "Service Unavailable"), SVC_ERR_HTTP},
      {qvsim::html_page(500, "Internal Server Error 504"), SVC_ERR_HTTP},
      {qvsim::html_page(500, "Internal Server Error 502"), SVC_ERR_HTTP},
      {qvsim::html_page(404, "Not Found"), SVC_ERR_HTTP},
  };
  int id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.reply.bytes().substr(0, r.reply.bytes().find('\r')));
    platform.script("BindDevice", r.reply);
    const completion_t c = exchange([&] { send(++id, "BindDevice"); });
    EXPECT_EQ(c.code, r.code);
    EXPECT_FALSE(c.has_text);
  }
}

}  // namespace
