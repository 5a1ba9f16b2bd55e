// The nesting scans in front of every property-list read against libplist's
// own parse, with a small limit so that depth stays cheap. For the input as
// it stands (binary when it begins "bplist00", else XML):
// - where the scan answers "within", the tree libplist builds is no deeper
//   than the scan saw; in the binary form exactly as deep, with exactly the
//   items the scan counted;
// And for a list made from the input's bytes, nested no deeper than the
// limit and written by libplist in either form: the scan never refuses it
// and sees exactly its depth (and, binary, its items).
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/plist_shape.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr int k_limit = 6;
// Inputs up to a few KB: libplist's own recursion stays shallow enough.
constexpr size_t k_max_input = 16384;
constexpr int k_max_made_items = 96;

struct measured_t {
  int depth = 0;
  uint64_t items = 0;
};

// The tree's container levels and items (dictionary keys counted), without
// recursion: a scan that let a deep tree through must fail here, not crash.
measured_t measure(plist_t root) {
  measured_t m;
  std::vector<std::pair<plist_t, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [n, above] = todo.back();
    todo.pop_back();
    ++m.items;
    const plist_type type = plist_get_node_type(n);
    if (type == PLIST_ARRAY) {
      m.depth = std::max(m.depth, above + 1);
      for (uint32_t i = 0; i < plist_array_get_size(n); ++i)
        todo.push_back({plist_array_get_item(n, i), above + 1});
    } else if (type == PLIST_DICT) {
      m.depth = std::max(m.depth, above + 1);
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(n, it, &key, &item);
        if (!key) break;
        free(key);
        ++m.items;
        todo.push_back({item, above + 1});
      }
      free(it);
    }
  }
  return m;
}

void compare(const char* data, size_t size) {
  const plist_shape::shape_t s = plist_shape::of(data, size, k_limit);
  if (!s.within) return;  // never parsed: libplist may not survive it
  plist_t root = nullptr;
  plist_from_memory(data, static_cast<uint32_t>(size), &root);
  if (!root) return;
  const measured_t m = measure(root);
  plist_free(root);
  if (m.depth > s.depth) std::abort();
  if (plist_is_binary(data, static_cast<uint32_t>(size)) && (m.depth != s.depth || m.items != s.items))
    std::abort();
}

// A list made from the input's bytes, each choosing the next piece.
struct maker_t {
  const uint8_t* p;
  const uint8_t* end;
  int items = 0;

  uint8_t next() { return p < end ? *p++ : 0; }

  plist_t make(int above) {
    ++items;
    const uint8_t b = next();
    const bool may_nest = above < k_limit && items < k_max_made_items;
    switch (may_nest ? b % 6 : b % 3) {
      case 0: {
        std::string text;
        for (int n = next() % 6; n > 0; --n) text.push_back(static_cast<char>(' ' + next() % 95));
        return plist_new_string(text.c_str());
      }
      case 1:
        return plist_new_uint(next());
      case 2:
        return plist_new_bool(b & 1);
      case 3:
      case 4: {
        plist_t a = plist_new_array();
        for (int n = next() % 4; n > 0 && items < k_max_made_items; --n)
          plist_array_append_item(a, make(above + 1));
        return a;
      }
      default: {
        plist_t d = plist_new_dict();
        for (int n = next() % 4, i = 0; i < n && items < k_max_made_items; ++i)
          plist_dict_set_item(d, ("k" + std::to_string(next() % 5)).c_str(), make(above + 1));
        return d;
      }
    }
  }
};

void made_lists_pass(const uint8_t* data, size_t size) {
  maker_t maker{data, data + size};
  // A key made twice replaces its item: the tree as built is the measure.
  plist_t root = maker.make(0);
  const measured_t m = measure(root);
  char* xml = nullptr;
  char* bin = nullptr;
  uint32_t xml_len = 0, bin_len = 0;
  plist_to_xml(root, &xml, &xml_len);
  plist_to_bin(root, &bin, &bin_len);
  plist_free(root);
  if (!xml || !bin) std::abort();
  const plist_shape::shape_t x = plist_shape::of(xml, xml_len, k_limit);
  if (!x.within || x.depth != m.depth) std::abort();
  const plist_shape::shape_t b = plist_shape::of(bin, bin_len, k_limit);
  if (!b.within || b.depth != m.depth || b.items != m.items) std::abort();
  free(xml);
  free(bin);
}

}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size > k_max_input) return 0;
  compare(reinterpret_cast<const char*>(data), size);
  made_lists_pass(data, size);
  return 0;
}
