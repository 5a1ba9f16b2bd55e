// The name order is a strict weak ordering. This file is built with the
// library's checked mode (_GLIBCXX_DEBUG), whose std::sort checks the
// comparator as it goes; the axioms are also checked outright on every
// pair and triple of a set of names from each class.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sdk/device/tree_sort.h"

namespace {

const char* const k_names[] = {
    nullptr,    "",     " ",    "  ",         "a",    "A",        "Cam2", "Cam 2",
    "Cam10",    "cam1", "a|b",  "a b",        "zoo",  "北京",     "中国", "长城",
    "长 城",    "北",   "阿里", "阿",         "café", "\xC3\xA9", "é|x",  "\xB1\xB1\xBE\xA9",
    "\xB0\xA2", "\x80", "\xFF", "ab\xE4\xB8", "😀",    "😀a",       "Ω",
};

std::vector<name_order_t> orders() {
  std::vector<name_order_t> v;
  for (const char* n : k_names) v.push_back(name_order_of(n));
  return v;
}

TEST(SortOrder, IsAStrictWeakOrdering) {
  const auto v = orders();
  auto less = [](const name_order_t& a, const name_order_t& b) { return name_order_less(a, b); };
  auto equiv = [&](const name_order_t& a, const name_order_t& b) {
    return !less(a, b) && !less(b, a);
  };
  for (const auto& a : v) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : v) {
      EXPECT_FALSE(less(a, b) && less(b, a));
      for (const auto& c : v) {
        EXPECT_FALSE(less(a, b) && less(b, c) && !less(a, c));
        EXPECT_FALSE(equiv(a, b) && equiv(b, c) && !equiv(a, c));
      }
    }
  }
}

TEST(SortOrder, CheckedSortOfManyNames) {
  std::mt19937 rng(7);
  const auto base = orders();
  std::vector<name_order_t> v;
  for (int i = 0; i < 4000; ++i) v.push_back(base[rng() % base.size()]);
  std::sort(v.begin(), v.end(), name_order_less);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), name_order_less));
  EXPECT_EQ(v.back().rank, 4);  // the absent name last
}

}  // namespace
