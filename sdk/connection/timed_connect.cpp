/*
 * Runs one connect attempt against a deadline. connect() arms the timer and starts the connector,
 * and whichever of i_on_connect and i_on_timeout first claims the attempt through i_take reports
 * to `done`; the other returns silently. The socket sits in sock_ under lock_ until the attempt is
 * claimed, so cancel() can still close it, and every close runs on the socket's strand.
 */
#include "sdk/connection/timed_connect.h"

#include "sdk/connection/connection_result_codes.h"
#include "sdk/runtime/net/socket_impl.h"

void close_socket_on_strand(socket_r s) {
  if (s.empty()) return;
  bas::callback<void()> c([keep = retained<socket_r>(s)] { keep->close_socket(); });
  c.set_strand(s.get_strand());
  c();
}

connect_tools_t::connect_tools_t() {
  timer.create();
  if (connector.create()) connector.open(connector.get_strand());
}

connect_tools_t::~connect_tools_t() {
  if (timer) {
    timer.cancel();
    timer.release();
  }
  if (connector) {
    connector.close();
    connector.release();
  }
}

bool timed_connect_t::i_take() {
  // Declared before the guard, so it is destroyed after it: the socket reference is dropped only
  // once the mutex is unlocked.
  retained<socket_r> keep;  // let go outside the lock
  std::lock_guard<std::mutex> g(lock_);
  if (done_) return false;
  done_ = true;
  keep = std::move(sock_);
  return true;
}

void timed_connect_t::cancel() {
  retained<socket_r> s;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (done_) return;
    done_ = true;
    s = std::move(sock_);
  }
  tools_.timer.cancel();
  if (s) close_socket_on_strand(*s);  // the connect completes aborted and is ignored
}

void timed_connect_t::connect(const char* host, uint16_t port, int timeout_ms, const done_t& done) {
  socket_r raw;
  // A failed setup still reports exactly once, unless cancel() has already claimed the attempt.
  if (!tools_.ready() || !raw.create()) {
    if (i_take()) done(CONN_ERR_FAILED, socket_r());
    return;
  }
  retained<socket_r> s = retained<socket_r>::adopt(raw);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Leaving here lets s go out of scope, so the new socket is not kept.
    if (done_) return;  // cancelled before it started
    sock_ = s;
  }
  // The deadline callback carries s, which keeps the socket alive until the deadline runs and lets
  // it close the socket then.
  tools_.timer.wait(timeout_ms,
                    bas::make_callback<void()>(this, &timed_connect_t::i_on_timeout, s, done));
  tools_.connector.connect(
      *s, host, port,
      bas::make_callback<void(int, socket_r)>(this, &timed_connect_t::i_on_connect, done).get());
}

void timed_connect_t::i_on_connect(const done_t& done, int error, socket_r s) {
  if (!i_take()) return;  // the deadline came first and reported
  tools_.timer.cancel();
  if (error != 0)
    done(error, socket_r());
  else
    bas::deliver_with_socket(done, s, 0, s);
}

void timed_connect_t::i_on_timeout(const retained<socket_r>& s, const done_t& done) {
  if (!i_take()) return;
  close_socket_on_strand(*s);  // the connect completes aborted and is ignored
  done(CONN_ERR_TIMEOUT, socket_r());
}
