// The general command against the simulated platform: the caller's body
// goes out byte for byte, the reply text comes back whole.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using qvsim::platform_reply_t;
using servicetest::results_t;
using servicetest::SessionTest;

using command_t = std::tuple<char*, int>;

// Runs the command and returns the reply copy as text ("(null)" for none)
// and its length; frees the copy.
std::pair<std::string, int> take(const command_t& c) {
  auto [text, length] = c;
  std::string out = text ? std::string(text) : "(null)";
  if (text) {
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(length));
  }
  mem_free(text);
  return {out, length};
}

class Command : public SessionTest {
 protected:
  std::pair<std::string, int> run(const char* action, const char* body) {
    return take(call<char*, int>([&](callback_m* cb) { ws.common_command(action, body, cb); }));
  }
};

TEST_F(Command, ALongReplyOverSeveralReadsComesBackWithItsExactLength) {
  // The envelope's end is followed by CR LF, so only Content-Length tells
  // when the reply is complete. The copy starts with the CR LF that ends
  // the head.
  std::string content = "<soap:Envelope><soap:Body><PatrolResult>";
  content += std::string(5000 - 2 - content.size() - 36, 'x');
  content += "</PatrolResult></soap:Body></soap:Envelope>\r\n";
  content.resize(4998, ' ');
  ASSERT_EQ(content.size(), 4998u);
  platform.script("PatrolQuery", qvsim::http_reply(200, "OK", content).split_every(700, 5));

  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><PatrolQuery "
      "xmlns=\"x\"><id>5</id></PatrolQuery></soap:Body></soap:Envelope>";
  std::vector<char> buffer(body.begin(), body.end());
  buffer.push_back('\0');
  results_t<char*, int> r;
  ws.common_command("PatrolQuery", buffer.data(), r.make().get());
  // The caller's buffer is free again once the call returned.
  std::fill(buffer.begin(), buffer.end() - 1, '#');
  ASSERT_TRUE(r.wait(1));
  auto [text, length] = take(r.last());
  EXPECT_EQ(length, 5000);
  EXPECT_EQ(text, "\r\n" + content);

  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].path, "/Service/Clientex.asmx");
  EXPECT_EQ(reqs[0].header("SOAPAction"),
            "\"" + service_settings().service_namespace + "/PatrolQuery\"");
}

// Without a reply the length carries the engine's code, so the caller can
// tell a command the platform may have applied from one it refused.
TEST_F(Command, FailuresGiveNullAndTheEnginesCode) {
  struct row {
    const char* what;
    platform_reply_t reply;
    uint32_t code;
  } rows[] = {
      {"not found", qvsim::html_page(404, "Not Found"), SVC_ERR_HTTP},
      {"fault", qvsim::soap_fault("no"), SVC_ERR_HTTP},
      {"closed after it went out", platform_reply_t::close_now(), SVC_ERR_NO_ANSWER},
      {"a gateway's time-out", qvsim::html_page(504, "Gateway Time-out"), SVC_ERR_NO_ANSWER},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    platform.script("Anything", r.reply);
    auto [text, length] = run("Anything", "<x/>");
    EXPECT_EQ(text, "(null)");
    EXPECT_EQ(length, static_cast<int>(r.code));
  }
  // A refusal inside a 200 reply is the caller's to read.
  platform.script("Anything", qvsim::soap_ok("Anything", "<Code>9</Code>"));
  EXPECT_NE(run("Anything", "<x/>").first.find("<Code>9</Code>"), std::string::npos);
  size_t sent = platform.requests().size();
  EXPECT_EQ(run(nullptr, "<x/>").second, static_cast<int>(SVC_ERR_BAD_ARGUMENT));
  EXPECT_EQ(run("Anything", nullptr).second, static_cast<int>(SVC_ERR_BAD_ARGUMENT));
  EXPECT_EQ(platform.requests().size(), sent);
}

TEST_F(Command, ATimedOutCommandGivesNullAndNoAnswer) {
  websvc_r quick = quick_session(200);
  platform.script("Slow", platform_reply_t::silence());
  auto [text, length] =
      take(call<char*, int>([&](callback_m* cb) { quick.common_command("Slow", "<x/>", cb); }));
  EXPECT_EQ(text, "(null)");
  EXPECT_EQ(length, static_cast<int>(SVC_ERR_NO_ANSWER));
  end_session(quick);
}

