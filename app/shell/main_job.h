// The main job's sign-in run, until the sign-in page drives it: once
// launched, the app signs in again with a given account, prints the
// mirrored groups and devices, lets the traffic tick twice and prints
// today's traffic row, then stops the main loop; the host ends the session
// after it (endMainJobSession).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/shell/qv_app_delegate.h"

struct MainJobAccount {
  std::string user;
  std::string password;
};

// Takes "--sign-in USER:PASSWORD" out of argv (the rest stays in order);
// none when absent. Throws std::invalid_argument for a value without ":".
std::optional<MainJobAccount> takeSignInOption(int& argc, char** argv);

// Ends the session the app holds and drops its tree and mirror, so the
// process ends with nothing of the platform's left open. Blocks, within
// the logout deadline and the statistics' close: off the main thread while
// its loop runs, or on it once the loop has stopped (the app's end).
void endMainJobSession(QVAppDelegate& app);

// The delegate of a sign-in run: the app's own, plus the run after launch.
class MainJobDelegate : public QVAppDelegate {
 public:
  explicit MainJobDelegate(MainJobAccount account) : account_(std::move(account)) {}
  bool didFinishLaunchingWithOptions(UIApplication& app, const PlistValue& options) override;
  // Whether the run signed in and printed everything.
  bool succeeded() const;

 private:
  void signedIn(bool ok);
  void printMirror();
  void printTodaysTraffic();
  void finish(bool ok);

  MainJobAccount account_;
  std::shared_ptr<NSTimer> trafficWait_;
  bool succeeded_ = false;  // main thread
};
