// Sorting child lists: runs, name order and the pinyin keys.
#include "sdk/device/tree_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/device/pinyin_table.h"
#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;
using names = std::vector<std::string>;

TEST(Sort, GroupsThenOnlineThenOfflineEachByName) {
  tree_builder t;
  add_mixed_children(t);
  EXPECT_TRUE(t.m.sort(t.root(), SORT_MODE_DEFAULT));
  EXPECT_EQ(child_names(t.root()), (names{"A", "Z", "a", "c", "b"}));
  check_counters(t.root());
}

TEST(Sort, NameOrderExamples) {
  const struct {
    std::vector<const char*> in;  // all online devices
    names want;
  } cases[] = {
      {{"Cam2", "Cam10"}, {"Cam10", "Cam2"}},                // byte order of the keys
      {{"中国", "北京"}, {"北京", "中国"}},                  // bj before zg
      {{"长沙", "北京"}, {"北京", "长沙"}},                  // b before c(hang)
      {{"阿里", "zoo", "Zebra"}, {"Zebra", "zoo", "阿里"}},  // ASCII first, whatever the keys
      // Not UTF-8 (GBK bytes): no key, after the keyed names of its class;
      // a node without a name after every named one.
      {{nullptr, "\xB1\xB1\xBE\xA9", "中国", "cam"}, {"cam", "中国", "\xB1\xB1\xBE\xA9", "-"}},
      {{"", "a"}, {"a", ""}},  // an empty name has no key but is ASCII-class
  };
  for (const auto& c : cases) {
    tree_builder t;
    int id = 1;
    for (const char* n : c.in) t.device(id++, t.root(), n, "S");
    t.m.sort(t.root(), SORT_MODE_DEFAULT);
    EXPECT_EQ(child_names(t.root()), c.want) << c.want.front();
  }
}

TEST(Sort, NameKeyTable) {
  const std::string nineteen(19, 'x');
  const struct {
    std::string name;
    bool has_key;
    std::string key;
  } cases[] = {
      {"Cam2", true, "Cam2"},
      {"Cam 2", true, "Cam2"},
      {" Cam  2 ", true, "Cam2"},
      {"北京", true, "bj"},
      {"中国", true, "zg"},
      {"长城", true, "cc"},
      {"行", true, "x"},
      {"一号门 A", true, "yhmA"},
      {"\xE4\xB8\x80", true, "y"},             // U+4E00, first of the table
      {"\xE9\xBE\xA5", true, "y"},             // U+9FA5, last of the table
      {"\xE4\xB7\xBF", true, "\xE4\xB7\xBF"},  // U+4DFF, just before: kept as it is
      {"\xE9\xBE\xA6", true, "\xE9\xBE\xA6"},  // U+9FA6, just after
      {"café", true, "café"},
      {"cam🎥", true, "cam🎥"},
      {"a|b c", true, "ac"},  // a word holding "|" gives its first character
      {"é|x y", true, "éy"},
      {"   ", true, ""},  // only spaces: a key, and an empty one
      {"", false, ""},
      {"\xB1\xB1\xBE\xA9", false, ""},  // GBK
      {"ab\x80", false, ""},            // stray continuation byte
      {"ab\xFE", false, ""},
      {"ab\xE4\xB8", false, ""},   // cut off by the end within 20 bytes
      {"ab\xE4x\xB8", false, ""},  // broken form
      // A form cut off by the 20-byte limit passes the check; what is
      // converted before a broken form stays.
      {nineteen + "\xE4\xB8\xAD", true, nineteen + "z"},
      {nineteen + "\xE4xx", true, nineteen},
      {nineteen + "x\x80", true, nineteen + "x"},  // byte 21 is never checked
      {std::string(17, 'x') + "\xE4xx", false, ""},
  };
  for (const auto& c : cases) {
    std::string key = "stale";
    EXPECT_EQ(name_sort_key(c.name.c_str(), key), c.has_key) << c.name;
    if (c.has_key) {
      EXPECT_EQ(key, c.key) << c.name;
    }
  }
  std::string key;
  EXPECT_FALSE(name_sort_key(nullptr, key));
}

TEST(Sort, LongNamesAreCutAtTheKeyBuffer) {
  std::string key;
  ASSERT_TRUE(name_sort_key(std::string(6000, 'a').c_str(), key));
  EXPECT_EQ(key.size(), 5119u);
}

TEST(Sort, PinyinTableEntries) {
  const struct {
    uint32_t cp;
    const char* readings;
  } cases[] = {
      {0x4E00, "yi"},
      {0x4E01, "ding|zheng"},
      {0x4E2D, "zhong"},
      {0x56FD, "guo"},
      {0x884C, "xing|hang|heng"},
      {0x957F, "chang|zhang"},
      {0x4E50, "le|yue"},
      {0x9FA5, "yu"},
      {0x5317, "bei"},
      {0x7EFF, "lv|lu"},
  };
  for (const auto& c : cases) EXPECT_STREQ(pinyin_of(c.cp), c.readings) << std::hex << c.cp;
  EXPECT_EQ(pinyin_of(0x4DFF), nullptr);
  EXPECT_EQ(pinyin_of(0x9FA6), nullptr);
  for (size_t i = 0; i < pinyin_table_size; ++i) {
    const std::string r = pinyin_table[i];
    ASSERT_FALSE(r.empty()) << i;
    ASSERT_LE(r.size(), 22u) << i;
    ASSERT_EQ(r.find_first_not_of("abcdefghijklmnopqrstuvwxyz|"), std::string::npos) << r;
    ASSERT_NE(r.front(), '|') << r;
  }
}

