// XML bodies of device commands: building requests and reading answers.
//
// Request document: declaration version "1.0", encoding "utf-8", no
// standalone; root element `Message`; one child of the root per parameter,
// in the command's order:
//   integer   <Name>decimal value</Name>
//   text      <Name>text as given</Name>
//   group     <Name a="1" b="2" />   (integer attributes, no text)
// The body sent is the document's text plus one NUL byte, and the frame
// header's length counts that NUL.
//
// Answers are read by element name into zero-filled reply records:
//   - names match exactly (case-sensitive), direct children only;
//   - integers are read like atoi on at most the first 100 characters
//     (leading white space, one sign, digits up to the first other
//     character; "abc" reads 0); an element without text gives the
//     default the command passes;
//   - texts go into fixed fields of N bytes, cut to N - 1 characters and
//     terminated; one pair of enclosing double quotes is removed from
//     element texts but kept in attribute values;
//   - an absent element leaves its field untouched (its zero), not the
//     default; a body that is not well-formed reads as an empty document.
// Reply records are packed, so integers come back as values (never bound
// to a packed field by reference):
//   if (auto v = body_child_int(doc, "Channel", -1)) rec.Channel = *v;
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/mem_text.h"

// Request body: the text and its terminating NUL, `length` bytes in all.
class command_body_t {
 public:
  command_body_t() = default;
  explicit command_body_t(mem_text text);

  // Null when the document printed as nothing.
  const char* data() const { return text_.get(); }
  // Bytes of the body: the text's length plus its NUL; 0 when empty.
  uint32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  // Hands the block (SDK allocator, `length` bytes) to a new owner.
  char* detach();

 private:
  mem_text text_;
  uint32_t length_ = 0;
};

// One integer attribute of a parameter group.
struct command_attr {
  const char* name;
  int value;
};

// Builds a request document under the root `Message`.
class command_body_builder {
 public:
  command_body_builder();

  command_body_builder& add_int(const char* name, int value);
  command_body_builder& add_text(const char* name, const char* text);
  command_body_builder& add_group(const char* name, std::initializer_list<command_attr> values);

  // The document, with the cursor on `Message`, for shapes beyond these.
  xml_doc_t& doc() { return doc_; }
  // The body of the document as it stands.
  command_body_t finish() const;

 private:
  xml_doc_t doc_;
};

// The body of any document built through xml_doc_t.
command_body_t command_body_from(const xml_doc_t& doc);

// Parses an answer body into the command's document and puts the cursor on
// its root. A null body (an answer without body) leaves the document empty.
// Returns false for a null or malformed body; the document is then empty and
// every read below keeps its field.
bool command_body_parse(xml_doc_t& doc, const char* body);

// The child `name` of the cursor's element read as an integer (`def` when
// it has no text); nullopt when there is no such child. The cursor does not
// move.
std::optional<int> body_child_int(const xml_doc_t& doc, const char* name, int def);

// The child `name`'s text copied into `field` of `capacity` bytes (an
// element without text stores an empty text). False, and the field
// untouched, when there is no such child. The cursor does not move.
bool body_child_text(const xml_doc_t& doc, const char* name, char* field, size_t capacity);
template <size_t N>
bool body_child_text(const xml_doc_t& doc, const char* name, char (&field)[N]) {
  return body_child_text(doc, name, field, N);
}

// The cursor element's attribute copied into `field` (quotes kept). False,
// and the field untouched, when the attribute is missing or empty. Integer
// attributes are read with xml_doc_t::get_attribute_int.
bool body_attribute_text(const xml_doc_t& doc, const char* name, char* field, size_t capacity);
template <size_t N>
bool body_attribute_text(const xml_doc_t& doc, const char* name, char (&field)[N]) {
  return body_attribute_text(doc, name, field, N);
}

// Copies a text into a fixed field of `capacity` bytes: at most
// capacity - 1 characters, always terminated. A null text stores "".
void body_copy_text(const char* text, char* field, size_t capacity);
