// How the session's calls end against the simulated platform: after the
// platform closed the idle kept connection, and on every way a call can end
// without an answer (refused, never sent, sent and unanswered, cut by the
// sign-out after or before it went out, a gateway's time-out page or its
// 502 page) or with another error page.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/service/service_settings.h"
#include "sim/platform/sim_records.h"
#include "sim/platform/sim_service.h"
#include "tests/sdk/interface/modify_password_body.h"
#include "tests/sdk/runtime/async_test_support.h"
#include "tests/support/delaying_proxy.h"
#include "tests/support/loopback_peer.h"

namespace {

using qvsim::platform_request_t;

// What a platform may take before it ends an idle kept-alive connection:
// far longer than a sign-in's pause between its two requests, even across
// the delaying link, so that no close crosses one of them.
constexpr int k_idle_close_ms = 200;
// A call cut by the sign-out that may go once more on the next session.
constexpr int k_cut = 0x0080000F;
constexpr int k_no_answer = SDK_ERR_NO_ANSWER;

// A simulated platform with its accounts, signed in as alice.
struct platform_t {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};

  bool start(uint16_t port = 0) {
    if (!service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")) ||
        !service.load_records(qvsim::sim_platform_fixture("account_records.ini")))
      return false;
    service.install();
    return platform.start(port);
  }
  // Signs in at `port` (the platform's own by default).
  void* sign_in(uint16_t port = 0) {
    char host[] = "127.0.0.1", user[] = "alice", pass[] = "alice-Pa55", type[] = "ios",
         screen[] = "iphone5", version[] = "1.0";
    const server_login_param p{
        host, port ? port : platform.port(), user, pass, type, screen, version, 60};
    void* s = nullptr;
    EXPECT_EQ(server_login(&p, &s, nullptr, 0), SDK_OK);
    return s;
  }
  bool has(const std::string& op) { return count(op) > 0; }
  int count(const std::string& op) {
    int n = 0;
    for (const auto& r : platform.requests()) n += r.operation == op;
    return n;
  }
};

class CallEndsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    // Only an answer, a cut or the platform's silence end a call here.
    set_deadlines(60000);
    ASSERT_TRUE(p.start());
  }
  void TearDown() override {
    for (void* s : sessions) server_logout(s);
    p.platform.stop();
    set_service_settings(service_before);
  }
  void set_deadlines(int reply_ms) {
    service_settings_t s = service_before;
    s.connect_timeout_ms = s.send_timeout_ms = 60000;
    s.reply_timeout_ms = reply_ms;
    set_service_settings(s);
  }
  void* session(platform_t& on, uint16_t port = 0) {
    void* s = on.sign_in(port);
    sessions.push_back(s);
    return s;
  }

  const service_settings_t service_before = service_settings();
  platform_t p;
  std::vector<void*> sessions;
};

// ---- a kept connection the platform has closed

