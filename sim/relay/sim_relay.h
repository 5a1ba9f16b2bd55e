// A simulated relay server on 127.0.0.1 for tests and the demo run.
//
// It accepts any number of connections. On each it reads one login request
// (12-byte header of big-endian words and an XML body), records it, checks
// its Authentication digest (MD5 of salt + Time + login key, or user +
// password when no key is set) and answers by its mode:
//
//   accept         status 0 and the answer body; then, when a device is
//                  set, it connects there and carries the device link:
//                  bytes both ways until either side ends
//   redirect       a redirect to one or two endpoints (addr, addr_local)
//   refuse         a header with a non-zero status and no body
//   silent         nothing; the connection stays open
//   oversized      a header announcing a long body, and that body
//   empty answer   a header with length 0
//
// A login whose digest does not check out is refused with status 1,
// whatever the mode.
//
//   qvsim::sim_relay_t relay("testsalt");
//   relay.set_credentials("user", "secret");
//   relay.accept("<Message><Ver>2.0</Ver></Message>", {"127.0.0.1", device_port});
//   relay.start();
//   ... the SDK logs in to 127.0.0.1:relay.port() ...
//   relay.wait_logins(1);
//   relay.stop();
//
// The relay runs one thread of its own (poll over the listening socket,
// the connections, their device links and a wake-up pipe). It shares no
// code with the SDK's login builder, so the two check each other.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

struct relay_target_t {
  std::string host;
  uint16_t port = 0;
};

// One login request as the relay received it.
struct relay_login_t {
  uint32_t command = 0;
  uint32_t status = 0;
  std::string body;
  // Element texts; absent elements read as "" (see has_user_name / has_web_url).
  std::string authentication, time, type, sn, ver, user_name, web_url;
  bool has_user_name = false;
  bool has_web_url = false;
  bool digest_ok = false;
};

// Reads a login body; digest_ok when its Authentication is the MD5 of
// salt + Time + secret (the login key, or user + password).
relay_login_t read_login(uint32_t command, uint32_t status, std::string body,
                         const std::string& salt, const std::string& secret);

class sim_relay_t {
 public:
  // Longest any call waits.
  static constexpr int k_wait_ms = 5000;
  // Largest login body it reads; a longer one closes the connection.
  static constexpr uint32_t k_max_login_body = 64 * 1024;

  enum class mode_t { accept, redirect, refuse, silent, oversized, empty_answer };

  explicit sim_relay_t(std::string salt);
  ~sim_relay_t();
  sim_relay_t(const sim_relay_t&) = delete;
  sim_relay_t& operator=(const sim_relay_t&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // --- what it accepts (user "", password "" until set)
  void set_credentials(std::string user, std::string password);
  // A login key replaces user and password in the digest; "" goes back to them.
  void set_login_key(std::string key);

  // --- how it answers; the mode applies to logins read afterwards
  void accept(std::string answer_body, std::optional<relay_target_t> device = std::nullopt);
  // Either element may be left out; both absent makes a redirect element
  // with no endpoint in it.
  void redirect(std::optional<relay_target_t> addr, std::optional<relay_target_t> addr_local);
  void refuse(uint32_t status);
  void stay_silent();
  void answer_oversized(uint32_t length);
  void answer_empty();

  // --- observing
  std::vector<relay_login_t> logins() const;
  bool wait_logins(size_t n, int ms = k_wait_ms) const;
  int connections() const;
  // Device links made so far.
  int links() const;
  bool wait_links(int n, int ms = k_wait_ms) const;
  // True once every connection the relay accepted has been closed by the
  // client (or ended by the relay).
  bool wait_all_closed(int ms = k_wait_ms) const;

 private:
  struct conn_t {
    int fd = -1;
    int device_fd = -1;
    std::string in;  // login bytes not yet complete
    bool answered = false;
  };

  void run();
  void wake();
  void accept_one();
  // false: the connection is finished.
  bool on_client_readable(conn_t& c);
  bool on_device_readable(conn_t& c);
  bool answer_login(conn_t& c, const relay_login_t& login);
  relay_login_t parse_login(uint32_t command, uint32_t status, std::string body) const;
  void close_conn(conn_t& c);

  const std::string salt_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::string user_, password_, key_;
  mode_t mode_ = mode_t::accept;
  std::string answer_body_ = "<Message><Ver>2.0</Ver></Message>";
  std::optional<relay_target_t> device_;
  std::optional<relay_target_t> redirect_addr_, redirect_local_;
  uint32_t refuse_status_ = 1;
  uint32_t oversized_length_ = 512;
  std::vector<relay_login_t> logins_;
  int connections_ = 0;
  int open_ = 0;
  int links_ = 0;
  std::vector<conn_t> conns_;  // relay thread only
};

}  // namespace qvsim
