#include "sdk/connection/authenticate.h"

#include <cstring>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/timed_connect.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/log.h"

int login_reply_version(const char* reply) {
  xml_doc_t doc;
  if (!reply || doc.decode_string(reply) != 0) return PROTOCOL_VERSION_1;
  doc.get_root();
  if (!doc.to_child("Ver")) return PROTOCOL_VERSION_1;
  mem_text ver = doc.get_string();
  if (!ver || ver.view().empty()) return PROTOCOL_VERSION_1;
  return ver.view()[0] == '1' ? PROTOCOL_VERSION_1 : PROTOCOL_VERSION_2;
}

authenticate_t::authenticate_t() { timer_.create(); }

authenticate_t::~authenticate_t() {
  if (timer_) {
    timer_.cancel();
    timer_.release();
  }
  delete policy_;
  if (manager_) manager_->dispose();
  delete current_;
  for (sock_info_t* r : queue_) delete r;
}

void authenticate_t::connect(const auth_info_t* login, const connect_info_t* info,
                             const result_cb_t& result) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!i_prepare(login, info, result)) return;
  }
  // Outside the lock: the manager delivers under its own lock, which it
  // takes before ours, and a path may report inside this call.
  i_start_connect();
}

bool authenticate_t::i_prepare(const auth_info_t* login, const connect_info_t* info,
                               const result_cb_t& result) {
  if (login) login_ = *login;
  settings_ = connection_settings();
  result_ = result;
  connect_info_t target = info ? *info : connect_info_t();
  kind_ = target.manager_kind;
  manager_ = connect_manager_t::create(kind_);
  if (!manager_) {
    bio_log("no connection manager of kind %d\n", kind_);
    report(result_, CONN_ERR_FAILED, {}, 0, CONNECT_PATH_TYPE_TIMEOUT);
    return false;
  }
  manager_->set_connect_info(target);
  path_count_ = manager_->path_count();
  keep_waiting_ = 1;
  if (path_count_ == 0) return false;  // nothing to try, nothing to report
  policy_ = create_connect_policy(target.connect_type);
  policy_->set_path_count(path_count_);
  return true;
}

void authenticate_t::i_start_connect() {
  // No strand: the managers deliver on their own threads.
  authenticate::sock_done_t done =
      bas::make_callback<void(sock_info_t*)>(this, &authenticate_t::i_on_connect, result_);
  manager_->connect(done.get(), &login_, true, true, true);
}

void authenticate_t::cancel() {
  connect_manager_t* manager;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    cancelled_ = true;
    if (current_ && current_->socket) close_socket_on_strand(*current_->socket);
    // Results that wait their turn are not logged in any more.
    for (sock_info_t* r : queue_) {
      if (r->socket) close_socket_on_strand(*r->socket);
      delete r;
    }
    queue_.clear();
    result_.clear_functor();
    manager = manager_;
  }
  // Outside our lock (the manager delivers under its own, then takes
  // ours): the paths stop, so nothing logs in after the logout.
  if (manager) manager->cancel();
}

void authenticate_t::i_on_connect(const result_cb_t& cb, sock_info_t* rec) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (cancelled_) {
    // A path that finished anyway: its socket is closed, never logged in.
    if (rec && rec->socket) close_socket_on_strand(*rec->socket);
    delete rec;
    return;
  }
  ++result_count_;
  if (policy_) policy_->set_finished_count(result_count_);
  if (!rec) return;
  rec->callback = cb;
  if (rec->socket) rec->socket->set_strand(get_strand());
  if (current_) {
    queue_.push_back(rec);
    return;
  }
  current_ = rec;
  i_auth_sock();
}

void authenticate_t::i_auth_sock() {
  done_ = false;
  if (!current_) return;
  ++exchange_;
  sock_info_t& r = *current_;
  if (r.error != 0) {
    // Every failed path reads the same to the client.
    i_fail(CONN_ERR_FAILED, r.type, r.callback);
    return;
  }
  if (r.need_auth != 0) {
    if (timer_) {
      timer_.cancel();
      timer_.wait(
          settings_.handshake_timeout_ms,
          bas::make_callback<void()>(this, &authenticate_t::i_on_timeout, exchange_, r.socket));
    }
    i_send_request(r.socket, r.type, r.callback);
    return;
  }
  // The path exchanged the login already; its answer is the text.
  if (r.text.size() >= reply_.size()) {
    bio_log("login answer of %zu bytes refused\n", r.text.size());
    if (r.socket) r.socket->close_socket();
    i_fail(CONN_ERR_FAILED, r.type, r.callback);
    return;
  }
  reply_.fill('\0');
  std::memcpy(reply_.data(), r.text.data(), r.text.size());
  i_evaluate(r.socket, r.type, r.callback);
}

void authenticate_t::i_send_request(const retained<socket_r>& s, int type, const result_cb_t& cb) {
  request_ = s ? make_login_request(login_, settings_) : std::string();
  if (request_.empty()) {
    i_fail(CONN_ERR_FAILED, type, cb);
    return;
  }
  s->send(request_.data(), static_cast<unsigned>(request_.size()),
          bas::make_callback<void(unsigned, unsigned)>(this, &authenticate_t::i_on_send, exchange_,
                                                       s, type, cb)
              .get());
}

