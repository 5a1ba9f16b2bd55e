// The object behind "uid.impl.bas.net.acceptor".
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <mutex>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/acceptor.h"

namespace bas {

class acceptor_t : public active_object_tt<acceptor_t> {
 public:
  acceptor_t();
  ~acceptor_t();

  bool start(const char* host, unsigned short port);
  void stop();
  void hook_on_accept(const callback<void(socket_r)>& cb) { hook = cb; }

  // open: a fresh, unopened listener (and a strand when there is none).
  void i_open_step();
  // close: stop, then the listener goes.
  void i_close_step();
  void i_handle_accept(const boost::system::error_code& ec);

 private:
  callback<void(socket_r)> hook;
  boost::asio::ip::tcp::acceptor* listener = nullptr;
  socket_r next;
  // Spaces out accepting again after a failed accept; used on the strand.
  boost::asio::steady_timer* pause;
  // start, stop and open come from the user's thread while accepts
  // complete on the strand: the listener, the pause timer and the next
  // socket are touched under this lock.
  std::mutex listener_lock_;

  void i_accept_next();
  void i_accept_again();
  void i_stop_locked();
};

}  // namespace bas
