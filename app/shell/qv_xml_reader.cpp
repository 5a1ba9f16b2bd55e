/*
 * Parses XML through NSXMLParser callbacks into a tree of Items and converts that tree to a
 * PlistValue. objectWithData seeds a stack with a root Item. Each start element adds a child to
 * the top Item and pushes it, and each end element stores pending text on the top Item and pops
 * it. The root's dictionary holds the document element under its name: <a x='1'><b/><b/></a> gives
 * {a: {x: "1", b: [{}, {}]}}.
 */
#include "app/shell/qv_xml_reader.h"

#include <map>

// A text, a dictionary or a list, as the reader builds them.
struct QVXMLReader::Item {
  enum Kind { Text, Dict, List } kind = Dict;
  std::string text;
  std::map<std::string, ItemPtr> dict;
  std::vector<ItemPtr> list;
};

PlistValue QVXMLReader::dictionaryForXMLData(const std::vector<uint8_t>& data, NSError* error) {
  QVXMLReader reader(error);
  return reader.objectWithData(data);
}

PlistValue QVXMLReader::dictionaryForXMLString(const std::string& text, NSError* error) {
  return dictionaryForXMLData(std::vector<uint8_t>(text.begin(), text.end()), error);
}

PlistValue QVXMLReader::objectWithData(const std::vector<uint8_t>& data) {
  // Resetting here lets one reader parse again; clearing afterwards drops the built tree.
  dictionaryStack_.assign(1, std::make_shared<Item>());
  textInProgress_.clear();
  NSXMLParser parser(data);
  // The parser holds its delegate weakly; the reader outlives the parse.
  std::shared_ptr<QVXMLReader> self(this, [](QVXMLReader*) {});
  parser.setDelegate(self);
  const bool ok = parser.parse();
  // A failed parse yields an empty PlistValue, whatever was built before the error.
  PlistValue result =
      ok && !dictionaryStack_.empty() ? toPlist(*dictionaryStack_.front()) : PlistValue();
  dictionaryStack_.clear();
  return result;
}

void QVXMLReader::didStartElement(NSXMLParser&, const std::string& elementName, const std::string&,
                                  const std::string&,
                                  const std::map<std::string, std::string>& attributes) {
  if (dictionaryStack_.empty()) return;
  auto& parent = *dictionaryStack_.back();
  auto child = std::make_shared<Item>();
  for (const auto& [k, v] : attributes) {
    auto t = std::make_shared<Item>();
    t->kind = Item::Text;
    t->text = v;
    child->dict[k] = t;
  }
  // A repeated name turns the single entry into a list of both, and later repeats are appended; a
  // parent's attribute with the same name is merged into that list too.
  auto it = parent.dict.find(elementName);
  if (it == parent.dict.end()) {
    parent.dict[elementName] = child;
  } else if (it->second->kind == Item::List) {
    it->second->list.push_back(child);
  } else {
    auto list = std::make_shared<Item>();
    list->kind = Item::List;
    list->list = {it->second, child};
    it->second = list;
  }
  dictionaryStack_.push_back(child);
}

void QVXMLReader::didEndElement(NSXMLParser&, const std::string&, const std::string&,
                                const std::string&) {
  if (dictionaryStack_.empty()) return;
  if (!textInProgress_.empty()) {
    auto t = std::make_shared<Item>();
    t->kind = Item::Text;
    t->text = textInProgress_;
    // Stored under "text", replacing any attribute or child element of that name.
    dictionaryStack_.back()->dict["text"] = t;
    textInProgress_.clear();
  }
  // The bottom dictionary is the document's and stays.
  if (dictionaryStack_.size() > 1) dictionaryStack_.pop_back();
}

void QVXMLReader::foundCharacters(NSXMLParser&, const std::string& text) {
  textInProgress_ += text;
}

void QVXMLReader::parseErrorOccurred(NSXMLParser&, const NSError& error) {
  // Each report overwrites the previous one.
  if (errorPointer_) *errorPointer_ = error;
}

PlistValue QVXMLReader::toPlist(const Item& item) {
  switch (item.kind) {
    case Item::Text:
      return PlistValue::string(item.text);
    case Item::List: {
      PlistValue::Array a;
      for (auto& i : item.list) a.push_back(toPlist(*i));
      return PlistValue::array(std::move(a));
    }
    case Item::Dict:
      break;
  }
  PlistValue::Dictionary d;
  // Keys come out in std::map order, sorted by byte value rather than in document order.
  for (auto& [k, v] : item.dict) d[k] = toPlist(*v);
  return PlistValue::dictionary(std::move(d));
}
