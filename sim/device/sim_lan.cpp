/*
 * Simulates a LAN device that listens for XML orders on a broadcast UDP port and on a multicast
 * group, records every datagram, and answers or applies some of them. start opens both sockets and
 * a wake pipe, then run polls them on its own thread and passes each datagram to handle. handle
 * scans the fields, updates the identity through apply_locked under m_, appends the order and
 * wakes waiters on cv_. Replies are built by reply_text from a copy of the identity and sent after
 * the lock is released. stop writes to the pipe, joins the thread and closes every descriptor, and
 * the query methods read the shared state under m_.
 */
#include "sim/device/sim_lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim/platform/sim_platform.h"

namespace qvsim {

namespace {

// Monotonic milliseconds, so received_ms values compare with each other but not with wall-clock
// time.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Replaces the five named XML entities in one left-to-right pass and copies anything else as is,
// numeric references included. Output is never rescanned, so "&amp;lt;" becomes "&lt;", not "<".
std::string unescape(const std::string& s) {
  static const std::pair<const char*, char> k_entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& [name, ch] : k_entities) {
      size_t n = strlen(name);
      // compare clamps the length at the string's end, so a cut-off entity such as a trailing
      // "&am" does not match and its '&' is copied literally.
      if (s.compare(i, n, name) == 0) {
        out += ch;
        i += n;
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// inet_pton returns 1 only for a valid dotted-quad address, so any other text gives false.
bool parse_v4(const std::string& text, in_addr* a) {
  return inet_pton(AF_INET, text.c_str(), a) == 1;
}

// A UDP socket bound to every address on `port`.
int bound_socket(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // The result is not checked; binding goes ahead whether or not the option took.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // On a failed bind the socket is closed here, so the caller gets -1 and owns no descriptor.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

sim_lan_device_t::sim_lan_device_t(lan_identity_t id) : id_(std::move(id)) {}

sim_lan_device_t::~sim_lan_device_t() { stop(); }

void sim_lan_device_t::set_key_salt(std::string salt) {
  std::lock_guard<std::mutex> g(m_);
  salt_ = std::move(salt);
}

bool sim_lan_device_t::start() {
  in_addr own{};
  // The own address is checked first, so an unparsable address returns false before anything is
  // opened.
  if (!parse_v4(id_.address, &own)) return false;
  broadcast_fd_ = bound_socket(k_broadcast_port);
  multicast_fd_ = bound_socket(k_order_port);
  // The && short-circuits, so the pipe is created only when both sockets bound.
  bool ok = broadcast_fd_ >= 0 && multicast_fd_ >= 0 && pipe2(wake_fd_, O_CLOEXEC) == 0;
  if (ok) {
    int on = 1;
    setsockopt(broadcast_fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ip_mreq join{};
    // The group is joined on the interface of the device's own address, and IP_MULTICAST_IF makes
    // multicast replies from this socket leave by that same interface.
    parse_v4(k_order_group, &join.imr_multiaddr);
    join.imr_interface = own;
    ok = setsockopt(multicast_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0 &&
         setsockopt(multicast_fd_, IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own) == 0;
  }
  if (!ok) {
    // On failure every descriptor that was opened is closed and all four are reset to -1, so a
    // later stop or the destructor does not close them again.
    for (int* fd : {&broadcast_fd_, &multicast_fd_, &wake_fd_[0], &wake_fd_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return false;
  }
  // The thread starts only once all four descriptors are ready, because run reads them without the
  // lock.
  thread_ = std::thread([this] { run(); });
  return true;
}

void sim_lan_device_t::stop() {
  if (thread_.joinable()) {
    // The byte makes the pipe readable, which ends run. The join comes before the closes so run
    // never polls a closed descriptor. A second stop finds no thread and only -1 descriptors, so
    // it does nothing.
    char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_[1], &b, 1);
    thread_.join();
  }
  for (int* fd : {&broadcast_fd_, &multicast_fd_, &wake_fd_[0], &wake_fd_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void sim_lan_device_t::run() {
  for (;;) {
    // Rebuilt on each pass so every revents starts at zero.
    pollfd p[3] = {
        {wake_fd_[0], POLLIN, 0}, {broadcast_fd_, POLLIN, 0}, {multicast_fd_, POLLIN, 0}};
    // A timeout of -1 blocks until a datagram or the wake byte arrives. EINTR retries, while any
    // other poll error ends the thread just as stop does.
    int n = poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is checked first, so a stop wins over datagrams that are still pending. Both
    // sockets can then be served in the same pass.
    if (n < 0 || (p[0].revents & POLLIN)) return;
    if (p[1].revents & POLLIN) handle(broadcast_fd_, k_broadcast_port);
    if (p[2].revents & POLLIN) handle(multicast_fd_, k_order_port);
  }
}

void sim_lan_device_t::handle(int fd, uint16_t port) {
  // 65536 bytes holds any UDP datagram, so no order is cut short.
  char buf[65536];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // A failed receive is dropped, and nothing is recorded.
  if (n < 0) return;
  lan_order_seen_t seen;
  seen.port = port;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  seen.from = text;
  seen.from_port = ntohs(from.sin_port);
  seen.text.assign(buf, static_cast<size_t>(n));
  seen.fields = scan_fields(seen.text);
  seen.received_ms = steady_ms();

  bool answer = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // operator[] inserts an empty "Order" field when the datagram has none, so such an order is
    // still recorded, with that empty field, but is neither applied nor answered.
    const std::string& order = seen.fields["Order"];
    if (order == "DevConfig") {
      // A search, or a reset (which names the new address) answered with
      // the device's facts as they now are.
      seen.applied = seen.fields.count("SETIP") && apply_locked(seen.fields);
      // A DevConfig is answered whether or not it was applied, for example a reset whose SN is
      // another device's.
      answer = true;
    } else if (order == "SetConfig") {
      // A SetConfig is never answered; only its applied flag tells whether it took.
      seen.applied = apply_locked(seen.fields);
    }
    orders_.push_back(seen);
    cv_.notify_all();
  }
  // The reply is sent after the lock is released because reply_text and send_reply each lock m_,
  // and taking the non-recursive std::mutex twice would deadlock. The reply already carries any
  // new address just applied.
  if (answer) send_reply(fd, port, seen.from, seen.from_port);
}

// The caller must hold m_. get returns an empty string for a missing field, so an absent SETMASK
// or SETGATEWAY clears that value.
bool sim_lan_device_t::apply_locked(const std::map<std::string, std::string>& f) {
  auto get = [&f](const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
  };
  auto has = [&f](const char* name) { return f.count(name) != 0; };
  // The presence of SETIP alone picks the reset branch, even inside a SetConfig order.
  if (has("SETIP")) {
    if (get("SN") != id_.sn) return false;
    id_.address = get("SETIP");
    id_.mask = get("SETMASK");
    id_.gateway = get("SETGATEWAY");
    return true;
  }
  // Configuration: for this device, with a key made with the same salt.
  if (get("IP") != id_.address) return false;
  if (get("Key") != md5_upper(get("IP") + salt_ + get("Time"))) return false;
  if (has("SN")) id_.sn = get("SN");
  if (has("DevKey")) id_.dev_key = get("DevKey");
  if (has("Lot")) id_.lot = get("Lot");
  if (has("UpdateType")) {
    // atoi gives 0 for non-numeric text. The file and Md5 are overwritten even when those fields
    // are absent.
    id_.update_type = atoi(get("UpdateType").c_str());
    id_.update_file = get("UpdateFile");
    id_.update_md5 = get("Md5");
  }
  return true;
}

void sim_lan_device_t::send_reply(int fd, uint16_t port, const std::string& to, uint16_t to_port) {
  std::string reply = reply_text();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // A broadcast order is answered by unicast to its sender. A multicast order is answered to the
  // reply group, leaving by the interface chosen in start.
  if (port == k_broadcast_port) {
    parse_v4(to, &a.sin_addr);
    a.sin_port = htons(to_port);
  } else {
    parse_v4(k_reply_group, &a.sin_addr);
    a.sin_port = htons(k_reply_port);
  }
  ssize_t n = sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Only complete sends are counted; a short or failed sendto leaves replies_ unchanged.
  if (n == static_cast<ssize_t>(reply.size())) {
    std::lock_guard<std::mutex> g(m_);
    ++replies_;
  }
}

std::string sim_lan_device_t::reply_text() const {
  lan_identity_t id;
  {
    std::lock_guard<std::mutex> g(m_);
    id = id_;
  }
  auto el = [](const char* name, const std::string& text) {
    return std::string("<") + name + ">" + xml_escape(text) + "</" + name + ">\n";
  };
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Message>\n" + el("DevName", id.dev_name) +
         el("DevType", id.dev_type) + el("SN", id.sn) + el("KEY", id.dev_key) +
         el("IPStatus", std::to_string(id.ip_status)) +
         el("Url", "http://" + id.address + ":" + std::to_string(id.port) + "/") +
         el("MUrl", id.murl) + el("VideoChannel", std::to_string(id.video_channel)) +
         el("Upnp", id.upnp) + el("Mac", id.mac) + el("WifiMac", id.wifi_mac) + el("Ver", id.ver) +
         el("Update", std::to_string(id.update)) + el("Lot", id.lot) +
         el("ChannelName", id.channel_name) + "</Message>\n";
}

std::string sim_lan_device_t::md5_upper(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // MD5 gives 16 bytes, hence 32 hex characters, and a failed digest gives an empty result.
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high nibble comes first, so byte 0xA5 gives "A5".
    out += digits[md[i] >> 4];
    out += digits[md[i] & 0x0F];
  }
  return out;
}

// Reads only one level: the first element is taken as the root, and each child of it becomes a
// name and text pair until the root's closing tag or malformed text is reached.
std::map<std::string, std::string> sim_lan_device_t::scan_fields(const std::string& xml) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  bool in_root = false;
  for (;;) {
    size_t lt = xml.find('<', pos);
    if (lt == std::string::npos || lt + 1 >= xml.size()) break;
    // Declarations and comments are skipped to their '>', and the search for the next '<' resumes
    // from there.
    if (xml[lt + 1] == '?' || xml[lt + 1] == '!') {
      pos = xml.find('>', lt);
      if (pos == std::string::npos) break;
      continue;
    }
    // Children are consumed whole, together with their closing tags, so a closing tag met here is
    // the root's own.
    if (xml[lt + 1] == '/') break;  // the root ends
    size_t gt = xml.find('>', lt);
    if (gt == std::string::npos) break;
    // The name ends at a space, '/' or '>', so attributes are dropped: "<Time zone="8">" is stored
    // as "Time".
    size_t name_end = xml.find_first_of(" />", lt + 1);
    std::string name = xml.substr(lt + 1, name_end - (lt + 1));
    if (!in_root) {
      in_root = true;
      pos = gt + 1;
      continue;
    }
    // A self-closing child such as "<SN/>" is recorded with empty text.
    if (xml[gt - 1] == '/') {
      out[name] = std::string();
      pos = gt + 1;
      continue;
    }
    std::string close = "</" + name + ">";
    // The text runs to the first matching closing tag, so nested markup is kept raw. For a
    // duplicate name, the later element replaces the earlier one.
    size_t end = xml.find(close, gt + 1);
    // An unclosed child ends the scan and keeps the fields found so far.
    if (end == std::string::npos) break;
    out[name] = unescape(xml.substr(gt + 1, end - (gt + 1)));
    pos = end + close.size();
  }
  return out;
}

std::vector<lan_order_seen_t> sim_lan_device_t::orders() const {
  std::lock_guard<std::mutex> g(m_);
  return orders_;
}

std::vector<lan_order_seen_t> sim_lan_device_t::orders_on(uint16_t port) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<lan_order_seen_t> out;
  for (const lan_order_seen_t& o : orders_)
    if (o.port == port) out.push_back(o);
  return out;
}

// Counts every order on the port recorded so far, including those that arrived before the call,
// and recounts on each wake. Returns false if fewer than n have arrived within ms.
bool sim_lan_device_t::wait_orders_on(uint16_t port, size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    size_t c = 0;
    for (const lan_order_seen_t& o : orders_) c += o.port == port;
    return c >= n;
  });
}

int sim_lan_device_t::replies() const {
  std::lock_guard<std::mutex> g(m_);
  return replies_;
}

lan_identity_t sim_lan_device_t::identity() const {
  std::lock_guard<std::mutex> g(m_);
  return id_;
}

}  // namespace qvsim
