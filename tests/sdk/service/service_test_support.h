// Shared pieces of the platform-client tests: completion recording, an
// engine against the simulated platform, running code on a strand.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/strand.h"
#include "sdk/service/server_impl.h"
#include "sim/platform/sim_platform.h"

namespace servicetest {

constexpr int k_wait_ms = 5000;

// One call of a request's completion.
struct completion_t {
  int id = 0;
  uint32_t code = 0;
  bool has_text = false;
  std::string text;
};

// Records every completion it hands out, in the order they run.
class completions_t {
 public:
  ServerImpl::done_t make(int id) {
    return [this, id](unsigned int code, const char* text) {
      std::lock_guard<std::mutex> g(m_);
      list_.push_back({id, code, text != nullptr, text ? text : ""});
      cv_.notify_all();
    };
  }
  bool wait(size_t n, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return list_.size() >= n; });
  }
  std::vector<completion_t> list() {
    std::lock_guard<std::mutex> g(m_);
    return list_;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m_);
    return list_.size();
  }
  // Every id handed out ran exactly once.
  void expect_each_once(const std::vector<int>& ids) {
    std::map<int, int> seen;
    for (const completion_t& c : list()) ++seen[c.id];
    EXPECT_EQ(list().size(), ids.size());
    for (int id : ids) EXPECT_EQ(seen[id], 1) << "request " << id;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<completion_t> list_;
};

// Runs f on the strand and waits until it has run.
template <class F>
void run_on(strand_r s, F f) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bas::callback<void()> c([&] {
    f();
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  c.set_strand(s);
  c();
  std::unique_lock<std::mutex> g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return done; }));
}

// Waits until everything queued on s before the call has run.
inline void drain(strand_r s) {
  run_on(s, [] {});
}

// A request body as an operation makes it; `param` tells one request from
// another of the same operation.
inline const char* envelope_body(const char* operation, MSG_TYPE_ type, const char* param = "1") {
  xml_doc_t doc;
  soap_make_envelope(operation, doc, type, service_settings());
  doc.new_child("Param", param).get_parent();
  return doc.encode_string().detach();
}

// Releases an engine and waits until it and the objects it owned are gone
// from its strand.
inline void release_engine(ServerImpl* e) {
  strand_r s = e->get_strand();
  s.retain();
  e->release();
  drain(s);
  drain(s);  // the socket's, connector's and guard's own last steps
  s.release();
}

}  // namespace servicetest
