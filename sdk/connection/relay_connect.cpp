/*
 * Drives the relay chain as a series of asynchronous steps. i_start runs a timed TCP connect, and
 * i_on_connect arms the login deadline and sends the request. i_on_send, i_on_recv_header and
 * i_on_recv_body read the answer into header_ and reply_, and i_evaluate then reports, queues
 * redirect endpoints, or fails. Every failure goes through i_fail, which moves on to the next
 * queued endpoint through i_try_next. lock_ guards what the deadline timer and cancel() share with
 * the steps: the attempt number, the exchange flags and the two running handles.
 */
#include "sdk/connection/relay_connect.h"

#include <cstring>

#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/timed_connect.h"
#include "sdk/runtime/log.h"

relay_connect_t::relay_connect_t() { login_timer_.create(); }

relay_connect_t::~relay_connect_t() {
  if (login_timer_) {
    login_timer_.cancel();
    login_timer_.release();
  }
}

void relay_connect_t::connect(const char* host, uint16_t port, const path_done_t& done,
                              const auth_info_t* login, int /*unused*/) {
  // The login copy is taken before the host check, so even a call that starts nothing changes the
  // login that later chains use.
  if (login) login_ = *login;
  if (!host || !host[0]) return;
  // Settings are read anew for each chain, and the redirect count and the queue are reset, so
  // every chain starts with its full redirect allowance.
  settings_ = connection_settings();
  redirects_ = 0;
  i_clear_endpoints();
  i_start(relay_endpoint_t{host, port, done});
}

void relay_connect_t::i_start(const relay_endpoint_t& ep) {
  retained<timed_connect_t*> attempt =
      retained<timed_connect_t*>::adopt(relay_connect_manager::create());
  {
    std::lock_guard<std::mutex> g(lock_);
    // Once cancelled, no attempt starts, and the endpoint being started is dropped without a
    // report.
    if (cancelled_) return;
    connecting_ = attempt;
  }
  attempt->connect(
      ep.host.c_str(), ep.port, settings_.relay_connect_timeout_ms,
      bas::make_callback<void(int, socket_r)>(this, &relay_connect_t::i_on_connect, ep.done));
}

void relay_connect_t::cancel() {
  retained<timed_connect_t*> connecting;
  retained<socket_r> exchanging;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The handles are taken out under the lock and acted on after it is released, so neither the
    // connector's cancel nor the socket close runs with lock_ held.
    cancelled_ = true;
    connecting = std::move(connecting_);
    exchanging = std::move(exchanging_);
  }
  if (connecting) connecting->cancel();
  // The pending transfer fails, and the failed step ends the chain.
  if (exchanging) close_socket_on_strand(*exchanging);
}

void relay_connect_t::i_on_connect(const path_done_t& done, int error, socket_r s) {
  bool cancelled;
  retained<timed_connect_t*> over;  // let go outside the lock
  {
    std::lock_guard<std::mutex> g(lock_);
    over = std::move(connecting_);
    cancelled = cancelled_;
  }
  if (cancelled) {
    // A connect that succeeded after the cancel still owns a socket, which is closed here.
    if (error == 0) s.close_socket();
    return;
  }
  if (error != 0) {
    // A failed TCP connect has no socket, but i_fail may still try the next queued endpoint.
    i_fail(error, {}, done);
    return;
  }
  retained<socket_r> sock(s);
  // The request is kept in a member because the send completes later through its callback and
  // reads from this buffer until then.
  request_ = make_login_request(login_, settings_);
  if (request_.empty()) {
    i_fail(CONN_ERR_FAILED, sock, done);
    return;
  }
  uint32_t attempt;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Each exchange gets a new attempt number, so a deadline armed for an earlier exchange of the
    // chain sees a different number and does nothing.
    attempt = ++attempt_;
    exchange_open_ = true;
    timed_out_ = false;
    exchanging_ = sock;
  }
  if (login_timer_)
    login_timer_.wait(
        settings_.relay_login_timeout_ms,
        bas::make_callback<void()>(this, &relay_connect_t::i_on_login_timeout, sock, attempt));
  s.send(request_.data(), static_cast<unsigned>(request_.size()),
         bas::make_callback<void(unsigned, unsigned)>(this, &relay_connect_t::i_on_send, sock, done)
             .get());
}

void relay_connect_t::i_on_send(const retained<socket_r>& s, const path_done_t& done,
                                unsigned error, unsigned /*bytes*/) {
  if (error != 0) {
    i_fail(i_end_exchange(static_cast<int>(error)), s, done);
    return;
  }
  header_ = {};
  s->recv(&header_, sizeof header_,
          bas::make_callback<void(unsigned, unsigned)>(this, &relay_connect_t::i_on_recv_header, s,
                                                       done)
              .get());
}

