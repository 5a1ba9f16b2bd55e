// The UDP ends of the LAN search.
//
// A broadcast server sends its order to the directed broadcast address of
// the phone's subnet on port 21000, from the phone's address and port
// 21000, and repeats it every period until it stops; devices answer to
// that port. A multicast server sends each order once to the group
// 239.255.244.244 port 22000 and listens on port 22001 in the group
// 239.255.244.245. Every datagram longer than 100 bytes is parsed into a
// reply record and reported through the result callback.
//
// All work runs on the strand the owner gives the server (the search
// component shares one strand with all its servers). One receive at a time
// is pending on a server's one buffer. A start whose bind or join failed
// sends nothing; the next start sets the socket up again.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/udp_socket.h"
#include "sdk/runtime/timer.h"
#include "sdk/runtime/type_counter.h"
#include "sdk/utility/device_search_records.h"

namespace utility {

constexpr unsigned short LAN_BROADCAST_PORT = 21000;
constexpr unsigned short LAN_MULTICAST_ORDER_PORT = 22000;
constexpr unsigned short LAN_MULTICAST_REPLY_PORT = 22001;
constexpr const char* LAN_MULTICAST_ORDER_GROUP = "239.255.244.244";
constexpr const char* LAN_MULTICAST_REPLY_GROUP = "239.255.244.245";
// Datagrams of this many bytes or fewer are no replies.
constexpr unsigned LAN_MIN_REPLY_BYTES = 100;
constexpr unsigned LAN_RECEIVE_BUFFER_SIZE = 8192;
constexpr uint32_t LAN_DEFAULT_PERIOD_S = 5;

using search_result_cb = bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>;

class search_server_t : public bas::active_object_tt<search_server_t>,
                        public type_counter_t<search_server_t> {
 public:
  virtual ~search_server_t();

  virtual uint32_t server_kind() const { return 0; }

  // Posts i_start_server with the order onto the strand.
  void start_server(std::string order);
  // Stores the phone's facts and the period (0 means 5). The owner calls it
  // before any start, so orders built on other threads read a settled
  // record.
  void i_init_server(const _LOCAL_NET_INFO& net, uint32_t period);
  void set_result_callback(const search_result_cb& cb) { result_cb_ = cb; }
  const _LOCAL_NET_INFO& net() const { return net_; }

  // Steps of the active object: close stops the server.
  void i_close_step() { i_stop_server(); }
  void x_pre_delete();

  virtual void i_start_server(std::string order) = 0;
  virtual void i_stop_server() = 0;

 protected:
  search_server_t() = default;

  // The socket replies arrive on; empty while there is none.
  virtual udp_socket_r reply_socket() const = 0;

  // Sends the order; the completion arms the receive. The bytes live until
  // the completion.
  void send_order(udp_socket_r s, const char* host, unsigned short port, const std::string& order);
  // Arms a receive on the reply socket unless one is pending.
  void i_arm_receive();
  void i_read_packet(void* socket, char* from, int error, unsigned bytes);
  // A new socket on this server's strand; empty when none can be made.
  udp_socket_r new_socket();
  static void drop_socket(udp_socket_r& s);

  bool configured_ = false;
  std::atomic<bool> stopped_{false};
  _LOCAL_NET_INFO net_{};
  uint32_t period_ = LAN_DEFAULT_PERIOD_S;

 private:
  search_result_cb result_cb_;
  bool receive_pending_ = false;
  unsigned char buffer_[LAN_RECEIVE_BUFFER_SIZE] = {};
};

class broadcast_server : public search_server_t {
 public:
  uint32_t server_kind() const override { return 1; }
  void i_start_server(std::string order) override;
  void i_stop_server() override;

 private:
  udp_socket_r reply_socket() const override { return socket_; }
  void on_send_packet();

  udp_socket_r socket_;
  std::string broadcast_address_;
  timer_r timer_;
  bas::callback<void()> resend_cb_;
  std::string order_;
};

class multicast_server : public search_server_t {
 public:
  uint32_t server_kind() const override { return 2; }
  void i_start_server(std::string order) override;
  void i_stop_server() override;

 private:
  udp_socket_r reply_socket() const override { return recv_socket_; }

  udp_socket_r send_socket_;
  udp_socket_r recv_socket_;
};

}  // namespace utility
