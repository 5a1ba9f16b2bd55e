#include "app/devices/qv_tree_view_node.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr char16_t kCjkFirst = 0x4E01;
constexpr char16_t kCjkLast = 0x9FFF;
// CJK keys sort above every folded code unit.
constexpr uint64_t kCjkKeyBase = uint64_t{1} << 40;

bool isCjk(char16_t u) { return u >= kCjkFirst && u <= kCjkLast; }

struct converter_close_t {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using converter_t = std::unique_ptr<UConverter, converter_close_t>;

// The GB18030 bytes of one character, left-aligned in 32 bits: two-byte and
// four-byte codes never share a prefix, so this keeps the bytes' order. The
// converter is opened by the first CJK character of a name.
uint64_t gb18030Key(char16_t u, converter_t& conv) {
  if (!conv) {
    UErrorCode err = U_ZERO_ERROR;
    conv.reset(ucnv_open("gb18030", &err));
  }
  if (!conv) return kCjkKeyBase + u;
  char out[8] = {};
  UErrorCode err = U_ZERO_ERROR;
  const UChar in[1] = {static_cast<UChar>(u)};
  const int32_t n = ucnv_fromUChars(conv.get(), out, sizeof out, in, 1, &err);
  uint32_t packed = 0;
  for (int32_t i = 0; i < 4; ++i)
    packed = (packed << 8) | (i < n && U_SUCCESS(err) ? static_cast<unsigned char>(out[i]) : 0);
  return kCjkKeyBase + packed;
}

// A converter per name rather than per thread: a thread_local with a
// destructor registers it under the loader's lock on first use, and the
// main thread sorts while the GL driver may still be loading.
std::vector<uint64_t> sortKey(const std::string& name) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(name);
  std::vector<uint64_t> key;
  key.reserve(static_cast<size_t>(s.length()));
  converter_t conv;
  for (int32_t i = 0; i < s.length(); ++i) {
    const char16_t u = s.charAt(i);
    if (isCjk(u))
      key.push_back(gb18030Key(u, conv));
    else if (U16_IS_SURROGATE(u))
      key.push_back(u);
    else
      key.push_back(static_cast<uint64_t>(u_tolower(u)));
  }
  return key;
}

}  // namespace

bool QVNodeNameLess(const std::string& a, const std::string& b) {
  const auto ka = sortKey(a);
  const auto kb = sortKey(b);
  return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
}

void QVSortRowsByName(QVTreeViewNodeList& rows) {
  std::vector<std::pair<std::vector<uint64_t>, std::shared_ptr<QVTreeViewNode>>> keyed;
  keyed.reserve(rows.size());
  for (auto& r : rows) keyed.emplace_back(sortKey(r->nodeObjectName()), r);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
}

SdkPort& portOf(const QVObjNode& node) { return node.tree() ? node.tree()->port() : sdk(); }

std::string QVNodeDisplayName(SdkPort& port, void* node, const std::string& fallback) {
  char* name = nullptr;
  if (!node || port.node_get_name(node, &name) != 0 || !name) return fallback;
  return name;
}

bool QVNodeIsOnline(SdkPort& port, void* node) {
  bool online = false;
  return node && port.node_is_online(node, &online) == 0 && online;
}

int QVNodeType(SdkPort& port, void* node) {
  int type = 0;
  if (!node || port.node_get_type(node, &type) != 0) return 0;
  return type;
}

namespace {
std::string countText(int online, int total) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%d/%d]", online, total);
  return buf;
}
}  // namespace

std::string GetNodeGroupStatistics(SdkPort& port, void* node) {
  const int type = QVNodeType(port, node);
  int online = 0, total = 0;
  if (type == kNodeMultiChannelDevice) {
    if (port.node_group_statistics(node, &online, &total) != 0) return "";
    return countText(online, total);
  }
  if (type != kNodeGroup) return "";
  int fixOnline = 0, fixTotal = 0;
  int count = 0;
  if (port.node_get_children_count(node, &count) != 0) count = 0;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    if (port.node_get_child_at(node, i, &child) != 0 || !child) continue;
    if (QVNodeType(port, child) != kNodeMultiChannelDevice) continue;
    int o = 0, t = 0;
    if (port.node_group_statistics(child, &o, &t) != 0) continue;
    fixTotal += t - 1;
    if (o > 0) fixOnline += o - 1;
  }
  if (port.node_group_statistics(node, &online, &total) != 0) return "";
  return countText(online - fixOnline, total - fixTotal);
}
