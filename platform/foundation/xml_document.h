// A DOM reader: the whole document as a tree of elements with their text,
// read with TinyXML. Only elements and their direct text are kept.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class XMLElement {
 public:
  const std::string& name() const { return name_; }
  // The element's own text (its text children joined), "" when none.
  const std::string& stringValue() const { return text_; }
  const std::vector<std::shared_ptr<XMLElement>>& children() const { return children_; }
  // The first child element, or none.
  std::shared_ptr<XMLElement> firstChild() const;
  // The first child element with this name, or none.
  std::shared_ptr<XMLElement> elementForName(const std::string& name) const;

 private:
  friend class XMLDocument;
  std::string name_;
  std::string text_;
  std::vector<std::shared_ptr<XMLElement>> children_;
};

class XMLDocument {
 public:
  // None when the bytes are no well-formed document (a NUL byte included).
  static std::shared_ptr<XMLDocument> initWithData(const uint8_t* bytes, size_t length);
  std::shared_ptr<XMLElement> rootElement() const { return root_; }

 private:
  static std::shared_ptr<XMLElement> build(const void* tixml_element, int depth);
  std::shared_ptr<XMLElement> root_;
};
