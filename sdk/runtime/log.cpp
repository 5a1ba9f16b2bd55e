#include "sdk/runtime/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex& sink_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
bio_log_sink_t& sink() {
  static bio_log_sink_t* s = new bio_log_sink_t;
  return *s;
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
  std::lock_guard<std::mutex> g(sink_lock());
  if (sink()) {
    sink()(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

bio_log_sink_t bio_set_log_sink(bio_log_sink_t s) {
  std::lock_guard<std::mutex> g(sink_lock());
  bio_log_sink_t old = std::move(sink());
  sink() = std::move(s);
  return old;
}
