#include "platform/foundation/plist_shape.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace plist_shape {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with(const char* p, const char* end, std::string_view word, bool nocase) {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if ((nocase ? fold(p[i]) : p[i]) != word[i]) return false;
  return true;
}

// Past the first `word` at or after p; `end` when there is none.
const char* past(const char* p, const char* end, std::string_view word) {
  const std::string_view rest(p, static_cast<size_t>(end - p));
  const size_t at = rest.find(word);
  return at == std::string_view::npos ? end : p + at + word.size();
}

enum class list_tag { none, opens, empty };

// A list's start tag at '<' lt: "<array" or "<dict" in any case; empty
// when only blanks and "/>" follow the name. Any other character after the
// name opens a level too: the scan never sees fewer levels than a parser
// that reads the tag more loosely.
list_tag list_start(const char* lt, const char* end) {
  for (std::string_view name : {std::string_view("array"), std::string_view("dict")}) {
    if (!starts_with(lt + 1, end, name, true)) continue;
    const char* p = lt + 1 + name.size();
    while (p < end && is_space(*p)) ++p;
    return end - p >= 2 && p[0] == '/' && p[1] == '>' ? list_tag::empty : list_tag::opens;
  }
  return list_tag::none;
}

// An end tag of a list at '<' lt, exactly as libplist matches one.
bool closes_list(const char* lt, const char* end) {
  for (std::string_view name : {std::string_view("/array"), std::string_view("/dict")}) {
    if (!starts_with(lt + 1, end, name, false)) continue;
    const char* p = lt + 1 + name.size();
    while (p < end && is_space(*p)) ++p;
    return p < end && *p == '>';
  }
  return false;
}

// Where markup at '<' lt that is no end tag stops hiding end tags: behind
// the end of a comment, CDATA section, declaration or DOCTYPE (with its
// internal subset), or behind the first '>' outside quotes of a tag. Each
// region reaches at least as far as a parser's would.
const char* region_end(const char* lt, const char* end) {
  const char* p = lt + 1;
  if (starts_with(p, end, "!--", false)) return past(p + 3, end, "-->");
  if (starts_with(p, end, "![CDATA[", false)) return past(p + 8, end, "]]>");
  if (starts_with(p, end, "?", false)) return past(p + 1, end, "?>");
  if (starts_with(p, end, "!", false)) {
    const char* gt = past(p, end, ">");
    const char* bracket = std::find(p, gt, '[');
    return bracket == gt ? gt : past(bracket, end, "]>");
  }
  char quote = 0;
  for (; p < end; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return p + 1;
    }
  }
  return end;
}

uint64_t big_endian(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool usable_width(int n) { return n == 1 || n == 2 || n == 4 || n == 8; }

}  // namespace

shape_t xml(const char* data, size_t size, int limit) {
  shape_t s;
  const char* end = data + size;
  const char* hidden_until = data;  // end tags before this are not markup
  int depth = 0;
  for (const char* p = data; p < end;) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (lt == nullptr) break;
    // An empty list is a level of its own, as in the tree a parse builds.
    const list_tag tag = list_start(lt, end);
    if (tag != list_tag::none) {
      s.depth = std::max(s.depth, depth + 1);
      if (tag == list_tag::opens) ++depth;
      if (s.depth > limit) return s;
    }
    if (lt >= hidden_until) {
      if (closes_list(lt, end))
        depth = std::max(depth - 1, 0);
      else
        hidden_until = region_end(lt, end);
    }
    p = lt + 1;
  }
  s.within = true;
  return s;
}

