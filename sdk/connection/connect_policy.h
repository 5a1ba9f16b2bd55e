// Connect policies: which path outcomes of one connection reach the device
// session, and whether it should keep waiting for more.
//
// The front tells the policy how many paths were started, how many results
// have arrived, and each path's final outcome; for every outcome it then
// asks decide(), which answers whether to report this outcome now and may
// clear the keep-waiting flag (never set it).
//
//   default_connect_policy_t     prefers direct and NAT traversal; the
//                                relay is the fall-back
//   relay_first_connect_policy_t prefers the relay
//
// Pure decision logic: no lock, no I/O. The front serialises the calls.
#pragma once

class connect_policy_t {
 public:
  // Path states.
  static constexpr int k_failed = 0;
  static constexpr int k_succeeded = 1;
  static constexpr int k_pending = 2;

  virtual ~connect_policy_t() = default;

  // Kept only while no count is stored yet (a later call changes nothing).
  void set_path_count(int n);
  // Results received so far, the manager's time-out record included.
  void set_finished_count(int n) { finished_count_ = n; }
  // Path type 1 direct, 2 NAT traversal, 3 relay; other types change nothing.
  void set_result(int type, bool ok);
  // error 0 is a success. True: report this outcome now.
  virtual bool decide(int error, int type, int* keep_waiting) = 0;

  int state(int type) const;
  int path_count() const { return path_count_; }
  int finished_count() const { return finished_count_; }

 protected:
  connect_policy_t() = default;
  // Every started path has delivered its result (equality, not "at least").
  bool all_in() const { return finished_count_ == path_count_; }

  int direct_ = k_pending;
  int nat_ = k_pending;
  int relay_ = k_pending;

 private:
  int path_count_ = 0;
  int finished_count_ = 0;
};

class default_connect_policy_t : public connect_policy_t {
 public:
  static default_connect_policy_t* create() { return new default_connect_policy_t(); }
  bool decide(int error, int type, int* keep_waiting) override;
};

class relay_first_connect_policy_t : public connect_policy_t {
 public:
  static relay_first_connect_policy_t* create() { return new relay_first_connect_policy_t(); }
  bool decide(int error, int type, int* keep_waiting) override;
};

// The policy for a connect type: 3 relay first, any other value default.
connect_policy_t* create_connect_policy(int connect_type);
