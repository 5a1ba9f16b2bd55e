#include "sdk/runtime/log.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {
using sink_ptr = std::shared_ptr<const bio_log_sink_t>;

// The sink is called outside the lock, so a sink may log itself or wait
// for a thread that logs. Each call holds its own copy of the sink; a
// replacement waits until the copies of the old sink are back.
struct log_state_t {
  std::mutex m;
  std::condition_variable returned;
  sink_ptr sink;  // null: standard error
};
log_state_t& state() {
  static log_state_t* s = new log_state_t;
  return *s;
}

// Calls of a sink running on this thread.
thread_local int t_in_sink = 0;

void call_sink(sink_ptr s, const std::string& text) {
  log_state_t& st = state();
  struct done_t {
    log_state_t& st;
    sink_ptr& s;
    ~done_t() {
      --t_in_sink;
      {
        std::lock_guard<std::mutex> g(st.m);
        s.reset();
      }
      st.returned.notify_all();
    }
  } done{st, s};
  ++t_in_sink;
  (*s)(text);
}
}  // namespace

void bio_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  sink_ptr s;
  {
    std::lock_guard<std::mutex> g(state().m);
    s = state().sink;
  }
  if (s) {
    call_sink(std::move(s), text);
  } else {
    // A library never writes into its host's data output.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

bio_log_sink_t bio_set_log_sink(bio_log_sink_t sink) {
  sink_ptr fresh = sink ? std::make_shared<const bio_log_sink_t>(std::move(sink)) : nullptr;
  log_state_t& st = state();
  std::unique_lock<std::mutex> lk(st.m);
  sink_ptr old = std::move(st.sink);
  st.sink = std::move(fresh);
  // The old sink's owner may free what it writes to once this returns, so
  // calls still inside it finish first. A sink that replaces the sink from
  // within cannot wait for itself.
  if (old && t_in_sink == 0) st.returned.wait(lk, [&] { return old.use_count() == 1; });
  lk.unlock();
  return old ? *old : bio_log_sink_t();
}