bool authenticate_t::i_current(uint64_t exchange) const {
  return current_ != nullptr && exchange == exchange_;
}

bool authenticate_t::i_step(uint64_t exchange, unsigned error, int type, const result_cb_t& cb) {
  if (!i_current(exchange)) return false;
  if (error != 0) {
    i_fail(CONN_ERR_FAILED, type, cb);
    return false;
  }
  return true;
}

void authenticate_t::i_on_send(uint64_t exchange, const retained<socket_r>& s, int type,
                               const result_cb_t& cb, unsigned error, unsigned /*bytes*/) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!i_step(exchange, error, type, cb)) return;
  header_ = {};
  s->recv(&header_, sizeof header_,
          bas::make_callback<void(unsigned, unsigned)>(this, &authenticate_t::i_on_recv_header,
                                                       exchange, s, type, cb)
              .get());
}

void authenticate_t::i_on_recv_header(uint64_t exchange, const retained<socket_r>& s, int type,
                                      const result_cb_t& cb, unsigned error, unsigned /*bytes*/) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!i_step(exchange, error, type, cb)) return;
  swap_login_header(&header_);
  if (header_.status != 0) {
    s->close_socket();
    i_fail(CONN_ERR_REFUSED, type, cb);
    return;
  }
  if (header_.length >= LOGIN_REPLY_LIMIT) {
    // Nothing that size is expected from a peer that has not logged us in.
    bio_log("login answer of %u bytes refused\n", header_.length);
    s->close_socket();
    i_fail(CONN_ERR_FAILED, type, cb);
    return;
  }
  reply_.fill('\0');
  if (header_.length == 0) {
    static_assert(sizeof AUTH_DEFAULT_REPLY <= LOGIN_REPLY_LIMIT);
    std::memcpy(reply_.data(), AUTH_DEFAULT_REPLY, sizeof AUTH_DEFAULT_REPLY);
    i_on_recv_body(exchange, s, type, cb, 0, sizeof AUTH_DEFAULT_REPLY - 1);
    return;
  }
  s->recv(reply_.data(), header_.length,
          bas::make_callback<void(unsigned, unsigned)>(this, &authenticate_t::i_on_recv_body,
                                                       exchange, s, type, cb)
              .get());
}

void authenticate_t::i_on_recv_body(uint64_t exchange, const retained<socket_r>& s, int type,
                                    const result_cb_t& cb, unsigned error, unsigned /*bytes*/) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!i_step(exchange, error, type, cb)) return;
  i_evaluate(s, type, cb);
}

void authenticate_t::i_evaluate(const retained<socket_r>& s, int type, const result_cb_t& cb) {
  if (reply_[0] == '\0') {
    if (s) s->close_socket();
    i_fail(CONN_ERR_FAILED, type, cb);
    return;
  }
  if (timer_) timer_.cancel();
  int ver = login_reply_version(reply_.data());
  set_result(type, true);
  if (decide(0, type))
    report(cb, 0, s, ver, type);
  else if (s)
    s->close_socket();  // a better path was taken
  done_ = true;
  i_auth_next();
}

void authenticate_t::i_fail(int code, int type, const result_cb_t& cb) {
  if (timer_) timer_.cancel();
  set_result(type, false);
  if (decide(code, type)) report(cb, code, {}, 0, type);
  i_auth_next();
}

void authenticate_t::i_auth_next() {
  delete current_;
  current_ = nullptr;
  if (!queue_.empty()) {
    current_ = queue_.front();
    queue_.pop_front();
  }
  if (current_) i_auth_sock();
}

void authenticate_t::i_on_timeout(uint64_t exchange, const retained<socket_r>& s) {
  post_member(&authenticate_t::i_do_timeout, exchange, s);
}

void authenticate_t::i_do_timeout(uint64_t exchange, const retained<socket_r>& s) {
  bio_log("Authenticate Timout!\n");
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Only the exchange the deadline was armed for, and only before its
  // answer was evaluated: a socket already handed over stays open.
  if (!i_current(exchange) || done_ || !s) return;
  // Failed here and now: a transfer that completed just before the close
  // must not let the record through with a dead socket. The aborted
  // transfer's completion then belongs to an exchange that is over.
  s->close_socket();
  i_fail(CONN_ERR_FAILED, current_->type, current_->callback);
}

void authenticate_t::set_result(int type, bool ok) {
  if (policy_) policy_->set_result(type, ok);
}

bool authenticate_t::decide(int error, int type) {
  return policy_ ? policy_->decide(error, type, &keep_waiting_) : false;
}

void authenticate_t::report(const result_cb_t& cb, int err, const retained<socket_r>& s, int ver,
                            int type) {
  if (cancelled_) {
    if (s) s->close_socket();  // nobody takes it any more
    return;
  }
  cb(err, s, ver, keep_waiting_, type);
}
