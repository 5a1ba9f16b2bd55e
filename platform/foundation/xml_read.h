// The platform layer's one way from a peer's bytes to a TinyXML document,
// shared by its DOM reader (XMLDocument) and its event reader
// (NSXMLParser).
#pragma once
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/xml_parser.h"

// Parses the bytes into `doc` as UTF-8. None when they form a document
// with a root element; otherwise the reason, in NSXMLParserErrorDomain: no
// bytes, a NUL byte, elements nested deeper than the readers take (refused
// before parsing, so neither the parse nor a walk of the tree can exhaust
// the stack), a parse error, or no root element. TinyXML never reads past
// the bytes.
std::optional<NSError> parseXMLBytes(TiXmlDocument& doc, const uint8_t* bytes, size_t length);
