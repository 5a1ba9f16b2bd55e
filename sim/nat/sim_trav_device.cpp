/*
 * Simulates a camera on the traversal side of the test network. start opens a port the phone may
 * reach directly ("predicted") and optionally a second listening port whose connections must first
 * send a 32-byte greeting ("upnp"). When register_with was called, start first registers with the
 * server from the predicted port to learn its public address, then runs one poll thread. The
 * server thread calls answer, which returns the device's side and arms an outgoing "back"
 * connection to the phone. Each connection becomes a link that echoes or relays to the carry_to
 * port; m_ guards what other threads read.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "sim/nat/sim_trav.h"
#include "sim/nat/sim_trav_codec.h"

namespace qvsim {

namespace {

// Bytes a upnp connection must send before it counts as a connection; they are recorded in
// greetings_ and never relayed.
constexpr size_t k_greeting = 32;
// Poll timeout while a connect-back window is open, so try_connect_back retries every 10 ms
// instead of once a second.
constexpr int k_retry_ms = 10;

// Monotonic milliseconds, so the back_until_ deadline does not move when the wall clock is
// changed.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A TCP socket bound to ip and *port (0: any), listening unless told not
// to; shared: other sockets may bind the same port (a device behind a NAT
// connects out from its listening port).
int open_port(const std::string& ip, bool listening, uint16_t* port, bool shared = false) {
  // *port is in and out: 0 lets the kernel choose, and getsockname reads back the port actually
  // bound.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Both options are set so the listening socket and the outgoing sockets of register_ and
  // try_connect_back can all bind port_ at once.
  if (shared) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Blocking connect to a loopback port; on -1 the link has no peer and falls back to echoing.
int connect_local(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a false return instead of
// SIGPIPE, and bytes already sent stay sent.
bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

sim_trav_device_t::sim_trav_device_t(std::string sn) : sn_(std::move(sn)) {}

sim_trav_device_t::~sim_trav_device_t() { stop(); }

// Only stores the server; start reads reg_server_ip_ to decide whether the device is behind a NAT,
// so this must come before start.
void sim_trav_device_t::register_with(const std::string& server_ip, uint16_t server_port,
                                      const std::string& tag) {
  reg_server_ip_ = server_ip;
  reg_server_port_ = server_port;
  reg_tag_ = tag;
}

trav_endpoint_t sim_trav_device_t::public_endpoint() const {
  std::lock_guard<std::mutex> g(m_);
  return public_;
}

// One registration exchange from the predicted port: the server answers
// with the address it saw.
bool sim_trav_device_t::register_() {
  // Binds the predicted port itself, so the address the server sees is the mapping the phone will
  // later be told about.
  uint16_t port = port_;
  int fd = open_port(bind_ip_, false, &port, true);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(reg_server_port_);
  inet_pton(AF_INET, reg_server_ip_.c_str(), &a.sin_addr);
  // Only whole seconds of k_wait_ms are kept, and a zero timeval means recv waits without limit.
  timeval tv{k_wait_ms / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  const std::string msg =
      trav::builder_t(trav::k_device_register, sn_, reg_tag_).text(0xC004, sn_).bytes();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send_all(fd, msg.data(), msg.size())) {
    char buf[trav::k_msg_size];
    // The read size shrinks as the answer grows, so no bytes past one 384-byte message are
    // consumed.
    while (answer.size() < trav::k_msg_size) {
      ssize_t n = ::recv(fd, buf, sizeof buf - answer.size(), 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  trav::msg_t m;
  const trav::attr_t* mapped = nullptr;
  // A failed connect or send leaves answer empty, which parse rejects for its size, so every
  // failure ends here as false.
  if (!trav::parse(answer, &m) || !(mapped = m.find(0x0001))) return false;
  std::lock_guard<std::mutex> g(m_);
  // Written under m_ because answer reads it through public_endpoint on the server's thread.
  public_ = trav::read_transport(*mapped);
  return true;
}

bool sim_trav_device_t::start(const std::string& bind_ip, const std::string& public_ip) {
  bind_ip_ = bind_ip;
  // With refuse_predicted_ the port is bound but not listening, so it stays reserved while
  // connections to it are refused.
  public_ip_ = public_ip.empty() ? bind_ip : public_ip;
  const bool nated = !reg_server_ip_.empty();
  listen_fd_ = open_port(bind_ip, !refuse_predicted_, &port_, nated);
  if (listen_fd_ < 0) return false;
  if (nated && !register_()) {
    stop();
    return false;
  }
  if (offer_upnp_ && (upnp_fd_ = open_port(bind_ip, true, &upnp_port_)) < 0) {
    stop();
    return false;
  }
  // Both pipe ends are non-blocking: wake never blocks and the drain loop in run stops once the
  // pipe is empty.
  if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop();
    return false;
  }
  // The thread starts last; each earlier failure calls stop, which closes whatever was opened so
  // far.
  thread_ = std::thread([this] { run(); });
  return true;
}

// Sets the flag and wakes the poll before joining, and closes descriptors only after the join, so
// run never polls a closed descriptor. Descriptors are reset to -1, so a second call closes
// nothing twice.
void sim_trav_device_t::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listen_fd_, &upnp_fd_, &wake_fd_[0], &wake_fd_[1], &back_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Links are closed only here after the join, since only the run thread touches links_ while it
  // runs.
  for (link_t& l : links_) {
    ::close(l.fd);
    if (l.peer >= 0) ::close(l.peer);
  }
  links_.clear();
}

void sim_trav_device_t::wake() {
  // A failed write is ignored: the pipe being full means it is already readable, so poll wakes
  // anyway.
  if (wake_fd_[1] >= 0) {
    char c = 1;
    ssize_t n = ::write(wake_fd_[1], &c, 1);
    (void)n;
  }
}

void sim_trav_device_t::carry_to(uint16_t port) {
  std::lock_guard<std::mutex> g(m_);
  carry_port_ = port;
}

// Runs on the server's thread. predict is the public address learned by register_ when behind a
// NAT, otherwise public_ip_ with the listening port. When connect_back_ is set or the device is
// behind a NAT, it arms a connection to the phone's predicted endpoint for k_connect_back_ms, then
// wakes run so the first attempt is immediate.
trav_side_info_t sim_trav_device_t::answer(const trav_side_info_t& phone) {
  trav_side_info_t d;
  d.local = {bind_ip_, port_};
  d.predict = {public_ip_, port_};
  const bool nated = !reg_server_ip_.empty();
  if (nated) d.predict = public_endpoint();
  if (offer_upnp_) d.upnp = {public_ip_, upnp_port_};
  d.predict_delta = delta_;
  d.policy = phone.policy;
  {
    std::lock_guard<std::mutex> g(m_);
    ++asked_;
    if (connect_back_ || nated) {
      back_to_ = phone.predict;
      back_until_ = steady_ms() + k_connect_back_ms;
    }
    cv_.notify_all();
  }
  wake();
  return d;
}

std::vector<std::string> sim_trav_device_t::connections() const {
  std::lock_guard<std::mutex> g(m_);
  return connections_;
}

bool sim_trav_device_t::wait_connections(size_t n, int ms) const {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return connections_.size() >= n; });
}

std::vector<std::string> sim_trav_device_t::upnp_greetings() const {
  std::lock_guard<std::mutex> g(m_);
  return greetings_;
}

int sim_trav_device_t::asked() const {
  std::lock_guard<std::mutex> g(m_);
  return asked_;
}

// A upnp link is counted only once its greeting is complete (in pump); other links are counted now
// and connected to the carry port outside the lock.
void sim_trav_device_t::add_link(int fd, const char* how, bool upnp_pending) {
  link_t l;
  l.fd = fd;
  l.upnp_pending = upnp_pending;
  if (!upnp_pending) {
    uint16_t carry;
    {
      std::lock_guard<std::mutex> g(m_);
      connections_.push_back(how);
      carry = carry_port_;
      cv_.notify_all();
    }
    if (carry) l.peer = connect_local(carry);
  }
  links_.push_back(l);
}

void sim_trav_device_t::on_accept(int listen_fd, bool upnp) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) add_link(fd, upnp ? "upnp" : "predicted", upnp);
}

// Returns false when the link must be closed. Bytes read past the greeting are passed on: if 40
// bytes arrive at once, 32 are recorded and the remaining 8 go to the peer, or are echoed when
// there is none.
bool sim_trav_device_t::pump(link_t& l, int from) {
  char buf[4096];
  ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (n <= 0) return false;
  if (from == l.fd && l.upnp_pending) {
    l.greeting.append(buf, static_cast<size_t>(n));
    if (l.greeting.size() < k_greeting) return true;
    std::string rest = l.greeting.substr(k_greeting);
    uint16_t carry;
    {
      std::lock_guard<std::mutex> g(m_);
      greetings_.push_back(l.greeting.substr(0, k_greeting));
      connections_.push_back("upnp");
      carry = carry_port_;
      cv_.notify_all();
    }
    l.upnp_pending = false;
    if (carry) l.peer = connect_local(carry);
    if (rest.empty()) return true;
    return l.peer >= 0 ? send_all(l.peer, rest.data(), rest.size())
                       : send_all(l.fd, rest.data(), rest.size());
  }
  if (from == l.fd) {
    // Without a camera behind it the device echoes.
    int to = l.peer >= 0 ? l.peer : l.fd;
    return send_all(to, buf, static_cast<size_t>(n));
  }
  // Data from the carried local port goes back to the remote side.
  return send_all(l.fd, buf, static_cast<size_t>(n));
}

// Does nothing when no window is armed, disarms it once the deadline passes, and keeps at most one
// attempt in flight through back_fd_.
void sim_trav_device_t::try_connect_back() {
  trav_endpoint_t to;
  {
    std::lock_guard<std::mutex> g(m_);
    if (back_until_ == 0) return;
    if (steady_ms() > back_until_) {
      back_until_ = 0;
      return;
    }
    to = back_to_;
  }
  if (back_fd_ >= 0) return;
  if (!reg_server_ip_.empty()) {
    // From the port the phone was told about, through the same NAT mapping.
    uint16_t port = port_;
    // Same shared port as register_, so the connection leaves through the mapping already known to
    // the server.
    back_fd_ = open_port(bind_ip_, false, &port, true);
    if (back_fd_ < 0) return;
    ::fcntl(back_fd_, F_SETFL, ::fcntl(back_fd_, F_GETFL) | O_NONBLOCK);
  } else {
    back_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.port);
  inet_pton(AF_INET, to.addr.c_str(), &a.sin_addr);
  // Non-blocking connect: completion shows up as POLLOUT in run. An immediate failure is closed
  // here and retried on a later pass while the window lasts.
  int rc = ::connect(back_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(back_fd_);
    back_fd_ = -1;
  }
}

void sim_trav_device_t::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) break;
    }
    try_connect_back();
    // Slots 0 to 3 are fixed and each link adds two more (its socket and peer); poll ignores the
    // -1 entries for an unused slot or a missing peer.
    std::vector<pollfd> fds = {{wake_fd_[0], POLLIN, 0},
                               {refuse_predicted_ ? -1 : listen_fd_, POLLIN, 0},
                               {upnp_fd_, POLLIN, 0},
                               {back_fd_, POLLOUT, 0}};
    for (const link_t& l : links_) {
      fds.push_back({l.fd, POLLIN, 0});
      fds.push_back({l.peer, POLLIN, 0});
    }
    bool backing;
    {
      std::lock_guard<std::mutex> g(m_);
      backing = back_until_ != 0;
    }
    // A failed poll, such as one interrupted by a signal, simply restarts the pass.
    if (::poll(fds.data(), fds.size(), backing ? k_retry_ms : 1000) < 0) continue;
    if (fds[0].revents) {
      char buf[64];
      while (::read(wake_fd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents) on_accept(listen_fd_, false);
    if (fds[2].revents) on_accept(upnp_fd_, true);
    // A successful connect is made blocking again, disarms the window and becomes a "back" link; a
    // failed one is closed while the window stays open for another try.
    if (fds[3].revents) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(back_fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      int fd = back_fd_;
      back_fd_ = -1;
      if (err == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        {
          std::lock_guard<std::mutex> g(m_);
          back_until_ = 0;
        }
        add_link(fd, "back", false);
      } else {
        ::close(fd);
      }
    }
    std::vector<size_t> done;
    // Counted from this pass's poll list, so links added above by accept or connect-back are
    // skipped until the next pass instead of being matched with another link's revents.
    const size_t links = (fds.size() - 4) / 2;
    for (size_t i = 0; i < links; ++i) {
      link_t& l = links_[i];
      bool keep = true;
      if (fds[4 + 2 * i].revents) keep = pump(l, l.fd);
      if (keep && fds[5 + 2 * i].revents) keep = pump(l, l.peer);
      if (!keep) done.push_back(i);
    }
    // Erased from the highest index down, so the indices still to be erased stay valid.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      link_t& l = links_[*it];
      ::close(l.fd);
      if (l.peer >= 0) ::close(l.peer);
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
}

}  // namespace qvsim
