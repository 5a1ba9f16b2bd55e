// Signing in to an account of 1k, 10k and 100k devices against the
// simulated platform on loopback: the sign-in, the group and device lists
// and the sorted device tree, as the app's sign-in asks for them. Reports
// the time and the heap the tree holds per device; the goal is a cost per
// device that does not grow with the account (linear), and the largest
// account signing in at all.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/interface/qvsdk.h"
#include "sim/platform/sim_platform.h"
#include "sim/platform/sim_service.h"

namespace {

constexpr int k_group_size = 100;

std::string el(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

// Groups of k_group_size devices; every tenth device a recorder with four
// channels.
void teach_account(qvsim::sim_service_t& service, int devices) {
  const int groups = (devices + k_group_size - 1) / k_group_size;
  std::string group_list;
  for (int g = 0; g < groups; ++g) {
    std::string ids;
    for (int d = g * k_group_size; d < std::min(devices, (g + 1) * k_group_size); ++d)
      ids += el("int", std::to_string(1000 + d));
    group_list += "<GroupInfo>" + el("ID", std::to_string(10 + g)) +
                  el("Name", "Store " + std::to_string(g)) + el("Comment", "") +
                  el("ParentID", "0") + "<Devices>" + ids + "</Devices></GroupInfo>";
  }
  std::string device_list;
  for (int d = 0; d < devices; ++d) {
    const std::string id = std::to_string(1000 + d);
    const bool recorder = d % 10 == 0;
    char sn[16];
    std::snprintf(sn, sizeof sn, "QV%010d", 1000 + d);
    device_list += "<DeviceInfo>" + el("ID", id) + el("GuId", "5f0c1e3a-" + id) + el("SN", sn) +
                   el("Name", (recorder ? "Recorder " : "Camera ") + id) +
                   el("URI", "192.168.1.10:8000") + el("EthernetURI", "10.0.0.10:8000") +
                   el("LastUpdate", "2024-05-06 07:0" + std::to_string(d % 10) + ":00") +
                   el("MediaType", recorder ? "2" : "1") +
                   (recorder ? el("Channel", "0:Door,1:Till,2:Stock,3:Yard") : "") +
                   el("LoginKey", "key-" + id) + el("PowerValue", "464") +
                   el("OpenPrivacy", "0") + el("Share", "0") + el("Software", "2.1.0") +
                   el("Upgrade", "0") + el("Description", "Camera " + id) + "</DeviceInfo>";
  }
  qvsim::sim_platform_t& p = service.platform();
  p.on("GetGroupList", [&service, group_list](const qvsim::platform_request_t& r) {
    if (!service.session_account(r)) return qvsim::html_page(403, "Forbidden");
    return qvsim::soap_ok("GetGroupList", group_list);
  });
  p.on("GetDeviceList", [&service, device_list](const qvsim::platform_request_t& r) {
    if (!service.session_account(r)) return qvsim::html_page(403, "Forbidden");
    return qvsim::soap_ok("GetDeviceList", device_list);
  });
}

size_t heap_in_use() { return mallinfo2().uordblks; }

struct sample_t {
  bool ok = false;
  double ms = 0;
  double kib_per_device = 0;
};

sample_t sign_in(uint16_t port, int devices) {
  char host[] = "127.0.0.1", user[] = "alice", pass[] = "alice-Pa55", type[] = "ios",
       screen[] = "iphone5", version[] = "1.0";
  server_login_param p{};
  p.host = host;
  p.port = port;
  p.user = user;
  p.password = pass;
  p.plat_type = type;
  p.plat_screen = screen;
  p.plat_version = version;
  p.keep_time = 60;
  sample_t out;
  malloc_trim(0);
  const size_t heap_before = heap_in_use();
  const double start = bench::now_ms();
  void* server = nullptr;
  void* tree = nullptr;
  void* root = nullptr;
  int count = 0;
  int rc = server_login(&p, &server, nullptr, 0);
  if (rc == 0) rc = server_get_group_list(server);
  if (rc == 0) rc = server_get_tree(server, &tree);
  if (rc == 0) rc = tree_get_root(tree, &root);
  if (rc == 0) rc = tree_sort(tree, root, 0);
  if (rc == 0) rc = tree_get_all_device_count(tree, &count);
  out.ms = bench::now_ms() - start;
  const size_t heap_after = heap_in_use();
  out.ok = rc == 0 && count == devices;
  if (!out.ok)
    std::fprintf(stderr, "platform_scale: %d devices: result 0x%x, %d devices in the tree\n",
                 devices, static_cast<unsigned>(rc), count);
  out.kib_per_device =
      heap_after > heap_before ? double(heap_after - heap_before) / 1024.0 / devices : 0;
  if (tree) tree_release(tree);
  if (server) server_logout(server);
  return out;
}

}  // namespace

int main() {
  sdk_init();
  const int sizes[] = {1000, 10000, 100000};
  double per_device_1k = 0;
  int failed = 0;
  for (int devices : sizes) {
    qvsim::sim_platform_t platform;
    qvsim::sim_service_t service(platform);
    if (!service.load_accounts(qvsim::sim_platform_fixture("accounts.ini"))) return 1;
    service.install();
    teach_account(service, devices);
    if (!platform.start()) return 1;
    std::vector<double> ms, kib;
    bool ok = true;
    // The largest account once, unless asked for more: it takes seconds.
    const int runs = devices >= 100000 ? bench::runs(1) : bench::runs(3);
    for (int run = 0; run < runs && ok; ++run) {
      sample_t s = sign_in(platform.port(), devices);
      ok = s.ok;
      ms.push_back(s.ms);
      kib.push_back(s.kib_per_device);
    }
    platform.stop();
    const std::string name = "sign-in + tree " + std::to_string(devices / 1000) + "k devices";
    if (!ok) {
      ++failed;
      std::printf("BENCH|%s|failed|-|-|signs in|MISSED\n", name.c_str());
      continue;
    }
    const double m = bench::median(ms);
    const double us_per_device = m * 1000.0 / devices;
    const std::string project = bench::fmt("%.0f ms", m) + bench::fmt(", %.1f us", us_per_device) +
                                bench::fmt(" and %.2f KiB per device", bench::median(kib));
    std::fprintf(stderr, "platform_scale: %s\n", project.c_str());
    if (devices == sizes[0]) {
      per_device_1k = us_per_device;
      bench::row_report(name, project, "itself (the per-device base)", 1.0);
    } else {
      bench::row(name, project, bench::fmt("1k: %.1f us per device", per_device_1k),
                 us_per_device / per_device_1k, bench::goal_t::at_most, 2.0);
    }
  }
  return failed ? 1 : 0;
}
