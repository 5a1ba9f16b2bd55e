#include "sdk/service/xml.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/xml_input.h"
#include "sdk/runtime/bio_binder.h"
#include "sdk/runtime/mem.h"

namespace {

// Bytes of the stack buffers that always hold a number's text.
constexpr int k_int_text_size = 15;
constexpr int k_int64_text_size = 25;
// The widest real: sign, 19 digits (the integer part is capped at the
// largest 64-bit value), the point, the decimals and the terminator.
constexpr int k_real_decimals_for_size = 10;
constexpr int k_real_text_size = 1 + 19 + 1 + k_real_decimals_for_size + 1;
// Decimals of every real written by the setters.
constexpr int k_real_decimals = k_real_decimals_for_size;
// Number readers look at no more than this many characters.
constexpr int k_number_chars = 100;
// Size of the block returned by get_all_attribute.
constexpr uint32_t k_all_attribute_size = 1024;

TiXmlNode* as_node(void* node) { return static_cast<TiXmlNode*>(node); }

TiXmlElement* as_element(void* node) { return node ? as_node(node)->ToElement() : nullptr; }

// A text read without copying: pointer and length.
struct text_view {
  const char* p = nullptr;
  size_t n = 0;
  explicit operator bool() const { return p != nullptr; }
};

// The text an element reads as: its direct text children (CDATA sections
// included) joined in document order, so that a comment inside a text does
// not cut it; comments and the texts of child elements stay out. A single
// text child is read in place, several are joined into `joined`. An empty
// text counts as none; one enclosing pair of double quotes is dropped
// (attribute values keep theirs).
text_view element_text(void* node, std::string& joined) {
  TiXmlElement* e = as_element(node);
  if (!e) return {};
  const char* t = nullptr;
  size_t n = 0;
  int parts = 0;
  for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) {
    const TiXmlText* part = c->ToText();
    if (!part) continue;
    if (++parts == 1) {
      t = part->Value();
      n = std::strlen(t);
      continue;
    }
    if (parts == 2) joined.assign(t, n);
    joined += part->Value();
  }
  if (parts > 1) {
    t = joined.c_str();
    n = joined.size();
  }
  if (n == 0) return {};
  if (n >= 2 && t[0] == '"' && t[n - 1] == '"') return {t + 1, n - 2};
  return {t, n};
}

text_view attribute_text(void* node, const char* name) {
  TiXmlElement* e = as_element(node);
  const char* v = (e && name) ? e->Attribute(name) : nullptr;
  if (!v || !*v) return {};
  return {v, std::strlen(v)};
}

char* copy_text(text_view t) {
  char* out = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(t.n + 1)));
  if (t.n) std::memcpy(out, t.p, t.n);
  return out;
}

int view_length(text_view t) {
  return t.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(t.n);
}

// atoll rules on a whole text; the view may end before its terminator
// (a closing quote), which a digit scan stops at anyway.
int64_t read_int64(text_view t) { return std::strtoll(t.p, nullptr, 10); }

int read_int(text_view t) { return xml_atoi_n(t.p, view_length(t)); }
double read_double(text_view t) { return xml_atof_n(t.p, view_length(t)); }

// A present text read by `read`; `def` when there is none.
template <class Read, class D>
auto read_or(text_view t, Read read, D def) -> decltype(read(t)) {
  return t ? read(t) : def;
}

// The element's text read by `read`; `def` when it has none.
template <class Read, class D>
auto read_element(void* node, Read read, D def) -> decltype(read(text_view{})) {
  std::string joined;
  return read_or(element_text(node, joined), read, def);
}

bool read_bool(text_view t) {
  static const char k_false[] = "false";
  return xml_strcasecmp_n(t.p, view_length(t), k_false, 5) != 0;
}

