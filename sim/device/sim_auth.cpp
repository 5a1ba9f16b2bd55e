/*
 * Stands in for device authentication: the script queues runs and hands one to each new
 * authentication, which plays that run's reports and connects a TCP socket to the device for each
 * successful one. The script's mutex guards the state test threads read. Each authentication
 * orders its steps on its own strand, and its own mutex makes cancel wait out a report in
 * progress.
 */
#include "sim/device/sim_auth.h"

#include <chrono>

#include "sdk/runtime/net/connector.h"

namespace qvsim {

std::shared_ptr<auth_script_t> auth_script_t::make() { return std::make_shared<auth_script_t>(); }

void auth_script_t::add_run(auth_run_t run) {
  std::lock_guard<std::mutex> g(m_);
  runs_.push_back(std::move(run));
}

session_auth_factory_t auth_script_t::factory() {
  // The factory holds the script weakly, so once the script is gone it yields an empty
  // authentication.
  std::weak_ptr<auth_script_t> weak = weak_from_this();
  return [weak]() -> retained<session_auth_t*> {
    std::shared_ptr<auth_script_t> s = weak.lock();
    if (!s) return {};
    return retained<session_auth_t*>::adopt(bio_new<scripted_auth_t>(s));
  };
}

auth_run_t auth_script_t::take_run(const auth_info_t& a, const connect_info_t& c) {
  std::lock_guard<std::mutex> g(m_);
  ++started_;
  last_auth_ = a;
  last_target_ = c;
  cv_.notify_all();
  // With no run queued, the authentication gets an empty run and reports nothing; the start is
  // still counted and still wakes wait_started.
  if (runs_.empty()) return {};
  auth_run_t r = std::move(runs_.front());
  runs_.pop_front();
  return r;
}

void auth_script_t::park(scripted_auth_t* a) {
  std::lock_guard<std::mutex> g(m_);
  parked_.emplace_back(a);
  cv_.notify_all();
}

void auth_script_t::unpark(scripted_auth_t* a) {
  std::lock_guard<std::mutex> g(m_);
  for (auto it = parked_.begin(); it != parked_.end(); ++it)
    if (it->get() == a) {
      parked_.erase(it);
      return;
    }
}

bool auth_script_t::release_report() {
  retained<scripted_auth_t*> a;
  {
    std::lock_guard<std::mutex> g(m_);
    if (parked_.empty()) return false;
    // The entry is taken out under the lock and released after the lock is dropped, because the
    // step that follows may park again and take the same lock.
    a = std::move(parked_.front());
    parked_.erase(parked_.begin());
  }
  a->release_one();
  return true;
}

void auth_script_t::note_cancel() {
  std::lock_guard<std::mutex> g(m_);
  ++cancelled_;
}

int auth_script_t::started() const {
  std::lock_guard<std::mutex> g(m_);
  return started_;
}

int auth_script_t::cancelled() const {
  std::lock_guard<std::mutex> g(m_);
  return cancelled_;
}

bool auth_script_t::wait_started(int n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return started_ >= n; });
}

bool auth_script_t::wait_waiting(int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !parked_.empty(); });
}

connect_info_t auth_script_t::last_target() const {
  std::lock_guard<std::mutex> g(m_);
  return last_target_;
}

auth_info_t auth_script_t::last_auth() const {
  std::lock_guard<std::mutex> g(m_);
  return last_auth_;
}

// ---------------------------------------------------------------------------

scripted_auth_t::scripted_auth_t(std::shared_ptr<auth_script_t> script)
    : script_(std::move(script)) {
  strand_.create();
}

scripted_auth_t::~scripted_auth_t() {
  report_ = nullptr;
  strand_.release();
}

void scripted_auth_t::connect(const auth_info_t& auth, const connect_info_t& target,
                              const report_t& report) {
  target_ = target;
  run_ = script_->take_run(auth, target);
  {
    std::lock_guard<std::mutex> g(m_);
    report_ = report;
  }
  // A first_inline run makes report 0 on the caller's thread before connect returns; next_ = 1
  // keeps the strand from repeating it.
  if (run_.first_inline && !run_.reports.empty()) {
    report_one(run_.reports[0]);
    next_ = 1;
  }
  post_step();
}

void scripted_auth_t::cancel() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (cancelled_) return;
    cancelled_ = true;
    report_ = nullptr;
  }
  script_->note_cancel();
  script_->unpark(this);
}

void scripted_auth_t::post_step() {
  bas::callback<void()> cb([self = retained<scripted_auth_t*>(this)] { self->step(); });
  cb.set_strand(strand_);
  cb();
}

void scripted_auth_t::release_one() {
  bas::callback<void()> cb([self = retained<scripted_auth_t*>(this)] {
    ++self->released_;
    self->step();
  });
  cb.set_strand(strand_);
  cb();
}

void scripted_auth_t::step() {
  if (next_ >= run_.reports.size()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    if (cancelled_) return;
  }
  if (run_.manual) {
    // A manual run spends one release_one credit per report; with none left it parks on the script
    // and waits.
    if (released_ == 0) {
      script_->park(this);
      return;
    }
    --released_;
  }
  report_one(run_.reports[next_++]);
  // Each report gets its own strand task: a run of three with an inline first report makes reports
  // 1 and 2 in two steps, and a third step returns.
  post_step();
}

void scripted_auth_t::report_one(const auth_report_t& r) {
  retained<socket_r> sock;
  if (r.err == 0) {
    const host_port_t* slot = nullptr;
    // The first present slot wins: with device_addr empty and device_addr2 filled, the connection
    // goes to device_addr2.
    for (const host_port_t* s : {&target_.device_addr, &target_.device_addr2, &target_.relay_server})
      if (!slot && s->present()) slot = s;
    socket_r s;
    connector_r c;
    if (slot && s.create() && c.create()) {
      if (c.connect_il(s, slot->host, slot->port) == 0) sock = retained<socket_r>(s);
      c.release();
    }
    if (!s.empty()) s.release();  // the holder keeps its own reference
    // A successful report without a connected socket is dropped, so the session sees nothing
    // rather than an error.
    if (sock.empty()) return;     // nothing to hand over: the device is not there
  }
  // The lock is held across the callback, so cancel blocks until a running report ends; a socket
  // made for a cancelled authentication is closed instead of handed over.
  std::lock_guard<std::mutex> g(m_);
  if (cancelled_) {
    if (sock) sock->close_socket();
    return;
  }
  report_(r.err, sock, r.err == 0 ? r.ver : 0, r.is_auth, r.ct);
}

}  // namespace qvsim
