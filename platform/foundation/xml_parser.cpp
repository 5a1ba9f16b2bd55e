#include "platform/foundation/xml_parser.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

// Error codes of the reader's own checks (TinyXML's ids are below 100).
constexpr int64_t kXmlErrorNulByte = 100;

void walk(NSXMLParser& p, NSXMLParserDelegate& d, const TiXmlNode* node) {
  for (const TiXmlNode* n = node->FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* e = n->ToElement()) {
      std::map<std::string, std::string> attrs;
      for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        attrs[a->Name()] = a->Value();
      const std::string name = e->Value();
      d.didStartElement(p, name, "", name, attrs);
      walk(p, d, e);
      d.didEndElement(p, name, "", name);
    } else if (const TiXmlText* t = n->ToText()) {
      d.foundCharacters(p, t->Value());
    }
  }
}

}  // namespace

bool NSXMLParser::parse() {
  error_.reset();
  auto d = delegate_.lock();
  if (std::find(data_.begin(), data_.end(), 0) != data_.end()) {
    error_ = NSError{NSXMLParserErrorDomain, kXmlErrorNulByte, "NUL byte in the document"};
  } else {
    const std::string text(data_.begin(), data_.end());
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
      error_ = NSError{NSXMLParserErrorDomain, doc.ErrorId(),
                       std::string(doc.ErrorDesc()) + " at line " + std::to_string(doc.ErrorRow()) +
                           ", column " + std::to_string(doc.ErrorCol())};
    } else if (!doc.RootElement()) {
      error_ =
          NSError{NSXMLParserErrorDomain, TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "no root element"};
    } else if (d) {
      walk(*this, *d, &doc);
    }
  }
  if (error_ && d) d->parseErrorOccurred(*this, *error_);
  return !error_;
}