// Not inlined: gcc 12 at -O3 reports a false overlapping copy (-Wrestrict)
// when TinyXML's string assignment is inlined with a literal.
[[gnu::noinline]] void append_text(void* node, const char* text) {
  TiXmlElement* e = as_element(node);
  if (e && text) e->LinkEndChild(new TiXmlText(text));
}

void set_attribute_text(void* node, const char* name, const char* value) {
  TiXmlElement* e = as_element(node);
  if (e && name && value) e->SetAttribute(name, value);
}

// Navigation from an element by exact node value (any node for a null name).
enum class step { first_child, last_child, prev_sibling, next_sibling };

TiXmlNode* navigate(void* node, const char* name, step s) {
  TiXmlElement* e = as_element(node);
  if (!e) return nullptr;
  switch (s) {
    case step::first_child:
      return name ? e->FirstChild(name) : e->FirstChild();
    case step::last_child:
      return name ? e->LastChild(name) : e->LastChild();
    case step::prev_sibling:
      return name ? e->PreviousSibling(name) : e->PreviousSibling();
    case step::next_sibling:
      return name ? e->NextSibling(name) : e->NextSibling();
  }
  return nullptr;
}

// Digits of a magnitude in the radix, most significant first, into a
// buffer big enough for 64 binary digits; returns the count.
int magnitude_digits(uint64_t mag, int radix, char* digits) {
  static const char k_digits[] = "0123456789ABCDEF";
  char rev[64];
  int n = 0;
  do {
    rev[n++] = k_digits[mag % static_cast<uint64_t>(radix)];
    mag /= static_cast<uint64_t>(radix);
  } while (mag);
  for (int i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
  return n;
}

template <class I>
int integer_to_text(I value, char* out, int size, int radix) {
  if (radix != 2 && radix != 10 && radix != 16) return 0;
  bool negative = value < 0;
  // Through the unsigned type so that the most negative value is exact.
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                          : static_cast<uint64_t>(value);
  char digits[64];
  int n = magnitude_digits(mag, radix, digits);
  int needed = n + (negative ? 1 : 0) + 1;
  if (!out || size < 1 || size < needed) return -needed;
  char* p = out;
  if (negative) *p++ = '-';
  std::memcpy(p, digits, static_cast<size_t>(n));
  p[n] = '\0';
  return needed;
}

}  // namespace

int int_to_text(int value, char* out, int size, int radix) {
  return integer_to_text(value, out, size, radix);
}

int int64_to_text(int64_t value, char* out, int size, int radix) {
  return integer_to_text(value, out, size, radix);
}

int real_to_text(char* out, int size, int decimals, double value) {
  if (!out || size < 1 || decimals < 0) return 0;
  bool negative = value < 0;
  double mag = std::fabs(value);
  if (std::isnan(mag)) mag = 0;
  // 2^63: the first magnitude that a 64-bit integer cannot hold.
  constexpr double k_int64_limit = 9223372036854775808.0;
  int64_t whole = INT64_MAX;
  double fraction = 0;
  if (mag < k_int64_limit) {
    whole = static_cast<int64_t>(mag);
    fraction = mag - static_cast<double>(whole);
  }
  char digits[64];
  int n = magnitude_digits(static_cast<uint64_t>(whole), 10, digits);
  int needed = (negative ? 1 : 0) + n + 1 + decimals + 1;
  if (size < needed) return -needed;
  char* p = out;
  if (negative) *p++ = '-';
  std::memcpy(p, digits, static_cast<size_t>(n));
  p += n;
  *p++ = '.';
  for (int i = 0; i < decimals; ++i) {
    fraction *= 10;
    int d = static_cast<int>(fraction);
    if (d > 9) d = 9;
    *p++ = static_cast<char>('0' + d);
    fraction -= d;
  }
  *p = '\0';
  return needed;
}

