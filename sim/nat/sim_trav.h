// A simulated traversal server and the device side of a traversal, for
// tests and the demo run.
//
// The server listens on two ports, P and P + 2, and speaks the traversal
// messages (384-byte blocks, STUN-like header): it answers PREDICT with the
// address it sees (the mapped address) and a time stamp, takes the phone's
// NOTIFY-CONTROLLED, asks the device registered for that serial number for
// its transports and answers with CTRLLED-INFO (or refuses with 0x8107 when
// no such device is there), answers PING-PONG, and records REPORTs.
//
// The device side listens on one TCP port (its predicted transport) and,
// when asked, on a second one offered as its UPnP mapping, where the phone
// first sends its 32-byte serial field. Every traversal connection it gets
// is carried to a local port (a simulated camera) or, without one, echoed.
//
//   qvsim::sim_trav_device_t device("SIM0001");
//   device.start("127.0.0.1");
//   device.carry_to(camera.port());
//   qvsim::sim_trav_server_t server("TAGS");
//   server.add_device(&device);
//   server.start("127.0.0.1");
//   ... the SDK traverses through 127.0.0.1:server.port() ...
//   server.wait_reports(1);
//
// Sockets are made by start(), on the calling thread, so a test that has
// entered a network namespace gets them there (the threads started then
// live there too). The codec here shares nothing with the SDK's.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

struct trav_endpoint_t {
  std::string addr = "0.0.0.0";
  uint16_t port = 0;  // host order
};

// What one side tells the other through the server.
struct trav_side_info_t {
  trav_endpoint_t local, predict, relay_server, relay, upnp;
  uint16_t is_nated = 0;
  int16_t predict_delta = 0;
  uint32_t constant = 1;
  uint32_t policy = 0;
  int32_t start_sec = 0;
  int32_t start_msec = 0;
  uint32_t time_path = 0;
};

// One PREDICT request as the server got it.
struct trav_predict_t {
  uint16_t server_port = 0;  // P or P + 2
  trav_endpoint_t from;      // the mapped address
  std::string sn;
  int64_t client_sec = 0;
  int64_t client_msec = 0;
};

struct trav_notify_t {
  std::string sn;
  trav_side_info_t info;
  trav_endpoint_t from;
};

struct trav_report_t {
  std::string sn, text_a, text_b;
  uint32_t status = 0;
  uint32_t constant = 0;
  int32_t own_delta = 0;
  int32_t peer_delta = 0;
  uint32_t elapsed_ms = 0;
  std::string raw;  // the 384 bytes
};

class sim_trav_device_t {
 public:
  static constexpr int k_wait_ms = 5000;
  // How long the device keeps trying to reach the phone in connect-back.
  static constexpr int k_connect_back_ms = 3000;

  explicit sim_trav_device_t(std::string sn);
  ~sim_trav_device_t();
  sim_trav_device_t(const sim_trav_device_t&) = delete;
  sim_trav_device_t& operator=(const sim_trav_device_t&) = delete;

  // Opens the predicted port on bind_ip (and the UPnP one when offered);
  // public_ip is what the server gives out as its address ("" = bind_ip).
  bool start(const std::string& bind_ip, const std::string& public_ip = "");
  void stop();
  const std::string& sn() const { return sn_; }
  uint16_t port() const { return port_; }
  uint16_t upnp_port() const { return upnp_port_; }

  // --- behaviour, set before the traversal
  // Offer a UPnP mapping (a second listener) in the transports.
  void offer_upnp(bool on) { offer_upnp_ = on; }
  // The predicted port refuses connections (its socket does not listen).
  void refuse_predicted(bool on) { refuse_predicted_ = on; }
  // Connect to the phone's predicted transport once asked.
  void connect_back(bool on) { connect_back_ = on; }
  // Take part as a camera behind a NAT does. start() registers with the
  // traversal server at server_ip:server_port (tag: the transaction id's
  // letters) from the predicted port, and gives out the public address and
  // port the server saw as its predicted transport. Asked for a traversal,
  // it connects from that same port to the phone's predicted transport
  // while it keeps listening there: its half of the hole.
  void register_with(const std::string& server_ip, uint16_t server_port, const std::string& tag);
  // The public endpoint the registration learnt (empty before).
  trav_endpoint_t public_endpoint() const;
  // Carry every traversal connection to 127.0.0.1:port (0: echo).
  void carry_to(uint16_t port);
  // The device's predict_delta in its answer.
  void set_predict_delta(int16_t d) { delta_ = d; }

  // The server asks for the device's transports (on the server's thread).
  trav_side_info_t answer(const trav_side_info_t& phone);

