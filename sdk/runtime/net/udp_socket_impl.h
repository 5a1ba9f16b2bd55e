// The object behind "uid.impl.bas.net.udp_socket"; users hold udp_socket_r.
#pragma once
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <mutex>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/udp_socket.h"

namespace bas {

class udp_socket_t : public active_object_tt<udp_socket_t> {
 public:
  using udp_socket = boost::asio::ip::udp::socket;
  using endpoint = boost::asio::ip::udp::endpoint;

  udp_socket_t() = default;
  ~udp_socket_t();

  void send_to(const char* host, unsigned short port, const void* data, unsigned length,
               callback_m* cb);
  void recv_from(void* data, unsigned length, callback_m* cb);
  bool set_broadcast(const char* local, unsigned port);
  bool join_multicast(const char* local, unsigned short port, const char* group);
  bool leave_multicast(const char* group);
  bool open_udp(const char* local, unsigned short port);
  void close_udp();
  void hook_on_send(const callback<void(int, int)>& cb) { send_hook = cb; }
  void hook_on_recv(const callback<void(char*, int, int)>& cb) { recv_hook = cb; }

  // Completion steps on the object's strand; cb carries the reference
  // taken when the transfer started.
  void i_on_sended(callback_m* cb, const boost::system::error_code& ec, size_t bytes);
  void i_on_recved(endpoint* sender, callback_m* cb, const boost::system::error_code& ec,
                   size_t bytes);

 private:
  callback<void(int, int)> send_hook;
  callback<void(char*, int, int)> recv_hook;
  udp_socket* sock = nullptr;
  // Guards `sock` where it is replaced or closed and where a send starts:
  // a send to a looked-up name starts from the object's strand while its
  // user may reopen or close the socket from its own thread.
  std::mutex sock_lock_;

  void i_send_failed(callback_m* cb, int err, bool use_hook);
  // Sends to a numeric destination (the unspecified address is refused).
  void i_send_resolved(const boost::asio::ip::address& to, unsigned short port, const void* data,
                       unsigned length, callback_m* cb);
  void i_dispose();
  // A new socket bound to (local, port); false (and no socket) on failure.
  bool i_open_bound(const endpoint& local, const char* what, bool reuse = false);
};

}  // namespace bas
