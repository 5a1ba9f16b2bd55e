/*
 * Runs a simulated device on one thread that polls a wake pipe, the listening socket and each open
 * connection, splits incoming bytes into big-endian frames, records them in frames_ and answers
 * them through a test handler, the playback script or the per-code script. Callers on other
 * threads change settings or send under m_, and every write or close of a descriptor takes io_m_
 * first, so a send and a close never overlap on one descriptor. Closes asked for from other
 * threads are queued in close_requests_ and done by the device thread after a wake-up. Observers
 * block on cv_, which is notified whenever connections, frames or logins change.
 */
#include "sim/device/sim_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim/common/loopback_listener.h"

namespace qvsim {

namespace {
// A command word with any of these bits set is malformed, and read_from drops the connection over
// it.
constexpr uint32_t k_reserved_bits = 0x7F000000u;
// Largest body length accepted from a client (16 MiB). A larger announced length counts as a
// protocol error and is not buffered.
constexpr uint32_t k_max_body = 0x01000000u;
// Its 0x01000000 bit lies inside k_reserved_bits, so a receiver that checks the reserved bits
// rejects this header.
constexpr uint32_t k_malformed_command = 0x01000101u;

// Appends v most significant byte first: 0x0A01 gives the bytes 00 00 0A 01.
void put_be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Reads four bytes at offset at as a big-endian word, so the caller must ensure at + 4 <=
// s.size(). Each byte passes through uint8_t first so that a negative char does not sign-extend
// into the upper bits.
uint32_t get_be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Appends sizeof(T) bytes, least significant first: a uint16_t 0x0102 becomes 02 01.
template <class T>
void put_le(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Absolute steady-clock time ms from now, for the wait_until calls on cv_.
auto deadline(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Loops until all n bytes are out, retrying after EINTR and stepping past partial sends. Returns
// false on any error or a zero-byte send, which includes the SO_SNDTIMEO timeout. MSG_NOSIGNAL
// makes a closed peer return an error instead of raising SIGPIPE.
bool send_fully(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

// With header_size 12 the sequence word is left out, giving 12 bytes. At 16 or more it is added as
// the fourth word.
std::string encode_header(uint32_t command, uint32_t length, uint32_t status, uint32_t sequence,
                          uint32_t header_size) {
  std::string out;
  put_be32(out, command);
  put_be32(out, length);
  put_be32(out, status);
  if (header_size >= 16) put_be32(out, sequence);
  return out;
}

std::string encode_frame(const device_frame_t& f, uint32_t header_size) {
  // explicit_length lets a test announce a length that differs from the body, for example 100 with
  // a 10-byte body.
  uint32_t length = f.explicit_length ? f.length : static_cast<uint32_t>(f.body.size());
  return encode_header(f.command, length, f.status, f.sequence, header_size) + f.body;
}

// Writes channel, media_type, stream_type and frame_type (2 bytes each), then the 8-byte
// timestamp, all little-endian: 16 bytes in total.
std::string encode_frame_info(const media_frame_t& m) {
  std::string out;
  put_le(out, m.channel);
  put_le(out, m.media_type);
  put_le(out, m.stream_type);
  put_le(out, m.frame_type);
  put_le(out, m.timestamp);
  return out;
}

// Any version other than 2 is treated as 1, with a 12-byte header. The heartbeat gets a default
// answer of status 0 with an empty body, which answer or forget can replace.
sim_device_t::sim_device_t(int version)
    : version_(version == 2 ? 2 : 1), header_size_(version == 2 ? 16 : 12) {
  script_[k_heartbeat] = {0, std::string()};
}

sim_device_t::~sim_device_t() { stop(); }

// Returns true at once if the thread already runs. The listener is opened before the thread
// starts, so a failure leaves no thread running.
bool sim_device_t::start() {
  if (thread_.joinable()) return true;
  if (!open_loopback_listener(&listen_fd_, &port_, wake_fd_, 0,
                              listen_address_.empty() ? nullptr : listen_address_.c_str()))
    return false;
  // Cleared before the thread starts, because run leaves its loop as soon as it sees the flag set.
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Both threads are joined before the wake pipe is closed, so no thread still uses it.
void sim_device_t::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
    // Unblocks a writer stuck on a full connection; the descriptors stay
    // valid until the device thread closes them.
    for (auto& [id, c] : conns_)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  // run checks stopping_ only at the top of its loop, so this pipe write is what brings it out of
  // poll.
  wake();
  pacer_cv_.notify_all();
  thread_.join();
  if (pacer_.joinable()) pacer_.join();
  ::close(wake_fd_[0]);
  ::close(wake_fd_[1]);
  wake_fd_[0] = wake_fd_[1] = -1;
}

// One byte on the pipe makes poll in run return. Wakes that pile up are drained together.
void sim_device_t::wake() {
  char b = 1;
  if (wake_fd_[1] >= 0) (void)!::write(wake_fd_[1], &b, 1);
}

// Each pass rebuilds the poll set under m_: slot 0 is the wake pipe, slot 1 the listener, then the
// open connections, with ids noting which connection each later slot belongs to. Frames are parsed
// under both locks but handled with no lock held, so handlers can call send or close_connection.
void sim_device_t::run() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) break;
      fds.push_back({wake_fd_[0], POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (auto& [id, c] : conns_) {
        if (c.closed) continue;
        fds.push_back({c.fd, POLLIN, 0});
        ids.push_back(id);
      }
    }
    // An infinite timeout: only a wake, a new connection or incoming data ends the wait. A poll
    // error other than EINTR ends the thread.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      char buf[64];
      // Keeps reading until the pipe reports nothing more, draining every wake byte queued since
      // the last pass.
      while (::read(wake_fd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept_one();

    std::vector<device_frame_t> complete;
    {
      // io_m_ is taken before m_, the lock order the class keeps, because reading can close a
      // descriptor.
      std::lock_guard<std::mutex> io(io_m_);
      std::lock_guard<std::mutex> g(m_);
      // A connection closed after the poll set was built, for example by a handler, is skipped.
      // fds[i + 2] matches ids[i] because of the two fixed slots.
      for (size_t i = 0; i < ids.size(); ++i) {
        auto it = conns_.find(ids[i]);
        if (it == conns_.end() || it->second.closed) continue;
        if (fds[i + 2].revents) read_from(it->second, complete);
      }
      // Closes queued by close_connection on other threads are done here under io_m_, so no writer
      // is partway through a send on the descriptor being closed.
      for (auto [id, abort] : close_requests_) {
        auto it = conns_.find(id);
        if (it != conns_.end()) close_fd_locked(it->second, abort);
      }
      close_requests_.clear();
      // Wakes every waiter on each pass, and each waiter re-checks its own predicate.
      cv_.notify_all();
    }
    for (const device_frame_t& f : complete) handle(f);
    // Sends the logins that take_login_locked queued or that release_logins let go.
    answer_logins();
  }
  // On exit every connection is closed and the listener released, and waiters are notified so they
  // see the closed flags.
  std::lock_guard<std::mutex> io(io_m_);
  std::lock_guard<std::mutex> g(m_);
  for (auto& [id, c] : conns_) close_fd_locked(c, false);
  ::close(listen_fd_);
  listen_fd_ = -1;
  cv_.notify_all();
}

// Called only when poll reports the listener readable. A failed accept is ignored.
void sim_device_t::accept_one() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;
  // Turns off Nagle coalescing, so small answers go out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A client that stops reading cannot hold a writer for ever.
  timeval tv{k_wait_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::lock_guard<std::mutex> g(m_);
  conn_t c;
  // Ids start at 1 and are never reused. Closed connections stay in the map, so the largest key is
  // always the newest connection.
  c.id = next_id_++;
  c.fd = fd;
  conns_[c.id] = std::move(c);
  cv_.notify_all();
}

// Holds io_m_ and m_.
void sim_device_t::read_from(conn_t& c, std::vector<device_frame_t>& complete) {
  // One non-blocking recv per pass takes at most 64 KiB. The rest stays readable for the next
  // poll.
  char buf[65536];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  // No data yet is not an error. A return of 0 (orderly close) or any other error closes the
  // connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    close_fd_locked(c, false);
    return;
  }
  // raw keeps every byte for raw() and wait_raw, while in is used up as frames are parsed.
  c.raw.append(buf, static_cast<size_t>(n));
  c.in.append(buf, static_cast<size_t>(n));
  // Nothing is parsed while a login frame is incomplete, so a partial login is never read as a
  // device-framed request.
  if (!take_login_locked(c)) return;
  // Parses as many complete frames as the buffer holds. For version 1 with length 5, 17 bytes are
  // needed; with only 15 buffered, the loop stops and waits for more.
  while (c.in.size() >= header_size_) {
    device_frame_t f;
    f.command = get_be32(c.in, 0);
    f.length = get_be32(c.in, 4);
    f.status = get_be32(c.in, 8);
    f.sequence = header_size_ >= 16 ? get_be32(c.in, 12) : 0;
    f.connection = c.id;
    // The header is checked before waiting for the body, so a bogus length never makes the device
    // buffer up to it.
    if ((f.command & k_reserved_bits) != 0 || f.length > k_max_body) {
      ++protocol_errors_;
      close_fd_locked(c, false);
      return;
    }
    // header_size_ + f.length cannot overflow, because length was just bounded by k_max_body.
    if (c.in.size() < header_size_ + f.length) break;
    f.body = c.in.substr(header_size_, f.length);
    f.received_ms = now_ms();
    c.in.erase(0, header_size_ + f.length);
    // Stored in frames_ for observers, and also moved out for handling once the locks are
    // released.
    frames_.push_back(f);
    complete.push_back(std::move(f));
  }
}

// Runs on the device thread without any lock held.
void sim_device_t::handle(const device_frame_t& f) {
  // Takes a snapshot of the handler and the script under m_, so the handler runs with no lock held
  // and may call back into the device. The handler comes first, then playback, then the script. A
  // frame with the answer flag set never matches the script.
  handler_t h;
  std::pair<uint32_t, std::string> reply;
  bool scripted = false;
  size_t batch = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    // When silent, the frame is already recorded but gets no handler, playback or scripted answer.
    if (silent_) return;
    h = handler_;
    if ((f.command & k_answer_flag) == 0) {
      auto it = script_.find(static_cast<uint16_t>(f.command & 0xFFFF));
      if (it != script_.end()) {
        reply = it->second;
        scripted = true;
      }
    }
    // The heartbeat is never batched, so each of its answers goes out as soon as it is due.
    if ((f.command & 0xFFFF) != k_heartbeat) batch = answer_batch_;
  }
  if (h && h(*this, f)) return;
  if (answer_playback(f)) return;
  if (!scripted) return;
  // The answer echoes the request's command with the answer flag set, and its sequence. The length
  // comes from the body.
  device_frame_t a;
  a.command = f.command | k_answer_flag;
  a.status = reply.first;
  a.sequence = f.sequence;
  a.body = std::move(reply.second);
  if (batch == 0) {
    send(a, f.connection);
    return;
  }
  // With a batch of 3, the first two answers collect in held_answers_[connection] and return
  // early. The third brings the count to 3, so the burst is taken and the count reset, and all
  // three frames go out in one write.
  std::string burst;
  {
    std::lock_guard<std::mutex> g(m_);
    auto& held = held_answers_[f.connection];
    held.second += encode_frame(a, header_size_);
    if (++held.first < batch) return;
    burst.swap(held.second);
    held.first = 0;
  }
  // Written outside m_, because write_all takes io_m_ and then m_.
  write_all(f.connection, burst);
}

// Holds io_m_ and m_.
void sim_device_t::close_fd_locked(conn_t& c, bool abort) {
  // A zero linger makes close send a reset instead of an orderly end. The entry stays in conns_
  // marked closed, so ids and newest_connection still refer to it.
  if (c.fd >= 0) {
    if (abort) {
      linger l{1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(c.fd);
    c.fd = -1;
  }
  c.closed = true;
  cv_.notify_all();
}

// Any negative value means the newest connection, which has the largest id. With no connections
// the result is 0, which matches no id because ids start at 1.
int sim_device_t::resolve_locked(int connection) const {
  if (connection >= 0) return connection;
  return conns_.empty() ? 0 : conns_.rbegin()->first;
}

// Replaces any earlier answer for the code, including the default heartbeat answer.
void sim_device_t::answer(uint16_t code, uint32_t status, std::string body) {
  std::lock_guard<std::mutex> g(m_);
  script_[code] = {status, std::move(body)};
}

void sim_device_t::forget(uint16_t code) {
  std::lock_guard<std::mutex> g(m_);
  script_.erase(code);
}

void sim_device_t::set_handler(handler_t h) {
  std::lock_guard<std::mutex> g(m_);
  handler_ = std::move(h);
}

void sim_device_t::set_silent(bool on) {
  std::lock_guard<std::mutex> g(m_);
  silent_ = on;
}

void sim_device_t::set_bytewise(bool on) {
  std::lock_guard<std::mutex> g(m_);
  bytewise_ = on;
}

void sim_device_t::set_answer_batch(size_t n) {
  std::lock_guard<std::mutex> g(m_);
  answer_batch_ = n;
}

// io_m_ is held across the whole send, so frames from different threads never interleave on one
// connection; m_ is held only while looking up the descriptor. Returns false for an unknown or
// closed connection.
bool sim_device_t::write_all(int connection, const std::string& bytes) {
  std::lock_guard<std::mutex> io(io_m_);
  int fd = -1;
  bool bytewise = false;
  {
    std::lock_guard<std::mutex> g(m_);
    auto it = conns_.find(resolve_locked(connection));
    if (it == conns_.end() || it->second.closed) return false;
    fd = it->second.fd;
    bytewise = bytewise_;
  }
  if (!bytewise) return send_fully(fd, bytes.data(), bytes.size());
  // Sends one byte per call, which makes the receiver reassemble split frames.
  for (char b : bytes)
    if (!send_fully(fd, &b, 1)) return false;
  return true;
}

bool sim_device_t::send(const device_frame_t& f, int connection) {
  return write_all(connection, encode_frame(f, header_size_));
}

// On version 2 with a non-zero sequence, the sequence goes in the header and the body is the
// 16-byte info block plus the payload. Otherwise, including version 2 with sequence 0, the frame
// type goes in the status word and the body is the bare payload.
bool sim_device_t::send_media(uint16_t code, uint32_t sequence, const media_frame_t& m,
                              int connection) {
  device_frame_t f;
  f.command = code;
  if (header_size_ >= 16 && sequence != 0) {
    f.sequence = sequence;
    f.body = encode_frame_info(m) + m.payload;
  } else {
    f.status = m.frame_type;
    f.body = m.payload;
  }
  return send(f, connection);
}

bool sim_device_t::send_raw(const std::string& bytes, int connection) {
  return write_all(connection, bytes);
}

bool sim_device_t::send_malformed_header(int connection) {
  return write_all(connection, encode_header(k_malformed_command, 0, 0, 0, header_size_));
}

// On the device thread, inside a handler, the close is done directly, because waiting for that
// same thread would never finish.
bool sim_device_t::close_connection(int connection, bool abort) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    // From a handler: the device thread is not polling right now.
    std::lock_guard<std::mutex> io(io_m_);
    std::lock_guard<std::mutex> g(m_);
    auto it = conns_.find(resolve_locked(connection));
    if (it == conns_.end()) return false;
    close_fd_locked(it->second, abort);
    return true;
  }
  // On other threads the close is queued, and the caller waits up to k_wait_ms for run to mark the
  // connection closed. It also returns true if the device is stopping.
  std::unique_lock<std::mutex> g(m_);
  int id = resolve_locked(connection);
  if (conns_.find(id) == conns_.end()) return false;
  close_requests_.emplace_back(id, abort);
  g.unlock();
  wake();
  g.lock();
  // Entries are never erased, so conns_[id] finds the entry checked above.
  return cv_.wait_until(g, deadline(k_wait_ms), [&] { return conns_[id].closed || stopping_; });
}

// Returns a copy, so the caller can inspect it without holding m_.
std::vector<device_frame_t> sim_device_t::frames() const {
  std::lock_guard<std::mutex> g(m_);
  return frames_;
}

std::vector<device_frame_t> sim_device_t::frames_with(uint32_t command) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<device_frame_t> out;
  for (const auto& f : frames_)
    if (f.command == command) out.push_back(f);
  return out;
}

size_t sim_device_t::count_with(uint32_t command) const {
  std::lock_guard<std::mutex> g(m_);
  size_t n = 0;
  for (const auto& f : frames_)
    if (f.command == command) ++n;
  return n;
}

// Returns an empty string for an unknown connection.
std::string sim_device_t::raw(int connection) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = conns_.find(resolve_locked(connection));
  return it == conns_.end() ? std::string() : it->second.raw;
}

bool sim_device_t::wait_frames(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_until(g, deadline(ms), [&] { return frames_.size() >= n; });
}

bool sim_device_t::wait_raw(int connection, size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_until(g, deadline(ms), [&] {
    auto it = conns_.find(resolve_locked(connection));
    return it != conns_.end() && it->second.raw.size() >= n;
  });
}

// Counts every accepted connection, closed ones included, because entries are never removed.
bool sim_device_t::wait_connections(int n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_until(g, deadline(ms), [&] { return static_cast<int>(conns_.size()) >= n; });
}

bool sim_device_t::wait_closed(int connection, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_until(g, deadline(ms), [&] {
    auto it = conns_.find(resolve_locked(connection));
    return it != conns_.end() && it->second.closed;
  });
}

int sim_device_t::connections() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<int>(conns_.size());
}

