/*
 * Turns a peer's bytes into a TinyXML document, or into an NSError saying why not. Empty input and
 * NUL bytes are refused before parsing, xml_input::parse sorts out too-deep nesting from other
 * failures, and a parsed document with no root element is still an error.
 */
#include "platform/foundation/xml_read.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/xml_input.h"

namespace {

// Error code of the readers' own check (TinyXML's ids are below 100).
constexpr int64_t kXmlErrorNulByte = 100;

NSError xmlError(int64_t code, std::string why) {
  return NSError{NSXMLParserErrorDomain, code, std::move(why)};
}

}  // namespace

std::optional<NSError> parseXMLBytes(TiXmlDocument& doc, const uint8_t* bytes, size_t length) {
  if (!bytes || length == 0)
    return xmlError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "no root element");
  // Searched over the whole length, so a NUL byte anywhere, even after the root element, refuses
  // the document with code 100.
  if (std::memchr(bytes, 0, length)) return xmlError(kXmlErrorNulByte, "NUL byte in the document");
  switch (
      xml_input::parse(doc, reinterpret_cast<const char*>(bytes), length, TIXML_ENCODING_UTF8)) {
    case xml_input::parse_outcome::too_deep:
      return xmlError(TiXmlBase::TIXML_ERROR, "the document nests too deeply");
    case xml_input::parse_outcome::failed:
      return xmlError(doc.ErrorId(), std::string(doc.ErrorDesc()) + " at line " +
                                         std::to_string(doc.ErrorRow()) + ", column " +
                                         std::to_string(doc.ErrorCol()));
    case xml_input::parse_outcome::parsed:
      break;
  }
  // A successful parse is not enough on its own, so the root element is checked here; its absence
  // gets the same code as empty input.
  if (!doc.RootElement()) return xmlError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "no root element");
  return std::nullopt;
}
