// decode_string and every read of the cursor and the component on
// arbitrary bytes. A parse that succeeds must also print and parse again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/command_body.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
// Bounds on how much of a document one input explores.
constexpr int k_max_nodes = 2000;
constexpr int k_max_finds = 200;

// Reads everything the cursor offers at its position.
void read_here(const xml_doc_t& d) {
  mem_text s = d.get_string();
  if (s) (void)s.size();
  (void)d.get_int(-1);
  (void)d.get_int64(-1);
  (void)d.get_bool(true);
  (void)d.child_count();
  mem_text a = d.get_attribute("id");
  (void)d.get_attribute_int("id", -1);
  char field[8];
  body_attribute_text(d, "name", field);
  body_child_text(d, "Name", field);
  (void)body_child_int(d, "Channel", -1);
}

// Depth-first over every node through to_child / next_sibling / get_parent.
void walk(xml_doc_t& d) {
  int visited = 0;
  d.get_root();
  if (!d.has_cursor()) return;
  int depth = 0;
  for (;;) {
    read_here(d);
    if (++visited > k_max_nodes) return;
    if (d.to_child(nullptr)) {
      ++depth;
      continue;
    }
    while (!d.next_sibling(nullptr)) {
      if (depth == 0) return;
      d.get_parent();
      if (!d.has_cursor()) return;
      --depth;
    }
  }
}

void find_all(xml_doc_t d, const char* name) {
  d.get_root();
  for (int i = 0; i < k_max_finds && d.find(name); ++i) read_here(d);
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  const char* text = qvfuzz::text_at_page_end(data, size);
  xml_doc_t d;
  int rc = d.decode_string(text);
  walk(d);
  find_all(d, "a");
  find_all(d, "Channel");
  if (rc == 0) {
    mem_text printed = d.encode_string();
    if (printed) {
      xml_doc_t again;
      again.decode_string(printed.get());
      walk(again);
    }
  } else {
    d.get_root();
    if (d.has_cursor()) std::abort();  // a failed parse must leave nothing to read
  }
  return 0;
}
