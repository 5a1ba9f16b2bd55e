#include "platform/foundation/xml_document.h"

#include <tinyxml.h>

#include <algorithm>

namespace {
// Deeper elements are dropped rather than recursed into without bound.
constexpr int kMaxDepth = 64;
}  // namespace

std::shared_ptr<XMLElement> XMLElement::firstChild() const {
  return children_.empty() ? nullptr : children_.front();
}

std::shared_ptr<XMLElement> XMLElement::elementForName(const std::string& name) const {
  for (auto& c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

std::shared_ptr<XMLElement> XMLDocument::build(const void* element, int depth) {
  const auto& e = *static_cast<const TiXmlElement*>(element);
  auto out = std::make_shared<XMLElement>();
  out->name_ = e.Value();
  for (const TiXmlNode* n = e.FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* c = n->ToElement()) {
      if (depth < kMaxDepth) out->children_.push_back(build(c, depth + 1));
    } else if (const TiXmlText* t = n->ToText()) {
      out->text_ += t->Value();
    }
  }
  return out;
}

std::shared_ptr<XMLDocument> XMLDocument::initWithData(const uint8_t* bytes, size_t length) {
  if (!bytes || length == 0 || std::find(bytes, bytes + length, 0) != bytes + length)
    return nullptr;
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error() || !doc.RootElement()) return nullptr;
  auto d = std::make_shared<XMLDocument>();
  d->root_ = build(doc.RootElement(), 1);
  return d;
}
