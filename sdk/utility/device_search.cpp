#include "sdk/utility/device_search.h"

#include <boost/thread/locks.hpp>

#include "sdk/utility/lan_result_codes.h"
#include "sdk/utility/local_net.h"

namespace utility {

namespace {
constexpr size_t k_server_capacity = 10;
using lock_t = boost::unique_lock<boost::recursive_mutex>;
}  // namespace

// --- working object

device_search_impl::device_search_impl() { servers_.reserve(k_server_capacity); }

device_search_impl::~device_search_impl() = default;

bool device_search_impl::stopped() const {
  return __atomic_load_n(&stopped_, __ATOMIC_ACQUIRE) != 0;
}

void device_search_impl::stop() {
  std::lock_guard<std::recursive_mutex> g(deliver_lock_);
  atomic_compare_exchange(&stopped_, 0, 1);
}

int device_search_impl::init_local_net(uint32_t mode, uint32_t period) {
  _LOCAL_NET_INFO net;
  if (find_local_net(&net) != 0) return LAN_ERR_NO_NETWORK;
  create_servers(net, mode, period);
  return 0;
}

void device_search_impl::create_servers(const _LOCAL_NET_INFO& net, uint32_t mode,
                                        uint32_t period) {
  if (mode != 2) servers_.push_back(bio_new<broadcast_server>());
  if (mode != 1) servers_.push_back(bio_new<multicast_server>());
  strand_r s = get_strand();
  if (forwarder_.empty()) {
    // No reference is held: the servers keep this record after the working
    // object is gone, and its clean-up clears it.
    forwarder_ = search_result_cb(bas::mfd_t<device_search_impl, void(_DEVICE_SEARCH_RES_INL, int)>{
        this, &device_search_impl::on_search, nullptr, strand_r()});
  }
  forwarder_.set_strand(s);
  for (search_server_t* server : servers_) {
    server->set_strand(s);
    server->set_result_callback(forwarder_);
    // Configured here, before any order is built, so that a search issued
    // at once reads the record on the caller's thread.
    server->i_init_server(net, period);
  }
}

void device_search_impl::store_reset(const _RESET_IP_INL& r) {
  if (!stopped()) reset_.assign(r);
}

void device_search_impl::store_config(const _CONFIG_SN_LOT_UPDATE_INFO& c) {
  if (!stopped()) config_.assign(c);
}

void device_search_impl::exec_send(search_server_t* server, unsigned kind, const char*) {
  last_order_ = make_lan_order(kind, server->server_kind(), server->net(), reset_, config_);
  server->start_server(last_order_);
}

void device_search_impl::exec_all(unsigned kind, const char* text) {
  for (search_server_t* server : servers_) exec_send(server, kind, text);
  clear_order_info();
}

void device_search_impl::clear_order_info() {
  reset_.clear();
  config_.clear();
  last_order_.clear();
}

void device_search_impl::i_close_step() {
  for (search_server_t* server : servers_) {
    server->close();
    server->release();
  }
  servers_.clear();
}

void device_search_impl::x_pre_delete() {
  // The servers hold the forwarder: their late reports now reach nothing.
  forwarder_.clear_functor();
  forwarder_ = nullptr;
  user_cb_ = nullptr;
  // Servers of a working object that was never closed.
  i_close_step();
}

void device_search_impl::on_search(_DEVICE_SEARCH_RES_INL res, int result) {
  std::lock_guard<std::recursive_mutex> g(deliver_lock_);
  if (stopped()) return;
  // Already on this object's strand: the caller's function runs here.
  user_cb_.i_call(res, result);
}

// --- component

device_search_t::~device_search_t() {
  if (impl_) uninit();
}

int device_search_t::init(const _DEVICE_SEARCH_PARAM_INL& param) {
  retained<device_search_impl*> failed;
  int r;
  {
    lock_t g(lock_);
    if (impl_) return LAN_ERR_STATE;
    search_result_cb cb(param.cb);
    impl_ = bio_new<device_search_impl>();
    cb.set_strand(impl_->get_strand());
    impl_->set_callback(cb);
    r = impl_->init_local_net(param.mode, param.period);
    if (r != 0) failed = retained<device_search_impl*>(impl_);
  }
  // Stopped outside the component's lock, as uninit does: a delivery holds
  // the working object's lock while the caller's function may call in here,
  // so that lock is never taken under the component's.
  if (failed) failed->stop();
  return r;
}

int device_search_t::search() {
  lock_t g(lock_);
  if (!impl_) return LAN_ERR_STATE;
  impl_->exec_all(LAN_ORDER_SEARCH, nullptr);
  return 0;
}

int device_search_t::reset_ip(const _RESET_IP_INL& rec) {
  // The order fields are written and read under the lock, so a concurrent
  // batch never sees them half-made or freed.
  lock_t g(lock_);
  if (!impl_) return LAN_ERR_STATE;
  impl_->store_reset(rec);
  impl_->exec_all(LAN_ORDER_RESET_IP, nullptr);
  return 0;
}

int device_search_t::config_info(const _CONFIG_SN_LOT_UPDATE_INFO& rec) {
  lock_t g(lock_);
  if (!impl_) return LAN_ERR_STATE;
  impl_->store_config(rec);
  impl_->exec_all(LAN_ORDER_SET_CONFIG, nullptr);
  return 0;
}

int device_search_t::uninit() {
  retained<device_search_impl*> impl;
  {
    lock_t g(lock_);
    if (!impl_) return LAN_ERR_STATE;
    impl = retained<device_search_impl*>::adopt(impl_);
    impl_ = nullptr;
  }
  // Outside the component's lock: a callback in progress may itself call
  // into the component while stop waits for it.
  impl->stop();
  impl->close();
  return 0;
}

}  // namespace utility

namespace {

using utility::device_search_t;

bio_plain_chain_t<device_search_vtbl_t> s_device_search_chain;

template <class T>
struct _bio_binder_device_search_ {
  static int init(void* h, _DEVICE_SEARCH_PARAM_INL p) { return static_cast<T*>(h)->init(p); }
  static int search(void* h) { return static_cast<T*>(h)->search(); }
  static int reset_ip(void* h, _RESET_IP_INL r) { return static_cast<T*>(h)->reset_ip(r); }
  static int config_info(void* h, _CONFIG_SN_LOT_UPDATE_INFO c) {
    return static_cast<T*>(h)->config_info(c);
  }
  static int uninit(void* h) { return static_cast<T*>(h)->uninit(); }
};

}  // namespace

void register_device_search_interfaces() {
  using B = _bio_binder_device_search_<device_search_t>;
  bio_fill_and_register<device_search_t>(s_device_search_chain, device_search_r::uid,
                                         [](device_search_vtbl_t& v) {
                                           v.init = &B::init;
                                           v.search = &B::search;
                                           v.reset_ip = &B::reset_ip;
                                           v.config_info = &B::config_info;
                                           v.uninit = &B::uninit;
                                         });
}

namespace {
void (*s_register_fn)() = [] { register_device_search_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
