// XML document component ("uid.impl.xml.xml").
//
// Each object owns one XML document. Callers hold the component handle
// (`xml_r`) and opaque node handles (void*) into that document: an element,
// a text node, the declaration, a comment or the document node itself.
// Node handles stay valid until their node is removed, the document is
// cleared (decode_string, new_root) or the object is destroyed; a node
// handle of one object must never be used with another object.
//
// Most methods act on elements only: given any other node or a null
// handle they do nothing and return their default, null or -1.
// Returned texts (encode_string, get_string, get_attribute,
// get_all_attribute) are new blocks of the SDK allocator owned by the
// caller (free with mem_free, or hold in a mem_text); get_name points into
// the document.
//
// The component takes no locks: one object is used by one thread at a
// time. Only the reference count is atomic.
#pragma once
#include <cstdint>

#include "sdk/runtime/bio.h"

// Function table, in slot order.
struct xml_vtbl_t {
  bio_vtbl_t hdr;
  int (*decode_string)(void* h, const char* text);
  char* (*encode_string)(void* h);
  void* (*get_root)(void* h);
  void* (*new_root)(void* h, const char* name, const char* version, const char* encoding,
                    const char* standalone);
  int (*get_int)(void* h, void* node, int def);
  int64_t (*get_int64)(void* h, void* node, int64_t def);
  double (*get_double)(void* h, void* node, double def);
  bool (*get_bool)(void* h, void* node, bool def);
  char* (*get_string)(void* h, void* node);
  int (*get_attribute_int)(void* h, void* node, const char* name, int def);
  int64_t (*get_attribute_int64)(void* h, void* node, const char* name, int64_t def);
  double (*get_attribute_double)(void* h, void* node, const char* name, double def);
  char* (*get_attribute)(void* h, void* node, const char* name);
  char* (*get_all_attribute)(void* h, void* node);
  void (*set_int)(void* h, void* node, int value);
  void (*set_double)(void* h, void* node, double value);
  void (*set_bool)(void* h, void* node, bool value);
  void (*set_string)(void* h, void* node, const char* text);
  void (*set_attribute_int)(void* h, void* node, const char* name, int value);
  void (*set_attribute_int64)(void* h, void* node, const char* name, int64_t value);
  void (*set_attribute_double)(void* h, void* node, const char* name, double value);
  void (*set_attribute)(void* h, void* node, const char* name, const char* value);
  void (*remove_attribute)(void* h, void* node, const char* name);
  void* (*new_child)(void* h, void* parent, const char* name, const char* text);
  bool (*remove_child)(void* h, void* parent, void* child);
  void* (*get_parent)(void* h, void* node);
  const char* (*get_name)(void* h, void* node);
  int (*child_count)(void* h, void* node);
  void* (*first_child)(void* h, void* node, const char* name);
  void* (*last_child)(void* h, void* node, const char* name);
  void* (*prev_sibling)(void* h, void* node, const char* name);
  void* (*next_sibling)(void* h, void* node, const char* name);
  void* (*find_all)(void* h, void* start, const char* name, void** root_word,
                    void** resume_word);
  void (*set_int64)(void* h, void* node, int64_t value);
};
static_assert(bio_method_count<xml_vtbl_t>() == 34);

