// The main job's sign-in run against an account of many devices, its
// standard output a pipe that nobody reads until the run has logged out:
// the printout of the mirror waits for its reader on the console's own
// thread, the main loop turns on, and the run ends with every line and its
// Logout. QV_MAINJOB_DEVICES sets the account's size (the case is
// 100000), QV_MAINJOB_QVAPP another build's qvapp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/platform/sim_platform.h"
#include "sim/platform/sim_scale_account.h"
#include "sim/platform/sim_service.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/support/test_support.h"

namespace {

// The longest the test waits for the Logout before it reads the output
// anyway (a run whose main loop waits for the pipe never logs out before).
constexpr auto kLogoutWait = std::chrono::duration<double>(app_test::kEventWaitSeconds);

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

bool loggedOut(const qvsim::sim_platform_t& platform) {
  const auto requests = platform.requests();
  return std::any_of(requests.begin(), requests.end(),
                     [](const qvsim::platform_request_t& r) { return r.operation == "Logout"; });
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MainJobScale, ASignInOfManyDevicesPrintsThemAllThroughASlowPipeAndLogsOut) {
  const int devices = envInt("QV_MAINJOB_DEVICES", 2000);
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
  service.install();
  qvsim::teach_scale_account(service, devices);
  ASSERT_TRUE(platform.start());

  const std::string dir = qvtest::output_dir("mainjob_scale");
  const char* other = std::getenv("QV_MAINJOB_QVAPP");
  const std::string qvapp = other && *other ? other : QVAPP_PATH;
  std::vector<std::string> args = {
      qvapp,         "--sign-in",  "alice:alice-Pa55",
      "--root",      dir + "/app", "--bundle",
      QV_APP_BUNDLE, "--info",     "OMEServiceUrl=127.0.0.1:" + std::to_string(platform.port()),
      "--ifmap",     "en0=lo"};
  qvtest::piped_child child = qvtest::spawn_piped(args, dir + "/stderr.log");
  ASSERT_GT(child.pid, 0);

  const auto until = std::chrono::steady_clock::now() + kLogoutWait;
  while (!loggedOut(platform) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool logged_out_unread = loggedOut(platform);
  std::string out;
  const int status = qvtest::finish_piped(child, &out);
  std::ofstream(dir + "/stdout.log") << out;
  const std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_TRUE(logged_out_unread) << "no Logout while the output waited for its reader";
  EXPECT_EQ(status, 0) << tail << "\n(in full: " << dir << ")";
  EXPECT_NE(out.find("main job: " + std::to_string(devices) + " device(s)\n"), std::string::npos)
      << tail;
  EXPECT_EQ(count(out, "] device "), size_t(devices)) << tail;
  EXPECT_NE(out.find("main job: today's traffic ("), std::string::npos) << tail;
}

}  // namespace
