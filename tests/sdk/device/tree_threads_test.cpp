// One thread refreshes the tree while others read it, everyone under the
// manager's recursive lock (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;

// Each refresh walks ids 1..40, lists most of them and makes clear_invalid_device drop the rest.
constexpr int k_refreshes = 150;
constexpr int k_readers = 3;
constexpr int k_devices = 40;

// What a device-list reply does: place listed devices, drop the others.
void refresh(device_manager_r m, int round) {
  m.lock();
  m.lock();  // the lock is recursive: a reply handler may nest
  // The group id cycles through 1000, 1001 and 1002, so a refresh may use a group no earlier round
  // attached; it is hung under the root only when it has no parent yet.
  device_t* group = m.get_node(1000 + round % 3, NODE_TYPE_GROUP);
  if (!device_r(group).get_parent()) device_r(m.get_root()).append_child(group);
  std::vector<int> listed;
  for (int id = 1; id <= k_devices; ++id) {
    // Drops ids where (id + round) is a multiple of 4: round 0 drops 4, 8, ..., 40 (30 listed),
    // and round 1 drops 3, 7, ..., 39. The dropped set changes every round, so each refresh both
    // removes and re-adds devices.
    if ((id + round) % 4 == 0) continue;
    listed.push_back(id);
    device_t* d = m.find_device_by_id(id);
    if (!d) {
      d = m.get_node(id, NODE_TYPE_DEVICE);
      // Odd ids go under the group and even ids under the root, so both the root and the groups
      // change each round.
      device_r(id % 2 ? group : m.get_root()).append_child(d);
    }
    // Names shift with the round, so the sort below reorders devices every time.
    const std::string name = "cam" + std::to_string((id * 7 + round) % 50);
    const std::string sn = "SN" + std::to_string(id);
    set_device(d, id, name.c_str(), sn.c_str());
    device_r(d).set_online((id + round) % 3 != 0);
    m.update_sn(d, sn.c_str());
  }
  // Clearing, sorting and filtering run before either unlock, so a reader takes the lock only
  // between whole refreshes.
  m.clear_invalid_device(listed.data(), int(listed.size()));
  m.sort(nullptr, SORT_MODE_DEFAULT);
  m.filter(nullptr, round % 5 == 0 ? "cam1" : nullptr);
  m.unlock();
  m.unlock();
}

TEST(TreeThreads, ReadersSeeWholeRefreshesOnly) {
  device_manager_r m;
  ASSERT_TRUE(m.create());
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < k_readers; ++r)
    readers.emplace_back([&, r] {
      m.retain();  // each reader holds the tree like an interface handle
      while (!done.load()) {
        m.lock();
        const int count = m.get_all_device_count();
        int seen = 0;
        for (int i = 0; i < count; ++i) {
          device_t* d = m.get_all_device_at(unsigned(i));
          // A break leaves seen below count, which the check below counts as inconsistent.
          if (!d || !d->is_device() || !d->is_valid()) break;
          const node_info* rec = record_of(d);
          const auto* detail = static_cast<const device_detail_record*>(rec->detail);
          if (!detail || m.find_device_by_sn(detail->SN) != d) break;
          ++seen;
        }
        if (seen != count || m.get_all_device_at(unsigned(count)) != nullptr) ++inconsistent;
        // Reader 0 also sorts under the lock, so the tree is changed from more than one thread.
        if (r == 0) m.sort(m.get_root(), SORT_MODE_DEFAULT);
        m.unlock();
        ++reads;
        std::this_thread::yield();
      }
      m.release();
    });

  // Refreshing goes on past 150 rounds until the readers together have finished at least three
  // reads.
  for (int round = 0; round < k_refreshes || reads.load() < k_readers; ++round) refresh(m, round);
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_GT(reads.load(), 0);
  m.lock();
  check_counters(m.get_root());
  m.unlock();
  // Zero means every reader's retain was matched by its release.
  EXPECT_EQ(m.release(), 0);
}

}  // namespace