int xml_atoi_n(const char* text, int length) {
  char buf[k_number_chars + 1] = {};
  if (text && length > 0)
    std::memcpy(buf, text, static_cast<size_t>(std::min(length, k_number_chars)));
  long v = std::strtol(buf, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double xml_atof_n(const char* text, int length) {
  char buf[k_number_chars + 1] = {};
  if (text && length > 0)
    std::memcpy(buf, text, static_cast<size_t>(std::min(length, k_number_chars)));
  return std::strtod(buf, nullptr);
}

int xml_strcasecmp_n(const char* a, int a_length, const char* b, int b_length) {
  if (a_length < b_length) return -1;
  if (a_length > b_length) return 1;
  for (int i = 0; i < a_length; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// The component class. TinyXML stays behind this file.
class xml_t : public bio_base_t<xml_t> {
 public:
  xml_t() : doc_(bio_new<TiXmlDocument>()) {}
  virtual ~xml_t() { destroy_object(doc_); }

  int decode_string(const char* text) {
    if (!text) return -1;
    return xml_input::parse(*doc_, text, std::strlen(text), TIXML_DEFAULT_ENCODING) ==
                   xml_input::parse_outcome::parsed
               ? 0
               : -1;
  }

  char* encode_string() {
    TiXmlPrinter printer;
    doc_->Accept(&printer);
    if (printer.Size() == 0) return nullptr;
    return copy_text({printer.CStr(), printer.Size()});
  }

  void* get_root() { return doc_->FirstChildElement(); }

  void* new_root(const char* name, const char* version, const char* encoding,
                 const char* standalone) {
    if (!name || !version || !encoding || !standalone) return nullptr;
    doc_->Clear();
    doc_->LinkEndChild(new TiXmlDeclaration(version, encoding, standalone));
    return doc_->LinkEndChild(new TiXmlElement(name));
  }

  int get_int(void* node, int def) { return read_element(node, read_int, def); }
  int64_t get_int64(void* node, int64_t def) { return read_element(node, read_int64, def); }
  double get_double(void* node, double def) { return read_element(node, read_double, def); }
  bool get_bool(void* node, bool def) { return read_element(node, read_bool, def); }
  char* get_string(void* node) { return read_element(node, copy_text, nullptr); }

  int get_attribute_int(void* node, const char* name, int def) {
    return read_or(attribute_text(node, name), read_int, def);
  }
  int64_t get_attribute_int64(void* node, const char* name, int64_t def) {
    return read_or(attribute_text(node, name), read_int64, def);
  }
  double get_attribute_double(void* node, const char* name, double def) {
    return read_or(attribute_text(node, name), read_double, def);
  }
  char* get_attribute(void* node, const char* name) {
    return read_or(attribute_text(node, name), copy_text, nullptr);
  }

  char* get_all_attribute(void* node) {
    TiXmlElement* e = as_element(node);
    if (!e) return nullptr;
    char* out = static_cast<char*>(mem_zalloc(k_all_attribute_size));
    size_t used = 0;
    // Output that does not fit is cut: the block keeps its terminator.
    auto put = [&](const char* s) {
      size_t n = std::strlen(s);
      size_t room = k_all_attribute_size - 1 - used;
      if (n > room) n = room;
      std::memcpy(out + used, s, n);
      used += n;
    };
    for (TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      put(a->Name());
      put("/");
      put(*a->Value() ? a->Value() : " ");
      put("/");
    }
    return out;
  }

  void set_int(void* node, int value) {
    char buf[k_int_text_size];
    int_to_text(value, buf, sizeof buf, 10);
    append_text(node, buf);
  }
  void set_int64(void* node, int64_t value) {
    char buf[k_int64_text_size];
    int64_to_text(value, buf, sizeof buf, 10);
    append_text(node, buf);
  }
  void set_double(void* node, double value) {
    char buf[k_real_text_size] = {};
    real_to_text(buf, sizeof buf, k_real_decimals, value);
    append_text(node, buf);
  }
  void set_bool(void* node, bool value) { append_text(node, value ? "1" : "0"); }
  void set_string(void* node, const char* text) { append_text(node, text); }

  void set_attribute_int(void* node, const char* name, int value) {
    char buf[k_int_text_size];
    int_to_text(value, buf, sizeof buf, 10);
    set_attribute_text(node, name, buf);
  }
  void set_attribute_int64(void* node, const char* name, int64_t value) {
    char buf[k_int64_text_size];
    int64_to_text(value, buf, sizeof buf, 10);
    set_attribute_text(node, name, buf);
  }
  void set_attribute_double(void* node, const char* name, double value) {
    char buf[k_real_text_size] = {};
    real_to_text(buf, sizeof buf, k_real_decimals, value);
    set_attribute_text(node, name, buf);
  }
  void set_attribute(void* node, const char* name, const char* value) {
    set_attribute_text(node, name, value);
  }
  void remove_attribute(void* node, const char* name) {
    TiXmlElement* e = as_element(node);
    if (e && name) e->RemoveAttribute(name);
  }

  void* new_child(void* parent, const char* name, const char* text) {
    TiXmlElement* p = as_element(parent);
    if (!p || !name) return nullptr;
    auto* child = new TiXmlElement(name);
    if (text) child->LinkEndChild(new TiXmlText(text));
    return p->LinkEndChild(child);
  }

  bool remove_child(void* parent, void* child) {
    if (!parent || !child || as_node(child)->Parent() != as_node(parent)) return false;
    return as_node(parent)->RemoveChild(as_node(child));
  }

  void* get_parent(void* node) {
    TiXmlElement* e = as_element(node);
    return e ? e->Parent() : nullptr;
  }

  const char* get_name(void* node) { return node ? as_node(node)->Value() : nullptr; }

  int child_count(void* node) {
    TiXmlElement* e = as_element(node);
    if (!e) return -1;
    int n = 0;
    for (TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) ++n;
    return n;
  }

  void* first_child(void* node, const char* name) {
    return navigate(node, name, step::first_child);
  }
  void* last_child(void* node, const char* name) { return navigate(node, name, step::last_child); }
  void* prev_sibling(void* node, const char* name) {
    return navigate(node, name, step::prev_sibling);
  }
  void* next_sibling(void* node, const char* name) {
    return navigate(node, name, step::next_sibling);
  }

  void* find_all(void* start, const char* name, void** root_word, void** resume_word);

 private:
  TiXmlDocument* doc_;
};

namespace {
// A leaf for the walk: no children, or text first (a value element).
bool is_leaf(TiXmlNode* n) {
  TiXmlNode* c = n->FirstChild();
  return !c || c->ToText();
}

bool tag_matches(TiXmlNode* n, const char* name, int name_length) {
  if (!n->ToElement()) return false;
  const char* v = n->Value();
  return xml_strcasecmp_n(v, static_cast<int>(std::strlen(v)), name, name_length) == 0;
}

void* end_search(void** root_word, void** resume_word) {
  *root_word = nullptr;
  *resume_word = nullptr;
  return nullptr;
}
}  // namespace

// Depth-first walk in document order below the search root, resumable
// through the two words: the root word holds the search root, the resume
// word the node to visit next when the previous match had children.
void* xml_t::find_all(void* start, const char* name, void** root_word, void** resume_word) {
  if (!name || !root_word || !resume_word) return nullptr;
  const int name_length = static_cast<int>(std::strlen(name));
  TiXmlNode* root = nullptr;
  TiXmlNode* next = nullptr;
  TiXmlNode* last = nullptr;
  if (!*root_word) {
    if (!start || is_leaf(as_node(start))) return end_search(root_word, resume_word);
    root = as_node(start);
    *root_word = root;
    next = root->FirstChild();
  } else {
    root = static_cast<TiXmlNode*>(*root_word);
    if (*resume_word) {
      next = static_cast<TiXmlNode*>(*resume_word);
      *resume_word = nullptr;
    } else {
      if (!start) return end_search(root_word, resume_word);
      last = as_node(start);
      next = last->NextSibling();
    }
  }
  for (;;) {
    if (!next) {
      // Climb; a start outside the search root climbs to the top and ends.
      TiXmlNode* parent = last ? last->Parent() : nullptr;
      if (!parent || parent == root) return end_search(root_word, resume_word);
      last = parent;
      next = parent->NextSibling();
      continue;
    }
    TiXmlNode* n = next;
    last = n;
    if (!is_leaf(n)) {
      if (tag_matches(n, name, name_length)) {
        *resume_word = n->FirstChild();
        return n;
      }
      next = n->FirstChild();
    } else {
      if (tag_matches(n, name, name_length)) return n;
      next = n->NextSibling();
    }
  }
}

namespace {
const char k_xml_uid[] = "uid.impl.xml.xml";
bio_plain_chain_t<xml_vtbl_t> s_xml_chain;

}  // namespace

void register_xml_interfaces() {
  bio_fill_and_register<xml_t>(s_xml_chain, k_xml_uid, [](xml_vtbl_t& v) {
    v.decode_string = bio_method<&xml_t::decode_string>;
    v.encode_string = bio_method<&xml_t::encode_string>;
    v.get_root = bio_method<&xml_t::get_root>;
    v.new_root = bio_method<&xml_t::new_root>;
    v.get_int = bio_method<&xml_t::get_int>;
    v.get_int64 = bio_method<&xml_t::get_int64>;
    v.get_double = bio_method<&xml_t::get_double>;
    v.get_bool = bio_method<&xml_t::get_bool>;
    v.get_string = bio_method<&xml_t::get_string>;
    v.get_attribute_int = bio_method<&xml_t::get_attribute_int>;
    v.get_attribute_int64 = bio_method<&xml_t::get_attribute_int64>;
    v.get_attribute_double = bio_method<&xml_t::get_attribute_double>;
    v.get_attribute = bio_method<&xml_t::get_attribute>;
    v.get_all_attribute = bio_method<&xml_t::get_all_attribute>;
    v.set_int = bio_method<&xml_t::set_int>;
    v.set_double = bio_method<&xml_t::set_double>;
    v.set_bool = bio_method<&xml_t::set_bool>;
    v.set_string = bio_method<&xml_t::set_string>;
    v.set_attribute_int = bio_method<&xml_t::set_attribute_int>;
    v.set_attribute_int64 = bio_method<&xml_t::set_attribute_int64>;
    v.set_attribute_double = bio_method<&xml_t::set_attribute_double>;
    v.set_attribute = bio_method<&xml_t::set_attribute>;
    v.remove_attribute = bio_method<&xml_t::remove_attribute>;
    v.new_child = bio_method<&xml_t::new_child>;
    v.remove_child = bio_method<&xml_t::remove_child>;
    v.get_parent = bio_method<&xml_t::get_parent>;
    v.get_name = bio_method<&xml_t::get_name>;
    v.child_count = bio_method<&xml_t::child_count>;
    v.first_child = bio_method<&xml_t::first_child>;
    v.last_child = bio_method<&xml_t::last_child>;
    v.prev_sibling = bio_method<&xml_t::prev_sibling>;
    v.next_sibling = bio_method<&xml_t::next_sibling>;
    v.find_all = bio_method<&xml_t::find_all>;
    v.set_int64 = bio_method<&xml_t::set_int64>;
  });
}

void* xml_first_child_element(void* node, const char* name) {
  TiXmlElement* e = as_element(node);
  if (!e) return nullptr;
  return name ? e->FirstChildElement(name) : e->FirstChildElement();
}

void* xml_next_sibling_element(void* node, const char* name) {
  if (!node) return nullptr;
  return name ? as_node(node)->NextSiblingElement(name) : as_node(node)->NextSiblingElement();
}

namespace {
void (*s_register_fn)() = [] { register_xml_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
