/*
 * Simulates the traversal server on two listening ports, p and p+2. It cuts each connection's
 * stream into 384-byte messages and rejects any without the magic, a serial attribute and the
 * transaction id derived from that serial and tag_. Each valid message is answered by type:
 * predict gets the mapped address, ping-pong a reply, a report is recorded and acknowledged, a
 * device registration gets its seen address, and a notify passes the phone's info to the
 * registered device and returns the device's side. Tests set the behaviour and read the records
 * under m_, waking on cv_; only the run thread touches conns_.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "sim/nat/sim_trav.h"
#include "sim/nat/sim_trav_codec.h"

namespace qvsim {

namespace {

constexpr uint16_t k_pingpong = 0x8002;
constexpr uint16_t k_predict = 0x8003;
constexpr uint16_t k_notify = 0x8004;
constexpr uint16_t k_report = 0x8008;
constexpr uint16_t k_register_resp = 0x8101;
constexpr uint16_t k_pingpong_resp = 0x8102;
constexpr uint16_t k_predict_resp = 0x8103;
constexpr uint16_t k_ctrling_info = 0x8104;
constexpr uint16_t k_ctrlled_info = 0x8105;
constexpr uint16_t k_refused = 0x8107;
// Sent as attribute 0xC006 of the controlling-info message.
constexpr uint32_t k_server_id = 7;
constexpr int k_split_gap_ms = 20;
// Attempts at finding a free pair of ports two apart before start gives up.
constexpr int k_port_tries = 50;

int listen_on(const std::string& ip, uint16_t port, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

// Wall-clock milliseconds since the epoch, split into seconds and milliseconds for the time
// stamps: 12345 ms gives 12 and 345.
int64_t wall_ms() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Errors are ignored; a broken connection shows up at its next recv.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

sim_trav_server_t::sim_trav_server_t(std::string tag) : tag_(std::move(tag)) {}

sim_trav_server_t::~sim_trav_server_t() { stop(); }

bool sim_trav_server_t::start(const std::string& bind_ip) {
  // Takes any free port p and then tries p+2, closing p and starting over when p+2 is taken; for p
  // = 40000 the pair is 40000 and 40002. A p of 65534 or more cannot have a partner.
  for (int i = 0; i < k_port_tries && listen_fd_[1] < 0; ++i) {
    uint16_t p = 0, p2 = 0;
    int a = listen_on(bind_ip, 0, &p);
    // A listen failure on an arbitrary port ends start at once, since retrying would not help.
    if (a < 0) return false;
    int b = p < 65534 ? listen_on(bind_ip, static_cast<uint16_t>(p + 2), &p2) : -1;
    if (b < 0) {
      ::close(a);
      continue;
    }
    listen_fd_[0] = a;
    listen_fd_[1] = b;
    port_ = p;
  }
  if (listen_fd_[1] < 0 || ::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void sim_trav_server_t::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (int& fd : listen_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void sim_trav_server_t::wake() {
  if (wake_fd_[1] >= 0) {
    char c = 1;
    ssize_t n = ::write(wake_fd_[1], &c, 1);
    (void)n;
  }
}

// Keyed by serial, so a second device with the same serial replaces the first; the server keeps
// the raw pointer, so the device must outlive any notify for it.
void sim_trav_server_t::add_device(sim_trav_device_t* device) {
  std::lock_guard<std::mutex> g(m_);
  devices_[device->sn()] = device;
}

void sim_trav_server_t::set_mode(mode_t m) {
  std::lock_guard<std::mutex> g(m_);
  mode_ = m;
}

// With register on, each notify is preceded by times register responses, and each ping-pong gets
// one extra register response when times is above 1.
void sim_trav_server_t::send_register(bool on, int times) {
  std::lock_guard<std::mutex> g(m_);
  register_ = on;
  register_times_ = times;
}

// The nth predict answers with ports[n] instead of the port it was seen from; a 0 entry or the end
// of the list keeps the seen port. With {0, 5000}, the first predict keeps its port, the second
// gets 5000 and the third keeps its port.
void sim_trav_server_t::map_ports(std::vector<uint16_t> ports) {
  std::lock_guard<std::mutex> g(m_);
  map_ports_ = std::move(ports);
  mapped_given_ = 0;
}

void sim_trav_server_t::split_writes(bool on) {
  std::lock_guard<std::mutex> g(m_);
  split_ = on;
}

std::vector<trav_predict_t> sim_trav_server_t::predicts() const {
  std::lock_guard<std::mutex> g(m_);
  return predicts_;
}
std::vector<trav_notify_t> sim_trav_server_t::notifies() const {
  std::lock_guard<std::mutex> g(m_);
  return notifies_;
}
std::vector<trav_report_t> sim_trav_server_t::reports() const {
  std::lock_guard<std::mutex> g(m_);
  return reports_;
}
int sim_trav_server_t::pingpongs() const {
  std::lock_guard<std::mutex> g(m_);
  return pingpongs_;
}
int sim_trav_server_t::connections() const {
  std::lock_guard<std::mutex> g(m_);
  return connections_;
}
int sim_trav_server_t::protocol_errors() const {
  std::lock_guard<std::mutex> g(m_);
  return protocol_errors_;
}
bool sim_trav_server_t::wait_reports(size_t n, int ms) const {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return reports_.size() >= n; });
}
bool sim_trav_server_t::wait_notifies(size_t n, int ms) const {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return notifies_.size() >= n; });
}
bool sim_trav_server_t::wait_pingpongs(int n, int ms) const {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return pingpongs_ >= n; });
}

// Slots 0 to 2 are the wake pipe and both listeners; slot i from 3 on is conns_[i - 3]. New
// connections are appended after the list is built, so existing indices stay valid, and closed
// connections are removed by descriptor only after the pass.
void sim_trav_server_t::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) break;
    }
    std::vector<pollfd> fds = {
        {wake_fd_[0], POLLIN, 0}, {listen_fd_[0], POLLIN, 0}, {listen_fd_[1], POLLIN, 0}};
    for (const conn_t& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) {
      char buf[64];
      while (::read(wake_fd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents) accept_on(listen_fd_[0], port_);
    if (fds[2].revents) accept_on(listen_fd_[1], static_cast<uint16_t>(port_ + 2));
    std::vector<int> finished;
    for (size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      conn_t& c = conns_[i - 3];
      char buf[1024];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      bool keep = n > 0;
      if (keep) c.in.append(buf, static_cast<size_t>(n));
      // Several messages from one read are handled in order and any partial rest stays in c.in;
      // once handle returns false, the messages after it are dropped and the connection is closed.
      while (keep && c.in.size() >= trav::k_msg_size) {
        std::string msg = c.in.substr(0, trav::k_msg_size);
        c.in.erase(0, trav::k_msg_size);
        keep = handle(c, msg);
      }
      if (!keep) finished.push_back(c.fd);
    }
    for (int fd : finished) {
      for (auto it = conns_.begin(); it != conns_.end(); ++it) {
        if (it->fd == fd) {
          ::close(fd);
          conns_.erase(it);
          break;
        }
      }
    }
  }
  for (conn_t& c : conns_) ::close(c.fd);
  conns_.clear();
}

void sim_trav_server_t::accept_on(int listen_fd, uint16_t server_port) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // The address the peer was seen from, which is what a NAT-mapped reply reports, and the listener
  // it arrived on are kept with the connection.
  int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (fd < 0) return;
  conn_t c;
  c.fd = fd;
  c.server_port = server_port;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, buf, sizeof buf);
  c.from.addr = buf;
  c.from.port = ntohs(from.sin_port);
  conns_.push_back(c);
  std::lock_guard<std::mutex> g(m_);
  ++connections_;
}

// Split writes send the first half, pause, then the rest (384 bytes become 192 and 192), so
// clients must reassemble messages; the pause stalls every connection, since one thread serves
// them all.
void sim_trav_server_t::send_msg(conn_t& c, const std::string& msg) {
  bool split;
  {
    std::lock_guard<std::mutex> g(m_);
    split = split_;
  }
  if (!split) {
    write_all(c.fd, msg.data(), msg.size());
    return;
  }
  size_t half = msg.size() / 2;
  write_all(c.fd, msg.data(), half);
  std::this_thread::sleep_for(std::chrono::milliseconds(k_split_gap_ms));
  write_all(c.fd, msg.data() + half, msg.size() - half);
}

// Returns whether the connection stays open; a message failing any check counts as a protocol
// error and closes it.
bool sim_trav_server_t::handle(conn_t& c, const std::string& bytes) {
  trav::msg_t m;
  const trav::attr_t* sn_attr = nullptr;
  bool ok = trav::parse(bytes, &m) && m.magic == trav::k_magic &&
            (sn_attr = m.find(0xC004)) != nullptr &&
            m.tsx == trav::tsx_id(trav::read_text(*sn_attr), tag_);
  if (!ok) {
    std::lock_guard<std::mutex> g(m_);
    ++protocol_errors_;
    cv_.notify_all();
    return false;
  }
  const std::string sn = trav::read_text(*sn_attr);
  const int64_t now = wall_ms();

  if (m.type == k_predict) {
    trav_predict_t p;
    p.server_port = c.server_port;
    p.from = c.from;
    p.sn = sn;
    // The client's time sits at offsets 4 and 12 of the time-stamp attribute; without it the
    // recorded time keeps its defaults.
    if (const trav::attr_t* t = m.find(0xC007)) {
      p.client_sec = trav::get64(t->value, 4);
      p.client_msec = trav::get64(t->value, 12);
    }
    trav_endpoint_t mapped = c.from;
    {
      std::lock_guard<std::mutex> g(m_);
      if (mapped_given_ < map_ports_.size() && map_ports_[mapped_given_] != 0)
        mapped.port = map_ports_[mapped_given_];
      // Counted even past the end of map_ports_, so the list always lines up with the order of
      // predicts.
      ++mapped_given_;
      predicts_.push_back(p);
      cv_.notify_all();
    }
    send_msg(c, trav::builder_t(k_predict_resp, sn, tag_)
                    .mapped(mapped)
                    .text(0xC004, sn)
                    .time(p.client_sec, p.client_msec, now / 1000, now % 1000)
                    .bytes());
    return true;
  }

  if (m.type == k_pingpong) {
    bool again;
    {
      std::lock_guard<std::mutex> g(m_);
      ++pingpongs_;
      cv_.notify_all();
      again = register_ && register_times_ > 1;
    }
    send_msg(c, trav::builder_t(k_pingpong_resp, sn, tag_).text(0xC004, sn).bytes());
    if (again) send_msg(c, trav::builder_t(k_register_resp, sn, tag_).text(0xC004, sn).bytes());
    return true;
  }

  // A report is recorded, acknowledged with 8 zero bytes and its connection closed.
  if (m.type == k_report) {
    trav_report_t r;
    r.sn = sn;
    r.raw = bytes;
    if (const trav::attr_t* a = m.find(0xC00B)) r.text_a = trav::read_text(*a);
    if (const trav::attr_t* a = m.find(0xC00A)) r.text_b = trav::read_text(*a);
    if (const trav::attr_t* a = m.find(0xC00E)) {
      r.status = trav::get32(a->value, 0);
      r.constant = trav::get32(a->value, 4);
      // The two deltas are read as unsigned 32-bit values and cast, so a negative delta keeps its
      // sign.
      r.own_delta = static_cast<int32_t>(trav::get32(a->value, 8));
      r.peer_delta = static_cast<int32_t>(trav::get32(a->value, 12));
      r.elapsed_ms = trav::get32(a->value, 16);
    }
    {
      std::lock_guard<std::mutex> g(m_);
      reports_.push_back(r);
      cv_.notify_all();
    }
    const char ack[8] = {};
    write_all(c.fd, ack, sizeof ack);
    return false;
  }

  if (m.type == trav::k_device_register) {
    // Answers with the address the registration came from, then closes.
    send_msg(c, trav::builder_t(k_register_resp, sn, tag_).mapped(c.from).text(0xC004, sn).bytes());
    return false;
  }

  if (m.type != k_notify) {
    std::lock_guard<std::mutex> g(m_);
    ++protocol_errors_;
    cv_.notify_all();
    return false;
  }

  trav_notify_t n;
  n.sn = sn;
  n.from = c.from;
  // Each transport attribute fills the matching endpoint of the phone's info; absent ones keep
  // their defaults.
  const std::pair<uint16_t, trav_endpoint_t*> ts[] = {{0xC000, &n.info.local},
                                                      {0xC001, &n.info.predict},
                                                      {0xC008, &n.info.relay_server},
                                                      {0xC002, &n.info.relay},
                                                      {0xC003, &n.info.upnp}};
  for (const auto& [type, e] : ts)
    if (const trav::attr_t* a = m.find(type)) *e = trav::read_transport(*a);
  if (const trav::attr_t* a = m.find(0xC005)) trav::read_howconn(*a, &n.info);
  mode_t mode;
  bool reg;
  int reg_times;
  sim_trav_device_t* device = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    notifies_.push_back(n);
    cv_.notify_all();
    mode = mode_;
    reg = register_;
    reg_times = register_times_;
    auto it = devices_.find(sn);
    if (it != devices_.end()) device = it->second;
  }
  if (reg) {
    for (int i = 0; i < reg_times; ++i)
      send_msg(c, trav::builder_t(k_register_resp, sn, tag_).text(0xC004, sn).bytes());
    send_msg(c, trav::builder_t(k_ctrling_info, sn, tag_)
                    .text(0xC004, sn)
                    .u32(0xC006, k_server_id)
                    .bytes());
  }
  // Silent mode sends nothing but keeps the connection, so the phone waits in vain; refuse mode,
  // or a serial with no device, gets a refused message.
  if (mode == mode_t::silent) return true;
  if (mode == mode_t::refuse || !device) {
    send_msg(c, trav::builder_t(k_refused, sn, tag_).text(0xC004, sn).bytes());
    return true;
  }
  // Called on this thread and takes the device's own lock, not m_.
  trav_side_info_t d = device->answer(n.info);
  // The start time is sent as seconds and milliseconds: with now at 10500 and a lead of 300, start
  // is 10800, so 10 and 800.
  const int64_t start = now + k_start_lead_ms;
  d.start_sec = static_cast<int32_t>(start / 1000);
  d.start_msec = static_cast<int32_t>(start % 1000);
  send_msg(c, trav::builder_t(k_ctrlled_info, sn, tag_)
                  .text(0xC004, sn)
                  .transport(0xC000, d.local)
                  .transport(0xC001, d.predict)
                  .transport(0xC008, d.relay_server)
                  .transport(0xC002, d.relay)
                  .transport(0xC003, d.upnp)
                  .howconn(d)
                  .bytes());
  return true;
}

}  // namespace qvsim
