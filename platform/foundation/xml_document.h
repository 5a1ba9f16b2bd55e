// A DOM reader: the whole document as a tree of elements, each with its
// name, attributes, children and text.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/xml_parser.h"

class XMLElement {
 public:
  const std::string& name() const { return name_; }
  const std::map<std::string, std::string>& attributes() const { return attributes_; }
  // The child elements in document order.
  const std::vector<std::shared_ptr<XMLElement>>& children() const { return children_; }
  // The first child element, or none.
  std::shared_ptr<XMLElement> firstChild() const;
  // The first child element with this name, or none.
  std::shared_ptr<XMLElement> elementForName(const std::string& name) const;
  // The text of the element and all its descendants, in document order.
  std::string stringValue() const;

 private:
  friend class XMLDocument;
  std::string name_;
  std::map<std::string, std::string> attributes_;
  std::vector<std::shared_ptr<XMLElement>> children_;
  // Text runs and children interleaved: a null child stands for texts_[i].
  std::vector<std::string> texts_;
  std::vector<std::shared_ptr<XMLElement>> content_;
};

class XMLDocument {
 public:
  // None for a malformed or empty document, a NUL byte included, or one
  // nested deeper than a reader takes (the reason in `error` when given).
  static std::shared_ptr<XMLDocument> initWithData(const std::vector<uint8_t>& data,
                                                   NSError* error = nullptr);
  static std::shared_ptr<XMLDocument> initWithData(const uint8_t* bytes, size_t length,
                                                   NSError* error = nullptr);
  static std::shared_ptr<XMLDocument> initWithXMLString(const std::string& text,
                                                        NSError* error = nullptr);
  std::shared_ptr<XMLElement> rootElement() const { return root_; }

 private:
  static void build(XMLElement& out, const void* element);
  std::shared_ptr<XMLElement> root_;
};
