// Shared pieces of the platform-session tests: a recorder of typed
// completions and a session of the real component against the simulated
// platform.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/runtime/callback.h"
#include "sdk/service/websvc.h"
#include "sdk/service/websvc_session.h"
#include "sim/platform/sim_service.h"
#include "tests/sdk/service/service_test_support.h"

namespace servicetest {

// Records every call of the completions it makes, values in call order.
template <class... A>
class results_t {
 public:
  using values_t = std::tuple<std::decay_t<A>...>;

  // A strand-less completion: it runs where it is invoked. `also` runs
  // first, in the completion, with the values.
  template <class F>
  bas::callback<void(A...)> make(F also) {
    return bas::callback<void(A...)>([this, also](A... a) {
      also(a...);
      std::lock_guard<std::mutex> g(m_);
      calls_.emplace_back(a...);
      cv_.notify_all();
    });
  }
  bas::callback<void(A...)> make() {
    return make([](A...) {});
  }

  bool wait(size_t n, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m_);
    return calls_.size();
  }
  values_t last() {
    std::lock_guard<std::mutex> g(m_);
    return calls_.empty() ? values_t{} : calls_.back();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<values_t> calls_;
};

using flag_t = std::tuple<int, bool>;

// A "uid.impl.server.websvc" object made through the registry, pointed at
// the simulated platform, which knows the fixture's accounts.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strand_r::set_threads_count(2);
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    ASSERT_TRUE(ws.create());
    ws.set_addr("127.0.0.1", platform.port());
    ws.set_plat_info("iPhone", "640*1136", "8.0");
    ws.set_keep_time(60);
    strand = impl()->server->get_strand();
    strand.retain();
  }

  void TearDown() override {
    ws.release();
    // The engine's and its objects' last steps run on its strand.
    for (int i = 0; i < 3; ++i) drain(strand);
    strand.release();
    platform.stop();
  }

  ServiceImpl* impl() const { return static_cast<websvc_t*>(ws.h)->impl(); }

  // Runs start(cb) with a fresh recorder's completion and waits for it.
  template <class... A, class Start>
  std::tuple<std::decay_t<A>...> call(Start start) {
    results_t<A...> r;
    start(r.make().get());
    EXPECT_TRUE(r.wait(1));
    return r.last();
  }
  flag_t flag_call(std::function<void(callback_m*)> start) { return call<int, bool>(start); }

  flag_t sign_in(const char* name, const char* pass) {
    return flag_call([&](callback_m* cb) { ws.authenticate(name, pass, cb); });
  }

  // A second session on the simulated platform whose engine waits at most
  // reply_ms for a reply; end it with end_session.
  websvc_r quick_session(int reply_ms) {
    service_settings_t saved = service_settings();
    service_settings_t s = saved;
    s.reply_timeout_ms = reply_ms;
    set_service_settings(s);
    websvc_r quick;
    EXPECT_TRUE(quick.create());
    set_service_settings(saved);
    quick.set_addr("127.0.0.1", platform.port());
    quick.set_plat_info("iPhone", "640*1136", "8.0");
    return quick;
  }
  static void end_session(websvc_r& w) {
    strand_r st = static_cast<websvc_t*>(w.h)->impl()->server->get_strand();
    st.retain();
    w.release();
    for (int i = 0; i < 3; ++i) drain(st);
    st.release();
  }

  std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const auto& r : platform.requests()) out.push_back(r.operation);
    return out;
  }

  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  websvc_r ws;
  strand_r strand;
};

}  // namespace servicetest