int sim_device_t::newest_connection() const {
  std::lock_guard<std::mutex> g(m_);
  return resolve_locked(-1);
}

int64_t sim_device_t::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int sim_device_t::protocol_errors() const {
  std::lock_guard<std::mutex> g(m_);
  return protocol_errors_;
}

// Holds io_m_ and m_. False while a login request is still incomplete (or
// the connection was dropped over it).
bool sim_device_t::take_login_locked(conn_t& c) {
  // Login framing always uses 12 bytes, whatever version_ is: command, length and status, with no
  // sequence.
  constexpr size_t k_login_header = 12;
  constexpr uint32_t k_login_command = 1549;
  // Only the first frame of a connection is looked at, and only after answer_login has been
  // called.
  if (c.login_seen || !login_answer_) return true;
  if (c.in.size() < k_login_header) return false;
  // If the first frame carries another command, the login is marked as seen and the bytes stay in
  // c.in for normal parsing.
  if (get_be32(c.in, 0) != k_login_command) {
    c.login_seen = true;  // no login on this connection
    return true;
  }
  uint32_t length = get_be32(c.in, 4);
  if (length > k_max_body) {
    ++protocol_errors_;
    close_fd_locked(c, false);
    return false;
  }
  if (c.in.size() < k_login_header + length) return false;
  c.login_seen = true;
  // The status word, the body, the salt and the secret go to read_login, which does the digest
  // check.
  relay_login_t login = read_login(k_login_command, get_be32(c.in, 8),
                                   c.in.substr(k_login_header, length), login_salt_, login_secret_);
  // Only the login bytes are consumed. Anything after them is parsed as ordinary frames in the
  // same pass.
  c.in.erase(0, k_login_header + length);
  // logins_ is the record for observers, and logins_due_ is the queue that answer_logins drains.
  logins_.push_back(login);
  logins_due_.emplace_back(c.id, std::move(login));
  return true;
}

