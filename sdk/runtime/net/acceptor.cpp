#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/net/acceptor_impl.h"
#include "sdk/runtime/net/socket_impl.h"

namespace bas {

namespace {
constexpr int k_listen_backlog = 128;
constexpr int k_default_retry_delay_ms = 100;
std::atomic<int> g_retry_delay_ms{k_default_retry_delay_ms};
}  // namespace

acceptor_t::acceptor_t() : pause(new boost::asio::steady_timer(io_service_of(this))) {
  next.create();
}

acceptor_t::~acceptor_t() {
  // No retry is pending: it would hold a reference.
  delete pause;
  next.release();
  hook = nullptr;
  // Users close before the last release; one that did not still gets its
  // listening descriptor back.
  delete listener;
}

void acceptor_t::i_open_step() {
  {
    std::lock_guard<std::mutex> g(listener_lock_);
    delete listener;
    listener = new boost::asio::ip::tcp::acceptor(io_service_of(this));
  }
  get_strand();
}

void acceptor_t::i_close_step() {
  std::lock_guard<std::mutex> g(listener_lock_);
  if (!listener) return;
  i_stop_locked();
  delete listener;
  listener = nullptr;
}

bool acceptor_t::start(const char* host, unsigned short port) {
  if (port == 0) return false;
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
  std::lock_guard<std::mutex> g(listener_lock_);
  if (!listener) return false;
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

// Caller holds listener_lock_.
void acceptor_t::i_accept_next() {
  auto* s = static_cast<socket_t*>(next.h);
  retained<strand_r> strand = hold_strand();
  listener->async_accept(s->get_socket(),
                         boost::asio::bind_executor(asio_strand_of(strand.get()),
                                                    [self = retained<acceptor_t*>(this)](
                                                        const boost::system::error_code& ec) {
                                                      self->i_handle_accept(ec);
                                                    }));
}

void acceptor_t::stop() {
  std::lock_guard<std::mutex> g(listener_lock_);
  i_stop_locked();
}

void acceptor_t::i_stop_locked() {
  if (!listener) return;
  boost::system::error_code ec;
  pause->cancel();  // a retry after a failed accept ends too
  listener->cancel(ec);
  listener->close(ec);
}

void acceptor_t::i_accept_again() {
  std::lock_guard<std::mutex> g(listener_lock_);
  if (listener && listener->is_open()) i_accept_next();
}

namespace {
// Errors that say the listening socket itself is gone or unusable; any
// other failure concerns one connection or a passing shortage.
bool listener_broken(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return true;
    default:
      return false;
  }
}
}  // namespace

void acceptor_t::i_handle_accept(const boost::system::error_code& ec) {
  // Cancelled by stop or close: accepting ends.
  if (ec == boost::asio::error::operation_aborted || listener_broken(ec)) return;
  if (ec) {
    // Out of descriptors or memory, or a connection that failed on the
    // way in: the listener still works, so accepting goes on after a
    // pause (a shortage would fail again at once). The timer was made with
    // the acceptor: with no descriptor free, even making one could fail.
    retained<strand_r> strand = hold_strand();
    std::lock_guard<std::mutex> g(listener_lock_);
    if (!listener || !listener->is_open()) return;
    pause->expires_after(std::chrono::milliseconds(acceptor_retry_delay_ms()));
    pause->async_wait(boost::asio::bind_executor(
        asio_strand_of(strand.get()),
        [self = retained<acceptor_t*>(this)](const boost::system::error_code& e) {
          if (e != boost::asio::error::operation_aborted) self->i_accept_again();
        }));
    return;
  }
  retained<socket_r> accepted;
  {
    std::lock_guard<std::mutex> g(listener_lock_);
    accepted = retained<socket_r>::adopt(next);
    next = socket_r();
    next.create();
  }
  // Outside the lock: the hook may stop the acceptor.
  deliver_with_socket(hook, accepted.get(), accepted.get());
  accepted.reset();
  i_accept_again();
}

}  // namespace bas

int acceptor_retry_delay_ms() { return bas::g_retry_delay_ms.load(); }

int set_acceptor_retry_delay_ms(int ms) { return bas::g_retry_delay_ms.exchange(ms); }
