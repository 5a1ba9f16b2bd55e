// The one way a peer's XML text reaches TinyXML, shared by the SDK's XML
// component and the platform layer's document and parser (neither may
// include the other, so the rule lives here, beside both).
//
// Two faults of TinyXML are kept out:
// - its parse, print and teardown recurse once per element level, so a
//   deeply nested text exhausts the stack: nesting deeper than the limit is
//   refused before parsing;
// - in UTF-8 mode it steps over a text's terminator when the text ends on a
//   lead byte (up to four bytes at a time) and reads on: it parses a copy
//   followed by four zero bytes, so every step still lands inside the copy.
#pragma once
#include <tinyxml.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "common/xml_lex.h"

namespace xml_input {

// Deepest element nesting a parse accepts; real messages stay far below.
inline constexpr int k_max_depth = 256;

// Zero bytes behind the copy: TinyXML's longest UTF-8 step.
inline constexpr size_t k_padding = 4;

// Whether elements in the terminated text nest deeper than `limit` as
// TinyXML's parse with `encoding` would build them: the scan reads the text
// as the parser does (xml_lex.h), so it never counts fewer levels.
inline bool nesting_exceeds(const char* p, TiXmlEncoding encoding, int limit) {
  return xml_lex::walk(p, encoding, limit, xml_lex::no_visit{}).end == xml_lex::outcome::too_deep;
}

enum class parse_outcome { parsed, too_deep, failed };

// Clears `doc` and parses the `length` bytes at `text` into it (up to the
// first zero byte among them, as TinyXML reads any text). Nesting deeper
// than k_max_depth leaves the document empty; on a parse error the document
// holds what TinyXML built before it.
inline parse_outcome parse(TiXmlDocument& doc, const char* text, size_t length,
                           TiXmlEncoding encoding) {
  doc.Clear();
  // Cut at the first zero byte: a lead byte before an inner one would have
  // TinyXML step over it and read on.
  length = strnlen(text, length);
  std::string copy;
  copy.reserve(length + k_padding);
  copy.assign(text, length);
  copy.append(k_padding, '\0');
  if (nesting_exceeds(copy.c_str(), encoding, k_max_depth)) return parse_outcome::too_deep;
  doc.Parse(copy.c_str(), nullptr, encoding);
  return doc.Error() ? parse_outcome::failed : parse_outcome::parsed;
}

}  // namespace xml_input