  // --- observing
  // Traversal connections: how each arrived ("predicted", "upnp", "back").
  std::vector<std::string> connections() const;
  bool wait_connections(size_t n, int ms = k_wait_ms) const;
  // The greetings read on the UPnP port (32 bytes each).
  std::vector<std::string> upnp_greetings() const;
  int asked() const;

 private:
  struct link_t {
    int fd = -1;
    int peer = -1;  // carried-to connection, -1 when echoing
    bool upnp_pending = false;
    std::string greeting;
  };
  void run();
  void wake();
  void on_accept(int listen_fd, bool upnp);
  void add_link(int fd, const char* how, bool upnp_pending);
  // false: the link is finished.
  bool pump(link_t& l, int from);
  void try_connect_back();

  const std::string sn_;
  std::string bind_ip_, public_ip_;
  uint16_t port_ = 0, upnp_port_ = 0;
  int listen_fd_ = -1, upnp_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;
  bool offer_upnp_ = false;
  bool refuse_predicted_ = false;
  bool connect_back_ = false;
  int16_t delta_ = 0;
  // Registration with the server (behind a NAT); empty when off.
  std::string reg_server_ip_, reg_tag_;
  uint16_t reg_server_port_ = 0;
  trav_endpoint_t public_;
  bool register_();

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  uint16_t carry_port_ = 0;
  int asked_ = 0;
  trav_endpoint_t back_to_;
  int64_t back_until_ = 0;
  int back_fd_ = -1;  // device thread only
  std::vector<std::string> connections_;
  std::vector<std::string> greetings_;
  std::vector<link_t> links_;  // device thread only
};

class sim_trav_server_t {
 public:
  static constexpr int k_wait_ms = 5000;
  // Lead of the meeting time given in CTRLLED-INFO.
  static constexpr int k_start_lead_ms = 100;

  enum class mode_t {
    answer,  // CTRLLED-INFO from the device, or a refusal without one
    silent,  // nothing after NOTIFY-CONTROLLED
    refuse,  // 0x8107 after NOTIFY-CONTROLLED
  };

  // tag: the four letters of the transaction id.
  explicit sim_trav_server_t(std::string tag);
  ~sim_trav_server_t();
  sim_trav_server_t(const sim_trav_server_t&) = delete;
  sim_trav_server_t& operator=(const sim_trav_server_t&) = delete;

  bool start(const std::string& bind_ip = "127.0.0.1");
  void stop();
  uint16_t port() const { return port_; }

  void add_device(sim_trav_device_t* device);
  void set_mode(mode_t m);
  // Send REGISTER-NATSERV (`times` times) and CTRLING-INFO before the
  // answer; with times above 1, REGISTER-NATSERV again after every
  // PING-PONG answer.
  void send_register(bool on, int times = 1);
  // Mapped ports given out in turn instead of the seen ones (0: the seen one).
  void map_ports(std::vector<uint16_t> ports);
  // Every message goes out in two writes, a little apart.
  void split_writes(bool on);

  // --- observing
  std::vector<trav_predict_t> predicts() const;
  std::vector<trav_notify_t> notifies() const;
  std::vector<trav_report_t> reports() const;
  int pingpongs() const;
  int connections() const;
  // Messages whose magic or transaction id was wrong.
  int protocol_errors() const;
  bool wait_reports(size_t n, int ms = k_wait_ms) const;
  bool wait_notifies(size_t n, int ms = k_wait_ms) const;
  bool wait_pingpongs(int n, int ms = k_wait_ms) const;

 private:
  struct conn_t {
    int fd = -1;
    uint16_t server_port = 0;
    trav_endpoint_t from;
    std::string in;
  };
  void run();
  void wake();
  void accept_on(int listen_fd, uint16_t server_port);
  // false: close the connection.
  bool handle(conn_t& c, const std::string& msg);
  void send_msg(conn_t& c, const std::string& msg);

  const std::string tag_;
  uint16_t port_ = 0;
  int listen_fd_[2] = {-1, -1};
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  mode_t mode_ = mode_t::answer;
  bool register_ = false;
  int register_times_ = 1;
  bool split_ = false;
  std::vector<uint16_t> map_ports_;
  size_t mapped_given_ = 0;
  std::map<std::string, sim_trav_device_t*> devices_;
  std::vector<trav_predict_t> predicts_;
  std::vector<trav_notify_t> notifies_;
  std::vector<trav_report_t> reports_;
  int pingpongs_ = 0;
  int connections_ = 0;
  int protocol_errors_ = 0;
  std::vector<conn_t> conns_;  // server thread only
};

}  // namespace qvsim
