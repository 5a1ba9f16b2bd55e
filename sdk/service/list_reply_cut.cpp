#include "sdk/service/list_reply_cut.h"

#include <cstring>
#include <string_view>

#include "common/xml_lex.h"

namespace {

// A declaration longer than this is no declaration a platform sends; the
// records are then parsed without it rather than each carrying it, so that
// a reply of many tiny records cannot multiply the work of its parse.
constexpr size_t k_max_prolog = 128;

bool is_name_end(char c) {
  return c == '\0' || c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The byte-order mark and the XML declaration the text begins with.
std::string prolog_of(const char* text) {
  const char* p = text;
  if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  const char* decl = p;
  while (*decl == ' ' || *decl == '\t' || *decl == '\r' || *decl == '\n') ++decl;
  if (std::strncmp(decl, "<?xml", 5) == 0 && is_name_end(decl[5])) {
    const char* end = std::strstr(decl, "?>");
    if (end && size_t(end + 2 - text) <= k_max_prolog) return std::string(text, end + 2);
  }
  return std::string(text, p);
}

}  // namespace

const char* list_reply_cut_t::record_text(const char* reply, size_t i, std::string& out) const {
  out.assign(prolog);
  out.append(reply + records[i].first, records[i].second - records[i].first);
  return out.c_str();
}

list_reply_cut_t cut_list_reply(const char* text, std::initializer_list<const char*> path,
                                const char* record) {
  list_reply_cut_t out;
  if (!text) return out;
  out.prolog = prolog_of(text);
  const std::vector<std::string_view> names(path.begin(), path.end());
  // The list's element stands at this depth (the root is depth 1), its
  // records one deeper.
  const int list_depth = int(names.size()) + 1;
  // Elements open, and how many of them lie on the path (a prefix).
  int depth = 0;
  int on_path = 0;
  // Whether the path's element at each depth has been found: only the
  // first element of its name counts, as a reader's first move finds it.
  std::vector<bool> found(names.size() + 1, false);
  // Start of the record being read; npos while none is.
  size_t record_start = std::string::npos;

  auto close = [&](const char* after) {
    if (record_start != std::string::npos && depth == list_depth + 1) {
      out.records.emplace_back(record_start, size_t(after - text));
      record_start = std::string::npos;
    }
    if (depth == on_path) --on_path;
    if (depth > 0) --depth;
  };

  const char* p = text;
  while (p && (p = std::strchr(p, '<')) != nullptr) {
    const xml_lex_step_t step = xml_lex_step(p);
    if (step.kind == xml_lex_step_t::start || step.kind == xml_lex_step_t::empty) {
      const char* name_end = p + 1;
      while (!is_name_end(*name_end)) ++name_end;
      const std::string_view name(p + 1, size_t(name_end - p - 1));
      ++depth;
      if (on_path == depth - 1 && depth <= list_depth && !found[depth - 1] &&
          (depth == 1 || name == names[depth - 2])) {
        found[depth - 1] = true;
        on_path = depth;
      } else if (on_path == list_depth && depth == list_depth + 1 && name == record) {
        record_start = size_t(p - text);
      }
    }
    if (step.next && (step.kind == xml_lex_step_t::end || step.kind == xml_lex_step_t::empty))
      close(step.next);
    p = step.next;
  }
  // An unended record stays in the rest, where its parse fails.
  size_t from = 0;
  for (const auto& [first, second] : out.records) {
    out.rest.append(text + from, first - from);
    from = second;
  }
  out.rest.append(text + from);
  return out;
}