// A bind, the sign-out and a common command, each made on a session of its
// own after the platform closed the idle kept-alive connection, reach the
// platform on a new connection and succeed: on loopback, and across a link
// that delays each way once the close has come across.
class KeptConnectionCalls : public CallEndsTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeptConnectionCalls, AfterThePlatformClosedTheIdleConnectionReachItAndSucceed) {
  const int delay_ms = GetParam();
  p.platform.set_idle_close(k_idle_close_ms);
  std::unique_ptr<qvtest::delaying_proxy_t> link;
  if (delay_ms > 0) {
    link = std::make_unique<qvtest::delaying_proxy_t>(p.platform.port(), delay_ms);
    ASSERT_NE(link->port(), 0);
  }
  const std::string modify = qvtest::modify_password_body("alice-Pa55", "alice-N3w");
  struct row {
    const char* operation;
    std::function<void(void* s)> call;
  } rows[] = {
      {"BindDevice",
       [&](void* s) {
         int id = 0;
         EXPECT_EQ(server_bind_device(s, "QV0000000777", "bind-Pa55", &id), SDK_OK);
         EXPECT_EQ(id, 345);
       }},
      {"Logout",
       [&](void* s) {
         const platform_request_t signed_in = p.platform.requests().back();
         ASSERT_TRUE(p.service.session_account(signed_in).has_value());
         EXPECT_EQ(server_logout(s), SDK_OK);
         // The platform ended the session.
         EXPECT_FALSE(p.service.session_account(signed_in).has_value());
       }},
      // Last: it changes the password the others sign in with.
      {"ModifyPassword",
       [&](void* s) {
         char* reply = nullptr;
         int n = 0;
         EXPECT_EQ(server_common_command(s, "ModifyPassword", modify.c_str(), &reply, &n), SDK_OK);
         ASSERT_NE(reply, nullptr);
         EXPECT_NE(std::string(reply, static_cast<size_t>(n)).find(">true<"), std::string::npos);
         sdk_free(reply);
         EXPECT_TRUE(p.service.check_password("alice", "alice-N3w").has_value());
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.operation);
    void* s = session(p, link ? link->port() : 0);
    // The platform has closed every connection, and the close has come
    // across to the client.
    ASSERT_TRUE(p.platform.wait_open_connections(0));
    if (link) {
      ASSERT_TRUE(link->wait_ends_to_client(p.platform.connections()));
    }
    const int connections = p.platform.connections();
    const size_t requests = p.platform.requests().size();
    r.call(s);
    EXPECT_EQ(p.platform.requests().size(), requests + 1);
    EXPECT_EQ(p.platform.requests().back().operation, r.operation);
    EXPECT_EQ(p.platform.requests().back().connection, connections + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, KeptConnectionCalls, ::testing::Values(0, 20),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Loopback")
                                               : "DelayedEachWay" + std::to_string(i.param) + "ms";
                         });

// ---- every way a call ends unanswered

enum ending_t {
  refused,
  never_sent,
  no_answer,
  cut_after_sent,
  cut_before_sent,
  gateway_504,
  gateway_502,
  page_503,
  page_500,
  k_endings
};
const char* const k_ending_names[] = {
    "refused", "never sent", "sent, no answer", "cut after sent", "cut before sent", "504",
    "502",     "503",        "500 page"};
// The page each ending by an error page is answered with.
qvsim::platform_reply_t error_page(int ending) {
  switch (ending) {
    case gateway_504:
      return qvsim::html_page(504, "Gateway Time-out");
    case gateway_502:
      return qvsim::html_page(502, "Bad Gateway");
    case page_503:
      return qvsim::html_page(503, "Service Unavailable");
    case page_500:
      return qvsim::html_page(500, "Internal Server Error");
    default:
      return qvsim::soap_fault("busy");
  }
}

struct call_t {
  const char* name;
  // The request the platform holds or refuses.
  const char* operation;
  std::function<int(void* s)> run;
  // The result for each ending, in ending_t order.
  int expected[k_endings];
};

// The thread's state letter in /proc ('S' while it waits).
char thread_state(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = stat.rfind(") ");
  return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

// Changes report a request that went out and got no answer, whichever way
// (a gateway's 502 page included), as unanswered; a request that never went
// out as never sent (the cut code when the sign-out cut it, so it may go on
// the next session). Reads and the rename keep the cut code for either cut,
// and take a 502 page for an error page. 503 and 500 pages are refusals.
TEST_F(CallEndsTest, EachCallOnEachWayItEndsUnanswered) {
  int device = 0;
  const std::vector<call_t> calls = {
      {"bind",
       "BindDevice",
       [&](void* s) { return server_bind_device(s, "QV0000000777", "bind-Pa55", &device); },
       {SDK_ERR_BIND_REFUSED, SDK_ERR_BIND_REFUSED, k_no_answer, k_no_answer, k_cut, k_no_answer,
        k_no_answer, SDK_ERR_BIND_REFUSED, SDK_ERR_BIND_REFUSED}},
      {"unbind",
       "UnbindDevice",
       [](void* s) { return server_unbind_device(s, 345); },
       {SDK_ERR_UNBIND_REFUSED, SDK_ERR_UNBIND_REFUSED, k_no_answer, k_no_answer, k_cut,
        k_no_answer, k_no_answer, SDK_ERR_UNBIND_REFUSED, SDK_ERR_UNBIND_REFUSED}},
      {"common command",
       "PatrolAdd",
       [](void* s) {
         char* reply = nullptr;
         int n = 0;
         const int r = server_common_command(s, "PatrolAdd", "<x/>", &reply, &n);
         EXPECT_EQ(reply, nullptr);
         return r;
       },
       {0x00800003, 0x00800001, k_no_answer, k_no_answer, k_cut, k_no_answer, k_no_answer,
        0x00800003, 0x00800003}},
      {"mark all alarms read",
       "MarkAlarmHistoryAllRead",
       [](void* s) { return server_mark_alarm_history_all_read(s); },
       {SDK_ERR_ALARM_MARK_READ, SDK_ERR_ALARM_MARK_READ, k_no_answer, k_no_answer, k_cut,
        k_no_answer, k_no_answer, SDK_ERR_ALARM_MARK_READ, SDK_ERR_ALARM_MARK_READ}},
      {"mark alarms read",
       "MarkAlarmHistroyRead",
       [](void* s) { return server_mark_alarm_history_read(s, "7,8"); },
       {SDK_ERR_ALARM_MARK_READ, SDK_ERR_ALARM_MARK_READ, k_no_answer, k_no_answer, k_cut,
        k_no_answer, k_no_answer, SDK_ERR_ALARM_MARK_READ, SDK_ERR_ALARM_MARK_READ}},
      {"rename",
       "RenameDevice",
       [](void* s) { return server_rename_device(s, 345, "Porch"); },
       {0x00800003, 0x00800001, k_no_answer, k_cut, k_cut, k_no_answer, 0x00800003, 0x00800003,
        0x00800003}},
      {"read",
       "GetGroupList",
       [](void* s) { return server_get_group_list(s); },
       {0x00800003, 0x00800001, k_no_answer, k_cut, k_cut, k_no_answer, 0x00800003, 0x00800003,
        0x00800003}},
  };
  // The operation the platform holds unanswered (a name of `calls`, or
  // the call a cut-before one queues behind).
  auto held = std::make_shared<std::atomic<const char*>>(nullptr);
  p.platform.set_answer_hold([held](const platform_request_t& r) {
    const char* op = held->load();
    return op && r.operation == op ? qvsim::sim_platform_t::k_never : 0;
  });
  // Never sent: the session's platform is gone, its port held bound and not
  // listening.
  qvtest::held_port unreachable(true);
  ASSERT_NE(unreachable.port(), 0);
  platform_t gone;
  ASSERT_TRUE(gone.start(unreachable.port()));

  for (const call_t& c : calls) {
    for (int e = refused; e < k_endings; ++e) {
      SCOPED_TRACE(std::string(c.name) + ", " + k_ending_names[e]);
      int result = -2;
      switch (e) {
        case refused:
        case gateway_504:
        case gateway_502:
        case page_503:
        case page_500: {
          void* s = session(p);
          p.platform.clear_requests();
          p.platform.script(c.operation, error_page(e));
          result = c.run(s);
          // Once: nothing is sent again by itself.
          EXPECT_EQ(p.count(c.operation), 1);
          break;
        }
        case never_sent: {
          void* s = session(gone);
          gone.platform.stop();
          result = c.run(s);
          server_logout(s);
          EXPECT_FALSE(gone.has(c.operation));
          // The next call's platform.
          gone.platform.clear_requests();
          ASSERT_TRUE(gone.platform.start(unreachable.port()));
          break;
        }
        case no_answer: {
          set_deadlines(500);
          void* s = session(p);
          set_deadlines(60000);
          held->store(c.operation);
          result = c.run(s);
          held->store(nullptr);
          EXPECT_TRUE(p.has(c.operation));
          break;
        }
        case cut_after_sent: {
          void* s = session(p);
          held->store(c.operation);
          p.platform.clear_requests();
          std::thread call([&] { result = c.run(s); });
          // The platform has it whole.
          ASSERT_TRUE(asynctest::eventually([&] { return p.has(c.operation); }));
          EXPECT_EQ(server_logout(s), SDK_OK);
          call.join();
          held->store(nullptr);
          break;
        }
        case cut_before_sent: {
          // Queued behind a call the platform holds. The call must take the
          // session before the sign-out empties its handle: until it has
          // (it then waits in the engine, its thread asleep), a run may
          // find the handle empty, and is made again.
          held->store("GetAlarmHistoryUnReadCount");
          for (int run = 0; run < 20 && (result == -2 || result == SDK_ERR_EMPTY_HANDLE); ++run) {
            void* s = session(p);
            p.platform.clear_requests();
            int unread = 0;
            std::thread first([&] { server_get_alarm_history_unread_count(s, &unread); });
            ASSERT_TRUE(asynctest::eventually([&] { return p.has("GetAlarmHistoryUnReadCount"); }));
            std::atomic<pid_t> tid{0};
            std::thread call([&] {
              tid = static_cast<pid_t>(::syscall(SYS_gettid));
              result = c.run(s);
            });
            (void)asynctest::eventually([&] { return tid != 0 && thread_state(tid) == 'S'; });
            EXPECT_EQ(server_logout(s), SDK_OK);
            call.join();
            first.join();
            EXPECT_FALSE(p.has(c.operation));
          }
          held->store(nullptr);
          break;
        }
      }
      EXPECT_EQ(result, c.expected[e]) << std::hex << "0x" << result;
    }
  }
}

}  // namespace
