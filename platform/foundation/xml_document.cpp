/*
 * Builds a tree of XMLElement nodes from bytes. parseXMLBytes fills a TinyXML document, then build
 * copies its root element recursively, and the TinyXML document is dropped when initWithData
 * returns. Each element holds its child elements twice: in children_ for lookup, and in content_
 * interleaved with text runs, where a null entry stands for the next unused string of texts_.
 * Nodes that are neither elements nor text, such as comments, are not copied.
 */
#include "platform/foundation/xml_document.h"

#include <tinyxml.h>

#include <utility>

#include "platform/foundation/xml_read.h"

std::shared_ptr<XMLElement> XMLElement::firstChild() const {
  // Null when there are no child elements, even if the element has text.
  return children_.empty() ? nullptr : children_.front();
}

std::shared_ptr<XMLElement> XMLElement::elementForName(const std::string& name) const {
  for (auto& c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

std::string XMLElement::stringValue() const {
  std::string s;
  size_t text = 0;
  for (const auto& c : content_) {
    if (c)
      s += c->stringValue();
    else
      s += texts_[text++];
  }
  return s;
}

std::shared_ptr<XMLDocument> XMLDocument::initWithXMLString(const std::string& text,
                                                            NSError* error) {
  return initWithData(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

std::shared_ptr<XMLDocument> XMLDocument::initWithData(const std::vector<uint8_t>& data,
                                                       NSError* error) {
  return initWithData(data.data(), data.size(), error);
}

std::shared_ptr<XMLDocument> XMLDocument::initWithData(const uint8_t* bytes, size_t length,
                                                       NSError* error) {
  TiXmlDocument doc;
  if (auto why = parseXMLBytes(doc, bytes, length)) {
    // A failure reason is written only when the caller gave somewhere to put it.
    if (error) *error = std::move(*why);
    return nullptr;
  }
  auto out = std::shared_ptr<XMLDocument>(new XMLDocument);
  out->root_ = std::make_shared<XMLElement>();
  build(*out->root_, doc.RootElement());
  return out;
}

// `element` is a TiXmlElement; the header keeps TinyXML out of its users.
// The parse refused any nesting this recursion could not take.
void XMLDocument::build(XMLElement& out, const void* element) {
  const auto& e = *static_cast<const TiXmlElement*>(element);
  out.name_ = e.Value();
  for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next())
    out.attributes_[a->Name()] = a->Value();
  for (const TiXmlNode* n = e.FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* child = n->ToElement()) {
      auto c = std::make_shared<XMLElement>();
      build(*c, child);
      out.children_.push_back(c);
      // The element is shared by children_ and content_, so both lists refer to the same node.
      out.content_.push_back(std::move(c));
    } else if (const TiXmlText* t = n->ToText()) {
      out.texts_.push_back(t->Value());
      out.content_.push_back(nullptr);
    }
  }
}
