/*
 * Runs a loopback relay on one poll thread. It accepts TCP clients and reads one login frame from
 * each: a 12-byte header of big-endian command, length and status words, then an XML body. It
 * records the frame, checks its MD5 digest, and answers according to the mode that the locked
 * setters chose last. In accept mode with a device set, it then pumps bytes both ways. Test
 * threads configure and observe only through m_ and cv_. conns_ is touched only by the relay
 * thread, and by stop after the join. stop wakes the thread through the pipe, joins it, then
 * closes what is left.
 */
#include "sim/common/loopback_listener.h"
#include "sim/relay/sim_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qvsim {

namespace {

// Three 4-byte words: command at offset 0, body length at 4, status at 8.
constexpr size_t k_header_size = 12;
// Every answer header the relay writes carries this command word, whatever the mode.
constexpr uint32_t k_answer_word = 0x8000060Du;

// memcpy avoids an unaligned word read from the byte buffer; bytes 00 00 01 00 give 256.
uint32_t read_be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

// Only the 12 header bytes; callers append any body themselves so that the length word can match
// it.
std::string header(uint32_t command, uint32_t length, uint32_t status) {
  uint32_t words[3] = {htonl(command), htonl(length), htonl(status)};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// Writes everything, waiting at most k_wait_ms for room each time.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a peer that has gone away come back as an error return instead of a
    // SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // A timeout or poll error gives up, so a peer that stops reading ends its connection after
      // k_wait_ms instead of blocking the relay thread forever.
      if (::poll(&p, 1, sim_relay_t::k_wait_ms) <= 0) return false;
      continue;
    }
    // send returning 0, or any other error, also counts as failure.
    return false;
  }
  return true;
}

// The text between <name> and </name>; nullopt when the element is absent.
std::optional<std::string> element(const std::string& body, const std::string& name) {
  // Finds only the first occurrence, and only a bare opening tag: "<Time a=\"1\">" is not matched
  // and reads as absent. The text is returned without unescaping; "<Time>12</Time>" gives "12".
  std::string open = "<" + name + ">";
  std::string close = "</" + name + ">";
  size_t a = body.find(open);
  if (a == std::string::npos) return std::nullopt;
  a += open.size();
  size_t b = body.find(close, a);
  if (b == std::string::npos) return std::nullopt;
  return body.substr(a, b - a);
}

std::string md5_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // An empty result means the digest failed; read_login never lets an empty expected value match.
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Two lowercase hex digits per byte, so MD5's 16 bytes give 32 characters; byte 0xAB becomes
  // "ab".
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