void relay_connect_t::i_on_recv_header(const retained<socket_r>& s, const path_done_t& done,
                                       unsigned error, unsigned /*bytes*/) {
  if (error != 0) {
    i_fail(i_end_exchange(static_cast<int>(error)), s, done);
    return;
  }
  // The header is converted in place to host order before its status and length are read.
  swap_login_header(&header_);
  if (header_.status != 0) {
    i_fail(i_end_exchange(CONN_ERR_REFUSED), s, done);
    return;
  }
  if (header_.length >= LOGIN_REPLY_LIMIT) {
    // Nothing that size is expected before we are logged in.
    bio_log("relay reply of %u bytes refused\n", header_.length);
    i_fail(i_end_exchange(CONN_ERR_FAILED), s, done);
    return;
  }
  // reply_ is zeroed and a body is at most 511 bytes, so the last of its 512 bytes stays '\0' and
  // reply_ always ends as a terminated text. For example, a length of 511 fills indices 0 to 510
  // and leaves index 511 at '\0'.
  reply_.fill('\0');
  // A header of length 0 stands for the default answer, which is copied with its terminator; the
  // static_assert keeps that copy inside reply_.
  if (header_.length == 0) {
    static_assert(sizeof RELAY_DEFAULT_REPLY <= LOGIN_REPLY_LIMIT);
    std::memcpy(reply_.data(), RELAY_DEFAULT_REPLY, sizeof RELAY_DEFAULT_REPLY);
    i_evaluate(s, done);
    return;
  }
  s->recv(
      reply_.data(), header_.length,
      bas::make_callback<void(unsigned, unsigned)>(this, &relay_connect_t::i_on_recv_body, s, done)
          .get());
}

void relay_connect_t::i_on_recv_body(const retained<socket_r>& s, const path_done_t& done,
                                     unsigned error, unsigned /*bytes*/) {
  if (error != 0) {
    i_fail(i_end_exchange(static_cast<int>(error)), s, done);
    return;
  }
  i_evaluate(s, done);
}

void relay_connect_t::i_evaluate(const retained<socket_r>& s, const path_done_t& done) {
  // A deadline that fired meanwhile has a close of this socket on its way.
  int code = i_end_exchange(0);
  // i_end_exchange turns a transfer cut short by the deadline into CONN_ERR_TIMEOUT. A cancelled
  // chain also stops here, and i_fail reports nothing once the chain is cancelled.
  if (code != 0 || i_cancelled()) {
    i_fail(code, s, done);
    return;
  }
  // An empty answer body, whose first byte is zero, fails the attempt.
  if (reply_[0] == '\0') {
    i_fail(CONN_ERR_FAILED, s, done);
    return;
  }
  relay_reply_t r = parse_relay_reply(reply_.data());
  if (!r.redirect) {
    // The socket goes up with the answer text and need_auth 0, and the queue is cleared so this
    // chain tries no further endpoints.
    report_path(done, 0, *s, CONNECT_PATH_TYPE_RELAY, 0, reply_.data());
    i_clear_endpoints();
    return;
  }
  // With relay_max_redirects set to 2, the first two redirects are followed and the third fails
  // with CONN_ERR_FAILED.
  if (redirects_ >= settings_.relay_max_redirects) {
    bio_log("relay redirect not followed: %d redirects already\n", redirects_);
    i_fail(CONN_ERR_FAILED, s, done);
    return;
  }
  ++redirects_;
  // This relay's socket is closed before moving on. The new endpoints carry the same done and join
  // the end of the queue, behind any endpoints already waiting.
  s->close_socket();
  for (relay_redirect_t& e : r.endpoints) endpoints_.push_back({std::move(e.host), e.port, done});
  i_try_next();
}

int relay_connect_t::i_end_exchange(int error) {
  bool timed_out;
  retained<socket_r> over;  // let go outside the lock
  {
    std::lock_guard<std::mutex> g(lock_);
    // A timeout counts only while an exchange is open. Both flags are cleared so the next exchange
    // starts fresh, and exchanging_ is emptied so cancel() no longer closes this socket.
    timed_out = exchange_open_ && timed_out_;
    exchange_open_ = false;
    timed_out_ = false;
    over = std::move(exchanging_);
  }
  if (login_timer_) login_timer_.cancel();
  return timed_out ? CONN_ERR_TIMEOUT : error;
}

void relay_connect_t::i_on_login_timeout(const retained<socket_r>& s, uint32_t attempt) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // A deadline with an older attempt number, or one that fires after the exchange has ended,
    // does nothing.
    if (attempt != attempt_ || !exchange_open_) return;
    timed_out_ = true;
  }
  bio_log("relay login timed out\n");
  close_socket_on_strand(*s);  // the pending transfer fails and the chain goes on
}

void relay_connect_t::i_fail(int code, const retained<socket_r>& s, const path_done_t& done) {
  // The socket is closed whether or not the chain goes on, and a chain with no endpoint left in
  // the queue reports the code with no socket.
  if (s) s->close_socket();
  if (i_cancelled()) return;  // nobody waits for the chain any more
  if (!i_try_next()) report_path(done, code, socket_r(), CONNECT_PATH_TYPE_RELAY, 0, nullptr);
}

bool relay_connect_t::i_cancelled() {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_;
}

bool relay_connect_t::i_try_next() {
  if (endpoints_.empty()) return false;
  // The endpoint is moved out before pop_front, which destroys the front element.
  relay_endpoint_t next = std::move(endpoints_.front());
  endpoints_.pop_front();
  i_start(next);
  return true;
}

void relay_connect_t::i_clear_endpoints() { endpoints_.clear(); }
