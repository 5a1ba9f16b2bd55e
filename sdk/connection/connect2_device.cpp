/*
 * Runs the multi-path connect. path_count settles which paths the next connect starts, including
 * the NAT decision. connect makes fresh direct, NAT and relay connectors, arms one deadline and
 * starts each allowed path with a callback into i_on_connect. i_on_connect turns each path result
 * into a qv_sock_info_t record, delivered under lock_, and on_timeout delivers a single time-out
 * record only if no result came first. cancel sets cancelled_ so later results are dropped.
 * connect_via_relay is a separate one-shot relay connect reported through i_on_rly_connect.
 */
#include "sdk/connection/connect2_device.h"

#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/connection_settings.h"

using authenticate::qv_sock_info_t;

// One timer per manager; every connect rearms the same timer for its deadline.
connect2_device_t::connect2_device_t() { timer_.create(); }

connect2_device_t::~connect2_device_t() {
  if (timer_) {
    timer_.cancel();
    timer_.release();
  }
}

bool connect2_device_t::direct_possible() const {
  // Either address alone is enough, so a record with only device_addr2 still counts the direct
  // path.
  return direct_on_ && (info_.device_addr.present() || info_.device_addr2.present());
}

bool connect2_device_t::nat_possible() const { return nat_on_ && info_.nat_server.present(); }

bool connect2_device_t::relay_possible() const { return relay_on_ && info_.relay_server.present(); }

bool connect2_device_t::nat_counted() const {
  // live_count is read on the class, so NAT connectors started by other managers use up the same
  // cap.
  return nat_possible() && nat_connect_t::live_count() < nat_connect_t::k_max_live;
}

int connect2_device_t::path_count() {
  int n = 0;
  if (direct_possible()) ++n;
  if (relay_possible()) ++n;
  const bool nat = nat_counted();
  // Stored so that the following connect uses this same answer even if the live count changes in
  // between.
  nat_decision_ = nat ? 1 : 0;
  if (nat) ++n;
  return n;
}

// References are copied under lock_, and cancel is called on the copies after the lock is
// released, because a connector's result can come back through i_on_connect, which takes lock_.
void connect2_device_t::cancel() {
  retained<direct_connect_t*> direct;
  retained<nat_connect_t*> nat;
  retained<relay_connect_t*> relay;
  {
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
    direct = direct_;
    nat = nat_;
    relay = relay_;
  }
  // on_timeout also checks cancelled_, so a deadline that is already running still delivers
  // nothing.
  if (timer_) timer_.cancel();
  if (direct) direct->cancel();
  if (nat) nat->cancel();
  if (relay) relay->cancel();
}

