// TinyXML 2.6's parse of a text, step for step but without building nodes
// and without recursion, for the readers that must see a text exactly as
// the parser will: the nesting scan before every parse (xml_input.h) and
// the device list's record cut.
//
// Every rule below is TinyXML's own, odd ones included, because where a
// scan and the parser read a text differently a crafted text can hide
// markup from one of them:
// - an element starts only at '<' followed by a letter, a byte of 127 or
//   more, or '_'; any other "<x" is an unknown node that ends at the first
//   '>', as does "<!" markup other than comments and CDATA;
// - "<?xml", in any case and anywhere, is a declaration, whose quoted
//   version, encoding and standalone values may hold '>';
// - in UTF-8 mode a lead byte (0xC2-0xF4) takes the next 1-3 bytes with it,
//   whatever they are (markup and quotes included), and the byte-order
//   mark and two other 0xEF sequences count as white space;
// - a numeric character reference runs to the next ';' as long as the
//   digits before it back to the last 'x' (or '#') are digits, so it may
//   hold any markup before those;
// - a text is read in UTF-8 mode when the parse is asked to, when it starts
//   with a byte-order mark, or when its first top-level declaration names
//   no encoding, UTF-8 or UTF8 (a prefix, in any case).
// The walk stops where TinyXML stops. It differs from TinyXML only by not
// refusing an element that repeats an attribute name, after which it may
// see more than the parser, never less.
#pragma once
#include <tinyxml.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace xml_lex {

// An element as its start tag is read.
struct element_t {
  const char* open = nullptr;  // its '<'
  const char* name = nullptr;  // its name (empty when none could be read)
  size_t name_length = 0;
  int depth = 0;      // 1 for a top-level element
  bool utf8 = false;  // read in UTF-8 mode
};

enum class outcome {
  parsed,    // TinyXML parses the text without an error
  failed,    // TinyXML stops at an error (or finds no node at all)
  too_deep,  // an element lies deeper than the walk's limit: the walk stopped there
};

struct walk_result_t {
  outcome end = outcome::failed;
  int max_depth = 0;  // deepest element seen (limit + 1 when too deep)
};

namespace detail {

inline bool is_white(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}
inline bool is_alpha(unsigned char b) { return b < 127 ? std::isalpha(b) != 0 : true; }
inline bool is_alnum(unsigned char b) { return b < 127 ? std::isalnum(b) != 0 : true; }
inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text at p starts with tag (in any ASCII case with `nocase`).
inline bool starts(const char* p, const char* tag, bool nocase = false) {
  if (!p || !*p) return false;
  while (*p && *tag && (nocase ? fold(*p) == *tag : *p == *tag)) ++p, ++tag;
  return *tag == '\0';
}

inline const char* skip_white(const char* p, bool utf8) {
  if (!p || !*p) return nullptr;
  if (!utf8) {
    while (*p && is_white(*p)) ++p;
    return p;
  }
  for (;;) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF &&
        ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
      p += 3;
    } else if (*p && is_white(*p)) {
      ++p;
    } else {
      return p;
    }
  }
}

