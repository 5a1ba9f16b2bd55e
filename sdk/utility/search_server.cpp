/*
 * Runs a LAN device search over UDP. A start is posted onto the server's strand and sends an
 * order; each send completion arms one receive, and each reply longer than the minimum is parsed,
 * stamped with its sender's address and passed to the result callback before the next receive is
 * armed. The broadcast server binds one socket, sends to the directed broadcast address of the
 * configured network and repeats the order by timer every period. The multicast server sends once
 * to the order group from one socket and listens on a second socket joined to the reply group.
 * Every start returns at once until i_init_server has set configured_, and after a stop, because
 * the stop sets the shared stopped_ flag first.
 */
#include "sdk/utility/search_server.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "sdk/runtime/log.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/runtime/result_codes.h"
#include "sdk/utility/device_search_settings.h"
#include "sdk/utility/lan_order.h"
#include "sdk/utility/lan_result_codes.h"
#include "sdk/utility/local_net.h"

namespace utility {

search_server_t::~search_server_t() = default;

void search_server_t::x_pre_delete() {
  // A server always stops before its last release; this is the safety net.
  if (!stopped_.load()) i_stop_server();
  result_cb_ = nullptr;
}

void search_server_t::start_server(std::string order) {
  // The order is moved into the posted call, so i_start_server runs on the server's strand with
  // its own copy.
  post_member(&search_server_t::i_start_server, std::move(order));
}

void search_server_t::i_init_server(const _LOCAL_NET_INFO& net, uint32_t period) {
  net_ = net;
  // Texts from outside the record's own fields are not trusted to end.
  net_.ip[sizeof net_.ip - 1] = net_.mask[sizeof net_.mask - 1] =
      net_.gateway[sizeof net_.gateway - 1] = '\0';
  // A zero period means the default; the period is later multiplied by the settings' period unit
  // to give the resend wait.
  period_ = period == 0 ? LAN_DEFAULT_PERIOD_S : period;
  // All three addresses must be non-empty, or every start returns without opening a socket.
  configured_ = net_.ip[0] != '\0' && net_.mask[0] != '\0' && net_.gateway[0] != '\0';
}

udp_socket_r search_server_t::new_socket() {
  udp_socket_r s;
  if (!s.create()) return s;
  s.open(get_strand());
  return s;
}

void search_server_t::drop_socket(udp_socket_r& s) {
  if (s.empty()) return;
  s.close_udp();
  s.close();
  s.release();
  // Resetting to an empty handle lets the start paths recreate the socket by testing empty(), and
  // makes a second drop do nothing.
  s = udp_socket_r();
}

void search_server_t::send_order(udp_socket_r s, const char* host, unsigned short port,
                                 const std::string& order) {
  // The callback captures a shared copy of the order, so its bytes stay valid until the send
  // finishes even if a later start replaces order_.
  auto bytes = std::make_shared<const std::string>(order);
  bas::callback<void(unsigned, unsigned)> done(
      [self = retained<search_server_t*>(this), bytes](unsigned, unsigned) {
        // Sent or not, the answers are awaited.
        self->i_arm_receive();
      });
  done.set_strand(get_strand());
  s.send_to(host, port, bytes->data(), static_cast<unsigned>(bytes->size()), done.get());
}

void search_server_t::i_arm_receive() {
  udp_socket_r s = reply_socket();
  // receive_pending_ keeps a single receive outstanding, since every repeated broadcast's send
  // completion calls here.
  if (s.empty() || receive_pending_ || stopped_.load()) return;
  receive_pending_ = true;
  memset(buffer_, 0, sizeof buffer_);
  // The pending receive keeps the server, and so the buffer, alive.
  bas::callback<void(char*, int, unsigned)> got(
      [self = retained<search_server_t*>(this), h = s.h](char* from, int error, unsigned bytes) {
        self->i_read_packet(h, from, error, bytes);
      });
  got.set_strand(get_strand());
  s.recv_from(buffer_, sizeof buffer_, got.get());
}

void search_server_t::i_read_packet(void* socket, char* from, int error, unsigned bytes) {
  mem_text sender(from);
  // A completion of a socket this server no longer holds.
  if (socket != reply_socket().h) return;
  receive_pending_ = false;
  if (stopped_.load()) return;
  // A closed socket would answer every new receive at once.
  if (error == BIO_ERR_ABORTED || error == BIO_ERR_BAD_SOCKET) return;
  // Shorter replies are skipped, but the receive is still re-armed below.
  if (bytes > LAN_MIN_REPLY_BYTES) {
    _DEVICE_SEARCH_RES_INL res{};
    unsigned n = bytes < sizeof buffer_ ? bytes : sizeof buffer_;
    int code = read_reply(buffer_, n, &res);
    // The reply's from_ip is overwritten with the address the datagram actually came from.
    put_lan_text(res.from_ip, sender.view());
    result_cb_(res, code);
  }
  i_arm_receive();
}

// --- broadcast

void broadcast_server::i_start_server(std::string order) {
  if (stopped_.load() || !configured_) return;
  if (timer_.empty()) {
    if (!timer_.create()) return;
    resend_cb_ = bas::callback<void()>(
        [self = retained<broadcast_server*>(this)] { self->on_send_packet(); });
    resend_cb_.set_strand(get_strand());
  }
  if (socket_.empty()) {
    udp_socket_r s = new_socket();
    if (s.empty()) return;
    if (!s.set_broadcast(net_.ip, LAN_BROADCAST_PORT)) {
      bio_log("lan search: cannot bind %s:%u for broadcast\n", net_.ip,
              static_cast<unsigned>(LAN_BROADCAST_PORT));
      drop_socket(s);
      return;
    }
    socket_ = s;
    // Computed once per socket; when it is empty, no order is sent but the timer still
    // reschedules.
    broadcast_address_ = directed_broadcast(net_.ip, net_.mask);
  }
  order_ = std::move(order);
  if (!broadcast_address_.empty())
    send_order(socket_, broadcast_address_.c_str(), LAN_BROADCAST_PORT, order_);
  // Example: period 5 with a 1000 ms unit waits 5000 ms; the product is kept in 64 bits and capped
  // at INT32_MAX because the timer takes an int.
  int64_t wait_ms = static_cast<int64_t>(period_) * device_search_settings().period_unit_ms;
  if (wait_ms > INT32_MAX) wait_ms = INT32_MAX;
  // A new start replaces the pending wait.
  timer_.wait(static_cast<int>(wait_ms), resend_cb_);
}

// Each expiry posts a fresh start with the stored order, so broadcasts repeat until the server
// stops.
void broadcast_server::on_send_packet() { start_server(order_); }

void broadcast_server::i_stop_server() {
  // Set first, so an expiry or start already queued returns at the stopped_ check in
  // i_start_server.
  stopped_.store(true);
  drop_socket(socket_);
  if (!timer_.empty()) {
    resend_cb_.clear_functor();
    timer_.cancel();
    timer_.release();
    timer_ = timer_r();
  }
  resend_cb_ = nullptr;
}

// --- multicast

void multicast_server::i_start_server(std::string order) {
  if (stopped_.load() || !configured_) return;
  if (send_socket_.empty()) {
    udp_socket_r s = new_socket();
    if (s.empty()) return;
    // The bound phone address also picks the interface the group traffic
    // leaves by.
    if (!s.open_udp(net_.ip, LAN_MULTICAST_ORDER_PORT)) {
      drop_socket(s);
      return;
    }
    send_socket_ = s;
  }
  if (recv_socket_.empty()) {
    udp_socket_r s = new_socket();
    if (s.empty()) return;
    if (!s.join_multicast("localhost", LAN_MULTICAST_REPLY_PORT, LAN_MULTICAST_REPLY_GROUP)) {
      bio_log("lan search: cannot join %s on port %u\n", LAN_MULTICAST_REPLY_GROUP,
              static_cast<unsigned>(LAN_MULTICAST_REPLY_PORT));
      drop_socket(s);
      return;
    }
    recv_socket_ = s;
  }
  // No timer here: each start sends once, and the send's completion arms the reply receive.
  send_order(send_socket_, LAN_MULTICAST_ORDER_GROUP, LAN_MULTICAST_ORDER_PORT, order);
}

void multicast_server::i_stop_server() {
  stopped_.store(true);
  drop_socket(send_socket_);
  drop_socket(recv_socket_);
}

}  // namespace utility