// Runs on the device thread without any lock held.
void sim_device_t::answer_logins() {
  // An unset or held answer leaves logins_due_ untouched, so those logins are answered after
  // release_logins. The settings are copied under m_, and the writes happen without it.
  std::vector<std::pair<int, relay_login_t>> due;
  login_answer_t a;
  bool check;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!login_answer_ || login_answer_->held) return;
    due.swap(logins_due_);
    a = *login_answer_;
    check = login_check_;
  }
  // When silent, the due logins have already been swapped out, so they go unanswered but stay
  // recorded in logins_.
  if (a.silent) return;
  for (const auto& [connection, login] : due) {
    // With check_login on, a bad digest gets status 1 and an empty body. Its length is then the
    // body's (0), even if a length override is set.
    bool refused = check && !login.digest_ok;
    uint32_t status = refused ? 1 : a.status;
    std::string body = refused ? std::string() : a.body;
    uint32_t length = a.length && !refused ? *a.length : static_cast<uint32_t>(body.size());
    // The login exchange always has the 12-byte header.
    write_all(connection, encode_header(1549u | k_answer_flag, length, status, 0, 12) + body);
  }
}

// Replaces any earlier answer setting. The wake lets run call answer_logins for the logins already
// due.
void sim_device_t::answer_login(login_answer_t a) {
  {
    std::lock_guard<std::mutex> g(m_);
    login_answer_ = std::move(a);
  }
  wake();
}

// The salt and secret are used when a login is parsed, so this must come before the logins it
// should check.
void sim_device_t::check_login(std::string salt, std::string secret) {
  std::lock_guard<std::mutex> g(m_);
  login_salt_ = std::move(salt);
  login_secret_ = std::move(secret);
  login_check_ = true;
}

// Clears held for later logins as well. It does nothing before answer_login has been called.
void sim_device_t::release_logins() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (login_answer_) login_answer_->held = false;
  }
  wake();  // the device thread answers what is due
}

std::vector<relay_login_t> sim_device_t::logins() const {
  std::lock_guard<std::mutex> g(m_);
  return logins_;
}

bool sim_device_t::wait_logins(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_until(g, deadline(ms), [&] { return logins_.size() >= n; });
}

}  // namespace qvsim
