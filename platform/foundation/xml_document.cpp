#include "platform/foundation/xml_document.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

// Error code of the reader's own check (TinyXML's ids are below 100).
constexpr int64_t kXmlErrorNulByte = 100;

// Deep documents are refused instead of exhausting the stack.
constexpr int kMaxDepth = 256;

}  // namespace

std::shared_ptr<XMLElement> XMLElement::firstChild() const {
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
  auto fail = [error](int64_t code, std::string why) -> std::shared_ptr<XMLDocument> {
    if (error) *error = NSError{NSXMLParserErrorDomain, code, std::move(why)};
    return nullptr;
  };
  if (!bytes || length == 0) return fail(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "no root element");
  if (std::find(bytes, bytes + length, 0) != bytes + length)
    return fail(kXmlErrorNulByte, "NUL byte in the document");
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error())
    return fail(doc.ErrorId(), std::string(doc.ErrorDesc()) + " at line " +
                                   std::to_string(doc.ErrorRow()) + ", column " +
                                   std::to_string(doc.ErrorCol()));
  const TiXmlElement* root = doc.RootElement();
  if (!root) return fail(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "no root element");
  auto out = std::shared_ptr<XMLDocument>(new XMLDocument);
  out->root_ = std::make_shared<XMLElement>();
  if (!build(*out->root_, root, 0))
    return fail(TiXmlBase::TIXML_ERROR, "the document nests too deeply");
  return out;
}

// `element` is a TiXmlElement; the header keeps TinyXML out of its users.
bool XMLDocument::build(XMLElement& out, const void* element, int depth) {
  if (depth > kMaxDepth) return false;
  const auto& e = *static_cast<const TiXmlElement*>(element);
  out.name_ = e.Value();
  for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next())
    out.attributes_[a->Name()] = a->Value();
  for (const TiXmlNode* n = e.FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* child = n->ToElement()) {
      auto c = std::make_shared<XMLElement>();
      if (!build(*c, child, depth + 1)) return false;
      out.children_.push_back(c);
      out.content_.push_back(std::move(c));
    } else if (const TiXmlText* t = n->ToText()) {
      out.texts_.push_back(t->Value());
      out.content_.push_back(nullptr);
    }
  }
  return true;
}
