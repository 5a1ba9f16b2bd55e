// The object behind "uid.impl.bas.net.socket"; users hold socket_r. The
// connector and the acceptor reach the transport socket through
// get_socket.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <mutex>
#include <utility>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/socket.h"

namespace bas {

class socket_t : public active_object_tt<socket_t> {
 public:
  using tcp_socket = boost::asio::ip::tcp::socket;

  socket_t() = default;
  ~socket_t();

  int attach_socket(int fd);
  void close_socket();
  void get_peer_addr(char* text, size_t capacity, unsigned short* port);
  void set_no_delay(bool on);
  int set_send_buffer_size(unsigned size);
  int set_send_low_watermark(unsigned size);
  size_t write(const void* data, unsigned length);
  unsigned write_buffer(buffer* b);
  size_t read(void* data, unsigned length);
  unsigned read_buffer(buffer* b);
  size_t read_some(void* data, unsigned length);
  void send(const void* data, unsigned length, callback_m* cb);
  void send_buffer(buffer* b, callback_m* cb);
  void recv(void* data, unsigned length, callback_m* cb);
  void recv_some(void* data, unsigned length, callback_m* cb);
  void hook_on_send(const callback<void(int, int)>& cb) { send_hook = cb; }
  void hook_on_recv(const callback<void(int, int)>& cb) { recv_hook = cb; }
  void hook_on_error(const callback<void(int)>& cb) { error_hook = cb; }
  bool peer_ended();

  // The transport socket, created unopened (and the strand with it) when
  // there is none yet.
  tcp_socket& get_socket();

  // How many times close_socket has run; a connect started later than a
  // lookup compares it to know whether its caller gave up meanwhile.
  uint64_t close_count() {
    std::lock_guard<std::mutex> g(close_lock_);
    return closes_;
  }
  // Starts connecting to `to` unless close_socket ran since `closes` was
  // read (false then). The connector calls it from its own strand while
  // the owner may close the socket from another thread.
  template <class H>
  bool start_connect(const boost::asio::ip::tcp::endpoint& to, uint64_t closes, H&& handler) {
    std::lock_guard<std::mutex> g(close_lock_);
    if (closes_ != closes) return false;
    get_socket().async_connect(to, std::forward<H>(handler));
    return true;
  }

  // Completion steps, on the socket's strand; cb carries the reference
  // taken when the transfer started.
  void i_on_sended(callback_m* cb, const boost::system::error_code& ec, size_t bytes);
  void i_on_buffer_sended(callback_m* cb, buffer* b, const boost::system::error_code& ec,
                          size_t bytes);
  void i_on_recved(callback_m* cb, const boost::system::error_code& ec, size_t bytes);

  void x_pre_delete() { close_socket(); }

 private:
  tcp_socket* sock = nullptr;
  // Orders close_socket against a connect started from the connector's
  // strand.
  std::mutex close_lock_;
  uint64_t closes_ = 0;
  callback<void(int)> error_hook;
  callback<void(int, int)> send_hook;
  callback<void(int, int)> recv_hook;

  void i_complete(callback_m* cb, const callback<void(int, int)>& hook,
                  const boost::system::error_code& ec, size_t bytes);
  // A handler that runs the completion step on the socket's strand and
  // keeps the socket alive until then.
  template <class F>
  auto on_strand(F step);
};

// Delivers cb(values...) so that `keep` is alive when the receiver runs:
// inline, the caller's reference covers it; posted to the callback's
// strand, the posted call holds a reference of its own until it has run.
template <class... A, class... V>
void deliver_with_socket(const callback<void(A...)>& cb, socket_r keep, V... values) {
  strand_r s = cb.get_strand();
  if (s.empty()) {
    cb.i_call(values...);
    return;
  }
  callback<void()> posted(
      [cb, ref = retained<socket_r>(keep), values...] { cb.i_call(values...); });
  s.post(posted.get());
}

}  // namespace bas
