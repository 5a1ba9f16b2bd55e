// A launched app signed in to the scripted SDK as "alice", with her
// notification entry, for the push and password-change tests.
#pragma once
#include <string>

#include "app/shell/qv_app_delegate.h"
#include "platform/device/push_client.h"
#include "platform/ui/screen.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {

constexpr const char* kPushUser = "alice";
constexpr const char* kPushPassword = "alice1";

class SignedInTest : public ShellTest {
 protected:
  void launchSignedIn(bool signedIn = true) {
    app = launch();
    app->setLoginUserName(kPushUser);
    app->setLoginPass(kPushPassword);
    if (signedIn) signIn();
    app->setArrayNotiProfile(NotificationEntry{kPushUser, "1", "defaultSound", "1"});
    h.settle();
  }
  void signIn() {
    char err[8] = {};
    void* server = nullptr;
    fake->server_login(LoginRequest{}, &server, err, sizeof err);
    app->Setmyserverid(server);
  }
  bool screenShows(const std::string& s) const { return h.screen().find(s) != std::string::npos; }
  // A transient message with exactly this text is up.
  bool toastShows(const std::string& s) const { return screenShows("\"" + s + "\""); }
  // Lets every transient message run out.
  void clearToasts() { h.advance(kPostAlertMessageSeconds + 0.1); }

  std::shared_ptr<QVAppDelegate> app;
};

}  // namespace app_test
