#include "app/shell/main_job.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/harness/console.h"
#include "sdk/interface/account_records.h"

namespace {
// Two traffic ticks have run by then; the timers fire in deadline order.
constexpr double kTrafficWaitSeconds = 2 * kNetStatisticsInterval + 0.5;

std::string text(const char* s) { return s ? s : ""; }

// What the run reports: on the terminal (standard output, written on the
// console's own thread, so that a slow reader holds no turn of the main
// loop) and in the log.
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  NSLog("%s", line);
  platform_test::console().printf("%s\n", line);
}
}  // namespace

std::optional<MainJobAccount> takeSignInOption(int& argc, char** argv) {
  std::optional<MainJobAccount> out;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sign-in") != 0 || i + 1 >= argc) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string value = argv[++i];
    const auto colon = value.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("--sign-in takes USER:PASSWORD");
    out = MainJobAccount{value.substr(0, colon), value.substr(colon + 1)};
  }
  argc = kept;
  argv[argc] = nullptr;
  return out;
}

bool MainJobDelegate::didFinishLaunchingWithOptions(UIApplication& app, const PlistValue& options) {
  const bool launched = QVAppDelegate::didFinishLaunchingWithOptions(app, options);
  setLoginUserName(account_.user);
  setLoginPass(account_.password);
  NSLog("main job: signing in to %s as %s", serverStr().c_str(), account_.user.c_str());
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // A blocking sign-in: off the main thread, as the pages make it.
  performSelectorInBackground("main job sign-in", [weak] {
    auto self = std::dynamic_pointer_cast<MainJobDelegate>(weak.lock());
    if (!self) return;
    // A sign-in of its own, not a re-login: no sign-in is there to renew.
    const bool ok = self->signInToServer();
    if (ok) self->SaveAllGroupOrDevice();
    performSelectorOnMainThread([self, ok] { self->signedIn(ok); }, false);
  });
  return launched;
}

void endMainJobSession(QVAppDelegate& app) {
  // The timer belongs to the main thread.
  performSelectorOnMainThread([&app] { app.StopnetstatisticsTimer(); }, true);
  // The end is a sign-out: a re-login under way is voided and logs out what
  // it gets. Calls and registrations of the sign-in still go out, given the
  // logout deadline; the re-login is given as long, and so is the re-login
  // of an earlier sign-out whose "stop pushing" waits for its session.
  app.endSession();
  // The mirror and the tree go before the process ends.
  app.SetTreeHandle(nullptr);
  app.SaveAllGroupOrDevice();
  app.myexpandViewArrayEx();
  app.closeNetStatistics();
}

bool MainJobDelegate::succeeded() const { return succeeded_; }

void MainJobDelegate::signedIn(bool ok) {
  if (!ok) {
    report("main job: sign-in failed");
    return finish(false);
  }
  printMirror();
  StartnetstatisticsTimer();
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  trafficWait_ = NSTimer::scheduledTimerWithTimeInterval(
      kTrafficWaitSeconds,
      [weak] {
        auto self = std::dynamic_pointer_cast<MainJobDelegate>(weak.lock());
        if (!self) return;
        // Today's row is there once the database's open has ended.
        self->dbManager()->whenOpenEnded([self] {
          self->printTodaysTraffic();
          self->finish(true);
        });
      },
      false);
}

void MainJobDelegate::printMirror() {
  if (_USER_INFO* u = GetUserInfo())
    report("main job: signed in as \"%s\"", text(u->NickName).c_str());
  TreeRef tree = treeRef();
  if (!tree) return;
  SdkPort& p = tree->port();
  auto id_of = [&p](const std::shared_ptr<QVObjNode>& n) {
    int id = -1;
    p.node_get_id(n->getNodeHandel(), &id);
    return id;
  };
  const QVObjNodeList groups = AllGroup();
  report("main job: %zu group(s)", groups.size());
  for (const auto& g : groups) {
    std::string devices;
    for (const auto& d : g->Devices()) devices += (devices.empty() ? "" : ", ") + d->nodeName();
    report("main job:   group %d \"%s\": %zu subgroup(s), devices: %s", id_of(g),
           g->nodeName().c_str(), g->SubGroups().size(), devices.empty() ? "-" : devices.c_str());
  }
  // A camera streams its one channel, a recorder one per channel node.
  auto channels_of = [&p](const std::shared_ptr<QVObjNode>& d) {
    auto type_of = [&p](const std::shared_ptr<QVObjNode>& n) {
      int type = 0;
      p.node_get_type(n->getNodeHandel(), &type);
      return type;
    };
    if (type_of(d) != kNodeMultiChannelDevice) return size_t{1};
    const QVObjNodeList children = d->Devices();
    return static_cast<size_t>(std::count_if(
        children.begin(), children.end(),
        [&type_of](const std::shared_ptr<QVObjNode>& c) { return type_of(c) == kNodeChannel; }));
  };
  const QVObjNodeList devices = AllDevice();
  const auto positions = DictCurDevAtindex();
  report("main job: %zu device(s)", devices.size());
  for (const auto& d : devices) {
    char* sn = nullptr;
    p.node_get_sn(d->getNodeHandel(), &sn);
    const auto at = positions.find(std::to_string(id_of(d)));
    report("main job:   [%s] device %d %s \"%s\", %zu channel(s)",
           at == positions.end() ? "?" : at->second.c_str(), id_of(d), text(sn).c_str(),
           d->nodeName().c_str(), channels_of(d));
  }
}

void MainJobDelegate::printTodaysTraffic() {
  const QVNetStatisticsInfo row = dbManager()->lastNetStatistics();
  report("main job: today's traffic (%lld-%02lld, week %lld, weekday %lld): mobile %s, Wi-Fi %s",
         static_cast<long long>(row.year), static_cast<long long>(row.month),
         static_cast<long long>(row.week), static_cast<long long>(row.weekday),
         bytesToAvaiUnit(row.mobile_flow).c_str(), bytesToAvaiUnit(row.wifi_flow).c_str());
}

void MainJobDelegate::finish(bool ok) {
  succeeded_ = ok;
  // The run loop ends at a signal when no road is walked; the session ends
  // after it, on this thread (endMainJobSession), as after a road: a thread
  // made for it now could wait for the GL driver's load as long as that
  // lasts.
  std::raise(SIGINT);
}
