#include "platform/harness/road.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "platform/audio/audio_queue.h"
#include "platform/core/clock.h"
#include "platform/core/core_state.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/device/link_counters.h"
#include "platform/device/push_client.h"
#include "platform/device/reachability.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/strings.h"
#include "platform/gles/eagl.h"
#include "platform/harness/console.h"
#include "platform/harness/drive.h"
#include "platform/harness/stall_check.h"
#include "platform/media/image.h"
#include "platform/ui/controls.h"
#include "platform/ui/pull_to_refresh.h"
#include "platform/ui/screen.h"

namespace platform_test {

namespace {

// Words of a road line; "quoted text" is one word.
std::vector<std::string> words(const std::string& line, int number) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == '"') {
      std::string word;
      size_t at = i + 1;
      for (; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        word += line[at];
      }
      if (at >= line.size())
        throw RoadError("road line " + std::to_string(number) + ": unclosed quote");
      out.push_back(std::move(word));
      i = at + 1;
    } else {
      size_t end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// "ab12" -> {0xab, 0x12}; none for anything else.
std::optional<std::vector<uint8_t>> hexBytes(const std::string& s) {
  if (s.empty() || s.size() % 2 != 0 ||
      s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// A file name that stays in the output folder.
bool plainName(const std::string& s) {
  return !s.empty() && s[0] != '.' && s.find('/') == std::string::npos;
}

bool isNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::vector<RoadStep> parseRoad(const std::string& text) {
  // verb -> number of arguments
  static const std::map<std::string, size_t> kArity = {
      {"wait", 2},   {"sleep", 1},      {"expect", 1},     {"tap", 1},   {"type", 2},
      {"row", 1},    {"background", 0}, {"foreground", 0}, {"swipe", 2}, {"png", 1},
      {"token", 1},  {"clientid", 1},   {"push", 1},       {"hold", 2},  {"gone", 2},
      {"open", 1},   {"first", 1},      {"picture", 2},    {"pull", 1},  {"pullup", 1},
      {"delete", 1}, {"platform", 1},   {"enabled", 2},    {"ended", 2}};
  std::vector<RoadStep> steps;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = stringByTrimmingWhitespace(line);
    if (line.empty() || line[0] == '#') continue;
    auto w = words(line, number);
    RoadStep s{number, w[0], {w.begin() + 1, w.end()}};
    auto it = kArity.find(s.verb);
    const std::string where = "road line " + std::to_string(number) + ": ";
    if (it == kArity.end()) throw RoadError(where + "unknown step \"" + s.verb + "\"");
    if (s.args.size() != it->second)
      throw RoadError(where + "\"" + s.verb + "\" takes " + std::to_string(it->second) +
                      " arguments");
    if (((s.verb == "wait" || s.verb == "gone" || s.verb == "hold" || s.verb == "enabled" ||
          s.verb == "ended") &&
         !isNumber(s.args[1])) ||
        (s.verb == "sleep" && !isNumber(s.args[0])))
      throw RoadError(where + "seconds expected");
    if ((s.verb == "type" || s.verb == "pull" || s.verb == "pullup") &&
        s.args[0].rfind('@', 0) != 0)
      throw RoadError(where + s.verb + " takes an @outlet");
    // The picture stays in the output folder.
    if (s.verb == "png" && !plainName(s.args[0]))
      throw RoadError(where + "png takes a plain file name");
    if (s.verb == "picture" && (s.args[0].rfind('@', 0) != 0 || !plainName(s.args[1])))
      throw RoadError(where + "picture takes an @outlet and a plain file name");
    if (s.verb == "platform" && s.args[0] != "silent" && s.args[0] != "answer" &&
        (s.args[0].empty() || s.args[0].size() > 6 ||
         s.args[0].find_first_not_of("0123456789") != std::string::npos))
      throw RoadError(where + "platform takes silent, answer or a delay in ms");
    if (s.verb == "token" && !hexBytes(s.args[0]))
      throw RoadError(where + "token takes an even number of hexadecimal digits");
    steps.push_back(std::move(s));
  }
  return steps;
}

namespace {
std::mutex& openers_m() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, std::function<bool()>>& openers() {
  static auto* o = new std::map<std::string, std::function<bool()>>;
  return *o;
}
}  // namespace

void registerRoadOpener(const std::string& name, std::function<bool()> open) {
  std::lock_guard<std::mutex> l(openers_m());
  openers()[name] = std::move(open);
}

std::string currentScreen() {
  auto w = UIWindow::keyWindow();
  return screenPageTitle(w.get()) + "\n" + (w ? screenLines(*w) : std::string());
}

namespace {
// The front-most visible drawing view at or below `view`.
const EAGLDrawingView* frontDrawingView(const UIView& view) {
  if (view.isHidden()) return nullptr;
  const auto& subs = view.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (const EAGLDrawingView* found = frontDrawingView(**it)) return found;
  return dynamic_cast<const EAGLDrawingView*>(&view);
}
}  // namespace

EAGLPixels screenVideoPicture(UIWindow& window) {
  const EAGLDrawingView* v = frontDrawingView(window);
  return v ? v->drawingLayer().contentsCopy() : EAGLPixels{};
}

bool blankPicture(const EAGLPixels& picture) {
  if (picture.empty()) return true;
  for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
    if (picture.rgba[i] || picture.rgba[i + 1] || picture.rgba[i + 2]) return false;
  return true;
}

std::string tapRefusal(UIWindow& window, const std::string& target) {
  auto view = findTarget(window, target);
  if (!view) return "not found";
  auto control = std::dynamic_pointer_cast<UIControl>(view);
  if (!control) return "not a control";
  if (!control->window()) return "not in a window";
  if (!control->isVisibleOnScreen()) return "hidden";
  if (!control->isEnabled()) return "disabled";
  return "";
}

}  // namespace platform_test

namespace {

// Longest wait between two looks at the road and the screen.
constexpr double kRoadPollSeconds = 0.02;
// Longest a picture step waits for the video view's first picture, from
// when the GL driver has loaded (--picture-wait).
constexpr double kRoadPictureWaitSeconds = 15;
double g_road_picture_wait_seconds = kRoadPictureWaitSeconds;
// Longest a picture step waits for the GL driver's load itself: a minute
// or more on a starved machine, and no page's to answer for.
constexpr double kRoadDriverLoadSeconds = 180;
// When the run first saw the display ready (-1: not yet). Main thread.
double g_display_seen_ready = -1;
// Longest the run waits, after the last step, for the background work the
// app still has under way (a page closing its sessions, say); --road-drain
// shortens it.
constexpr double kRoadDrainSeconds = 15;
double g_road_drain_seconds = kRoadDrainSeconds;
// The longest the main loop's thread may wait within one turn of the loop
// (blocked off the CPU, on a socket, a lock or a condition) before the run
// fails (--stall-limit; 0 turns the check off): a page waiting on the main
// thread for the network freezes the app. A turn's time on a CPU has a
// bound too, well above the shipped roads' longest turns, so that a busy
// loop on the main thread fails. Sanitizer builds run slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kStallFactor = 5;
#else
constexpr double kStallFactor = 1;
#endif
constexpr double kStallLimitSeconds = 1 * kStallFactor;
constexpr double kStallCpuSeconds = 3 * kStallFactor;
double g_stall_limit_seconds = kStallLimitSeconds;
// Where the road's platform steps go (--peers-control). The peers confirm
// each line they applied in the file of the same name with ".applied".
std::string g_peers_control;
// Longest a platform step waits for that confirmation (--peers-wait): the
// steps after it are meant to meet the changed link.
constexpr double kPeersConfirmSeconds = 10;
double g_peers_confirm_seconds = kPeersConfirmSeconds;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

bool parse_size(const std::string& s, int& w, int& h) {
  return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

enum class outcome_t { pending, done };

// One line to the simulated peers' control FIFO, which they hold open,
// tagged so that their confirmation names it; returns the tag.
std::string sendPeersControl(const std::string& line) {
  using platform_test::RoadError;
  if (g_peers_control.empty()) throw RoadError("no --peers-control to send \"" + line + "\" to");
  // Unique beyond this process: the confirmations of earlier runs against
  // the same peers stay in their file.
  static const std::string run = [] {
    std::random_device random;
    return std::to_string(::getpid()) + "-" + std::to_string(random()) + "-";
  }();
  static unsigned sent = 0;
  const std::string tag = run + std::to_string(++sent);
  const int fd = ::open(g_peers_control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw RoadError("cannot open " + g_peers_control);
  const std::string text = line + " " + tag + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) throw RoadError("cannot write to " + g_peers_control);
  return tag;
}

// Whether the peers confirmed the line sent with `tag`: a whole line of
// their confirmations file (a line still being written is not one yet).
bool peersApplied(const std::string& tag) {
  std::ifstream in(g_peers_control + ".applied", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string whole = "\n" + tag + "\n";
  return ("\n" + text).find(whole) != std::string::npos;
}

// One look at a step; throws DriveRefused or RoadError when it failed.
outcome_t check_step(const platform_test::RoadStep& s, double step_start,
                     const std::string& screen) {
  using namespace platform_test;
  const double now = SystemClock::now();
  auto window = [] {
    auto w = UIWindow::keyWindow();
    if (!w) throw DriveRefused("no window");
    return w;
  };
  if (s.verb == "wait") {
    if (screen.find(s.args[0]) != std::string::npos) return outcome_t::done;
    if (now - step_start > doubleValue(s.args[1]))
      throw RoadError("\"" + s.args[0] + "\" did not show within " + s.args[1] + " s");
    return outcome_t::pending;
  }
  if (s.verb == "gone") {
    if (screen.find(s.args[0]) == std::string::npos) return outcome_t::done;
    if (now - step_start > doubleValue(s.args[1]))
      throw RoadError("\"" + s.args[0] + "\" still shows after " + s.args[1] + " s");
    return outcome_t::pending;
  }
  if (s.verb == "enabled") {
    const std::string refusal = tapRefusal(*window(), s.args[0]);
    if (refusal.empty()) return outcome_t::done;
    if (now - step_start > doubleValue(s.args[1]))
      throw RoadError(s.args[0] + " could not be tapped within " + s.args[1] + " s: " + refusal);
    return outcome_t::pending;
  }
  if (s.verb == "ended") {
    bool running = false;
    for (const auto& t : liveThreads()) running = running || t.name == s.args[0];
    if (!running) return outcome_t::done;
    if (now - step_start > doubleValue(s.args[1]))
      throw RoadError("\"" + s.args[0] + "\" still runs after " + s.args[1] + " s");
    return outcome_t::pending;
  }
  if (s.verb == "sleep")
    return now - step_start >= doubleValue(s.args[0]) ? outcome_t::done : outcome_t::pending;
  if (s.verb == "hold") {
    // Touch down at the first look, touch up once the seconds have passed.
    static std::map<int, std::shared_ptr<UIControl>> held;
    auto it = held.find(s.line);
    if (it == held.end()) {
      held[s.line] = driveTouchDown(*window(), s.args[0]);
      return outcome_t::pending;
    }
    if (now - step_start < doubleValue(s.args[1])) return outcome_t::pending;
    auto control = std::move(it->second);
    held.erase(it);
    driveTouchUp(control, s.args[0]);
    return outcome_t::done;
  }
  if (s.verb == "expect") {
    if (screen.find(s.args[0]) == std::string::npos)
      throw RoadError("\"" + s.args[0] + "\" is not on the screen");
  } else if (s.verb == "tap") {
    driveTap(*window(), s.args[0]);
  } else if (s.verb == "type") {
    driveType(*window(), s.args[0], s.args[1]);
  } else if (s.verb == "row") {
    driveSelectRow(*window(), s.args[0]);
  } else if (s.verb == "swipe") {
    driveSwipe(*window(), s.args[0], s.args[1]);
  } else if (s.verb == "png") {
    const EAGLPixels picture = screenVideoPicture(*window());
    if (blankPicture(picture)) {
      if (EAGLDisplayInitialising()) {
        if (now - step_start > kRoadDriverLoadSeconds)
          throw RoadError("the GL driver had not loaded in time: no picture");
        return outcome_t::pending;
      }
      if (g_display_seen_ready < 0) g_display_seen_ready = now;
      if (now - std::max(step_start, g_display_seen_ready) > g_road_picture_wait_seconds)
        throw RoadError("the video view showed no picture in time");
      return outcome_t::pending;
    }
    const std::string path = NSHomeDirectory() + "/" + s.args[0] + ".png";
    if (!writePNG(path, picture)) throw RoadError("cannot write " + path);
    console().printf("picture %s (%dx%d)\n", path.c_str(), picture.width, picture.height);
  } else if (s.verb == "pull" || s.verb == "pullup") {
    // Pulled past the header's (or footer's) trigger distance and let go.
    const PullToRefreshPosition edge = s.verb == "pull" ? PullToRefreshHeader : PullToRefreshFooter;
    auto target = findTarget(*window(), s.args[0]);
    if (!target || !target->isVisibleOnScreen()) throw DriveRefused(s.args[0] + ": not on screen");
    std::shared_ptr<PullToRefresh> refresh;
    for (auto& v : target->subviews())
      if (auto p = std::dynamic_pointer_cast<PullToRefresh>(v))
        if (p->position() == edge) refresh = p;
    if (!refresh) throw DriveRefused(s.args[0] + ": nothing to pull");
    refresh->scrollViewDidScroll(kPullToRefreshTriggerDistance + 10);
    refresh->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 10);
  } else if (s.verb == "delete") {
    driveDeleteRow(*window(), s.args[0]);
  } else if (s.verb == "platform") {
    // Sent at the first look; the step passes once the peers have applied
    // it, never at the write alone.
    static std::map<int, std::string> sent;
    auto it = sent.find(s.line);
    if (it == sent.end()) {
      sent[s.line] = sendPeersControl(s.args[0]);
      return outcome_t::pending;
    }
    if (!peersApplied(it->second)) {
      if (now - step_start > g_peers_confirm_seconds) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", g_peers_confirm_seconds);
        throw RoadError("the simulated peers did not confirm \"" + s.args[0] + "\" within " +
                        bound + " s");
      }
      return outcome_t::pending;
    }
    sent.erase(it);
  } else if (s.verb == "picture") {
    // The picture a view loaded, once it has pixels (a placeholder has none).
    auto view = std::dynamic_pointer_cast<UIImageView>(findTarget(*window(), s.args[0]));
    auto image = view && view->isVisibleOnScreen() ? view->image() : nullptr;
    if (!image || image->rgba().empty()) {
      if (now - step_start > g_road_picture_wait_seconds)
        throw RoadError(s.args[0] + " showed no loaded picture in time");
      return outcome_t::pending;
    }
    const std::string path = NSHomeDirectory() + "/" + s.args[1] + ".png";
    const std::vector<uint8_t> bytes = UIImagePNGRepresentation(*image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (bytes.empty() || !out.flush()) throw RoadError("cannot write " + path);
    console().printf("picture %s (%dx%d) from %s\n", path.c_str(), image->width(), image->height(),
                     image->name().c_str());
  } else if (s.verb == "open") {
    std::function<bool()> open;
    {
      std::lock_guard<std::mutex> l(openers_m());
      auto it = openers().find(s.args[0]);
      if (it != openers().end()) open = it->second;
    }
    if (!open) throw RoadError("no page \"" + s.args[0] + "\" to open");
    if (!open()) throw RoadError("\"" + s.args[0] + "\" could not be opened");
  } else if (s.verb == "background") {
    willResignActive();
    didEnterBackground();
  } else if (s.verb == "foreground") {
    willEnterForeground();
    didBecomeActive();
  } else if (s.verb == "token") {
    deliverDeviceToken(*hexBytes(s.args[0]));
  } else if (s.verb == "clientid") {
    deliverPushClientId(s.args[0]);
  } else if (s.verb == "push") {
    const PlistValue payload =
        NSPropertyListSerialization::propertyListWithContentsOfFile(s.args[0]);
    if (payload.type() != PlistValue::Type::Dictionary)
      throw RoadError("no payload in " + s.args[0]);
    deliverRemoteNotification(payload);
  } else if (s.verb == "first") {
    // The top row of a table, whatever it shows.
    auto table = std::dynamic_pointer_cast<UITableView>(findTarget(*window(), s.args[0]));
    if (!table) throw DriveRefused(s.args[0] + ": no table");
    driveSelectRow(table, NSIndexPath::indexPathForRow(0, 0));
  }
  return outcome_t::done;
}

// A step as its road line reads, for the line that reports it passed.
std::string stepText(const platform_test::RoadStep& s) {
  std::string text = s.verb;
  for (const auto& a : s.args)
    text += a.empty() || a.find(' ') != std::string::npos ? " \"" + a + "\"" : " " + a;
  return text;
}

// Runs the loop, printing each new screen and walking the road.
int run_main_job(const std::vector<platform_test::RoadStep>* road) {
  using platform_test::console;
  auto& loop = NSRunLoop::mainRunLoop();
  const double start = SystemClock::now();
  std::string last;
  size_t next = 0;
  double step_start = start;
  // A turn runs from the end of the loop's last wait through the queued
  // work, the screen and the road's step; one that waited past the limit
  // froze the app for that long and fails the run, and so does a wait
  // between two turns that lasted that long past the planned one (at most
  // the poll interval). What the run prints
  // goes out on the console's own thread, so a slow reader of the output
  // holds no turn.
  platform_test::StallCheck check(
      {g_stall_limit_seconds, kStallCpuSeconds},
      [](const std::string& text) { console().printf("main loop: %s\n", text.c_str()); });
  // The turns that waited and computed longest, and the road line they
  // ended at (0 without one).
  platform_test::TurnTimes most_blocked, most_cpu;
  int most_blocked_line = 0, most_cpu_line = 0;
  auto line_now = [&] { return road && next < road->size() ? (*road)[next].line : 0; };
  auto failed = [&](const platform_test::TurnVerdict& v, const std::string& screen) {
    if (v.failure.empty()) return false;
    console().printf("main loop stalled: %s", v.failure.c_str());
    if (road && next < road->size())
      console().printf(" at road line %d (%s)", (*road)[next].line, (*road)[next].verb.c_str());
    console().printf("\n%s", screen.c_str());
    return true;
  };
  auto stalled = [&](const std::string& screen) {
    const platform_test::TurnVerdict v = check.turnEnds();
    if (v.times.blocked > most_blocked.blocked) {
      most_blocked = v.times;
      most_blocked_line = line_now();
    }
    if (v.times.cpu > most_cpu.cpu) {
      most_cpu = v.times;
      most_cpu_line = line_now();
    }
    return failed(v, screen);
  };
  auto ended = [&](int rc) {
    auto at = [](int line) {
      return line ? " at road line " + std::to_string(line) : std::string();
    };
    if (g_stall_limit_seconds <= 0)
      console().printf("main loop: no stall check\n");
    else
      console().printf(
          "main loop: most waiting in one turn %.2f s (turn %.2f s, %.2f s on a CPU)%s; most on a "
          "CPU in one turn %.2f s (turn %.2f s, %.2f s waiting)%s\n",
          most_blocked.blocked, most_blocked.wall, most_blocked.cpu, at(most_blocked_line).c_str(),
          most_cpu.cpu, most_cpu.wall, most_cpu.blocked, at(most_cpu_line).c_str());
    return rc;
  };
  check.turnBegins();
  for (;;) {
    loop.runOnce();
    const std::string screen = platform_test::currentScreen();
    if (screen != last) {
      console().printf("[%.1fs] %s", SystemClock::now() - start, screen.c_str());
      last = screen;
    }
    if (g_stop) return ended(0);
    if (road) {
      // The app's background work gets its chance to end before the run
      // does (so that a page closing its sessions finishes); a thread that
      // never ends, such as an open page's display thread, is left running,
      // and one whose work nothing waits for (the GL driver's load) is not
      // waited for.
      if (next == road->size()) {
        std::string waited, left;
        for (const auto& t : platform_test::liveThreads())
          (t.drained ? waited : left) += " " + t.name;
        const bool over = SystemClock::now() - step_start >= g_road_drain_seconds;
        if (!waited.empty() && over)
          console().printf("still running after the road:%s\n", waited.c_str());
        if (waited.empty() || over) {
          if (!left.empty()) console().printf("not waited for after the road:%s\n", left.c_str());
          return ended(0);
        }
      }
    }
    if (road && next < road->size()) {
      const auto& step = (*road)[next];
      try {
        if (check_step(step, step_start, screen) == outcome_t::done) {
          if (stalled(screen)) return 1;
          console().printf("[%.1fs] road line %d passed: %s\n", SystemClock::now() - start,
                           step.line, stepText(step).c_str());
          ++next;
          step_start = SystemClock::now();
          if (failed(check.turnBegins(), screen)) return 1;
          continue;
        }
      } catch (const std::exception& e) {
        console().printf("road line %d (%s) failed: %s\n%s", step.line, step.verb.c_str(), e.what(),
                         screen.c_str());
        return 1;
      }
    }
    if (stalled(screen)) return 1;
    const double turn_end = SystemClock::now();
    const double wait = std::min(kRoadPollSeconds, loop.nextTimerDeadline() - turn_end);
    {
      // Another thread holding the core lock holds the loop here, between
      // turns: the check charges that gap too, beyond the planned wait.
      std::unique_lock<std::mutex> l(platform_detail::core().m);
      if (wait > 0)
        platform_detail::core().changed.wait_for(l, std::chrono::duration<double>(wait));
    }
    if (failed(check.turnBegins(std::max(0.0, wait)), screen)) return 1;
  }
}

}  // namespace

int UIApplicationMain(int argc, char** argv,
                      const std::function<std::shared_ptr<UIApplicationDelegate>()>& make,
                      const std::string& builtin_road) {
  platform_test::becomeMainThread();
  platform_test::useRealClock();
  std::string road_text = builtin_road;
  std::string road_dir;
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) {
      NSLog("option %s needs a value", opt.c_str());
      return 2;
    }
    const std::string val = argv[i + 1];
    const auto eq = val.find('=');
    if (opt == "--root") {
      platform_test::setAppRoot(val);
    } else if (opt == "--bundle") {
      platform_test::setBundlePath(val);
    } else if (opt == "--screen") {
      int w = 0, h = 0;
      if (val == "none")
        platform_test::setScreenMode(std::nullopt);
      else if (parse_size(val, w, h))
        platform_test::setScreenMode(UIScreenMode{w, h});
    } else if (opt == "--info" && eq != std::string::npos) {
      platform_test::setInfoOverride(val.substr(0, eq), PlistValue::string(val.substr(eq + 1)));
    } else if (opt == "--reachability") {
      platform_test::setReachability(val);
    } else if (opt == "--ifmap" && eq != std::string::npos) {
      platform_test::mapInterface(val.substr(0, eq), val.substr(eq + 1));
    } else if (opt == "--audio-sink") {
      if (!platform_test::setAudioOutputSinkText(val)) {
        NSLog("unknown audio sink %s", val.c_str());
        return 2;
      }
    } else if (opt == "--audio-source") {
      if (!platform_test::setAudioInputSourceText(val)) {
        NSLog("unknown audio source %s", val.c_str());
        return 2;
      }
    } else if (opt == "--road-drain") {
      g_road_drain_seconds = doubleValue(val);
    } else if (opt == "--stall-limit") {
      g_stall_limit_seconds = doubleValue(val);
    } else if (opt == "--peers-control") {
      g_peers_control = val;
    } else if (opt == "--picture-wait") {
      g_road_picture_wait_seconds = doubleValue(val);
    } else if (opt == "--peers-wait") {
      g_peers_confirm_seconds = doubleValue(val);
    } else if (opt == "--road") {
      const auto slash = val.rfind('/');
      road_dir = slash == std::string::npos ? "." : val.substr(0, slash);
      std::ifstream in(val);
      if (!in) {
        NSLog("cannot read the road %s", val.c_str());
        return 2;
      }
      std::ostringstream ss;
      ss << in.rdbuf();
      road_text = ss.str();
    } else {
      NSLog("unknown option %s", opt.c_str());
      return 2;
    }
  }
  std::vector<platform_test::RoadStep> road;
  try {
    road = platform_test::parseRoad(road_text);
    // Payload files sit beside the road.
    for (auto& step : road)
      if (step.verb == "push" && !road_dir.empty() && step.args[0].rfind('/', 0) != 0)
        step.args[0] = road_dir + "/" + step.args[0];
  } catch (const platform_test::RoadError& e) {
    NSLog("%s", e.what());
    return 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  auto delegate = make();
  NSRunLoop::mainRunLoop().post([delegate] { platform_test::launchApplication(delegate); });
  const int rc = run_main_job(road_text.empty() ? nullptr : &road);
  // What a road printed is out before the end's own messages. A run
  // without one (ended at a signal) leaves it to drain by the process's
  // end: the host's end (a session's logout) must not wait for a reader of
  // the output, who may read only once the platform saw the logout.
  if (!road_text.empty()) platform_test::console().flush();
  // Nothing runs the main loop from here on: a thread still waiting for it
  // is refused rather than left waiting for ever.
  NSRunLoop::mainRunLoop().stop();
  // The process ends next, with the pages' display threads still running.
  EAGLEndDrawing();
  return rc;
}

int UIApplicationEnd(int status) {
  if (!EAGLDisplayInitialising()) return status;
  // Decided once: an initialisation that ends from here on meets no
  // teardown either. What the exit handlers would write that the run needs
  // is registered for a quick exit too (the console's output, the router
  // mappings to take off); stdio is not flushed by it.
  NSLog(
      "the GL driver is still loading or initialising: the process ends without its exit "
      "handlers");
  std::fflush(nullptr);
  std::quick_exit(status);
}
