// LAN device search ("uid.impl.utility.device_search").
//
// Finds devices on the phone's local network and sends network
// configuration orders to them. init finds the phone's address, mask and
// gateway and makes one or two search servers (broadcast, multicast) on one
// strand; search, reset_ip and config_info hand one order to every server;
// every parsed reply reaches the caller's callback on an SDK worker thread,
// one at a time; uninit stops it all.
//
//   device_search_r s; s.create();
//   _DEVICE_SEARCH_PARAM_INL p{3, nullptr, nullptr, nullptr, 0, on_reply.get()};
//   if (s.init(p) == 0) s.search();
//   ...
//   s.uninit();      // no reply reaches the callback once this returns
//   s.release();
//
// Results: 0 done; 1 (LAN_ERR_STATE) no working object, or for init one
// already; LAN_ERR_NO_NETWORK from init when a local fact is missing (the
// component then answers like a working one but sends nothing until
// uninit).
#pragma once
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/type_counter.h"
#include "sdk/utility/device_search_records.h"
#include "sdk/utility/lan_order.h"
#include "sdk/utility/search_server.h"

namespace utility {

// The working object: the servers, the order fields and the caller's
// callback, on one strand.
class device_search_impl : public bas::active_object_tt<device_search_impl>,
                           public type_counter_t<device_search_impl> {
 public:
  device_search_impl();
  ~device_search_impl();

  void set_callback(const search_result_cb& cb) { user_cb_ = cb; }
  // Finds the local facts and makes the servers; 0 or LAN_ERR_NO_NETWORK.
  int init_local_net(uint32_t mode, uint32_t period);
  // Sets the stopped flag once. Waits for a callback in progress: no
  // callback starts after it returns.
  void stop();
  bool stopped() const;

  // The order fields; the component's lock is held around these and
  // exec_all.
  void store_reset(const _RESET_IP_INL& r);
  void store_config(const _CONFIG_SN_LOT_UPDATE_INFO& c);
  void exec_all(unsigned kind, const char* text);

  // Steps of the active object.
  void i_close_step();
  void x_pre_delete();

  // The result forwarder's target, on the strand.
  void on_search(_DEVICE_SEARCH_RES_INL res, int result);

  size_t server_count() const { return servers_.size(); }
  const std::string& last_order() const { return last_order_; }

 private:
  void create_servers(const _LOCAL_NET_INFO& net, uint32_t mode, uint32_t period);
  void exec_send(search_server_t* server, unsigned kind, const char* text);
  void clear_order_info();

  search_result_cb user_cb_;
  search_result_cb forwarder_;
  std::string last_order_;
  int64_t stopped_ = 0;
  lan_reset_fields_t reset_;
  lan_config_fields_t config_;
  std::vector<search_server_t*> servers_;
  // Held while a reply is handed to the caller and while stopping.
  std::recursive_mutex deliver_lock_;
};

// The component object.
class device_search_t : public bio_base_t<device_search_t>, public type_counter_t<device_search_t> {
 public:
  device_search_t() = default;
  // A component released without uninit stops its working object first,
  // so no reply outlives it.
  ~device_search_t();

  int init(const _DEVICE_SEARCH_PARAM_INL& param);
  int search();
  int reset_ip(const _RESET_IP_INL& rec);
  int config_info(const _CONFIG_SN_LOT_UPDATE_INFO& rec);
  int uninit();

 private:
  boost::recursive_mutex lock_;
  device_search_impl* impl_ = nullptr;  // one reference, or none
};

}  // namespace utility

struct device_search_vtbl_t {
  bio_vtbl_t hdr;
  int (*init)(void* h, _DEVICE_SEARCH_PARAM_INL param);
  int (*search)(void* h);
  int (*reset_ip)(void* h, _RESET_IP_INL rec);
  int (*config_info)(void* h, _CONFIG_SN_LOT_UPDATE_INFO rec);
  int (*uninit)(void* h);
};

class device_search_r : public bio_ref_tt<device_search_r, device_search_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.utility.device_search";
  using bio_ref_tt::bio_ref_tt;

  int init(const _DEVICE_SEARCH_PARAM_INL& p) const { return vtbl()->init(h, p); }
  int search() const { return vtbl()->search(h); }
  int reset_ip(const _RESET_IP_INL& r) const { return vtbl()->reset_ip(h, r); }
  int config_info(const _CONFIG_SN_LOT_UPDATE_INFO& c) const { return vtbl()->config_info(h, c); }
  int uninit() const { return vtbl()->uninit(h); }
};

void register_device_search_interfaces();
