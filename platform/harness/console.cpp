#include "platform/harness/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform_test {

ConsoleWriter::ConsoleWriter(int fd, size_t max_queued)
    : fd_(fd), max_queued_(max_queued), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() {
  {
    std::lock_guard<std::mutex> l(m_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ConsoleWriter::print(std::string text) {
  if (text.empty()) return;
  std::unique_lock<std::mutex> l(m_);
  // A text larger than the bound goes once the queue is empty.
  changed_.wait(l,
                [&] { return queued_bytes_ == 0 || queued_bytes_ + text.size() <= max_queued_; });
  queued_bytes_ += text.size();
  queue_.push_back(std::move(text));
  l.unlock();
  changed_.notify_all();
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
  std::unique_lock<std::mutex> l(m_);
  changed_.wait(l, [&] { return queue_.empty() && !writing_; });
  return !failed_;
}

void ConsoleWriter::run() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    changed_.wait(l, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    // Everything queued so far in one go.
    std::deque<std::string> batch;
    batch.swap(queue_);
    writing_ = true;
    l.unlock();
    size_t bytes = 0;
    bool failed = false;
    for (const std::string& text : batch) {
      bytes += text.size();
      for (size_t done = 0; done < text.size() && !failed;) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0)
          done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
          failed = true;
      }
    }
    l.lock();
    writing_ = false;
    failed_ = failed_ || failed;
    queued_bytes_ -= bytes;
    changed_.notify_all();
  }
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