void connect2_device_t::connect(callback_m* done_m, const auth_info_t* login, bool use_relay,
                                bool use_direct, bool use_nat) {
  done_t done(done_m);
  // The NAT path counted for this connect is decided once.
  const bool nat_path = nat_decision_ < 0 ? nat_counted() : nat_decision_ == 1;
  // Reset so that a connect not preceded by path_count decides again through nat_counted.
  nat_decision_ = -1;
  // New connectors for this connect; the old ones finish on their own.
  retained<direct_connect_t*> direct;
  retained<nat_connect_t*> nat;
  retained<relay_connect_t*> relay;
  if (direct_possible()) direct = retained<direct_connect_t*>::adopt(direct_connect_t::create());
  // The cap is checked again here; if it was reached after path_count, nat stays empty and the NAT
  // branch below reports a failure.
  if (nat_path && nat_connect_t::live_count() < nat_connect_t::k_max_live)
    nat = retained<nat_connect_t*>::adopt(nat_connect_t::create(1));
  if (relay_possible()) relay = retained<relay_connect_t*>::adopt(relay_connect_t::create());
  {
    std::lock_guard<std::mutex> g(lock_);
    // Cancelled before start: no path starts, no deadline is armed, and the new connectors are
    // released when their references leave scope.
    if (cancelled_) return;
    // Cleared so that this connect's deadline can report again.
    done_ = false;
    if (direct) direct_ = direct;
    // When NAT was counted, nat_ is overwritten even by an empty reference, so cancel can no
    // longer reach an earlier connect's NAT connector; direct_ and relay_ keep the old connector
    // when no new one was made.
    if (nat_path) nat_ = nat;
    if (relay) relay_ = relay;
  }
  if (timer_)
    timer_.wait(connection_settings().multi_path_timeout_ms,
                bas::make_callback<void()>(this, &connect2_device_t::on_timeout, done));

  // Each call builds its own path_done_t, bound to i_on_connect with this connect's done.
  auto result = [&] {
    return path_done_t(bas::make_callback<void(int, socket_r, int, int, const char*)>(
        this, &connect2_device_t::i_on_connect, done));
  };
  // The caller's use_ switches only gate the start; connectors are still created from the possible
  // checks above.
  if (use_direct && direct)
    direct->connect(info_.device_addr.host, info_.device_addr.port, info_.device_addr2.host,
                    info_.device_addr2.port, result());
  if (use_relay && relay)
    relay->connect(info_.relay_server.host, info_.relay_server.port, result(), login, 0);
  if (use_nat && nat_path) {
    if (!nat) {
      // Counted, but the cap was reached since: the path fails now instead
      // of leaving the front to wait for a result that never comes.
      report_path(result(), NAT_ERR_FAILED, socket_r(), CONNECT_PATH_TYPE_NAT, 1, nullptr);
      return;
    }
    // The buffer is one byte larger than the field and zeroed, because string_view::copy writes no
    // terminator; sn stays terminated as long as the text fits the field.
    char sn[sizeof info_.sn + 1] = {};
    std::string_view s = field_text(info_.sn);
    s.copy(sn, s.size());
    nat->connect(info_.nat_server.host, info_.nat_server.port, info_.nat_server2.host,
                 info_.nat_server2.port, info_.relay_server.host, info_.relay_server.port,
                 info_.connect_type, sn, result());
  }
}

void connect2_device_t::i_on_connect(const done_t& done, int error, socket_r s, int type,
                                     int need_auth, const char* text) {
  // With no front callback the result is dropped.
  if (done.empty()) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (cancelled_) {
      if (error == 0 && !s.empty()) s.close_socket();  // nobody takes it any more
      return;
    }
  }
  // Only path types 1 to 3 pass; type 0 records come from on_timeout alone.
  if (type < CONNECT_PATH_TYPE_DIRECT || type > CONNECT_PATH_TYPE_RELAY) return;
  auto* rec = new qv_sock_info_t;
  rec->error = error;
  if (!s.empty()) rec->socket = s;
  rec->type = type;
  rec->need_auth = need_auth;
  if (text) rec->text = text;
  bool first;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Every result is delivered, but only the first one since connect cancels the deadline.
    first = !done_;
    done_ = true;
    // Under the lock, so a deadline that fires now sees the flag and the
    // records keep their order.
    authenticate::deliver_sock_info(done, rec);
  }
  // Nothing more for the deadline to say: let its reference go now.
  if (first && timer_) timer_.cancel();
}

void connect2_device_t::on_timeout(const done_t& done) {
  std::lock_guard<std::mutex> g(lock_);
  // Example: with a 5000 ms deadline and a direct result at 3000 ms, done_ is already true, so no
  // time-out record follows.
  if (done_ || cancelled_) return;
  auto* rec = new qv_sock_info_t;
  rec->error = -1;
  rec->type = CONNECT_PATH_TYPE_TIMEOUT;
  authenticate::deliver_sock_info(done, rec);
}

void connect2_device_t::connect_via_relay(const char* host, uint16_t port, callback_m* done_m) {
  // Not stored in relay_, so cancel does not reach this connector.
  retained<relay_connect_t*> relay = retained<relay_connect_t*>::adopt(relay_connect_t::create());
  relay_done_t done(done_m);
  relay->connect(host, port,
                 bas::make_callback<void(int, socket_r, int, int, const char*)>(
                     this, &connect2_device_t::i_on_rly_connect, done),
                 nullptr, 0);
}

void connect2_device_t::i_on_rly_connect(const relay_done_t& done, int error, socket_r s, int type,
                                         int need_auth, const char* /*text*/) {
  std::lock_guard<std::mutex> g(lock_);
  if (done.empty()) return;
  // A failed relay connect passes an empty socket and 0 in place of the path type.
  if (error != 0)
    done(error, socket_r(), 0, need_auth);
  else
    done(0, s, type, need_auth);
}
