#include "sdk/device/tree_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "sdk/device/pinyin_table.h"

namespace {

// Only this many leading bytes must be shaped like UTF-8 to get a key.
constexpr size_t k_key_checked_bytes = 20;
// Longest converted name, terminator included; longer names are cut.
constexpr size_t k_key_buffer_bytes = 5120;

// Length of the form a byte begins: 1 for ASCII, 2..6 for a lead byte,
// 0 for a byte that begins nothing (continuation bytes, 0xFE, 0xFF).
size_t form_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  if (b < 0xFE) return 6;
  return 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool utf8_shaped_start(const unsigned char* s, size_t length) {
  const size_t checked = std::min(length, k_key_checked_bytes);
  for (size_t i = 0; i < checked; ++i) {
    const size_t n = form_length(s[i]);
    if (n == 0) return false;
    for (size_t j = 1; j < n; ++j) {
      if (i + j >= k_key_checked_bytes) return true;  // cut by the limit: passes
      if (i + j >= length || !is_continuation(s[i + j])) return false;
    }
    i += n - 1;
  }
  return true;
}

std::string convert_name(const unsigned char* s, size_t length) {
  std::string out;
  size_t i = 0;
  while (i < length) {
    const size_t n = form_length(s[i]);
    if (n == 0 || i + n > length) break;
    bool complete = true;
    for (size_t j = 1; j < n; ++j) complete = complete && is_continuation(s[i + j]);
    if (!complete) break;
    const char* readings = nullptr;
    if (n == 3) {
      const uint32_t cp = (uint32_t(s[i] & 0x0F) << 12) | (uint32_t(s[i + 1] & 0x3F) << 6) |
                          uint32_t(s[i + 2] & 0x3F);
      readings = pinyin_of(cp);
    }
    const size_t add = readings ? 1 : n;
    if (out.size() + add >= k_key_buffer_bytes) break;
    if (readings)
      out.push_back(readings[0]);
    else
      out.append(reinterpret_cast<const char*>(s + i), n);
    i += n;
  }
  return out;
}

// Spaces go; a word holding "|" keeps only its first character.
std::string squeeze_words(const std::string& converted) {
  std::string key;
  size_t pos = 0;
  while (pos < converted.size()) {
    size_t end = converted.find(' ', pos);
    if (end == std::string::npos) end = converted.size();
    std::string_view word(converted.data() + pos, end - pos);
    if (!word.empty() && word.find('|') != std::string_view::npos) {
      const size_t first = std::max<size_t>(1, form_length(static_cast<unsigned char>(word[0])));
      key.append(word.substr(0, first));
    } else {
      key.append(word);
    }
    pos = end + 1;
  }
  return key;
}

bool contains(const char* text, const char* keyword) {
  return std::strstr(text ? text : "", keyword) != nullptr;
}
bool absent_or_empty(const char* text) { return !text || !*text; }

bool matches(const device_t* node, const char* keyword) {
  if (node->is_device()) {
    const char* name = node->name();
    const char* sn = node->serial_number();
    return absent_or_empty(name) || contains(name, keyword) || absent_or_empty(sn) ||
           contains(sn, keyword);
  }
  return contains(node->name(), keyword);
}

// A device, group or channel; placeholders are not.
bool is_set_kind(const device_t* node) {
  return node->node_type() >= NODE_TYPE_DEVICE && node->node_type() <= NODE_TYPE_CHANNEL;
}

bool has_sorted_list(const device_t* node) {
  return node->node_type() == NODE_TYPE_GROUP || node->node_type() == NODE_TYPE_DEVICE_CHANNELS;
}

// The node and every group and device with channels below it,
// breadth-first, the node first.
std::vector<device_t*> branch_nodes(device_t* node) {
  std::vector<device_t*> queue{node};
  for (size_t i = 0; i < queue.size(); ++i)
    for (device_t* c : queue[i]->children())
      if (has_sorted_list(c)) queue.push_back(c);
  return queue;
}

uint64_t key_prefix(const std::string& key) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i)
    p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return p;
}

// A child in a run: its order's rank and prefix at hand, the rest of the
// key read from the node only when two prefixes tie; its place in the list
// before the sort.
struct sort_entry_t {
  uint64_t prefix;
  device_t* node;
  uint32_t place;
  uint8_t rank;
  bool valid;
};

