/*
 * Runs the direct path's attempts and merges them into one report. connect counts the present
 * addresses before i_start creates one timed attempt per address. i_on_connect counts completions
 * under lock_, picks a single action, and reports outside the lock. cancel swaps the attempt list
 * out and cancels each attempt after releasing the lock.
 */
#include "sdk/connection/direct_connect.h"

#include "sdk/connection/connection_settings.h"
#include "sdk/connection/timed_connect.h"

namespace {
bool present(const char* host) { return host && host[0] != '\0'; }
}  // namespace

void direct_connect_t::connect(const char* host1, uint16_t port1, const char* host2, uint16_t port2,
                               const path_done_t& done) {
  int timeout_ms = connection_settings().direct_connect_timeout_ms;
  {
    // Both attempts are counted before either starts, so the first result
    // cannot look like the last.
    std::lock_guard<std::mutex> g(lock_);
    // Example: only host2 present gives started_ 1, so its single result is also the last.
    started_ = (present(host1) ? 1 : 0) + (present(host2) ? 1 : 0);
  }
  if (present(host1)) i_start(1, host1, port1, timeout_ms, done);
  if (present(host2)) i_start(2, host2, port2, timeout_ms, done);
}

void direct_connect_t::i_start(int index, const char* host, uint16_t port, int timeout_ms,
                               const path_done_t& done) {
  retained<timed_connect_t*> attempt =
      retained<timed_connect_t*>::adopt(direct_connect_manager::create());
  {
    std::lock_guard<std::mutex> g(lock_);
    if (cancelled_) return;
    attempts_.push_back(attempt);
  }
  attempt->connect(
      host, port, timeout_ms,
      bas::make_callback<void(int, socket_r)>(this, &direct_connect_t::i_on_connect, index, done));
}

void direct_connect_t::cancel() {
  std::vector<retained<timed_connect_t*>> attempts;
  {
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
    attempts.swap(attempts_);
  }
  for (auto& a : attempts) a->cancel();
}

void direct_connect_t::i_on_connect(int /*index*/, const path_done_t& done, int error, socket_r s) {
  enum { nothing, report_failure, report_success, close_late } action = nothing;
  std::vector<retained<timed_connect_t*>> over;  // let go outside the lock
  {
    std::lock_guard<std::mutex> g(lock_);
    ++finished_;
    // Once the last attempt has finished, the references are moved into over and released after
    // the lock.
    if (finished_ == started_) over.swap(attempts_);  // nothing left to cancel
    if (cancelled_) {
      if (error == 0) action = close_late;
    } else if (error != 0) {
      // Example: host1 fails, then host2 hits its deadline: the second failure is the last, so
      // CONN_ERR_TIMEOUT is reported.
      if (finished_ == started_ && !done_) action = report_failure;
    } else if (done_) {
      // A success after another success is closed, not reported.
      action = close_late;
    } else {
      done_ = true;
      action = report_success;
    }
  }
  switch (action) {
    case report_failure:
      report_path(done, error, socket_r(), CONNECT_PATH_TYPE_DIRECT, 1, nullptr);
      break;
    case report_success:
      report_path(done, 0, s, CONNECT_PATH_TYPE_DIRECT, 1, nullptr);
      break;
    case close_late:
      s.close_socket();  // the other address won
      break;
    case nothing:
      break;
  }
}
