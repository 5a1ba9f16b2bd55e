#include "sdk/connection/connect2_device.h"

#include "sdk/connection/connection_settings.h"

using authenticate::qv_sock_info_t;

connect2_device_t::connect2_device_t() { timer_.create(); }

connect2_device_t::~connect2_device_t() {
  if (timer_) {
    timer_.cancel();
    timer_.release();
  }
}

bool connect2_device_t::direct_possible() const {
  return direct_on_ && (info_.device_addr.present() || info_.device_addr2.present());
}

bool connect2_device_t::nat_possible() const { return nat_on_ && info_.nat_server.present(); }

bool connect2_device_t::relay_possible() const {
  return relay_on_ && info_.relay_server.present();
}

int connect2_device_t::path_count() {
  int n = 0;
  if (direct_possible()) ++n;
  if (relay_possible()) ++n;
  if (nat_possible() && nat_connect_t::live_count() < nat_connect_t::k_max_live) ++n;
  return n;
}

void connect2_device_t::connect(callback_m* done_m, const auth_info_t* login, bool use_relay,
                                bool use_direct, bool use_nat) {
  done_t done(done_m);
  // New connectors for this connect; the old ones finish on their own.
  if (direct_possible()) direct_ = retained<direct_connect_t*>::adopt(direct_connect_t::create());
  if (nat_possible()) {
    nat_.reset();
    if (nat_connect_t::live_count() < nat_connect_t::k_max_live)
      nat_ = retained<nat_connect_t*>::adopt(nat_connect_t::create(1));
  }
  if (relay_possible()) relay_ = retained<relay_connect_t*>::adopt(relay_connect_t::create());
  {
    std::lock_guard<std::mutex> g(lock_);
    done_ = false;
  }
  if (timer_)
    timer_.wait(connection_settings().multi_path_timeout_ms,
                bas::make_callback<void()>(this, &connect2_device_t::on_timeout, done));

  auto result = [&] {
    return path_done_t(bas::make_callback<void(int, socket_r, int, int, const char*)>(
        this, &connect2_device_t::i_on_connect, done));
  };
  if (use_direct && direct_possible() && direct_)
    direct_->connect(info_.device_addr.host, info_.device_addr.port, info_.device_addr2.host,
                     info_.device_addr2.port, result());
  if (use_relay && relay_possible() && relay_)
    relay_->connect(info_.relay_server.host, info_.relay_server.port, result(), login, 0);
  if (use_nat && nat_possible() && nat_) {
    char sn[sizeof info_.sn + 1] = {};
    std::string_view s = field_text(info_.sn);
    s.copy(sn, s.size());
    nat_->connect(info_.nat_server.host, info_.nat_server.port, info_.nat_server2.host,
                  info_.nat_server2.port, info_.relay_server.host, info_.relay_server.port,
                  info_.connect_type, sn, result());
  }
}

void connect2_device_t::i_on_connect(const done_t& done, int error, socket_r s, int type,
                                     int need_auth, const char* text) {
  if (done.empty()) return;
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
  if (done_) return;
  auto* rec = new qv_sock_info_t;
  rec->error = -1;
  rec->type = CONNECT_PATH_TYPE_TIMEOUT;
  authenticate::deliver_sock_info(done, rec);
}

void connect2_device_t::connect_via_relay(const char* host, uint16_t port, callback_m* done_m) {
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
  if (error != 0)
    done(error, socket_r(), 0, need_auth);
  else
    done(0, s, type, need_auth);
}
