// The app launched on the scripted SDK with a platform session, and helpers
// to queue general-command replies as the interface hands them out.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/shell/qv_shop_patrol.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {

// A reply block: two lead bytes, then the document.
inline FakeSdk::CommonReply replyBlock(const std::string& xml) { return {"\r\n" + xml, -1}; }

// A SOAP 1.1 answer whose body holds `inner`.
inline std::string soapReply(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         inner + "</soap:Body></soap:Envelope>";
}

class PatrolTest : public ShellTest {
 protected:
  void SetUp() override {
    d = launch();
    void* server = nullptr;
    ASSERT_EQ(fake->server_login(LoginRequest{}, &server, nullptr, 0), 0);
    d->Setmyserverid(server);
    patrol().setServiceNamespace(std::nullopt);
  }
  void TearDown() override {
    // Every reply block went back to the SDK, and no call named a gone object.
    EXPECT_EQ(fake->liveReplyBlocks(), 0);
    EXPECT_TRUE(fake->misuse().empty());
  }

  static QVShopPatrol& patrol() { return QVShopPatrol::sharedShopPatrol(); }
  void reply(const std::string& command, const std::string& inner) {
    fake->scriptCommonReply(command, replyBlock(soapReply(inner)));
  }
  void noReply(const std::string& command) { fake->scriptCommonReply(command, std::nullopt); }
  std::string lastBody() {
    auto c = fake->commonCommands();
    return c.empty() ? std::string() : c.back().body;
  }

  std::shared_ptr<QVAppDelegate> d;
};

}  // namespace app_test
