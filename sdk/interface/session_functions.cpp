// Device session functions of the interface: the two logins, logout, the
// device's description and the connection type.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/device/device.h"
#include "sdk/interface/blocking.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/session_login.h"
#include "sdk/interface/tree_holder.h"
#include "sdk/protocol/device_info_command.h"
#include "sdk/runtime/mem.h"

namespace {

// Longest address text pu_login takes; the connect record then holds one
// character less.
constexpr size_t k_max_ip = 100;
// Longest serial number text pu_login takes.
constexpr size_t k_max_sn = 13;
// Longest access key text before the session's own check.
constexpr size_t k_max_token = 255;
// A login ends by its own deadline; the wait for it outlasts that.
constexpr int k_login_wait_margin_ms = 5000;

// Largest port number.
constexpr unsigned k_max_port = 65535;
// The login by tree node: user and password of the guest login.
constexpr const char* k_guest_user = "guest";
constexpr const char* k_guest_password = "";

bool longer_than(const char* text, size_t max) { return std::strlen(text) > max; }

// A session given up before or after its login.
void discard(pu_proxy_t* s) {
  s->close();
  s->release();
}

int login_wait_ms() {
  const session_settings_t s = session_settings();
  return std::max(s.waiter_timeout_ms, s.start_deadline_ms + k_login_wait_margin_ms);
}

// Starts the login of a prepared session and waits for its end: a holder
// with the session on success, else the session goes.
int finish_login(pu_proxy_t* s, void** out_session) {
  bas::TAsynWaiter<void(int)> w;
  s->start_auth(w.callback().get());
  const int rc = interface_wait(w, login_wait_ms());
  if (rc != SDK_OK || w.get<0>() != 0) {
    discard(s);
    return rc != SDK_OK ? rc : sdk_component_code(static_cast<uint32_t>(w.get<0>()));
  }
  *out_session = holder_with(s);
  return SDK_OK;
}

// Copies a fixed text field into another, cut to fit and terminated.
template <size_t N, size_t M>
void copy_field(char (&to)[N], const char (&from)[M]) {
  const size_t n = std::min(strnlen(from, M), N - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

_CHANNEL_CAPACITY* new_channel(const PROTO_CHANNEL_CAPACITY_* from) {
  auto* c = static_cast<_CHANNEL_CAPACITY*>(mem_zalloc(sizeof(_CHANNEL_CAPACITY)));
  if (!from) return c;
  c->video = from->VideoSupport != 0;
  c->audio = from->AudioSupport != 0;
  c->talk = from->TalkSupport != 0;
  c->ptz = from->PtzSupport != 0;
  c->audio_type = from->AudioType;
  c->audio_sample = from->AudioSample;
  c->audio_channel = from->AudioChannel;
  if (from->ChannelName[0]) copy_field(c->channel_name, from->ChannelName);
  if (from->VideoName[0]) copy_field(c->video_name, from->VideoName);
  return c;
}

void copy_device_info(const PROTO_DEV_INFO_RESP_& r, _DEVICE_INFO* out) {
  if (r.DevName[0]) copy_field(out->dev_name, r.DevName);
  copy_field(out->dev_type, r.DevType);
  copy_field(out->sn, r.SN);
  // The table has 64 slots whatever the device reports.
  constexpr int k_slots = static_cast<int>(sizeof out->channel / sizeof out->channel[0]);
  const int n = std::clamp(r.TotalChannel, 0, k_slots);
  out->total_channel = n;
  out->alarm_in_count = r.AlarmInCount;
  out->alarm_out_count = r.AlarmOutCount;
  out->sensor_count = r.Sensor;
  for (int i = 0; i < n; ++i) out->channel[i] = new_channel(r.channel(i));
}

// What the login by node reads of its node, copied under the tree locks.
struct node_login_t {
  std::string host;  // empty: no direct address
  uint16_t port = 0;
  std::string sn;
  std::string key;  // empty: the guest login
  std::string server_host[3];
  uint16_t server_port[3] = {};
  bool server_set[3] = {};
};

bool read_node(void* node, node_login_t* out) {
  held_trees_lock_t lock;
  void* record = nullptr;
  int size = 0;
  device_r(static_cast<device_t*>(node))
      .get_device_config(DEVICE_COMMAND_NODE_RELAY, &record, &size);
  const auto* info = static_cast<const node_info*>(record);
  // Only a device's detail record has an address; a group's or channel's
  // record is of another kind.
  if (!info || !is_device_type(info->node_type) || !info->detail) return false;
  const auto* d = static_cast<const device_detail_record*>(info->detail);
  if (!d->URI || !parse_node_address(d->URI, &out->host, &out->port)) return false;
  if (d->SN) out->sn = d->SN;
  if (d->LoginKey) out->key = d->LoginKey;
  if (const device_relay_record* r = info->relay) {
    const char* hosts[3] = {r->NATServerIP1, r->NATServerIP2, r->RelayServerIP};
    const int32_t ports[3] = {r->NATServerPort1, r->NATServerPort2, r->RelayServerPort};
    for (int i = 0; i < 3; ++i) {
      // A port that is no port leaves the slot empty rather than reach
      // some other port.
      if (!hosts[i] || ports[i] < 0 || ports[i] > static_cast<int32_t>(k_max_port)) continue;
      out->server_host[i] = hosts[i];
      out->server_port[i] = static_cast<uint16_t>(ports[i]);
      out->server_set[i] = true;
    }
  }
  return true;
}

}  // namespace

bool parse_node_address(const char* uri, std::string* host, uint16_t* port) {
  if (!uri) return false;
  const std::string_view text(uri);
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = text.substr(scheme_end + 3);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value > k_max_port) return false;
  host->assign(rest.substr(0, colon));
  *port = static_cast<uint16_t>(value);
  return true;
}

int pu_login(const char* ip, uint16_t port, const char* sn, const char* user, const char* password,
             int auth_type, void** out_session) {
  if (!out_session) return SDK_ERR_ARGUMENT;
  *out_session = nullptr;
  if (!ip || longer_than(ip, k_max_ip)) return SDK_ERR_ARGUMENT;
  if (!sn || longer_than(sn, k_max_sn + 1)) return SDK_ERR_ARGUMENT;
  if (!user && !password) return SDK_ERR_ARGUMENT;
  if (!user && longer_than(password, k_max_token)) return SDK_ERR_ARGUMENT;

  pu_proxy_t* s = pu_proxy_t::create();
  const auto type = static_cast<AUTH_TYPE_>(auth_type);
  // Without a user the password is the device's access key.
  bool ok =
      user ? s->set_auth_info(user, password, sn, type) : s->set_auth_info(password, sn, type);
  // The address goes into the relay slot: a login by address speaks to
  // the device the way the relay path speaks to a relay.
  const host_port_arg_t slots[5] = {
      {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {ip, port}};
  ok = ok && s->set_connect_info(slots, sn, CONNECT_TYPE_LAN_LOGIN, CONNECT_MANAGER_MULTI_PATH,
                                 CONNECT_PATH_RELAY);
  if (!ok) {
    discard(s);
    return SDK_ERR_ARGUMENT;
  }
  return finish_login(s, out_session);
}

int pu_login_by_node(void* node, const int connect_param[3], void** out_session) {
  if (!node || !connect_param || !out_session) return SDK_ERR_ARGUMENT;
  *out_session = nullptr;
  node_login_t n;
  if (!read_node(node, &n)) return SDK_ERR_ARGUMENT;

  host_port_arg_t slots[5] = {};
  if (!n.host.empty() && n.port != 0) slots[0] = {n.host.c_str(), n.port};
  for (int i = 0; i < 3; ++i)
    if (n.server_set[i]) slots[2 + i] = {n.server_host[i].c_str(), n.server_port[i]};
  const uint32_t mask =
      connect_param[2] != 0 ? static_cast<uint32_t>(connect_param[2]) : CONNECT_PATH_ALL;
  const auto type = static_cast<AUTH_TYPE_>(connect_param[0]);

  pu_proxy_t* s = pu_proxy_t::create();
  // Texts the session cannot hold end the call here: a login without them
  // could only fail at its deadline.
  bool ok = n.key.empty() ? s->set_auth_info(k_guest_user, k_guest_password, n.sn.c_str(), type)
                          : s->set_auth_info(n.key.c_str(), n.sn.c_str(), type);
  ok = ok &&
       s->set_connect_info(slots, n.sn.c_str(), connect_param[1], CONNECT_MANAGER_MULTI_PATH, mask);
  if (!ok) {
    discard(s);
    return SDK_ERR_ARGUMENT;
  }
  return finish_login(s, out_session);
}

int pu_logout(void* session, int /*reserved*/) {
  if (!session) return SDK_ERR_ARGUMENT;
  pu_proxy_t* s = take_object<pu_proxy_t>(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  discard(s);
  return SDK_OK;
}

int pu_get_device_info(void* session, _DEVICE_INFO* out) {
  if (!session || !out) return SDK_ERR_ARGUMENT;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  // The command keeps its creation reference until it has reported.
  s->post_add_command(pu_proxy_t::command_ref(get_device_info_command_t::create(w.callback())));
  const int rc = interface_wait(w);
  if (rc != SDK_OK) return rc;
  if (w.get<1>() != 0) return sdk_component_code(static_cast<uint32_t>(w.get<1>()));
  copy_device_info(w.get<0>(), out);
  return SDK_OK;
}

int pu_get_connect_type(void* session, int* out) {
  if (!session || !out) return SDK_ERR_ARGUMENT;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  *out = s->get_connect_type();
  return SDK_OK;
}