TEST_F(Command, TwoCommandsBackToBackEachGetTheirOwnReply) {
  platform.on("First", [](const qvsim::platform_request_t&) {
    platform_reply_t r = qvsim::soap_ok("First", "one");
    r.delay_ms = 30;
    return r;
  });
  platform.on("Second",
              [](const qvsim::platform_request_t&) { return qvsim::soap_ok("Second", "two"); });
  results_t<char*, int> first, second;
  ws.common_command("First", "<a/>", first.make().get());
  ws.common_command("Second", "<b/>", second.make().get());
  ASSERT_TRUE(first.wait(1));
  ASSERT_TRUE(second.wait(1));
  EXPECT_NE(take(first.last()).first.find("<FirstResult>one</FirstResult>"), std::string::npos);
  EXPECT_NE(take(second.last()).first.find("<SecondResult>two</SecondResult>"), std::string::npos);
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].operation, "First");
  EXPECT_EQ(reqs[1].operation, "Second");
}

// The reply copy queued for a completion that is cleared before it runs is
// freed, not lost (the leak check at exit sees it).
TEST_F(Command, AReplyCopyQueuedForAClearedCompletionIsFreed) {
  strand_r s;
  ASSERT_TRUE(s.create());
  // The completion's strand stays busy until the gate opens, so the copy
  // waits in its queue.
  std::mutex m;
  std::condition_variable cv;
  bool open = false, busy = false;
  bas::callback<void()> hold([&] {
    std::unique_lock<std::mutex> g(m);
    busy = true;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  });
  hold.set_strand(s);
  hold();
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return busy; });
  }
  platform.script("First", qvsim::soap_ok("First", "one"));
  results_t<char*, int> cleared;
  bas::callback<void(char*, int)> cb = cleared.make();
  cb.set_strand(s);
  ws.common_command("First", "<a/>", cb.get());
  // The engine ends requests in order: once the second has come back, the
  // first one's copy is queued on the busy strand.
  auto second = take(call<char*, int>([&](callback_m* c) { ws.common_command("Second", "<b/>", c); }));
  // Nobody answers "Second" but the default page.
  EXPECT_EQ(second.second, static_cast<int>(SVC_ERR_HTTP));
  cb.clear_functor();
  {
    std::lock_guard<std::mutex> g(m);
    open = true;
  }
  cv.notify_all();
  servicetest::drain(s);
  EXPECT_EQ(cleared.size(), 0u);
  s.release();
}

// The simulated platform answers its own operations only in this build's
// namespace: a body naming another one is refused, so a client built for
// another deployment fails its road.
TEST_F(Command, TheSimulatedPlatformRefusesAnotherNamespace) {
  platform.on("Known", [](const qvsim::platform_request_t&) {
    return qvsim::soap_ok("Known", "answered");
  });
  const std::string ns = service_settings().service_namespace;
  struct row {
    std::string xmlns;
    bool answered;
  } rows[] = {
      {ns, true},
      {"http://another.deployment.invalid/service", false},
      {ns + "x", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.xmlns);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body><Known xmlns=\"" +
        r.xmlns + "\"><id>5</id></Known></soap:Body></soap:Envelope>";
    auto [text, length] = run("Known", body.c_str());
    EXPECT_EQ(text.find("answered") != std::string::npos, r.answered) << text;
  }
  // Another namespace in the action itself: an engine built with another.
  service_settings_t saved = service_settings();
  service_settings_t other = saved;
  other.service_namespace = "http://another.deployment.invalid/service";
  set_service_settings(other);
  websvc_r foreign;
  ASSERT_TRUE(foreign.create());
  set_service_settings(saved);
  foreign.set_addr("127.0.0.1", platform.port());
  auto [text, length] = take(call<char*, int>([&](callback_m* cb) {
    foreign.common_command("Known", ("<Known xmlns=\"" + ns + "\"/>").c_str(), cb);
  }));
  EXPECT_EQ(text, "(null)");
  end_session(foreign);
}

}  // namespace
