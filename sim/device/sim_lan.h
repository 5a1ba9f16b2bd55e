// A simulated device's LAN side: it answers search orders that arrive by
// broadcast on port 21000 and by multicast to 239.255.244.244 port 22000,
// and applies address-reset and configuration orders addressed to it.
//
//   qvsim::lan_identity_t id;
//   id.address = "10.201.2.10"; id.mask = "255.255.252.0"; id.sn = "SIM0001";
//   qvsim::sim_lan_device_t dev(id);
//   dev.set_key_salt("0123456789");      // what the client mixes into keys
//   dev.start();     // sockets live in the calling thread's network namespace
//   ... the client searches ...
//   dev.wait_orders(2);
//   dev.stop();
//
// Replies to a broadcast order go back to the sender's address and port;
// replies to a multicast order go to the group 239.255.244.245 port 22001,
// leaving by the interface of the device's address. A reset order whose
// "SN" is the device's own takes the new address, mask and gateway (later
// replies carry them); a configuration order whose "IP" is the device's
// address and whose "Key" is MD5(IP, salt, Time) in upper-case hex applies
// its item. Every order is recorded, accepted or not.
//
// Like the simulated camera it shares no code with the SDK: its own XML
// scan and its own digest, so the SDK's orders are checked against an
// independent reader.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

struct lan_identity_t {
  std::string address;  // the device's own IPv4 address
  std::string mask = "255.255.255.0";
  std::string gateway;
  uint16_t port = 80;  // announced in the reply's Url
  std::string sn = "SIMLAN000001";
  std::string dev_name = "Simulated camera";
  std::string dev_type = "IPC";
  std::string mac = "00:11:22:33:44:55";
  std::string wifi_mac = "00:11:22:33:44:56";
  std::string lot = "LOT-1";
  std::string ver = "V1.0.0";
  std::string murl;
  std::string upnp = "0";
  std::string channel_name = "Channel 1";
  std::string dev_key = "SIMKEY";
  int video_channel = 1;
  int ip_status = 0;
  int update = 0;
  // From software-update orders.
  int update_type = 0;
  std::string update_file, update_md5;
};

// One order as it arrived.
struct lan_order_seen_t {
  uint16_t port = 0;  // 21000 (broadcast) or 22000 (multicast)
  std::string from;   // sender address
  uint16_t from_port = 0;
  std::string text;                           // the datagram, byte for byte
  std::map<std::string, std::string> fields;  // children of the root
  bool applied = false;                       // a reset or configuration that the device took
  int64_t received_ms = 0;                    // steady clock
};

class sim_lan_device_t {
 public:
  static constexpr uint16_t k_broadcast_port = 21000;
  static constexpr uint16_t k_order_port = 22000;
  static constexpr uint16_t k_reply_port = 22001;
  static constexpr const char* k_order_group = "239.255.244.244";
  static constexpr const char* k_reply_group = "239.255.244.245";
  static constexpr int k_wait_ms = 5000;

  explicit sim_lan_device_t(lan_identity_t id);
  ~sim_lan_device_t();
  sim_lan_device_t(const sim_lan_device_t&) = delete;
  sim_lan_device_t& operator=(const sim_lan_device_t&) = delete;

  void set_key_salt(std::string salt);
  // Opens both sockets in the calling thread's network namespace and starts
  // the device's thread; false when a socket cannot be set up.
  bool start();
  void stop();

  std::vector<lan_order_seen_t> orders() const;
  std::vector<lan_order_seen_t> orders_on(uint16_t port) const;
  bool wait_orders_on(uint16_t port, size_t n, int ms = k_wait_ms) const;
  // Replies sent so far.
  int replies() const;
  lan_identity_t identity() const;

  // The reply text the device sends for its current identity.
  std::string reply_text() const;
  // Upper-case hexadecimal MD5 of the concatenated texts.
  static std::string md5_upper(const std::string& data);
  // The flat children of an order's root element (texts unescaped).
  static std::map<std::string, std::string> scan_fields(const std::string& xml);

 private:
  void run();
  void handle(int fd, uint16_t port);
  bool apply_locked(const std::map<std::string, std::string>& f);
  void send_reply(int fd, uint16_t port, const std::string& to, uint16_t to_port);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  lan_identity_t id_;
  std::string salt_;
  std::vector<lan_order_seen_t> orders_;
  int replies_ = 0;

  int broadcast_fd_ = -1;
  int multicast_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace qvsim