// Handle of one XML document object. Method semantics:
//
// decode_string  -1 for a null text (document untouched); otherwise clears
//                the document and parses the text: 0, or -1 on a parse
//                error (the document then holds what was parsed before it)
//                or when elements nest deeper than 256 levels (the document
//                then stays empty).
// encode_string  the document printed with four-space indentation and "\n"
//                line ends, declaration first; null when it prints nothing.
// get_root       the first top-level element, or null.
// new_root       clears the document, adds a declaration and a root element;
//                null (document untouched) when any text is null.
// get_string     the element's text: its first child when that is a text
//                node, an empty text counting as none; a text of two or more
//                characters enclosed in double quotes loses them. Null when
//                there is no text.
// get_int, get_double   that text read like atoi / atof on at most its first
//                100 characters; get_int64 reads it whole like atoll;
//                get_bool is false only for "false" in any letter case. A
//                text that is no number reads 0; no text gives the default.
// get_attribute* the attribute's value, quotes kept; missing or empty gives
//                null / the default.
// get_all_attribute  "name/value/" for each attribute (a space for an empty
//                value), at most 1023 bytes; "" without attributes.
// set_*          append a text child (existing text is kept) or set an
//                attribute; numbers as decimal text, doubles with ten
//                truncated decimals, bools as "1" / "0".
// new_child      appends an element (with a text child when text is given)
//                to an element; null when parent is no element or name null.
// remove_child   destroys a direct child with its subtree; false otherwise.
// get_parent     the element's parent (the document node for the root).
// get_name       the node's value (tag name, text, "" for the document).
// child_count    children of every kind; -1 when the node is no element.
// first_child .. next_sibling  navigation from an element by exact,
//                case-sensitive node value (any node when name is null);
//                the node found may be a text node.
// find_all       next element below the search root whose tag name equals
//                name ignoring ASCII case; name is one element name, no
//                path syntax. The two caller-owned words hold the walk
//                between calls (both null: no walk); pass the previous match
//                as start to continue. Null, with both words cleared, when
//                the walk is exhausted.
class xml_r : public bio_ref_tt<xml_r, xml_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.xml.xml";

  int decode_string(const char* text) { return vtbl()->decode_string(h, text); }
  char* encode_string() { return vtbl()->encode_string(h); }
  void* get_root() { return vtbl()->get_root(h); }
  void* new_root(const char* name, const char* version, const char* encoding,
                 const char* standalone) {
    return vtbl()->new_root(h, name, version, encoding, standalone);
  }
  int get_int(void* node, int def) { return vtbl()->get_int(h, node, def); }
  int64_t get_int64(void* node, int64_t def) { return vtbl()->get_int64(h, node, def); }
  double get_double(void* node, double def) { return vtbl()->get_double(h, node, def); }
  bool get_bool(void* node, bool def) { return vtbl()->get_bool(h, node, def); }
  char* get_string(void* node) { return vtbl()->get_string(h, node); }
  int get_attribute_int(void* node, const char* name, int def) {
    return vtbl()->get_attribute_int(h, node, name, def);
  }
  int64_t get_attribute_int64(void* node, const char* name, int64_t def) {
    return vtbl()->get_attribute_int64(h, node, name, def);
  }
  double get_attribute_double(void* node, const char* name, double def) {
    return vtbl()->get_attribute_double(h, node, name, def);
  }
  char* get_attribute(void* node, const char* name) {
    return vtbl()->get_attribute(h, node, name);
  }
  char* get_all_attribute(void* node) { return vtbl()->get_all_attribute(h, node); }
  void set_int(void* node, int value) { vtbl()->set_int(h, node, value); }
  void set_double(void* node, double value) { vtbl()->set_double(h, node, value); }
  void set_bool(void* node, bool value) { vtbl()->set_bool(h, node, value); }
  void set_string(void* node, const char* text) { vtbl()->set_string(h, node, text); }
  void set_attribute_int(void* node, const char* name, int value) {
    vtbl()->set_attribute_int(h, node, name, value);
  }
  void set_attribute_int64(void* node, const char* name, int64_t value) {
    vtbl()->set_attribute_int64(h, node, name, value);
  }
  void set_attribute_double(void* node, const char* name, double value) {
    vtbl()->set_attribute_double(h, node, name, value);
  }
  void set_attribute(void* node, const char* name, const char* value) {
    vtbl()->set_attribute(h, node, name, value);
  }
  void remove_attribute(void* node, const char* name) {
    vtbl()->remove_attribute(h, node, name);
  }
  void* new_child(void* parent, const char* name, const char* text) {
    return vtbl()->new_child(h, parent, name, text);
  }
  bool remove_child(void* parent, void* child) { return vtbl()->remove_child(h, parent, child); }
  void* get_parent(void* node) { return vtbl()->get_parent(h, node); }
  const char* get_name(void* node) { return vtbl()->get_name(h, node); }
  int child_count(void* node) { return vtbl()->child_count(h, node); }
  void* first_child(void* node, const char* name) { return vtbl()->first_child(h, node, name); }
  void* last_child(void* node, const char* name) { return vtbl()->last_child(h, node, name); }
  void* prev_sibling(void* node, const char* name) {
    return vtbl()->prev_sibling(h, node, name);
  }
  void* next_sibling(void* node, const char* name) {
    return vtbl()->next_sibling(h, node, name);
  }
  void* find_all(void* start, const char* name, void** root_word, void** resume_word) {
    return vtbl()->find_all(h, start, name, root_word, resume_word);
  }
  void set_int64(void* node, int64_t value) { vtbl()->set_int64(h, node, value); }
};

// Fills and registers the component's records; running it again changes
// nothing.
void register_xml_interfaces();

// Element-only steps over node handles of one document, for readers that
// walk a reply's elements whatever comments or texts stand between them:
// the first child of `node` that is an element (null when node is no
// element or has none), and the next sibling of any node that is an
// element (null when there is none).
void* xml_first_child_element(void* node);
void* xml_next_sibling_element(void* node);

// Number-to-text helpers. Radix 2, 10 or 16 (upper-case digits), "-" for
// negative values, NUL-terminated. Return the bytes written including the
// terminator; when out is null or smaller than needed they write nothing
// and return minus the bytes needed (call with a null buffer to learn the
// size); any other radix returns 0.
int int_to_text(int value, char* out, int size, int radix);
int int64_to_text(int64_t value, char* out, int size, int radix);
// The integer part in decimal, ".", then exactly `decimals` digits of the
// fraction, truncated (never rounded); "-" then the magnitude for negative
// values. Returns as int_to_text does, and 0 when out is null, size is
// below 1 or decimals is negative. An integer part beyond the 64-bit range
// is written as the largest 64-bit value; NaN as 0.
int real_to_text(char* out, int size, int decimals, double value);

// Counted texts (pointer and length, not necessarily terminated).
// The number readers look at most at the first 100 characters: atoi / atof
// rules (leading white space, one sign, digits up to the first other
// character); an integer beyond the int range saturates.
int xml_atoi_n(const char* text, int length);
double xml_atof_n(const char* text, int length);
// -1 when a is shorter, 1 when b is shorter, else an ASCII
// case-insensitive comparison of the two (0: equal).
int xml_strcasecmp_n(const char* a, int a_length, const char* b, int b_length);