// The single relay thread polls and then reads or writes; non-blocking sockets keep one slow peer
// from stalling every other connection.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One read; 0 for nothing to read now, -1 when the stream ended or failed.
ssize_t read_some(int fd, char* buf, size_t n) {
  // recv returning 0 is an orderly close, so it maps to -1 with the errors; EINTR is treated like
  // "nothing yet".
  ssize_t got = ::recv(fd, buf, n, 0);
  if (got > 0) return got;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

// The host must be a dotted IPv4 literal, since inet_pton does no name lookup. The connect itself
// blocks, because the socket is made non-blocking only after it succeeds.
int connect_to(const relay_target_t& t) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(t.port);
  if (inet_pton(AF_INET, t.host.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  // Small login and answer frames go out at once instead of waiting to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_nonblocking(fd);
  return fd;
}

// Each endpoint pair is written only when its optional holds a value; host text goes in unescaped.
// A port of 9000 becomes "<port>9000</port>".
std::string redirect_body(const std::optional<relay_target_t>& addr,
                          const std::optional<relay_target_t>& local) {
  std::string b = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <redirect>\n";
  if (addr) {
    b += "        <addr>" + addr->host + "</addr>\n";
    b += "        <port>" + std::to_string(addr->port) + "</port>\n";
  }
  if (local) {
    b += "        <addr_local>" + local->host + "</addr_local>\n";
    b += "        <port_local>" + std::to_string(local->port) + "</port_local>\n";
  }
  b += "    </redirect>\n</Message>\n";
  return b;
}

}  // namespace

sim_relay_t::sim_relay_t(std::string salt) : salt_(std::move(salt)) {}

sim_relay_t::~sim_relay_t() { stop(); }

bool sim_relay_t::start() {
  // A second start while running reports success without opening another listener.
  if (thread_.joinable()) return true;
  // Fills listen_fd_, port_ and both ends of the wake pipe.
  if (!open_loopback_listener(&listen_fd_, &port_, wake_fd_)) return false;
  // Cleared so that a relay stopped earlier can be started again.
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void sim_relay_t::stop() {
  if (!thread_.joinable()) return;
  {
    // run reads stopping_ under m_, so it is written under m_ too.
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  // run polls with no timeout, so without this byte the join would never return.
  wake();
  thread_.join();
  // Safe only after the join, since conns_ belongs to the relay thread; close_conn also brings
  // open_ down for each one.
  for (conn_t& c : conns_) close_conn(c);
  conns_.clear();
  ::close(listen_fd_);
  ::close(wake_fd_[0]);
  ::close(wake_fd_[1]);
  // Reset so that a later stop, or a fresh start, sees no stale descriptors.
  listen_fd_ = wake_fd_[0] = wake_fd_[1] = -1;
}

void sim_relay_t::wake() {
  char b = 1;
  ssize_t n = ::write(wake_fd_[1], &b, 1);
  (void)n;  // a full pipe already wakes the thread
}

// parse_login copies these under m_, so a change applies to the next login parsed, not to one
// already checked.
void sim_relay_t::set_credentials(std::string user, std::string password) {
  std::lock_guard<std::mutex> g(m_);
  user_ = std::move(user);
  password_ = std::move(password);
}

void sim_relay_t::set_login_key(std::string key) {
  std::lock_guard<std::mutex> g(m_);
  key_ = std::move(key);
}

// The body and device persist across later logins until another accept replaces them; switching
// mode leaves them stored.
void sim_relay_t::accept(std::string answer_body, std::optional<relay_target_t> device) {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::accept;
  answer_body_ = std::move(answer_body);
  device_ = std::move(device);
}

void sim_relay_t::redirect(std::optional<relay_target_t> addr,
                           std::optional<relay_target_t> addr_local) {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::redirect;
  redirect_addr_ = std::move(addr);
  redirect_local_ = std::move(addr_local);
}

// A status of 0 makes the answer identical to answer_empty's.
void sim_relay_t::refuse(uint32_t status) {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::refuse;
  refuse_status_ = status;
}

void sim_relay_t::stay_silent() {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::silent;
}

void sim_relay_t::answer_oversized(uint32_t length) {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::oversized;
  oversized_length_ = length;
}

void sim_relay_t::answer_empty() {
  std::lock_guard<std::mutex> g(m_);
  mode_ = mode_t::empty_answer;
}

// Returns a copy, so callers can read it while the relay keeps appending.
std::vector<relay_login_t> sim_relay_t::logins() const {
  std::lock_guard<std::mutex> g(m_);
  return logins_;
}

// The predicate is rechecked after every notify and spurious wakeup. Returns false when fewer than
// n logins have arrived by the deadline.
bool sim_relay_t::wait_logins(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return logins_.size() >= n; });
}

int sim_relay_t::connections() const {
  std::lock_guard<std::mutex> g(m_);
  return connections_;
}

int sim_relay_t::links() const {
  std::lock_guard<std::mutex> g(m_);
  return links_;
}

bool sim_relay_t::wait_links(int n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return links_ >= n; });
}

// open_ counts accepted connections that close_conn has not yet closed.
bool sim_relay_t::wait_all_closed(int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return open_ == 0; });
}

