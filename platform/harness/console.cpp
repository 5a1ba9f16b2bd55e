#include "platform/harness/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/core/thread.h"

namespace platform_test {

ConsoleWriter::ConsoleWriter(int fd, size_t max_queued)
    : s_(std::make_shared<state_t>(fd, max_queued)) {
  platform_detail::startDetachedThread([s = s_] { run(s); });
}

ConsoleWriter::~ConsoleWriter() {
  std::unique_lock<std::mutex> l(s_->m);
  s_->ending = true;
  s_->changed.notify_all();
  // A writer that never started writes nothing from now on: what is
  // queued goes from here.
  if (!s_->started) s_->ended = true;
  while (!s_->started && !s_->queue.empty()) writeBatch(*s_, l);
  s_->changed.wait(l, [this] { return s_->ended; });
}

void ConsoleWriter::print(std::string text) {
  if (text.empty()) return;
  std::unique_lock<std::mutex> l(s_->m);
  // A text larger than the bound goes once the queue is empty.
  s_->changed.wait(l, [&] {
    return s_->queued_bytes == 0 || s_->queued_bytes + text.size() <= s_->max_queued;
  });
  s_->queued_bytes += text.size();
  s_->queue.push_back(std::move(text));
  l.unlock();
  s_->changed.notify_all();
}

void ConsoleWriter::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  const int n = ::vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n > 0) print(std::string(text, static_cast<size_t>(n)));
  std::free(text);
}

bool ConsoleWriter::flush() {
  std::unique_lock<std::mutex> l(s_->m);
  // Not waiting for a writer whose start may still wait for the loader.
  while (!s_->started && !s_->writing && !s_->queue.empty()) writeBatch(*s_, l);
  s_->changed.wait(l, [&] { return s_->queue.empty() && !s_->writing; });
  return !s_->failed;
}

void ConsoleWriter::writeBatch(state_t& s, std::unique_lock<std::mutex>& l) {
  // Everything queued so far in one go.
  std::deque<std::string> batch;
  batch.swap(s.queue);
  s.writing = true;
  l.unlock();
  size_t bytes = 0;
  bool failed = false;
  for (const std::string& text : batch) {
    bytes += text.size();
    for (size_t done = 0; done < text.size() && !failed;) {
      const ssize_t n = ::write(s.fd, text.data() + done, text.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n == 0 || errno != EINTR)
        failed = true;
    }
  }
  l.lock();
  s.writing = false;
  s.failed = s.failed || failed;
  s.queued_bytes -= bytes;
  s.changed.notify_all();
}

void ConsoleWriter::run(const std::shared_ptr<state_t>& s) {
  std::unique_lock<std::mutex> l(s->m);
  if (s->ended) return;
  s->started = true;
  for (;;) {
    // After a batch a caller may still be writing (before this started).
    s->changed.wait(l, [&] { return (!s->queue.empty() || s->ending) && !s->writing; });
    if (s->queue.empty()) break;
    writeBatch(*s, l);
  }
  s->ended = true;
  s->changed.notify_all();
}

ConsoleWriter& console() {
  static ConsoleWriter* c = [] {
    auto* made = new ConsoleWriter(STDOUT_FILENO);
    // What the run printed reaches the terminal before the process ends.
    std::atexit([] { console().flush(); });
    std::at_quick_exit([] { console().flush(); });
    return made;
  }();
  return *c;
}

}  // namespace platform_test
