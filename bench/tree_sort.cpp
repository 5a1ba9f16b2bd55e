// Sorting one child list of 100k device nodes with mixed ASCII and Chinese
// names, against std::sort of the same nodes on keys made beforehand (the
// limit: the sort cannot beat ordering precomputed keys).
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/device/device_manager.h"

namespace {

// Every node goes into the single child list of the root.
constexpr int k_nodes = 100000;

// ASCII words, multi-byte UTF-8 words and a lone space are mixed, so the names exercise both kinds
// of characters and white space in the sort key.
const char* const k_words[] = {"北京", "中国",  "长城", "上海", "门口", "仓库", "前台", "Cam",
                               "Door", "lobby", "yard", "店铺", "一号", "二号", " ",    "通道"};

std::string random_name(std::mt19937& rng) {
  std::string name;
  // One to three words, then a number from 0 to 999: for example, "Cam", "Door" and 417 give
  // "CamDoor417".
  const int parts = 1 + int(rng() % 3);
  for (int i = 0; i < parts; ++i) name += k_words[rng() % std::size(k_words)];
  return name + std::to_string(rng() % 1000);
}

// All children are taken out and reattached in shuffled order, so each timed sort starts from a
// new random order of the same nodes.
void shuffle_children(device_t* node, std::mt19937& rng) {
  std::vector<device_t*> kids = node->i_take_children();
  std::shuffle(kids.begin(), kids.end(), rng);
  for (device_t* k : kids) node->i_reattach(k);
}

}  // namespace

int main() {
  device_manager_r m;
  if (!m.create()) {
    std::fprintf(stderr, "tree_sort: no device manager component\n");
    return 1;
  }
  // The fixed seed makes names, online flags and shuffles repeat from one run of the benchmark to
  // the next.
  std::mt19937 rng(42);
  device_t* root = m.get_root();
  for (int id = 1; id <= k_nodes; ++id) {
    device_t* d = m.get_node(id, NODE_TYPE_DEVICE);
    const std::string name = random_name(rng);
    device_detail_record detail{};
    // detail.Name borrows name's buffer; name lives until the end of this iteration, past the
    // set_device_config call that reads it.
    detail.Name = const_cast<char*>(name.c_str());
    node_info rec{id, NODE_TYPE_DEVICE, &detail, nullptr};
    device_r(d).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof rec);
    // About three nodes in four are online, since rng() % 4 is nonzero three times out of four.
    device_r(d).set_online(rng() % 4 != 0);
    device_r(root).append_child(d);
  }

  std::vector<double> project, limit;
  const int runs = bench::runs(7);
  for (int run = 0; run < runs; ++run) {
    // Each of the two timings gets its own shuffle, so neither side sorts a list the other left in
    // order.
    shuffle_children(root, rng);
    double start = bench::thread_cpu_ms();
    m.sort(root, SORT_MODE_DEFAULT);
    project.push_back(bench::thread_cpu_ms() - start);

    shuffle_children(root, rng);
    // Keys are built outside the timed span, so the limit times only the ordering; the pairs
    // compare by key and, for equal keys, by pointer.
    std::vector<std::pair<std::string, device_t*>> keyed;
    keyed.reserve(root->children().size());
    for (device_t* c : root->children()) {
      std::string key;
      name_sort_key(c->name(), key);
      keyed.emplace_back(std::move(key), c);
    }
    start = bench::thread_cpu_ms();
    std::sort(keyed.begin(), keyed.end());
    limit.push_back(bench::thread_cpu_ms() - start);
  }
  // A ratio p / l above 1 means the project's sort took more CPU time than the bound; the row
  // checks that ratio against at most 1.2.
  const double p = bench::median(project), l = bench::median(limit);
  std::fprintf(stderr, "tree_sort: %d nodes, project %.2f ms, limit %.2f ms, ratio %.2f\n", k_nodes,
               p, l, p / l);
  bench::row("tree sort 100k names (ms)", bench::fmt("%.1f", p),
             "std::sort on keys " + bench::fmt("%.1f", l), p / l, bench::goal_t::at_most, 1.2);
  m.release();
  return 0;
}