// Rebuilds the pollfd list each round from conns_: slot 0 is the wake pipe, slot 1 the listener,
// then one client/device pair per connection, in conns_ order.
void sim_relay_t::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) return;
    }
    std::vector<pollfd> fds;
    // Kept first so that stop's wake byte always ends the wait.
    fds.push_back({wake_fd_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const conn_t& c : conns_) {
      fds.push_back({c.fd, POLLIN, 0});
      fds.push_back({c.device_fd, POLLIN, 0});  // -1 is skipped by poll
    }
    // The infinite timeout means only traffic or the wake pipe ends a round; a poll error other
    // than EINTR ends the thread.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char b[64];
      // Drains every pending wake byte, so several wakes cost one round.
      while (::read(wake_fd_[0], b, sizeof b) > 0) {
      }
    }
    // At most one accept per round; further pending clients keep the listener readable for the
    // next round.
    if (fds[1].revents & POLLIN) accept_one();
    // Connections accepted just now are polled in the next round.
    size_t polled = (fds.size() - 2) / 2;
    for (size_t i = 0; i < polled; ++i) {
      // conns_ is indexed only after accept_one, which may have reallocated the vector, and it is
      // not erased from until after the loop.
      conn_t& c = conns_[i];
      const pollfd& client = fds[2 + 2 * i];
      const pollfd& device = fds[3 + 2 * i];
      bool keep = true;
      // revents also reports hang-ups and errors, which read_some turns into -1; the device is
      // handled only if the client side survived.
      if (client.revents) keep = on_client_readable(c);
      if (keep && device.revents) keep = on_device_readable(c);
      if (!keep) close_conn(c);
    }
    // close_conn marked finished connections with fd -1; they are removed only here, after
    // indexing is done.
    std::erase_if(conns_, [](const conn_t& c) { return c.fd < 0; });
  }
}

void sim_relay_t::accept_one() {
  // A failed accept is ignored; the next readable round tries again.
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_nonblocking(fd);
  conn_t c;
  c.fd = fd;
  conns_.push_back(std::move(c));
  // m_ guards only the counters; conns_ is relay-thread state.
  std::lock_guard<std::mutex> g(m_);
  ++connections_;
  ++open_;
  cv_.notify_all();
}

// Bytes pile up in c.in until a whole frame is present. A header announcing 200 bytes makes it
// wait for 212 in total, and an announced length over k_max_login_body closes the connection
// before any body is read.
bool sim_relay_t::on_client_readable(conn_t& c) {
  char buf[4096];
  ssize_t n = read_some(c.fd, buf, sizeof buf);
  if (n < 0) return false;  // the client ended the connection (or it failed)
  if (n == 0) return true;
  if (c.answered) {
    // Past the login: carried to the device when linked, else dropped.
    return c.device_fd < 0 || write_all(c.device_fd, std::string(buf, static_cast<size_t>(n)));
  }
  c.in.append(buf, static_cast<size_t>(n));
  if (c.in.size() < k_header_size) return true;
  uint32_t length = read_be32(c.in.data() + 4);
  if (length > k_max_login_body) return false;
  if (c.in.size() < k_header_size + length) return true;
  relay_login_t login = parse_login(read_be32(c.in.data()), read_be32(c.in.data() + 8),
                                    c.in.substr(k_header_size, length));
  // Bytes that arrived past the frame in the same read are kept and sent on to the device after
  // the answer.
  std::string rest = c.in.substr(k_header_size + length);
  c.in.clear();
  // Set before answering, so later bytes are never parsed as a second login, even in silent or
  // refuse mode.
  c.answered = true;
  {
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the answer and whatever the digest, so tests see refused logins too.
    logins_.push_back(login);
    cv_.notify_all();
  }
  if (!answer_login(c, login)) return false;
  // Leftover bytes are dropped when there is no device link.
  return rest.empty() || c.device_fd < 0 || write_all(c.device_fd, rest);
}

bool sim_relay_t::on_device_readable(conn_t& c) {
  char buf[4096];
  ssize_t n = read_some(c.device_fd, buf, sizeof buf);
  // The device's bytes are passed to the client unchanged.
  if (n < 0) return false;  // the device ended the link: end the client's too
  if (n == 0) return true;
  return write_all(c.fd, std::string(buf, static_cast<size_t>(n)));
}

