#include "sdk/protocol/record_query_command.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr char k_file_prefix[] = "FileInfo";
constexpr size_t k_file_prefix_length = sizeof k_file_prefix - 1;

// n when name is "FileInfo<n>" written as the query numbers its files (no
// sign, no leading zero) with 1 <= n <= limit; else 0.
uint32_t file_number(const char* name, uint32_t limit) {
  if (!name || std::strncmp(name, k_file_prefix, k_file_prefix_length) != 0) return 0;
  const char* p = name + k_file_prefix_length;
  if (*p < '1' || *p > '9') return 0;
  uint64_t n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > limit) return 0;
  }
  return static_cast<uint32_t>(n);
}

// Calls fn(number, cursor) for each child element of the cursor's element
// that is a file element numbered within limit, in document order (a
// comment reading like a file's name is none).
template <class F>
void for_each_file(const xml_doc_t& root, uint32_t limit, F fn) {
  xml_doc_t c(root);
  if (!c.to_child_element()) return;
  do {
    if (uint32_t n = file_number(c.name(), limit)) fn(n, c);
  } while (c.next_sibling_element());
}

void read_file(const xml_doc_t& at, PROTO_RECORD_FILE_& item) {
  body_attribute_text(at, "StartTime", item.start_time);
  body_attribute_text(at, "EndTime", item.end_time);
  body_attribute_text(at, "FileName", item.file_name);
  item.record_type = at.get_attribute_int("RecordType", -1);
}
}  // namespace

PROTO_PLAYBACK_QUERY_RESP_::PROTO_PLAYBACK_QUERY_RESP_() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

PROTO_PLAYBACK_QUERY_RESP_::PROTO_PLAYBACK_QUERY_RESP_(const PROTO_PLAYBACK_QUERY_RESP_& other) {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  take(other);
}

PROTO_PLAYBACK_QUERY_RESP_& PROTO_PLAYBACK_QUERY_RESP_::operator=(
    const PROTO_PLAYBACK_QUERY_RESP_& other) {
  if (this == &other) return *this;
  free_items();
  take(other);
  return *this;
}

PROTO_PLAYBACK_QUERY_RESP_::~PROTO_PLAYBACK_QUERY_RESP_() { free_items(); }

void PROTO_PLAYBACK_QUERY_RESP_::take(const PROTO_PLAYBACK_QUERY_RESP_& other) {
  channel = other.channel;
  total_count = other.total_count;
  read_index = 0;
  items = other.items;
  std::memcpy(month_result, other.month_result, sizeof month_result);
  // A copy of a borrowed record must not own what its source never owned.
  borrowed = other.borrowed;
  const_cast<PROTO_PLAYBACK_QUERY_RESP_&>(other).borrowed = 1;
}

void PROTO_PLAYBACK_QUERY_RESP_::free_items() {
  if (borrowed || !items) return;
  for (uint32_t i = 0; i < total_count; ++i) mem_free(items[i]);
  mem_free(items);
  items = nullptr;
}

void record_query_parse(xml_doc_t& doc, const char* text, PROTO_PLAYBACK_QUERY_RESP_& out) {
  command_body_parse(doc, text);
  if (auto v = body_child_int(doc, "Channel", -1)) out.channel = *v;
  uint32_t announced = 0;
  if (auto v = body_child_int(doc, "TotalCount", -1)) announced = static_cast<uint32_t>(*v);
  body_child_text(doc, "MonReasult", out.month_result);

  // The list is as long as the highest file number the answer holds.
  uint32_t count = 0;
  const uint32_t limit = std::min(announced, RECORD_QUERY_MAX_ITEMS);
  for_each_file(doc, limit, [&](uint32_t n, const xml_doc_t&) { count = std::max(count, n); });
  out.items = net::new_pointer_array<PROTO_RECORD_FILE_>(count);
  if (!out.items) return;
  out.total_count = count;
  for (uint32_t i = 0; i < count; ++i)
    out.items[i] = static_cast<PROTO_RECORD_FILE_*>(mem_zalloc(sizeof(PROTO_RECORD_FILE_)));
  // The first element of a number is the one read, as a lookup by name
  // would find it.
  std::vector<bool> read(count, false);
  for_each_file(doc, count, [&](uint32_t n, const xml_doc_t& at) {
    if (read[n - 1]) return;
    read[n - 1] = true;
    read_file(at, *out.items[n - 1]);
  });
}

record_query_commant_t* record_query_commant_t::create(const PROTO_PLAYBACK_QUERY_REQ_& request,
                                                       const result_callback_t& on_result) {
  return bio_new<record_query_commant_t>(request, on_result);
}

record_query_commant_t::record_query_commant_t(const PROTO_PLAYBACK_QUERY_REQ_& request,
                                               const result_callback_t& on_result)
    : one_shot_command_tt(on_result) {
  command_body_builder b;
  b.add_int("Channel", request.channel)
      .add_int("RecordType", request.record_type)
      .add_text("StartTime", net::field_text(request.start_time).c_str())
      .add_text("EndTime", net::field_text(request.end_time).c_str())
      .add_int("SearchMode", request.search_mode)
      .add_text("SearchTime", net::field_text(request.search_time).c_str());
  doc = b.doc();
  net::set_request(*this, net::NET_CMD_RECORD_QUERY, b.finish());
}

void record_query_commant_t::f_parse_response(net::net_port_header_t header,
                                              retained<buffer*> body) {
  if (answered()) return;
  if (header.status != 0 || net::command_code(header.command) != net::NET_CMD_RECORD_QUERY) {
    // A device or link failure, or an answer that is not ours: an empty
    // result, so the caller is released.
    const uint32_t status = header.status != 0 ? header.status : NET_ERR_UNEXPECTED_ANSWER;
    close();
    report(PROTO_PLAYBACK_QUERY_RESP_(), status);
    drop_own_reference();
    return;
  }
  PROTO_PLAYBACK_QUERY_RESP_ record;
  const std::string text = net::answer_text(body);
  if (!text.empty()) record_query_parse(doc, text.c_str(), record);
  report(record, 0);
  close();
  drop_own_reference();
}
