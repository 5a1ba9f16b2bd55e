#include "platform/foundation/xml_parser.h"

#include <tinyxml.h>

#include "platform/foundation/xml_read.h"

namespace {

// Delivers the events below `top` in document order. The walk follows the
// tree's parent links instead of recursing, so its stack stays flat at any
// depth.
void walk(NSXMLParser& p, NSXMLParserDelegate& d, const TiXmlNode* top) {
  auto end = [&](const TiXmlNode& e) {
    const std::string name = e.Value();
    d.didEndElement(p, name, "", name);
  };
  const TiXmlNode* n = top->FirstChild();
  while (n) {
    if (const TiXmlElement* e = n->ToElement()) {
      std::map<std::string, std::string> attrs;
      for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        attrs[a->Name()] = a->Value();
      const std::string name = e->Value();
      d.didStartElement(p, name, "", name, attrs);
      if (const TiXmlNode* first = e->FirstChild()) {
        n = first;
        continue;
      }
      end(*e);
    } else if (const TiXmlText* t = n->ToText()) {
      d.foundCharacters(p, t->Value());
    }
    // On to the next sibling, ending each element whose last child this was.
    for (;;) {
      if (const TiXmlNode* next = n->NextSibling()) {
        n = next;
        break;
      }
      n = n->Parent();
      if (!n || n == top) {
        n = nullptr;
        break;
      }
      end(*n);
    }
  }
}

}  // namespace

bool NSXMLParser::parse() {
  error_.reset();
  auto d = delegate_.lock();
  TiXmlDocument doc;
  error_ = parseXMLBytes(doc, data_.data(), data_.size());
  if (!error_ && d) walk(*this, *d, &doc);
  if (error_ && d) d->parseErrorOccurred(*this, *error_);
  return !error_;
}