// Takes a snapshot of the settings under m_ so that a concurrent mode change cannot mix two
// answers. The device connect and the writes happen without the lock.
bool sim_relay_t::answer_login(conn_t& c, const relay_login_t& login) {
  mode_t mode;
  std::string body;
  std::optional<relay_target_t> device, addr, local;
  uint32_t refuse_status, oversized;
  {
    std::lock_guard<std::mutex> g(m_);
    mode = mode_;
    body = answer_body_;
    device = device_;
    addr = redirect_addr_;
    local = redirect_local_;
    refuse_status = refuse_status_;
    oversized = oversized_length_;
  }
  // A bad digest overrides every mode, silent included.
  if (!login.digest_ok) return write_all(c.fd, header(k_answer_word, 0, 1));
  switch (mode) {
    case mode_t::accept:
      if (device) {
        c.device_fd = connect_to(*device);
        // A failed device connect closes the client without any answer; links_ counts only
        // successful connects.
        if (c.device_fd < 0) return false;
        std::lock_guard<std::mutex> g(m_);
        ++links_;
        cv_.notify_all();
      }
      // With the default body of 33 bytes, the length word is 33.
      return write_all(c.fd, header(k_answer_word, static_cast<uint32_t>(body.size()), 0) + body);
    case mode_t::redirect: {
      std::string r = redirect_body(addr, local);
      return write_all(c.fd, header(k_answer_word, static_cast<uint32_t>(r.size()), 0) + r);
    }
    case mode_t::refuse:
      return write_all(c.fd, header(k_answer_word, 0, refuse_status));
    case mode_t::silent:
      // Nothing is written and the connection stays open. Since no device is linked, later client
      // bytes are read and dropped.
      return true;
    case mode_t::oversized:
      // The body is exactly the announced number of 'x' bytes; the default of 512 makes a 524-byte
      // reply.
      return write_all(c.fd, header(k_answer_word, oversized, 0) + std::string(oversized, 'x'));
    case mode_t::empty_answer:
      return write_all(c.fd, header(k_answer_word, 0, 0));
  }
  // Reached only for a value outside the listed modes, and that closes the connection.
  return false;
}

relay_login_t read_login(uint32_t command, uint32_t status, std::string body,
                         const std::string& salt, const std::string& secret) {
  relay_login_t l;
  l.command = command;
  l.status = status;
  l.body = std::move(body);
  // Each field takes the element's first occurrence, and absent elements become "". Only UserName
  // and WebUrl keep a flag telling absent apart from empty.
  l.authentication = element(l.body, "Authentication").value_or("");
  l.time = element(l.body, "Time").value_or("");
  l.type = element(l.body, "Type").value_or("");
  l.sn = element(l.body, "Sn").value_or("");
  l.ver = element(l.body, "Ver").value_or("");
  auto user_name = element(l.body, "UserName");
  auto web_url = element(l.body, "WebUrl");
  l.has_user_name = user_name.has_value();
  l.has_web_url = web_url.has_value();
  l.user_name = user_name.value_or("");
  l.web_url = web_url.value_or("");
  // With salt "testsalt", Time "T" and secret "usersecret", this hashes "testsaltTusersecret". The
  // comparison is case-sensitive against lowercase hex.
  std::string expected = md5_hex(salt + l.time + secret);
  l.digest_ok = !expected.empty() && expected == l.authentication;
  return l;
}

relay_login_t sim_relay_t::parse_login(uint32_t command, uint32_t status, std::string body) const {
  std::string secret;
  {
    std::lock_guard<std::mutex> g(m_);
    // A non-empty key wins. Otherwise user and password are joined with no separator, so "user"
    // and "secret" give "usersecret".
    secret = key_.empty() ? user_ + password_ : key_;
  }
  return read_login(command, status, std::move(body), salt_, secret);
}

void sim_relay_t::close_conn(conn_t& c) {
  // The fd < 0 check lets it be called more than once while open_ still drops only once per
  // connection.
  if (c.fd < 0) return;
  ::close(c.fd);
  if (c.device_fd >= 0) ::close(c.device_fd);
  c.fd = c.device_fd = -1;
  std::lock_guard<std::mutex> g(m_);
  --open_;
  cv_.notify_all();
}

}  // namespace qvsim
