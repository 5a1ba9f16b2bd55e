// Turns an XML document into nested dictionaries: an element is a
// dictionary of its attributes, its children under their names (a list
// when a name occurs more than once) and its character data under "text".
// Character data before a child element goes into that child's text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"
#include "platform/foundation/xml_parser.h"

class QVXMLReader : public NSXMLParserDelegate {
 public:
  // None for a malformed document; the error then goes to `error` when one
  // is given.
  static PlistValue dictionaryForXMLData(const std::vector<uint8_t>& data, NSError* error);
  static PlistValue dictionaryForXMLString(const std::string& text, NSError* error);

  explicit QVXMLReader(NSError* error) : errorPointer_(error) {}
  PlistValue objectWithData(const std::vector<uint8_t>& data);

  void didStartElement(NSXMLParser&, const std::string& elementName, const std::string&,
                       const std::string&,
                       const std::map<std::string, std::string>& attributes) override;
  void didEndElement(NSXMLParser&, const std::string&, const std::string&,
                     const std::string&) override;
  void foundCharacters(NSXMLParser&, const std::string& text) override;
  void parseErrorOccurred(NSXMLParser&, const NSError& error) override;

 private:
  struct Item;
  using ItemPtr = std::shared_ptr<Item>;
  static PlistValue toPlist(const Item& item);

  std::vector<ItemPtr> dictionaryStack_;
  std::string textInProgress_;
  NSError* errorPointer_;
};
