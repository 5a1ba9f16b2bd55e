#include <boost/asio/error.hpp>
#include <chrono>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/timer_impl.h"

namespace bas {

timer_t::timer_t() : timer_(io_service_pool_io_service()) {}

timer_t::~timer_t() = default;

void timer_t::wait(int ms, callback_m* cb) {
  // Moving the expiry aborts a wait still pending.
  timer_.expires_after(std::chrono::milliseconds(static_cast<int64_t>(ms)));
  if (cb) callback_m_retain(cb);
  // The handler keeps the timer alive until the wait has completed.
  timer_.async_wait([self = retained<timer_t*>(this), cb](const boost::system::error_code& ec) {
    OnTimer(ec, cb);
  });
}

int timer_t::cancel() { return static_cast<int>(timer_.cancel()); }

void timer_t::OnTimer(const boost::system::error_code& ec, callback_m* cb) {
  callback<void()> c = callback<void()>::adopt(cb);
  if (ec == boost::asio::error::operation_aborted) return;  // released uncalled
  c();
}

}  // namespace bas
