// The sign-out's "stop pushing" through the app's real SDK port against a
// simulated platform and token service on loopback, with a token service
// that applies every registration at once and holds its answer: the stop
// must not wait behind a registration that has not answered.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "sdk/service/service_settings.h"
#include "tests/app/shell/live_platform_fixture.h"

namespace app_test {
namespace {

// The app registers with the token service at a fixed port; the test's
// service listens where the loopback gave it one.
class TokenPortRedirect : public LiveSdkPort {
 public:
  explicit TokenPortRedirect(uint16_t port) : port_(port) {}
  int server_save_token(void* server, const PushTokenRequest& token) override {
    PushTokenRequest t = token;
    t.gatewayPort = port_;
    return LiveSdkPort::server_save_token(server, t);
  }

 private:
  const uint16_t port_;
};

// What the two peers applied, in one order: "Logout" and the like for the
// platform, "token <user> <status> <sound>" for the token service.
class Applied {
 public:
  void add(std::string what) {
    std::lock_guard<std::mutex> g(m_);
    list_.push_back(std::move(what));
  }
  std::vector<std::string> list() {
    std::lock_guard<std::mutex> g(m_);
    return list_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
};

// On the real clock: the keeper's bounds and the client's deadlines are
// both real time here.
class PushStopLoopbackTest : public LivePlatformTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    platform_test::useRealClock();
    h.setInfo("PushGatewayServiceUrl", PlistValue::string("127.0.0.1"));
    LivePlatformTest::SetUp();
    qvsim::install_token_operations(token);
    ASSERT_TRUE(token.start());
    setSdkPort(std::make_shared<TokenPortRedirect>(token.port()));
  }
  void TearDown() override {
    LivePlatformTest::TearDown();
    token.stop();
  }

  qvsim::sim_platform_t token;
};

constexpr int k_logout_ms = 1000;

struct deadlines_t {
  deadlines_t() {
    service_settings_t s = before;
    // Only the sign-out's deadline (and a registration's, the same) ends
    // anything here.
    s.connect_timeout_ms = s.send_timeout_ms = s.reply_timeout_ms = 120000;
    s.logout_timeout_ms = k_logout_ms;
    set_service_settings(s);
  }
  ~deadlines_t() { set_service_settings(before); }
  const service_settings_t before = service_settings();
};

TEST_P(PushStopLoopbackTest, TheSignOutsStopIsTheLastRegistrationAndPrecedesTheLogout) {
  const deadlines_t deadlines;
  auto applied = std::make_shared<Applied>();
  const int hold_ms = GetParam();
  token.set_answer_hold([applied, hold_ms](const qvsim::platform_request_t& r) {
    applied->add("token " + qvsim::request_param(r, "username") + " " +
                 qvsim::request_param(r, "status") + " " + qvsim::request_param(r, "sound"));
    return hold_ms;
  });
  platform.set_answer_hold([applied](const qvsim::platform_request_t& r) {
    applied->add(r.operation);
    return 0;
  });
  ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
  ASSERT_NE(d->Getmyserverid(), nullptr);
  // Pushes off, then on, then the sign-out, as the settings page does them;
  // the sound tells the three registrations apart.
  NotificationEntry entry{"alice", "0", "off", "1"};
  d->setArrayNotiProfile(entry);
  d->HandleSaveToken(entry);
  entry.pushes = "1";
  entry.sound = "on";
  d->setArrayNotiProfile(entry);
  d->HandleSaveToken(entry);
  entry.signedIn = "0";
  entry.sound = "signout";
  d->setArrayNotiProfile(entry);
  d->HandleSaveToken(entry);
  auto ending = d->endSignIn();
  ASSERT_NE(ending, nullptr);
  std::thread signOut([this, ending] { d->finishSignOut(ending); });
  signOut.join();
  ASSERT_TRUE(platform.wait_requests(1));
  const std::vector<std::string> order = applied->list();
  size_t logout = order.size(), last_token = order.size();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == "Logout") logout = i;
    if (order[i].rfind("token alice ", 0) == 0) last_token = i;
  }
  ASSERT_LT(logout, order.size()) << ::testing::PrintToString(order);
  ASSERT_LT(last_token, order.size()) << ::testing::PrintToString(order);
  // The sign-out's, and it is off.
  EXPECT_EQ(order[last_token], "token alice 0 signout.mp3") << ::testing::PrintToString(order);
  EXPECT_LT(last_token, logout) << ::testing::PrintToString(order);
  EXPECT_EQ(count_of("Logout"), 1);
}

// Answers held longer than the sign-out's deadline, and never given.
INSTANTIATE_TEST_SUITE_P(HeldAnswers, PushStopLoopbackTest,
                         ::testing::Values(3 * k_logout_ms, qvsim::sim_platform_t::k_never));

}  // namespace
}  // namespace app_test
