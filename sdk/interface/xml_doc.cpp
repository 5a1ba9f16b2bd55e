#include "sdk/interface/xml_doc.h"

xml_doc_t::xml_doc_t() {
  xml_r r;
  if (r.create()) doc_ = retained<xml_r>::adopt(r);
}

void xml_doc_t::forget_position() {
  cursor_ = nullptr;
  find_root_ = nullptr;
  find_resume_ = nullptr;
  find_last_ = nullptr;
}

xml_doc_t& xml_doc_t::new_root(const char* name, const char* version, const char* encoding,
                               const char* standalone) {
  if (!has_document()) {
    forget_position();
    return *this;
  }
  void* root = doc().new_root(name, version, encoding, standalone);
  // A successful new_root destroyed every node; a refused one changed
  // nothing, but the caller asked for a fresh start either way.
  forget_position();
  cursor_ = root;
  return *this;
}

xml_doc_t& xml_doc_t::new_child(const char* name, const char* text) {
  if (cursor_) cursor_ = doc().new_child(cursor_, name, text);
  return *this;
}

xml_doc_t& xml_doc_t::get_parent() {
  if (cursor_) cursor_ = doc().get_parent(cursor_);
  return *this;
}

xml_doc_t& xml_doc_t::set_int(int value) {
  if (cursor_) doc().set_int(cursor_, value);
  return *this;
}

xml_doc_t& xml_doc_t::set_int64(int64_t value) {
  if (cursor_) doc().set_int64(cursor_, value);
  return *this;
}

xml_doc_t& xml_doc_t::set_bool(bool value) {
  if (cursor_) doc().set_bool(cursor_, value);
  return *this;
}

xml_doc_t& xml_doc_t::set_attribute(const char* name, const char* value) {
  if (cursor_) doc().set_attribute(cursor_, name, value);
  return *this;
}

xml_doc_t& xml_doc_t::set_attribute_int(const char* name, int value) {
  if (cursor_) doc().set_attribute_int(cursor_, name, value);
  return *this;
}

mem_text xml_doc_t::encode_string() const {
  return has_document() ? mem_text(doc().encode_string()) : mem_text();
}

int xml_doc_t::decode_string(const char* text) {
  // The old nodes are gone (or about to be): no position survives.
  forget_position();
  if (!has_document()) return -1;
  if (text && doc().decode_string(text) == 0) return 0;
  // Parsing an empty text clears the document, so a failed parse never
  // leaves a partial tree behind to be read as data.
  doc().decode_string("");
  return -1;
}

xml_doc_t& xml_doc_t::get_root() {
  cursor_ = has_document() ? doc().get_root() : nullptr;
  return *this;
}

bool xml_doc_t::to_child(const char* name) {
  // A name is an element's: a comment or text of that value is no match.
  void* n = !cursor_ ? nullptr
            : name   ? xml_first_child_element(cursor_, name)
                     : doc().first_child(cursor_, nullptr);
  if (!n) return false;
  cursor_ = n;
  return true;
}

bool xml_doc_t::next_sibling(const char* name) {
  void* n = !cursor_ ? nullptr
            : name   ? xml_next_sibling_element(cursor_, name)
                     : doc().next_sibling(cursor_, nullptr);
  if (!n) return false;
  cursor_ = n;
  return true;
}

bool xml_doc_t::to_child_element() {
  void* n = xml_first_child_element(cursor_);
  if (!n) return false;
  cursor_ = n;
  return true;
}

bool xml_doc_t::next_sibling_element() {
  void* n = xml_next_sibling_element(cursor_);
  if (!n) return false;
  cursor_ = n;
  return true;
}

int xml_doc_t::child_count() const { return cursor_ ? doc().child_count(cursor_) : 0; }

const char* xml_doc_t::name() const { return cursor_ ? doc().get_name(cursor_) : nullptr; }

bool xml_doc_t::find(const char* name) {
  if (!cursor_ || !name) return false;
  if (find_root_ && cursor_ != find_last_) {
    // The cursor left the last match: a walk resumed from here would mix
    // the old search root with the new position, so start over.
    find_root_ = nullptr;
    find_resume_ = nullptr;
  }
  void* n = doc().find_all(cursor_, name, &find_root_, &find_resume_);
  find_last_ = n;
  if (!n) return false;
  cursor_ = n;
  return true;
}

mem_text xml_doc_t::get_string() const {
  return cursor_ ? mem_text(doc().get_string(cursor_)) : mem_text();
}

int xml_doc_t::get_int(int def) const { return cursor_ ? doc().get_int(cursor_, def) : def; }

int64_t xml_doc_t::get_int64(int64_t def) const {
  return cursor_ ? doc().get_int64(cursor_, def) : def;
}

bool xml_doc_t::get_bool(bool def) const { return cursor_ ? doc().get_bool(cursor_, def) : def; }

mem_text xml_doc_t::get_attribute(const char* name) const {
  return cursor_ ? mem_text(doc().get_attribute(cursor_, name)) : mem_text();
}

int xml_doc_t::get_attribute_int(const char* name, int def) const {
  return cursor_ ? doc().get_attribute_int(cursor_, name, def) : 0;
}
