#include "sdk/service/list_reply_cut.h"

#include <string_view>

#include "common/xml_input.h"
#include "common/xml_lex.h"
#include "sdk/interface/xml_doc.h"

namespace {

// What marks a record parsed in UTF-8 mode: TinyXML reads a document that
// starts with it in that mode.
constexpr char k_utf8_mark[] = "\xEF\xBB\xBF";

// Follows the walk's elements down the path and collects the records.
class cutter_t {
 public:
  cutter_t(const char* text, std::initializer_list<const char*> path, const char* record,
           list_reply_cut_t& out)
      : text_(text),
        names_(path.begin(), path.end()),
        record_(record),
        list_depth_(int(names_.size()) + 1),
        found_(names_.size() + 1, false),
        out_(out) {}

  void start(const xml_lex::element_t& e) {
    const std::string_view name(e.name ? e.name : "", e.name_length);
    if (e.depth == 1 && !found_[0]) out_.utf8 = e.utf8;
    // Only the first element of its name counts on the path, as a reader's
    // first move finds it.
    if (on_path_ == e.depth - 1 && e.depth <= list_depth_ && !found_[size_t(e.depth - 1)] &&
        (e.depth == 1 || name == names_[size_t(e.depth - 2)])) {
      found_[size_t(e.depth - 1)] = true;
      on_path_ = e.depth;
    } else if (on_path_ == list_depth_ && e.depth == list_depth_ + 1 && name == record_) {
      record_start_ = size_t(e.open - text_);
    }
  }

  void end(const char* after, int depth) {
    if (record_start_ != std::string::npos && depth == list_depth_ + 1) {
      out_.records.emplace_back(record_start_, size_t(after - text_));
      record_start_ = std::string::npos;
    }
    if (depth == on_path_) --on_path_;
  }

 private:
  const char* text_;
  std::vector<std::string_view> names_;
  std::string_view record_;
  // The list's element stands at this depth (the root is depth 1), its
  // records one deeper.
  int list_depth_;
  // How many of the elements open lie on the path (a prefix).
  int on_path_ = 0;
  // Whether the path's element at each depth has been found.
  std::vector<bool> found_;
  // Start of the record being read; npos while none is.
  size_t record_start_ = std::string::npos;
  list_reply_cut_t& out_;
};

}  // namespace

const char* list_reply_cut_t::record_text(const char* reply, size_t i, std::string& out) const {
  out.assign(utf8 ? k_utf8_mark : "");
  out.append(reply + records[i].first, records[i].second - records[i].first);
  return out.c_str();
}

list_reply_cut_t cut_list_reply(const char* text, std::initializer_list<const char*> path,
                                const char* record) {
  list_reply_cut_t out;
  if (!text) return out;
  const xml_lex::walk_result_t walked = xml_lex::walk(
      text, TIXML_DEFAULT_ENCODING, xml_input::k_max_depth, cutter_t(text, path, record, out));
  out.whole = walked.end == xml_lex::outcome::parsed;
  const std::string placeholder = std::string("<") + record + "/>";
  size_t from = 0;
  for (const auto& [first, second] : out.records) {
    out.rest.append(text + from, first - from).append(placeholder);
    from = second;
  }
  out.rest.append(text + from);
  return out;
}

list_reply_read_t read_list_reply(const char* text, std::initializer_list<const char*> path,
                                  const char* record, list_reply_cut_t& cut, xml_doc_t& doc) {
  cut = cut_list_reply(text, path, record);
  return check_list_reply(cut, text, path, record, doc);
}

list_reply_read_t check_list_reply(const list_reply_cut_t& cut, const char* text,
                                   std::initializer_list<const char*> path, const char* record,
                                   xml_doc_t& doc) {
  if (!cut.whole || doc.decode_string(cut.rest.c_str()) != 0) return list_reply_read_t::refused;
  doc.get_root();
  if (!doc.has_cursor()) return list_reply_read_t::refused;
  const char* const* name = path.begin();
  for (; name + 1 < path.end(); ++name)
    if (!doc.to_child(*name)) return list_reply_read_t::refused;
  if (name == path.end() || !doc.to_child(*name))
    return cut.records.empty() ? list_reply_read_t::empty : list_reply_read_t::refused;
  size_t shown = 0;
  for (bool at = doc.to_child(record); at; at = doc.next_sibling(record)) {
    if (doc.child_count() != 0) return list_reply_read_t::refused;
    ++shown;
  }
  if (shown != cut.records.size()) return list_reply_read_t::refused;
  xml_doc_t one;
  std::string one_text;
  for (size_t i = 0; i < cut.records.size(); ++i)
    if (one.decode_string(cut.record_text(text, i, one_text)) != 0) return list_reply_read_t::refused;
  return list_reply_read_t::listed;
}
