// A platform reply read into the device tree through a signed-in session,
// over loopback: the simulated platform signs the account in, then answers
// the group list or the device list (first byte) with the input's bytes as
// the whole HTTP reply, and closes. The refresh's tree is then read from
// top to bottom the way a host reads it.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/interface/qvsdk.h"
#include "sdk/runtime/log.h"
#include "sim/platform/sim_service.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr int k_max_nodes = 2000;

struct session_t {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  void* server = nullptr;
  std::mutex m;
  std::optional<std::string> group_reply, device_reply;

  std::optional<qvsim::platform_reply_t> take(std::optional<std::string>& slot) {
    std::lock_guard<std::mutex> l(m);
    if (!slot) return std::nullopt;
    qvsim::platform_reply_t r;
    r.chunks = {*slot};
    r.end = qvsim::platform_reply_t::end_t::close;
    slot.reset();
    return r;
  }
};

// Signed in once for the whole run; the process ends with it.
session_t* session() {
  static session_t* s = [] {
    bio_set_log_sink([](const std::string&) {});
    auto* s = new session_t;
    if (sdk_init() != 0 || !s->service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")))
      std::abort();
    s->service.install();
    // Both lists as the account has them, unless an input stands in.
    for (const char* op : {"GetGroupList", "GetDeviceList"}) {
      const std::string key = op;
      auto usual = qvsim::soap_ok(
          key, key == "GetGroupList" ? "<GroupInfo><ID>7</ID><Name>Shop</Name><ParentID>0"
                                       "</ParentID><Devices><int>1</int></Devices></GroupInfo>"
                                     : "<DeviceInfo><ID>1</ID><SN>SN1</SN><Name>Door</Name>"
                                       "<URI>tcp://10.0.0.1:8000</URI></DeviceInfo>");
      s->platform.on(key, [s, key, usual](const qvsim::platform_request_t&) {
        auto r = s->take(key == "GetGroupList" ? s->group_reply : s->device_reply);
        return r ? *r : usual;
      });
    }
    if (!s->platform.start()) std::abort();
    // The platform's last connection thread is joined before the process
    // ends, so no finished thread is left unjoined.
    std::atexit([] { session()->platform.stop(); });
    static char host[] = "127.0.0.1", user[] = "alice", password[] = "alice-Pa55", type[] = "ios";
    server_login_param p{};
    p.host = host;
    p.port = s->platform.port();
    p.user = user;
    p.password = password;
    p.plat_type = type;
    p.plat_screen = type;
    p.plat_version = type;
    p.keep_time = 60;
    if (server_login(&p, &s->server, nullptr, 0) != 0) std::abort();
    return s;
  }();
  return s;
}

void read_node(void* node, int* seen) {
  if (!node || ++*seen > k_max_nodes) return;
  char* text = nullptr;
  if (node_get_name(node, &text) == 0 && text) (void)std::string(text).size();
  if (node_get_sn(node, &text) == 0 && text) (void)std::string(text).size();
  if (node_get_address(node, &text) == 0 && text) (void)std::string(text).size();
  int v = 0;
  uint64_t power = 0;
  node_get_type(node, &v);
  node_get_id(node, &v);
  node_get_power_value(node, &power);
  int n = 0;
  if (node_get_children_count(node, &n) != 0 || n < 0) return;
  for (int i = 0; i < n && *seen <= k_max_nodes; ++i) {
    void* child = nullptr;
    if (node_get_child_at(node, i, &child) != 0) std::abort();  // a counted child is there
    read_node(child, seen);
  }
}

}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  session_t* s = session();
  {
    std::lock_guard<std::mutex> l(s->m);
    (data[0] & 1 ? s->device_reply : s->group_reply) =
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  server_get_group_list(s->server);
  {
    // A reply the refresh never asked for is not kept for the next input.
    std::lock_guard<std::mutex> l(s->m);
    s->group_reply.reset();
    s->device_reply.reset();
  }
  // The platform's log of requests would otherwise grow with every input.
  s->platform.clear_requests();
  void* tree = nullptr;
  if (server_get_tree(s->server, &tree) != 0 || !tree) return 0;
  void* root = nullptr;
  int seen = 0;
  if (tree_get_root(tree, &root) == 0) read_node(root, &seen);
  int count = 0;
  if (tree_get_all_device_count(tree, &count) == 0)
    for (int i = 0; i < count && i < k_max_nodes; ++i) {
      void* node = nullptr;
      if (tree_get_all_device_at(tree, i, &node) != 0 || !node) std::abort();
    }
  tree_release(tree);
  return 0;
}