TEST(Sort, ChannelsAreOrderedAndPlaceholdersDropped) {
  tree_builder t;
  device_t* nvr = t.device(1, t.root(), "nvr", "S1", true, NODE_TYPE_DEVICE_CHANNELS);
  device_r(nvr).get_channel(3);  // four placeholders
  t.channel(nvr, 3, "yard");
  t.channel(nvr, 0, "gate");
  device_t* placeholder = nvr->children()[1];
  placeholder->retain();  // watch it being released by the sort
  device_r(placeholder).set_valid(false);
  EXPECT_EQ(device_r(nvr).get_children_count(), 3);

  EXPECT_TRUE(sort_children(nvr, SORT_MODE_DEFAULT));
  EXPECT_EQ(child_names(nvr), (names{"gate", "yard"}));
  EXPECT_EQ(device_r(nvr).get_children_count(), 2);
  EXPECT_EQ(placeholder->ref_count(), 1);
  EXPECT_EQ(device_r(placeholder).get_parent(), nullptr);
  EXPECT_EQ(placeholder->release(), 0);
  check_counters(t.root());
}

TEST(Sort, AListOfPlaceholdersOnlyIsLeftAlone) {
  tree_builder t;
  device_t* nvr = t.device(1, t.root(), "nvr", "S1", true, NODE_TYPE_DEVICE_CHANNELS);
  device_t* last = device_r(nvr).get_channel(1);
  EXPECT_TRUE(sort_children(nvr, SORT_MODE_DEFAULT));
  ASSERT_EQ(nvr->children().size(), 2u);
  EXPECT_EQ(nvr->children()[1], last);
}

TEST(Sort, TreeSortReachesNestedGroupsAndChannelsAndKeepsCounts) {
  tree_builder t;
  device_t* g = t.group(10, t.root(), "G");
  device_t* inner = t.group(11, g, "inner");
  t.device(1, inner, "z", "S1", false);
  t.device(2, inner, "y", "S2", true);
  device_t* nvr = t.device(3, g, "nvr", "S3", true, NODE_TYPE_DEVICE_CHANNELS);
  t.channel(nvr, 0, "b");
  t.channel(nvr, 1, "a");
  t.group(12, g, "B");
  t.device(4, t.root(), "hall", "S4", false);
  device_r(t.m.find_device_by_id(1)).set_valid(false);
  const int devices = t.m.get_all_device_count();

  EXPECT_TRUE(t.m.sort(nullptr, SORT_MODE_DEFAULT));
  EXPECT_EQ(child_names(t.root()), (names{"G", "hall"}));
  EXPECT_EQ(child_names(g), (names{"B", "inner", "nvr"}));
  EXPECT_EQ(child_names(inner), (names{"y", "z"}));  // invalid ones are sorted too
  EXPECT_EQ(child_names(nvr), (names{"a", "b"}));
  EXPECT_EQ(visible_names(inner), (names{"y"}));
  EXPECT_EQ(t.m.get_all_device_count(), devices);
  check_counters(t.root());

  tree_builder empty;
  EXPECT_TRUE(sort_tree(empty.root(), SORT_MODE_DEFAULT));
  EXPECT_FALSE(sort_tree(nullptr, SORT_MODE_DEFAULT));
  EXPECT_FALSE(sort_children(nullptr, SORT_MODE_DEFAULT));
}

// A sorted list sorts to itself, node for node, however many children
// share a name: readers of a shared tree index its lists, and a sort of an
// already sorted list must not move them.
TEST(Sort, ASortedListSortsToItselfWithManyEqualNames) {
  tree_builder t;
  // Runs of equal names, interleaved: "cam" (keyed) and a name with no
  // key (bytes not shaped like UTF-8), online and offline.
  const char* names_used[] = {"cam", "\xff\xfe", "cam", "door"};
  for (int id = 1; id <= 120; ++id)
    t.device(id, t.root(), names_used[id % 4], ("S" + std::to_string(id)).c_str(), id % 3 != 0);
  ASSERT_TRUE(sort_children(t.root(), SORT_MODE_DEFAULT));
  const std::vector<device_t*> sorted = t.root()->children();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(sort_children(t.root(), SORT_MODE_DEFAULT));
    EXPECT_TRUE(t.root()->children() == sorted) << "round " << round;
  }
  // A stable order: equal names keep the order they were listed in.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (!compare_nodes_by_name(sorted[i - 1], sorted[i]) &&
        !compare_nodes_by_name(sorted[i], sorted[i - 1]) &&
        sorted[i - 1]->is_online() == sorted[i]->is_online()) {
      EXPECT_LT(sorted[i - 1]->id(), sorted[i]->id()) << "at " << i;
    }
  }
  check_counters(t.root());
}

TEST(Sort, ComparatorFollowsTheSteps) {
  tree_builder t;
  auto dev = [&](int id, const char* name) { return t.device(id, t.root(), name, "S"); };
  device_t* ascii = dev(1, "zz");
  device_t* cjk = dev(2, "阿");
  device_t* gbk = dev(3, "\xB0\xA2");
  device_t* nameless = dev(4, nullptr);
  device_t* cjk2 = dev(5, "北");
  const struct {
    device_t* a;
    device_t* b;
    bool less;
  } cases[] = {
      {ascii, cjk, true},     {cjk, ascii, false},         {cjk, cjk2, true},
      {cjk, gbk, true},       {gbk, cjk, false},           {gbk, nameless, true},
      {nameless, gbk, false}, {nameless, nameless, false}, {ascii, ascii, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_nodes_by_name(c.a, c.b), c.less) << c.a->id() << " < " << c.b->id();
}

}  // namespace
