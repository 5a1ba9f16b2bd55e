/*
 * Builds request bodies on an xml_doc_t rooted at Message and reads answer fields without moving
 * the caller's cursor. Each add_ call creates a child of Message and steps back to it, so the next
 * parameter becomes a sibling in call order. finish encodes the document into a command_body_t
 * whose length counts the terminating NUL. Readers probe a copy of the document, and every text
 * goes through body_copy_text, which cuts it to fit and terminates it.
 */
#include "sdk/protocol/command_body.h"

#include <cstring>
#include <utility>

namespace {
constexpr const char* k_root = "Message";
constexpr const char* k_version = "1.0";
constexpr const char* k_encoding = "utf-8";
}  // namespace

command_body_t::command_body_t(mem_text text) : text_(std::move(text)) {
  // The length counts the NUL the encoded text ends with, so "abc" gives 4; a null text keeps 0,
  // which makes the body empty.
  if (text_) length_ = static_cast<uint32_t>(text_.size() + 1);
}

char* command_body_t::detach() {
  // The body no longer owns the block, so it reports itself empty from here on.
  length_ = 0;
  return text_.detach();
}

command_body_builder::command_body_builder() { doc_.new_root(k_root, k_version, k_encoding, ""); }

command_body_builder& command_body_builder::add_int(const char* name, int value) {
  // Stepping back to the parent leaves the cursor on Message, ready for the next parameter.
  doc_.new_child(name).set_int(value).get_parent();
  return *this;
}

command_body_builder& command_body_builder::add_text(const char* name, const char* text) {
  doc_.new_child(name, text).get_parent();
  return *this;
}

command_body_builder& command_body_builder::add_group(const char* name,
                                                      std::initializer_list<command_attr> values) {
  doc_.new_child(name);
  // The cursor is still on the new child here, so the attributes land on it and not on Message.
  for (const command_attr& a : values) doc_.set_attribute_int(a.name, a.value);
  doc_.get_parent();
  return *this;
}

command_body_t command_body_builder::finish() const { return command_body_from(doc_); }

command_body_t command_body_from(const xml_doc_t& doc) { return command_body_t(doc.encode_string()); }

bool command_body_parse(xml_doc_t& doc, const char* body) {
  int rc = doc.decode_string(body);
  // The cursor goes to the root whatever decode returned, so later reads start from the same place
  // either way.
  doc.get_root();
  return rc == 0;
}

std::optional<int> body_child_int(const xml_doc_t& doc, const char* name, int def) {
  // A second cursor probes the child, so the caller's cursor never moves
  // (stepping back from a child that is no element would empty it).
  xml_doc_t probe(doc);
  if (!name || !probe.to_child(name)) return std::nullopt;
  return probe.get_int(def);
}

bool body_child_text(const xml_doc_t& doc, const char* name, char* field, size_t capacity) {
  xml_doc_t probe(doc);
  if (!name || !probe.to_child(name)) return false;
  body_copy_text(probe.get_string().get(), field, capacity);
  return true;
}

bool body_attribute_text(const xml_doc_t& doc, const char* name, char* field, size_t capacity) {
  mem_text v = doc.get_attribute(name);
  // A lookup that yields nothing leaves the field as it was and reports false.
  if (!v) return false;
  body_copy_text(v.get(), field, capacity);
  return true;
}

void body_copy_text(const char* text, char* field, size_t capacity) {
  if (!field || capacity == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  // Keeps room for the terminator; with capacity 4, "abcdef" gives n = 3 and stores "abc".
  if (n > capacity - 1) n = capacity - 1;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}
