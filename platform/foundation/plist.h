// What property lists, user defaults and push payloads hold. A read of the
// wrong type gives an empty value, never a throw.
#pragma once
#include <cstdint>
#include <functional>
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

// What reading a property-list file found.
struct PlistFileRead {
  enum class Status {
    Ok,          // read whole and parsed: `value`
    Missing,     // no such file
    Unreadable,  // opening or reading failed otherwise: `error` says why
    NotAPlist,   // read whole, but not a property list
  };
  Status status = Status::Missing;
  PlistValue value;
  int error = 0;        // the errno of an unreadable file
  std::string movedTo;  // where readPlistStore put a damaged file
};

// Property lists: read in XML or binary form, written in XML.
class NSPropertyListSerialization {
 public:
  // None when the bytes are not a property list, or are one nested more
  // than 64 lists deep (the stores nest a few) or, in binary form, whose
  // shared lists would make more items than it has bytes.
  static PlistValue propertyListWithData(const std::string& bytes);
  static std::string dataWithPropertyList(const PlistValue& value);
  // None when the file is missing or unreadable.
  static PlistValue propertyListWithContentsOfFile(const std::string& path);
  // The same read, telling a missing file from one that could not be read
  // and from one that is not a property list.
  static PlistFileRead readPropertyListFile(const std::string& path);
  // Files are written with mode 0600; atomically means a temporary file in
  // the same folder (`path` + ".tmp" + 16 hex digits) renamed over the target.
  static bool writeToFile(const PlistValue& value, const std::string& path, bool atomically);
  // Removes the temporary files an interrupted atomic write of `path` left
  // beside it; answers how many.
  static int removeAtomicWriteLeftovers(const std::string& path);
};

// Reads a store kept in a property-list file. A file read whole that is not
// a property list, or whose value `fits` refuses, is moved aside (renamed
// to its name + ".damaged", never over another file) and then counts as
// missing (status NotAPlist, `movedTo` set). A file that cannot be read, or
// a damaged one that cannot be moved, is left as it is (status Unreadable).
// Each of these is logged.
PlistFileRead readPlistStore(const std::string& path,
                             const std::function<bool(const PlistValue&)>& fits);

namespace platform_test {
// Runs `hook` with the target path as each write of a property-list file
// begins (on the writing thread); empty for none.
void setPlistWriteHook(std::function<void(const std::string& path)> hook);
}  // namespace platform_test
