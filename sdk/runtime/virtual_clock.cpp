#include "sdk/runtime/virtual_clock.h"

#include <boost/asio/post.hpp>

#include "sdk/runtime/io_service_pool.h"

namespace bas {

virtual_clock_t::~virtual_clock_t() {
  // Every armed wait holds its timer, and the timer this clock: nothing is
  // armed once the last reference goes.
  for (auto& w : waits_) complete(std::move(w.second), false);
}

void virtual_clock_t::complete(done_fn done, bool expired) {
  // On a worker, as a real expiry: the owner may be inside its own wait or
  // cancel, under its own locks, when this is called.
  boost::asio::post(io_service_pool_io_service(),
                    [done = std::move(done), expired] { done(expired); });
}

int64_t virtual_clock_t::now_ms() const {
  std::lock_guard<std::mutex> g(m_);
  return now_;
}

void virtual_clock_t::advance(int64_t ms) {
  if (ms < 0) return;
  std::unique_lock<std::mutex> g(m_);
  const int64_t target = now_ + ms;
  while (!waits_.empty() && waits_.begin()->first.first <= target) {
    auto first = waits_.begin();
    if (first->first.first > now_) now_ = first->first.first;
    done_fn done = std::move(first->second);
    waits_.erase(first);
    g.unlock();
    complete(std::move(done), true);
    g.lock();
  }
  now_ = target;
}

std::vector<int64_t> virtual_clock_t::deadlines() const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<int64_t> d;
  d.reserve(waits_.size());
  for (const auto& w : waits_) d.push_back(w.first.first);
  return d;
}

bool virtual_clock_t::has_deadline(int64_t at) const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& w : waits_)
    if (w.first.first == at) return true;
  return false;
}

uint64_t virtual_clock_t::arm(int ms, done_fn done) {
  std::unique_lock<std::mutex> g(m_);
  const uint64_t key = ++next_key_;
  if (ms <= 0) {
    g.unlock();
    complete(std::move(done), true);
    return key;
  }
  waits_.emplace(std::make_pair(now_ + ms, key), std::move(done));
  return key;
}

bool virtual_clock_t::disarm(uint64_t key) {
  std::unique_lock<std::mutex> g(m_);
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->first.second != key) continue;
    done_fn done = std::move(it->second);
    waits_.erase(it);
    g.unlock();
    complete(std::move(done), false);
    return true;
  }
  return false;
}

}  // namespace bas
