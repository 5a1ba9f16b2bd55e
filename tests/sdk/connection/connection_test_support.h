// Helpers shared by the connection suites.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/connection/sock_info.h"
#include "sdk/protocol/connect_info.h"

namespace conntest {

// Longest a test waits for something that should happen within
// milliseconds; reaching it means the test failed.
constexpr int k_wait_ms = 5000;
// Time for a report that must not come to show up anyway.
constexpr int k_settle_ms = 150;

// Changes the connection settings for the life of the object.
class scoped_settings {
 public:
  template <class F>
  explicit scoped_settings(F change) : saved_(connection_settings()) {
    connection_settings_t s = saved_;
    change(s);
    set_connection_settings(s);
  }
  ~scoped_settings() { set_connection_settings(saved_); }
  scoped_settings(const scoped_settings&) = delete;
  scoped_settings& operator=(const scoped_settings&) = delete;

 private:
  connection_settings_t saved_;
};

// One path report; the socket is held until the report is dropped.
struct report_t {
  int err = -1;
  retained<socket_r> sock;
  int type = -1;
  int need_auth = -1;
  std::optional<std::string> text;
  // The front's report: protocol version and keep-waiting flag (type is ct).
  int ver = -1;
  int is_auth = -1;
  std::chrono::steady_clock::time_point at;
};

// Collects reports; callbacks made from it may outlive the test body.
class reports_t : public std::enable_shared_from_this<reports_t> {
 public:
  static std::shared_ptr<reports_t> make() { return std::make_shared<reports_t>(); }

  path_done_t path() {
    return [self = shared_from_this()](int e, socket_r s, int type, int need_auth,
                                       const char* text) {
      report_t r;
      r.err = e;
      r.sock = s;
      r.type = type;
      r.need_auth = need_auth;
      if (text) r.text = text;
      self->add(std::move(r));
    };
  }
  // The single-path manager's (error, socket, 0).
  bas::callback<void(int, socket_r, int)> single() {
    return [self = shared_from_this()](int e, socket_r s, int v) {
      report_t r;
      r.err = e;
      r.sock = s;
      r.type = v;
      self->add(std::move(r));
    };
  }

  // The multi-path manager's records (each deleted once copied).
  authenticate::sock_done_t records() {
    return [self = shared_from_this()](authenticate::qv_sock_info_t* rec) {
      report_t r;
      r.err = rec->error;
      r.sock = rec->socket;
      r.type = rec->type;
      r.need_auth = rec->need_auth;
      if (!rec->text.empty()) r.text = rec->text;
      delete rec;
      self->add(std::move(r));
    };
  }
  // The front's (err, socket, ver, is_auth, ct).
  authenticate::result_cb_t logins() {
    return [self = shared_from_this()](int e, retained<socket_r> s, int ver, int is_auth, int ct) {
      report_t r;
      r.err = e;
      r.sock = s;
      r.ver = ver;
      r.type = ct;
      r.is_auth = is_auth;
      self->add(std::move(r));
    };
  }

  bool wait(size_t n = 1, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  // The number of reports once k_settle_ms passed without a new one.
  size_t settled_count() {
    std::unique_lock<std::mutex> g(m_);
    size_t n = got_.size();
    while (cv_.wait_for(g, std::chrono::milliseconds(k_settle_ms),
                        [&] { return got_.size() != n; }))
      n = got_.size();
    return n;
  }
  report_t at(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    return got_.at(i);
  }
  ~reports_t() {
    for (report_t& r : got_)
      if (r.sock) r.sock->close_socket();
  }

 private:
  void add(report_t r) {
    r.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(m_);
    got_.push_back(std::move(r));
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<report_t> got_;
};

// A listener on 127.0.0.1 whose accept queue is full: connects to it get
// no answer (their SYNs are dropped) until the listener goes.
class silent_listener {
 public:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    // Fill the queue until a connect stays unanswered.
    for (int i = 0; i < 16; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{c, POLLOUT, 0};
      bool answered = ::poll(&p, 1, 200) == 1;
      if (!answered) {
        ::close(c);
        return true;
      }
      fillers_.push_back(c);
    }
    return false;
  }
  uint16_t port() const { return port_; }
  ~silent_listener() {
    for (int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Puts 127.0.0.1:port into an address slot.
inline void set_slot(host_port_t& s, uint16_t port) {
  std::strcpy(s.host, "127.0.0.1");
  s.port = port;
}

// A login as admin/pass to device SN0001 through the multi-path manager,
// all paths allowed, no slot filled.
inline void prepare_login(auth_info_t& login, connect_info_t& info, int connect_type) {
  login.set_auth_info("admin", "pass", "SN0001", AUTH_TYPE_DEFAULT);
  info = connect_info_t();
  info.manager_kind = CONNECT_MANAGER_MULTI_PATH;
  info.connect_type = connect_type;
  std::memcpy(info.sn, "SN0001", 7);
}

inline long elapsed_ms(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace conntest
