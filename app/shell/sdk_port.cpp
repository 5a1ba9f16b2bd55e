/*
 * Holds the process-wide SdkPort behind a mutex, runs the SDK start as a background task tracked
 * by a counter that awaitSdkStart parks on, and releases and sorts device trees through their own
 * port. The mutex, port slot and counter are heap objects that are never freed, so they stay
 * usable during static destruction. Each replaced port is kept in a list instead of being
 * destroyed.
 */
#include "app/shell/sdk_port.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {
std::mutex& port_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<SdkPort>& port() {
  static auto* p = new std::shared_ptr<SdkPort>;
  return *p;
}
}  // namespace

std::shared_ptr<SdkPort> sdkPort() {
  std::lock_guard<std::mutex> l(port_mutex());
  return port();
}

SdkPort& sdk() {
  auto p = sdkPort();
  if (!p) {
    NSLog("no SDK port installed");
    std::abort();
  }
  return *p;  // kept alive by setSdkPort
}

void setSdkPort(std::shared_ptr<SdkPort> p) {
  std::lock_guard<std::mutex> l(port_mutex());
  // A replaced port stays alive: a call that took sdk() may still be using it.
  static auto* replaced = new std::vector<std::shared_ptr<SdkPort>>;
  if (port()) replaced->push_back(std::move(port()));
  port() = std::move(p);
}

namespace {
std::atomic<int>& starts_under_way() {
  static auto* n = new std::atomic<int>(0);
  return *n;
}
}  // namespace

void startSdk() {
  std::shared_ptr<SdkPort> port = sdkPort();
  if (!port) {
    NSLog("no SDK port installed");
    std::abort();
  }
  // Counted before the task is queued, so an awaitSdkStart right after startSdk already waits.
  starts_under_way().fetch_add(1);
  performReservedInBackground("SDK start", [port] {
    port->sdk_init();
    starts_under_way().fetch_sub(1);
    // Wakes after the decrement so a parked thread's recheck can see zero.
    wakeParkedThreads();
  });
}

void awaitSdkStart() {
  if (starts_under_way().load() == 0) return;
  parkThreadUntil([] { return starts_under_way().load() == 0; });
}

uint64_t nextTreeSerial() {
  static std::atomic<uint64_t> last{0};
  // Pre-increment: the first serial handed out is 1.
  return ++last;
}

SdkTree::~SdkTree() {
  if (handle_) port_->tree_release(handle_);
}

void* SdkTree::sortedRoot() const {
  void* root = nullptr;
  if (port_->tree_get_root(handle_, &root) != 0 || !root) return nullptr;
  port_->tree_sort(handle_, root, 0);
  if (port_->tree_get_root(handle_, &root) != 0) return nullptr;
  return root;
}
