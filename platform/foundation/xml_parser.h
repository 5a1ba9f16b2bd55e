// An event-driven XML reader: element starts and ends and character data,
// in document order, to a delegate. The whole document is checked first,
// so a malformed one gives only the error. Character data comes as the
// DOM keeps it: whitespace-only runs between elements are dropped and runs
// of whitespace inside text are condensed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct NSError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};

constexpr const char* NSXMLParserErrorDomain = "NSXMLParserErrorDomain";

class NSXMLParser;

struct NSXMLParserDelegate {
  virtual ~NSXMLParserDelegate() = default;
  virtual void didStartElement(NSXMLParser&, const std::string& /*elementName*/,
                               const std::string& /*namespaceURI*/,
                               const std::string& /*qualifiedName*/,
                               const std::map<std::string, std::string>& /*attributes*/) {}
  virtual void didEndElement(NSXMLParser&, const std::string& /*elementName*/,
                             const std::string& /*namespaceURI*/,
                             const std::string& /*qualifiedName*/) {}
  virtual void foundCharacters(NSXMLParser&, const std::string& /*text*/) {}
  virtual void parseErrorOccurred(NSXMLParser&, const NSError&) {}
};

class NSXMLParser {
 public:
  explicit NSXMLParser(std::vector<uint8_t> data) : data_(std::move(data)) {}
  void setDelegate(std::weak_ptr<NSXMLParserDelegate> d) { delegate_ = std::move(d); }
  // True when the document was well formed and every event was delivered.
  bool parse();
  const std::optional<NSError>& parserError() const { return error_; }

 private:
  std::vector<uint8_t> data_;
  std::weak_ptr<NSXMLParserDelegate> delegate_;
  std::optional<NSError> error_;
};
