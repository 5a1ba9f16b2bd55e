// A harness with the app's bundle, a scripted SDK behind the port and
// interface byte counters the test moves by hand.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/shell/pending_operation.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/core/thread.h"
#include "platform/foundation/plist.h"
#include "platform/harness/harness.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/fake_sdk.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

struct LinkCounters {
  std::mutex m;
  uint32_t wifi_in = 0, wifi_out = 0, cell_in = 0, cell_out = 0;
  bool readable = true;

  void add(uint32_t wifi, uint32_t cell) {
    std::lock_guard<std::mutex> l(m);
    wifi_in += wifi;
    cell_out += cell;
  }
  void set(uint32_t wifi, uint32_t cell) {
    std::lock_guard<std::mutex> l(m);
    wifi_in = wifi;
    wifi_out = 0;
    cell_in = cell;
    cell_out = 0;
  }
  uint32_t wifi() {
    std::lock_guard<std::mutex> l(m);
    return wifi_in + wifi_out;
  }
  uint32_t cell() {
    std::lock_guard<std::mutex> l(m);
    return cell_in + cell_out;
  }
};

inline platform_test::Harness::Options shellOptions(double start = 1420077600.0) {
  platform_test::Harness::Options o;
  o.bundleSource = app_test::appBundle();
  o.start = start;
  return withEventWaits(o);
}

// Clears the property-list write hook at the end of a scope and lets go of
// the writes it holds: `letGo` makes their wait condition hold.
struct WriteHookGuard {
  std::function<void()> letGo;
  ~WriteHookGuard() {
    platform_test::setPlistWriteHook(nullptr);
    letGo();
    wakeParkedThreads();
  }
};

// Holds each write of a file whose path has `part` in it, on the thread
// that makes it, until release(): the writer parks meanwhile. A write on
// the main thread is counted and not held (the loop would wait for it).
class HeldWrites {
 public:
  explicit HeldWrites(std::string part) {
    // Shared with the hook, which a writer may still be leaving after this
    // is gone.
    platform_test::setPlistWriteHook([s = s_, part = std::move(part)](const std::string& path) {
      if (path.find(part) == std::string::npos) return;
      if (NSThread::isMainThread()) {
        ++s->onMain;
        return;
      }
      ++s->holding;
      parkThreadUntil([s] { return s->released.load(); });
      --s->holding;
    });
  }
  ~HeldWrites() {
    platform_test::setPlistWriteHook(nullptr);
    release();
  }
  void release() {
    s_->released = true;
    wakeParkedThreads();
  }
  int onMain() const { return s_->onMain; }
  int holding() const { return s_->holding; }  // writes inside the hook now

 private:
  struct state_t {
    std::atomic<bool> released{false};
    std::atomic<int> onMain{0}, holding{0};
  };
  std::shared_ptr<state_t> s_ = std::make_shared<state_t>();
};

// Holds the start of background work named `name` until release(): its
// thread parks where a start held by the loader would leave it, before the
// work decides whether it may still begin.
class HeldStart {
 public:
  explicit HeldStart(std::string name) {
    // Shared with the hook, which a thread may still be leaving after this
    // is gone.
    WorkStart::setBeginHook([s = s_, name = std::move(name)](const std::string& work) {
      if (work != name) return;
      ++s->held;
      parkThreadUntil([s] { return s->released.load(); });
    });
  }
  ~HeldStart() {
    WorkStart::setBeginHook(nullptr);
    release();
  }
  void release() {
    s_->released = true;
    wakeParkedThreads();
  }
  int held() const { return s_->held; }  // threads that reached the hold

 private:
  struct state_t {
    std::atomic<bool> released{false};
    std::atomic<int> held{0};
  };
  std::shared_ptr<state_t> s_ = std::make_shared<state_t>();
};

class ShellTest : public ::testing::Test {
 protected:
  explicit ShellTest(double start = 1420077600.0) : h(shellOptions(start)) {
    setSdkPort(fake);
    h.setLinkSource([c = counters] {
      std::lock_guard<std::mutex> l(c->m);
      if (!c->readable) return std::optional<std::vector<LinkEntry>>();
      return std::optional<std::vector<LinkEntry>>({
          LinkEntry{"lo", AF_LINK_PHONE, IFF_UP_PHONE, true, 999, 999},
          LinkEntry{"en0", AF_LINK_PHONE, IFF_UP_PHONE | IFF_RUNNING_PHONE, true, c->wifi_in,
                    c->wifi_out},
          LinkEntry{"en0", 2, IFF_UP_PHONE, false, 0, 0},  // its IPv4 address entry
          LinkEntry{"pdp_ip0", AF_LINK_PHONE, IFF_RUNNING_PHONE, true, c->cell_in, c->cell_out},
      });
    });
  }
  ~ShellTest() override { setSdkPort(nullptr); }

  std::shared_ptr<QVAppDelegate> launch() { return h.launch<QVAppDelegate>(); }

  std::shared_ptr<LinkCounters> counters = std::make_shared<LinkCounters>();
  std::shared_ptr<FakeSdk> fake = std::make_shared<FakeSdk>();
  platform_test::Harness h;
};

}  // namespace app_test
