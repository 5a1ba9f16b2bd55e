// A scripted authentication for device sessions, standing in for the real
// login exchange: each authentication a session starts takes the next run of
// the script, connects a TCP socket to the simulated device for every
// successful report and reports what the run says.
//
//   auto script = qvsim::auth_script_t::make();
//   script->add_run({{{0, 2, 0, 1}}});            // one connection, version 2, direct
//   auto old = set_session_auth_factory(script->factory());
//   ... session->start_auth(...) ...
//   set_session_auth_factory(old);
//
// The device's address is the first filled slot of the connect info among
// device_addr, device_addr2 and relay_server. Reports run on the
// authentication's own strand, in order; a run may make its first report
// inside connect (as a fast path would), or hold each report until the test
// releases it. An authentication without a run reports nothing, like one
// that has no path to try. cancel() waits for a report in progress; no
// report starts after it.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/protocol/session_auth.h"

namespace qvsim {

struct auth_report_t {
  int err = 0;
  int ver = 1;
  int is_auth = 0;
  int ct = 1;
};

struct auth_run_t {
  std::vector<auth_report_t> reports;
  bool first_inline = false;  // the first report is made inside connect
  bool manual = false;        // every report waits for release_report()
};

class scripted_auth_t;

class auth_script_t : public std::enable_shared_from_this<auth_script_t> {
 public:
  static std::shared_ptr<auth_script_t> make();

  void add_run(auth_run_t run);
  // Sessions created after installing it take their runs from this script.
  session_auth_factory_t factory();
  // Lets the next report of the authentication that waits for it go; false
  // when none waits (yet).
  bool release_report();

  int started() const;
  int cancelled() const;
  bool wait_started(int n, int ms) const;
  bool wait_waiting(int ms) const;  // an authentication waits for release_report
  connect_info_t last_target() const;
  auth_info_t last_auth() const;

 private:
  friend class scripted_auth_t;
  auth_run_t take_run(const auth_info_t& a, const connect_info_t& c);
  void park(scripted_auth_t* a);
  void unpark(scripted_auth_t* a);
  void note_cancel();

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::deque<auth_run_t> runs_;
  std::vector<retained<scripted_auth_t*>> parked_;
  int started_ = 0;
  int cancelled_ = 0;
  connect_info_t last_target_;
  auth_info_t last_auth_;
};

class scripted_auth_t : public session_auth_t {
 public:
  explicit scripted_auth_t(std::shared_ptr<auth_script_t> script);
  ~scripted_auth_t() override;

  void connect(const auth_info_t& auth, const connect_info_t& target,
               const report_t& report) override;
  void cancel() override;

  // On the strand: the next report, unless the run holds it.
  void step();
  void release_one();

 private:
  void report_one(const auth_report_t& r);
  void post_step();

  std::shared_ptr<auth_script_t> script_;
  strand_r strand_;
  std::mutex m_;  // held while a report runs, and by cancel
  report_t report_;
  bool cancelled_ = false;
  auth_run_t run_;
  size_t next_ = 0;
  int released_ = 0;
  connect_info_t target_;
};

}  // namespace qvsim