// Equal names keep their places: a sorted run sorts to itself, so a sort
// of a list that is already in order changes nothing for its readers.
void sort_run(std::vector<sort_entry_t>& run) {
  std::sort(run.begin(), run.end(), [](const sort_entry_t& a, const sort_entry_t& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 0 || a.rank == 2) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const std::string& ka = a.node->order().key;
      const std::string& kb = b.node->order().key;
      // Keys never hold a 0 byte: equal prefixes of keys of 8 bytes or
      // less are equal keys.
      if (ka.size() > 8 || kb.size() > 8) {
        const int c = ka.compare(kb);
        if (c != 0) return c < 0;
      }
    }
    return a.place < b.place;
  });
}

}  // namespace

bool name_sort_key(const char* name, std::string& key) {
  key.clear();
  if (!name) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  const size_t length = std::strlen(name);
  if (!utf8_shaped_start(s, length)) return false;
  const std::string converted = convert_name(s, length);
  if (converted.empty()) return false;
  key = squeeze_words(converted);
  return true;
}

name_order_t name_order_of(const char* name) {
  name_order_t o;
  if (!name) return o;
  const bool ascii_first = static_cast<unsigned char>(name[0]) < 0x80;
  const bool keyed = name_sort_key(name, o.key);
  o.rank = static_cast<uint8_t>((ascii_first ? 0 : 2) + (keyed ? 0 : 1));
  o.prefix = key_prefix(o.key);
  return o;
}

bool name_order_less(const name_order_t& a, const name_order_t& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  // Keys compare as unsigned bytes (char_traits<char> does), a shorter key
  // first on a common beginning.
  return (a.rank == 0 || a.rank == 2) && a.key < b.key;
}

bool compare_nodes_by_name(const device_t* a, const device_t* b) {
  return name_order_less(a->order(), b->order());
}

bool sort_children(device_t* node, _SORT_MODE /*mode*/, placeholders_t placeholders) {
  if (!node) return false;
  std::vector<sort_entry_t> groups, online, offline;
  for (device_t* c : node->children()) {
    std::vector<sort_entry_t>* run = nullptr;
    switch (c->node_type()) {
      case NODE_TYPE_GROUP:
        run = &groups;
        break;
      case NODE_TYPE_DEVICE:
      case NODE_TYPE_DEVICE_CHANNELS:
        run = c->is_online() ? &online : &offline;
        break;
      case NODE_TYPE_CHANNEL:
        run = &online;
        break;
      default:
        break;
    }
    if (run) {
      const auto place = static_cast<uint32_t>(run->size());
      run->push_back({c->order().prefix, c, place, c->order().rank, c->is_valid()});
    }
  }
  if (groups.empty() && online.empty() && offline.empty()) return true;
  for (auto* run : {&groups, &online, &offline}) sort_run(*run);

  std::vector<device_t*> taken = node->i_take_children();
  for (auto* run : {&groups, &online, &offline})
    for (auto& e : *run) node->i_reattach(e.node, e.valid);
  for (device_t* c : taken) {
    if (is_set_kind(c)) continue;
    if (placeholders == placeholders_t::keep) {
      c->i_set_held_back();
      node->i_reattach(c);
    } else {
      node->i_drop_taken(c);
    }
  }
  return true;
}

bool sort_tree(device_t* node, _SORT_MODE mode, placeholders_t placeholders) {
  if (!node) return false;
  if (node->children().empty()) return true;
  // Each list is sorted before its own children are queued, so the walk
  // visits them in their sorted order.
  std::vector<device_t*> queue{node};
  for (size_t i = 0; i < queue.size(); ++i)
    for (device_t* c : queue[i]->children())
      if (has_sorted_list(c)) {
        sort_children(c, mode, placeholders);
        queue.push_back(c);
      }
  sort_children(node, mode, placeholders);
  return true;
}

bool filter_children(device_t* node, const char* keyword) {
  if (!node) return false;
  for (device_t* c : node->children()) {
    if (!keyword) {
      if (c->node_type() != NODE_TYPE_NONE || !c->i_held_back()) c->set_valid(true);
      continue;
    }
    if (is_set_kind(c)) c->set_valid(matches(c, keyword));
  }
  return true;
}

bool filter_tree(device_t* node, const char* keyword) {
  if (!node || node->children().empty()) return false;
  const std::vector<device_t*> queue = branch_nodes(node);
  for (device_t* q : queue)
    for (device_t* c : q->children()) c->set_valid(false);
  for (device_t* q : queue) filter_children(q, keyword);
  return true;
}
