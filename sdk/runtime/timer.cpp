#include <boost/asio/error.hpp>
#include <chrono>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/timer_impl.h"

namespace bas {

timer_t::timer_t() : timer_(io_service_pool_io_service()) {}

timer_t::~timer_t() = default;

void timer_t::wait(int ms, callback_m* cb) {
  const uint64_t gen = next_gen_.fetch_add(1) + 1;
  armed_.store(gen);  // any earlier wait is stale from here on
  if (cb) callback_m_retain(cb);
  if (clock_) {
    // As below: a wait still pending completes as aborted, and the new one
    // holds the timer until it completes.
    clock_->disarm(clock_key_);
    clock_key_ = clock_->arm(ms, [self = retained<timer_t*>(this), gen, cb](bool expired) {
      self->OnTimer(expired ? boost::system::error_code() : boost::asio::error::operation_aborted,
                    gen, cb);
    });
    return;
  }
  // Moving the expiry also aborts a wait still pending in the queue.
  timer_.expires_after(std::chrono::milliseconds(static_cast<int64_t>(ms)));
  // The handler keeps the timer alive until the wait has completed.
  timer_.async_wait([self = retained<timer_t*>(this), gen,
                     cb](const boost::system::error_code& ec) { self->OnTimer(ec, gen, cb); });
}

int timer_t::cancel() {
  // 1 when a wait was still owed its call, also one whose expiry is
  // already queued: that call is dropped now.
  const bool owed = armed_.exchange(0) != 0;
  if (clock_)
    clock_->disarm(clock_key_);
  else
    timer_.cancel();
  return owed ? 1 : 0;
}

void timer_t::OnTimer(const boost::system::error_code& ec, uint64_t gen, callback_m* cb) {
  callback<void()> c = callback<void()>::adopt(cb);
  if (ec == boost::asio::error::operation_aborted) return;  // released uncalled
  strand_r s = c.get_strand();
  if (s.empty()) {
    if (claim(gen)) c.i_call();
    return;
  }
  // The owner may cancel or wait again on its strand before this reaches
  // it; the generation is checked there, in order with the owner's work.
  callback<void()> delivery([self = retained<timer_t*>(this), gen, c] {
    if (self->claim(gen)) c.i_call();
  });
  s.post(delivery.get());
}

}  // namespace bas