shape_t binary(const char* data, size_t size, int limit) {
  shape_t s;
  const auto* d = reinterpret_cast<const unsigned char*>(data);
  if (size < kBinaryMagic.size() + kTrailerSize) return s;
  const unsigned char* trailer = d + size - kTrailerSize;
  const int offset_width = trailer[6], ref_width = trailer[7];
  const uint64_t count = big_endian(trailer + 8, 8);
  const uint64_t root = big_endian(trailer + 16, 8);
  const uint64_t table = big_endian(trailer + 24, 8);
  const uint64_t data_end = size - kTrailerSize;
  if (!usable_width(offset_width) || !usable_width(ref_width) || count == 0 || root >= count ||
      root > UINT32_MAX || table < kBinaryMagic.size() || table >= data_end ||
      count > (data_end - table) / static_cast<uint64_t>(offset_width))
    return s;
  const uint64_t item_limit = size;

  // Where the references of a list object lie, or none for other objects.
  struct refs_t {
    const unsigned char* at = nullptr;
    uint64_t count = 0;
  };
  enum : uint8_t { unseen, open, done };
  std::vector<uint8_t> state(count, unseen);
  std::vector<int> height(count, 0);
  std::vector<uint64_t> items(count, 0);
  // False when the object cannot be read as libplist surely reads it.
  auto read_object = [&](uint64_t index, bool* list, refs_t* r) {
    const uint64_t offset =
        big_endian(d + table + index * static_cast<uint64_t>(offset_width), offset_width);
    if (offset < kBinaryMagic.size() || offset >= table) return false;
    const unsigned char marker = d[offset];
    const int kind = marker >> 4;
    *list = kind >= 0xA && kind <= 0xD;  // array, (ordered) set, dictionary
    if (!*list) return true;
    uint64_t n = marker & 0x0F;
    uint64_t pos = offset + 1;
    if (n == 0x0F) {
      if (pos >= data_end || (d[pos] >> 4) != 0x1 || (d[pos] & 0x0F) > 3) return false;
      const int width = 1 << (d[pos] & 0x0F);
      if (data_end - pos - 1 < static_cast<uint64_t>(width)) return false;
      n = big_endian(d + pos + 1, width);
      pos += 1 + width;
    }
    const uint64_t per = kind == 0xD ? 2 : 1;
    if (n > (data_end - pos) / static_cast<uint64_t>(ref_width) / per) return false;
    *r = {d + pos, n * per};
    return true;
  };

  struct frame_t {
    uint64_t index;
    refs_t refs;
    uint64_t next = 0;
    int height = 0;  // the highest child's
    uint64_t items = 1;
  };
  std::vector<frame_t> path;
  // Takes object `index` into the list on top of the path (or as the root):
  // false when the table cannot be followed safely or nests too deep.
  auto enter = [&](uint64_t index) {
    if (index >= count || index > UINT32_MAX || state[index] == open) return false;
    if (state[index] == unseen) {
      bool list = false;
      refs_t r;
      if (!read_object(index, &list, &r)) return false;
      if (list) {
        if (static_cast<int>(path.size()) >= limit) {
          s.depth = limit + 1;
          return false;
        }
        state[index] = open;
        path.push_back({index, r});
        return true;
      }
      state[index] = done;
      items[index] = 1;
    }
    if (!path.empty()) {
      frame_t& top = path.back();
      top.height = std::max(top.height, height[index]);
      top.items = std::min(top.items + items[index], item_limit + 1);
    }
    return true;
  };
  if (!enter(root)) return s;
  uint64_t root_items = items[root];
  while (!path.empty()) {
    frame_t& f = path.back();
    if (f.next < f.refs.count) {
      const uint64_t child = big_endian(f.refs.at + f.next * ref_width, ref_width);
      ++f.next;
      if (!enter(child)) return s;
      continue;
    }
    const frame_t finished = f;
    path.pop_back();
    state[finished.index] = done;
    height[finished.index] = finished.height + 1;
    items[finished.index] = finished.items;
    if (!path.empty()) {
      frame_t& top = path.back();
      top.height = std::max(top.height, height[finished.index]);
      top.items = std::min(top.items + finished.items, item_limit + 1);
    }
    root_items = finished.items;
  }
  s.depth = height[root];
  s.items = root_items;
  s.within = s.depth <= limit && s.items <= item_limit;
  return s;
}

shape_t of(const char* data, size_t size, int limit) {
  if (size >= kBinaryMagic.size() && std::memcmp(data, kBinaryMagic.data(), kBinaryMagic.size()) == 0)
    return binary(data, size, limit);
  return xml(data, size, limit);
}

}  // namespace plist_shape
