// TinyXML's lexing, as far as scans of a text before or
// instead of a parse need it: text runs to '<'; comments, CDATA,
// declarations and other "<!" / "<?" markup are skipped whole; a tag's
// quoted attribute values are skipped; "</" closes a level and "/>" ends an
// empty element.
#pragma once
#include <cstring>

struct xml_lex_step_t {
  enum kind_t { other, start, end, empty } kind = other;
  // Just past the markup; null when it does not end in the text.
  const char* next = nullptr;
};

// The markup at p (which stands on a '<').
inline xml_lex_step_t xml_lex_step(const char* p) {
  auto skip_past = [](const char* from, const char* end_mark) -> const char* {
    const char* e = std::strstr(from, end_mark);
    return e ? e + std::strlen(end_mark) : nullptr;
  };
  if (std::strncmp(p, "<!--", 4) == 0) return {xml_lex_step_t::other, skip_past(p + 4, "-->")};
  if (std::strncmp(p, "<![CDATA[", 9) == 0) return {xml_lex_step_t::other, skip_past(p + 9, "]]>")};
  if (p[1] == '/') return {xml_lex_step_t::end, skip_past(p + 2, ">")};
  if (p[1] == '!' || p[1] == '?') return {xml_lex_step_t::other, skip_past(p + 2, ">")};
  for (++p; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\'') {
      p = std::strchr(p + 1, *p);
      if (!p) break;
    } else if (*p == '>') {
      return {p[-1] == '/' ? xml_lex_step_t::empty : xml_lex_step_t::start, p + 1};
    }
  }
  return {xml_lex_step_t::start, nullptr};
}
