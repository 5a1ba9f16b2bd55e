// A device session's login over the NAT-traversal path, shared by the
// loopback suite and the phone side of the namespace suite.
#pragma once
#include <string>

#include "sdk/connection/connect_path.h"
#include "sdk/nat2/nat2_settings.h"
#include "sdk/protocol/device_info_command.h"
#include "sim/nat/sim_trav.h"
#include "tests/sdk/protocol/session_test_support.h"
#include "tests/support/test_support.h"

namespace natsession {

constexpr const char* k_tag = "QVTS";
constexpr const char* k_sn = "SIM0001";
const std::string k_info =
    std::string("<Message><DevName>sim camera</DevName><TotalChannel>1</TotalChannel></Message>") +
    '\0';

inline nat2_settings_t fast_nat_settings() {
  nat2_settings_t s = nat2_settings();
  s.tsx_tag = k_tag;
  s.upnp_enabled = false;
  s.link_deadline_ms = 3000;
  s.report_deadline_ms = 3000;
  s.trav_window_ms = 2000;
  s.trav_connect_pause_ms = 5;
  return s;
}

// The traversal server and the device side on 127.0.0.1, carrying the
// connections to the harness's camera, which answers the device
// information.
struct loopback_peers_t {
  qvsim::sim_trav_device_t device{k_sn};
  qvsim::sim_trav_server_t server{k_tag};

  bool start(sessiontest::session_harness_t& h) {
    h.dev.answer(net::NET_CMD_DEVICE_INFO, 0, k_info);
    if (!device.start("127.0.0.1")) return false;
    device.carry_to(h.dev.port());
    server.add_device(&device);
    return server.start("127.0.0.1");
  }
};

// Logs the harness's session in through the traversal server at
// host:port with connect type 2, then reads the device information. ""
// when all went as it should, else what went wrong.
inline std::string login_over_nat(sessiontest::session_harness_t& h, const char* host,
                                  uint16_t port) {
  host_port_arg_t slots[5] = {{}, {}, {host, port}, {}, {}};
  if (!h.session->set_connect_info(slots, k_sn, 2, CONNECT_MANAGER_MULTI_PATH, CONNECT_PATH_ALL))
    return "connect info refused";
  qvtest::log_capture log;
  int err = h.start();
  if (err != 0) return "login failed: " + std::to_string(err);
  if (h.session->get_connect_type() != CONNECT_PATH_TYPE_NAT)
    return "connection type " + std::to_string(h.session->get_connect_type());
  if (!log.contains("auth err = 0, ver = 2, is_auth = 0, ct = 2")) return "no report of ct 2";
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  h.session->post_add_command(
      sessiontest::command_ref(get_device_info_command_t::create(w.callback())));
  if (w.wait(sessiontest::k_wait_ms) != 0 || w.get<1>() != 0) return "no device information";
  std::string name = w.get<0>().DevName;
  return name == "sim camera" ? "" : "device name " + name;
}

}  // namespace natsession
