// What property lists, user defaults and push payloads hold. A read of the
// wrong type gives an empty value, never a throw.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/date.h"

class PlistValue {
 public:
  enum class Type { None, String, Integer, Real, Bool, Date, Data, Array, Dictionary };
  using Array = std::vector<PlistValue>;
  using Dictionary = std::map<std::string, PlistValue>;
  using Bytes = std::vector<uint8_t>;

  PlistValue() = default;
  static PlistValue string(std::string s);
  static PlistValue integer(int64_t v);
  static PlistValue real(double v);
  static PlistValue boolean(bool v);
  static PlistValue date(NSDate d);
  static PlistValue data(Bytes b);
  static PlistValue array(Array a = {});
  static PlistValue dictionary(Dictionary d = {});

  Type type() const;
  bool isNone() const { return type() == Type::None; }

  const std::string& asString() const;
  int64_t asInteger() const;
  double asReal() const;
  bool asBool() const;
  NSDate asDate() const;
  const Bytes& asData() const;
  const Array& asArray() const;
  const Dictionary& asDictionary() const;

  // Item of an array / entry of a dictionary; none when absent or not one.
  const PlistValue& at(size_t index) const;
  const PlistValue& operator[](const std::string& key) const;
  size_t count() const;  // items of an array or dictionary, else 0

  bool operator==(const PlistValue& o) const;

 private:
  struct date_t {
    double t;
    bool operator==(const date_t& o) const { return t == o.t; }
  };
  using value_t = std::variant<std::monostate, std::string, int64_t, double, bool, date_t, Bytes,
                               Array, Dictionary>;
  value_t v_;
};

// Property lists in XML.
class NSPropertyListSerialization {
 public:
  // None when the text is not a property list.
  static PlistValue propertyListWithData(const std::string& xml);
  static std::string dataWithPropertyList(const PlistValue& value);
  // None when the file is missing or unreadable.
  static PlistValue propertyListWithContentsOfFile(const std::string& path);
  // Files are written with mode 0600; atomically means a temporary file in
  // the same folder renamed over the target.
  static bool writeToFile(const PlistValue& value, const std::string& path, bool atomically);
};
