#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/net/acceptor_impl.h"
#include "sdk/runtime/net/socket_impl.h"

namespace bas {

namespace {
constexpr int k_listen_backlog = 128;
}

acceptor_t::acceptor_t() { next.create(); }

acceptor_t::~acceptor_t() {
  next.release();
  hook = nullptr;
  // Users close before the last release; one that did not still gets its
  // listening descriptor back.
  delete listener;
}

void acceptor_t::i_open_step() {
  delete listener;
  listener = new boost::asio::ip::tcp::acceptor(io_service_of(this));
  get_strand();
}

void acceptor_t::i_close_step() {
  if (!listener) return;
  stop();
  delete listener;
  listener = nullptr;
}

bool acceptor_t::start(const char* host, unsigned short port) {
  if (port == 0 || !listener) return false;
  boost::asio::ip::tcp::endpoint local(boost::asio::ip::tcp::v4(), port);
  boost::system::error_code ec;
  if (host) {
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    boost::asio::ip::tcp::resolver resolver(io_service_of(this));
    auto results =
        resolver.resolve(host, service, boost::asio::ip::resolver_base::address_configured, ec);
    if (ec || results.empty()) return false;
    local = results.begin()->endpoint();
  }
  listener->open(local.protocol(), ec);
  if (ec) return false;
  listener->set_option(boost::asio::socket_base::reuse_address(false), ec);
  if (ec) return false;
  listener->bind(local, ec);
  if (ec) return false;
  listener->listen(k_listen_backlog, ec);
  if (ec) return false;
  i_accept_next();
  return true;
}

void acceptor_t::i_accept_next() {
  auto* s = static_cast<socket_t*>(next.h);
  listener->async_accept(
      s->get_socket(),
      boost::asio::bind_executor(asio_strand_of(get_strand()),
                                 [self = retained<acceptor_t*>(this)](
                                     const boost::system::error_code& ec) { self->i_handle_accept(ec); }));
}

void acceptor_t::stop() {
  if (!listener) return;
  boost::system::error_code ec;
  listener->cancel(ec);
  listener->close(ec);
}

void acceptor_t::i_handle_accept(const boost::system::error_code& ec) {
  // Cancelled by stop or close, or any other failure: accepting ends.
  if (ec) return;
  retained<socket_r> accepted = retained<socket_r>::adopt(next);
  next = socket_r();
  deliver_with_socket(hook, accepted.get(), accepted.get());
  accepted.reset();
  next.create();
  if (listener && listener->is_open()) i_accept_next();
}

}  // namespace bas