// Past the name at p; null when none starts there.
inline const char* read_name(const char* p) {
  if (!p || !*p || !(is_alpha(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
  while (*p && (is_alnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' ||
                *p == ':'))
    ++p;
  return p;
}

// Where the values read are kept: only the first few characters are ever
// looked at (a declaration's encoding).
constexpr size_t k_kept_chars = 8;
inline void keep(std::string* out, char c) {
  if (out && out->size() < k_kept_chars) out->push_back(c);
}

// The reference or '&' at p; null when TinyXML takes it for no text.
inline const char* read_entity(const char* p, std::string* out) {
  if (p[1] == '#' && p[2]) {
    const bool hex = p[2] == 'x';
    if (hex && !p[3]) return nullptr;
    const char* semi = std::strchr(p + (hex ? 3 : 2), ';');
    if (!semi) return nullptr;
    unsigned long code = 0;
    unsigned mult = 1;
    for (const char* q = semi - 1; *q != (hex ? 'x' : '#'); --q) {
      unsigned digit;
      if (*q >= '0' && *q <= '9') {
        digit = static_cast<unsigned>(*q - '0');
      } else if (hex && *q >= 'a' && *q <= 'f') {
        digit = static_cast<unsigned>(*q - 'a' + 10);
      } else if (hex && *q >= 'A' && *q <= 'F') {
        digit = static_cast<unsigned>(*q - 'A' + 10);
      } else {
        return nullptr;
      }
      code += mult * digit;
      mult *= hex ? 16 : 10;
    }
    keep(out, static_cast<char>(code));
    return semi + 1;
  }
  static const struct {
    const char* text;
    char c;
  } k_named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& e : k_named) {
    const size_t n = std::strlen(e.text);
    if (std::strncmp(e.text, p, n) == 0) {
      keep(out, e.c);
      return p + n;
    }
  }
  // An unknown '&' stands for nothing.
  return p + 1;
}

// One character. TinyXML steps over a whole UTF-8 sequence on its lead
// byte, into the zero bytes behind the text when it ends early: here the
// step stops at the terminator, where every later test reads the same zero.
inline const char* read_char(const char* p, bool utf8, std::string* out) {
  const int length = utf8 ? TiXmlBase::utf8ByteTable[static_cast<unsigned char>(*p)] : 1;
  if (length <= 1) {
    if (*p == '&') return read_entity(p, out);
    keep(out, *p);
    return p + 1;
  }
  for (int i = 1; i < length; ++i)
    if (!p[i]) return p + i;
  return p + length;
}

// Text up to and past `end`; null when the text ends first or right after
// it. `trim`: leading white space is skipped (a text node's content).
inline const char* read_text(const char* p, const char* end, bool utf8, bool trim,
                             std::string* out) {
  if (trim) p = skip_white(p, utf8);
  while (p && *p && !starts(p, end)) p = (trim && is_white(*p)) ? p + 1 : read_char(p, utf8, out);
  if (p && *p) p += std::strlen(end);
  return (p && *p) ? p : nullptr;
}

inline const char* read_attribute(const char* p, bool utf8, std::string* value) {
  p = skip_white(p, utf8);
  if (!p || !*p) return nullptr;
  p = read_name(p);
  if (!p || !*p) return nullptr;
  p = skip_white(p, utf8);
  if (!p || *p != '=') return nullptr;
  p = skip_white(p + 1, utf8);
  if (!p || !*p) return nullptr;
  if (*p == '\'') return read_text(p + 1, "'", utf8, false, value);
  if (*p == '"') return read_text(p + 1, "\"", utf8, false, value);
  for (; *p && !is_white(*p) && *p != '/' && *p != '>'; ++p) {
    if (*p == '\'' || *p == '"') return nullptr;
    keep(value, *p);
  }
  return p;
}

// A declaration at p; `encoding` gets the value of its last encoding
// attribute. Null where TinyXML stops.
inline const char* read_declaration(const char* p, bool utf8, std::string* encoding) {
  p += 5;
  while (p && *p) {
    if (*p == '>') return p + 1;
    p = skip_white(p, utf8);
    if (starts(p, "version", true) || starts(p, "standalone", true)) {
      p = read_attribute(p, utf8, nullptr);
    } else if (starts(p, "encoding", true)) {
      std::string value;
      p = read_attribute(p, utf8, &value);
      if (encoding) *encoding = value;
    } else {
      while (p && *p && *p != '>' && !is_white(*p)) ++p;
    }
  }
  return nullptr;
}

enum class node_kind { declaration, comment, cdata, unknown, element };

inline node_kind identify(const char* p) {
  if (starts(p, "<?xml", true)) return node_kind::declaration;
  if (starts(p, "<!--")) return node_kind::comment;
  if (starts(p, "<![CDATA[")) return node_kind::cdata;
  if (starts(p, "<!")) return node_kind::unknown;
  if (is_alpha(static_cast<unsigned char>(p[1])) || p[1] == '_') return node_kind::element;
  return node_kind::unknown;
}

// A node other than an element at p (which stands on its '<'): past it,
// at the terminator when it does not end, or null at an error.
inline const char* read_other(node_kind kind, const char* p, bool utf8, std::string* encoding) {
  switch (kind) {
    case node_kind::declaration:
      return read_declaration(p, utf8, encoding);
    case node_kind::comment: {
      const char* end = std::strstr(p + 4, "-->");
      return end ? end + 3 : p + std::strlen(p);
    }
    case node_kind::cdata: {
      const char* end = std::strstr(p + 9, "]]>");
      return (end && end[3]) ? end + 3 : nullptr;
    }
    case node_kind::unknown: {
      const char* end = std::strchr(p + 1, '>');
      return end ? end + 1 : p + std::strlen(p);
    }
    case node_kind::element:  // read by read_element
      break;
  }
  return nullptr;
}

struct name_t {
  const char* p;
  size_t n;
};

// The element at p (on its '<') with all it holds, as TinyXML's element
// parse reads it but with a stack of open names in place of recursion.
// Past its end; null at an error or past `limit` levels (`too_deep`).
template <class Visitor>
const char* read_element(const char* p, bool utf8, int limit, std::vector<name_t>& open,
                         walk_result_t& r, bool& too_deep, Visitor& v) {
  const size_t base = open.size();
  // Closes the innermost element; whether that was the outermost.
  auto close = [&](const char* after) {
    v.end(after, static_cast<int>(open.size()));
    open.pop_back();
    return open.size() == base;
  };
  for (;;) {
    // A start tag.
    element_t e;
    e.open = p;
    e.depth = static_cast<int>(open.size() + 1);
    e.utf8 = utf8;
    if (e.depth > r.max_depth) r.max_depth = e.depth;
    if (e.depth > limit) {
      too_deep = true;
      return nullptr;
    }
    e.name = skip_white(p + 1, utf8);
    p = read_name(e.name);
    if (p) e.name_length = size_t(p - e.name);
    open.push_back({e.name, e.name_length});
    v.start(e);
    if (!p || !*p) return nullptr;
    bool empty = false;
    for (;;) {
      p = skip_white(p, utf8);
      if (!p || !*p) return nullptr;
      if (*p == '/') {
        if (p[1] != '>') return nullptr;
        p += 2;
        empty = true;
        break;
      }
      if (*p == '>') {
        ++p;
        break;
      }
      p = read_attribute(p, utf8, nullptr);
      if (!p || !*p) return nullptr;
    }
    if (empty && close(p)) return p;
    // The content of the innermost open element, up to a child element.
    for (;;) {
      p = skip_white(p, utf8);
      if (!p || !*p) return nullptr;
      if (*p != '<') {
        p = read_text(p, "<", utf8, true, nullptr);
        if (!p) return nullptr;
        --p;
        continue;
      }
      if (p[1] == '/') {
        const name_t& n = open.back();
        if (std::strncmp(p + 2, n.p, n.n) != 0) return nullptr;
        p = skip_white(p + 2 + n.n, utf8);
        if (!p || *p != '>') return nullptr;
        if (close(++p)) return p;
        continue;
      }
      const node_kind kind = identify(p);
      if (kind == node_kind::element) break;
      p = read_other(kind, p, utf8, nullptr);
      if (!p) return nullptr;
    }
  }
}

}  // namespace detail

// Walks the terminated text as TinyXML's document parse with `encoding`
// reads it, calling v.start(const element_t&) at each element's start tag
// and v.end(const char* after, int depth) when it has ended, and stops
// before an element deeper than `limit`.
template <class Visitor>
walk_result_t walk(const char* text, TiXmlEncoding encoding, int limit, Visitor&& v) {
  using namespace detail;
  walk_result_t r;
  if (!text || !*text) return r;
  bool utf8 = encoding == TIXML_ENCODING_UTF8;
  bool unknown = encoding == TIXML_ENCODING_UNKNOWN;
  if (unknown && starts(text, "\xEF\xBB\xBF")) {
    utf8 = true;
    unknown = false;
  }
  std::vector<name_t> open;
  bool too_deep = false;
  bool any = false;
  bool failed = false;
  const char* p = skip_white(text, utf8);
  while (p && *p) {
    if (*p != '<') break;
    any = true;
    const node_kind kind = identify(p);
    std::string declared;
    if (kind == node_kind::element) {
      p = read_element(p, utf8, limit, open, r, too_deep, v);
      if (too_deep) {
        r.end = outcome::too_deep;
        return r;
      }
      if (!p) failed = true;
    } else {
      // TinyXML reports no error for a declaration or CDATA section at the
      // top level that ends the text early; it only stops there.
      p = read_other(kind, p, utf8, &declared);
    }
    if (unknown && kind == node_kind::declaration) {
      // Up to the first zero character, as TinyXML reads the value.
      const char* name = declared.c_str();
      utf8 = !*name || starts(name, "utf-8", true) || starts(name, "utf8", true);
      unknown = false;
    }
    p = skip_white(p, utf8);
  }
  r.end = (failed || !any) ? outcome::failed : outcome::parsed;
  return r;
}

// A visitor that only counts.
struct no_visit {
  void start(const element_t&) {}
  void end(const char*, int) {}
};

}  // namespace xml_lex
