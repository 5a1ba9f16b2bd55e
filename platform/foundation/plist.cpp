/*
 * Converts between PlistValue, a variant of nine kinds, and libplist nodes, and reads and writes
 * property-list files. On reading, nesting depth is checked by plist_shape before libplist parses,
 * and again while the nodes are walked, so no list deeper than kMaxNesting is built; any failure
 * gives a None value. On writing, the value is serialized to XML; for an atomic write it goes to a
 * temporary name beside the file, which is then renamed over the file. removeAtomicWriteLeftovers
 * deletes such temporary files, and readPlistStore sorts a store's file by how it reads, moving
 * bad files aside and leaving unreadable ones untouched.
 */
#include "platform/foundation/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <type_traits>

#include "platform/core/log.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist_shape.h"

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kPlistEpoch = 978307200.0;

std::mutex& write_hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(const std::string&)>& write_hook() {
  static auto* f = new std::function<void(const std::string&)>;
  return *f;
}

// The stores nest a few levels; a list nested deeper is none of theirs and
// is not read, which keeps every walk of a tree shallow.
constexpr int kMaxNesting = 64;

// Temporary names are path + ".tmp" + 16 lowercase hex digits; removeAtomicWriteLeftovers removes
// only names of exactly this shape.
constexpr char kTempInfix[] = ".tmp";
constexpr size_t kTempDigits = 16;

// This is the shared None that failed lookups return, so they can return a reference.
const PlistValue& none() {
  static const PlistValue* n = new PlistValue;
  return *n;
}

// A None value gives null, and null nodes are dropped from arrays and dictionaries, so a list
// containing None items writes fewer items.
plist_t to_node(const PlistValue& v) {
  switch (v.type()) {
    case PlistValue::Type::None:
      return nullptr;
    case PlistValue::Type::String:
      return plist_new_string(v.asString().c_str());
    case PlistValue::Type::Integer:
      // The cast to unsigned keeps the bits, and from_node casts them back to signed.
      return plist_new_uint(static_cast<uint64_t>(v.asInteger()));
    case PlistValue::Type::Real:
      return plist_new_real(v.asReal());
    case PlistValue::Type::Bool:
      return plist_new_bool(v.asBool() ? 1 : 0);
    case PlistValue::Type::Date: {
      // The date is split into whole seconds and microseconds rounded to 0..1000000. For example,
      // rel = -0.25 gives whole = -1 and 750000 microseconds.
      const double rel = v.asDate().timeIntervalSince1970() - kPlistEpoch;
      double whole = std::floor(rel);
      return plist_new_date(static_cast<int32_t>(whole),
                            static_cast<int32_t>(std::lround((rel - whole) * 1e6)));
    }
    case PlistValue::Type::Data: {
      const auto& b = v.asData();
      return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case PlistValue::Type::Array: {
      plist_t a = plist_new_array();
      for (auto& item : v.asArray())
        if (plist_t n = to_node(item)) plist_array_append_item(a, n);
      return a;
    }
    case PlistValue::Type::Dictionary: {
      plist_t d = plist_new_dict();
      for (auto& [k, item] : v.asDictionary())
        if (plist_t n = to_node(item)) plist_dict_set_item(d, k.c_str(), n);
      return d;
    }
  }
  return nullptr;
}

// `lists` counts the lists around n. False when a list would lie deeper
// than kMaxNesting.
bool from_node(plist_t n, int lists, PlistValue* out) {
  *out = {};
  if (!n) return true;
  const plist_type type = plist_get_node_type(n);
  // The top-level list has lists == 0, so any list with 64 or more lists around it is refused.
  if ((type == PLIST_ARRAY || type == PLIST_DICT) && lists >= kMaxNesting) return false;
  switch (type) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(n, &s);
      *out = PlistValue::string(s ? s : "");
      free(s);
      return true;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(n, &u);
      *out = PlistValue::integer(static_cast<int64_t>(u));
      return true;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(n, &d);
      *out = PlistValue::real(d);
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(n, &b);
      *out = PlistValue::boolean(b != 0);
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(n, &sec, &usec);
      *out = PlistValue::date(
          NSDate::dateWithTimeIntervalSince1970(kPlistEpoch + sec + usec / 1e6));
      return true;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(n, &d, &len);
      PlistValue::Bytes b(d, d + len);
      free(d);
      *out = PlistValue::data(std::move(b));
      return true;
    }
    case PLIST_ARRAY: {
      PlistValue::Array a;
      const uint32_t count = plist_array_get_size(n);
      // The array is sized first, so each item is filled in place in its slot.
      a.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        if (!from_node(plist_array_get_item(n, i), lists + 1, &a[i])) return false;
      *out = PlistValue::array(std::move(a));
      return true;
    }
    case PLIST_DICT: {
      PlistValue::Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      bool ok = true;
      while (ok) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(n, it, &key, &item);
        if (!key) break;
        // d[key] creates the slot before the item is read. A failure stops the walk, and the key
        // and the iterator are still freed.
        ok = from_node(item, lists + 1, &d[key]);
        free(key);
      }
      free(it);
      if (!ok) return false;
      *out = PlistValue::dictionary(std::move(d));
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// Each factory sets one alternative of v_. type() reads the variant's index, so the order of the
// variant's alternatives must match the Type enum.
PlistValue PlistValue::string(std::string s) {
  PlistValue v;
  v.v_ = std::move(s);
  return v;
}
PlistValue PlistValue::integer(int64_t i) {
  PlistValue v;
  v.v_ = i;
  return v;
}
PlistValue PlistValue::real(double d) {
  PlistValue v;
  v.v_ = d;
  return v;
}
PlistValue PlistValue::boolean(bool b) {
  PlistValue v;
  v.v_ = b;
  return v;
}
PlistValue PlistValue::date(NSDate d) {
  PlistValue v;
  v.v_ = date_t{d.timeIntervalSince1970()};
  return v;
}
PlistValue PlistValue::data(Bytes b) {
  PlistValue v;
  v.v_ = std::move(b);
  return v;
}
PlistValue PlistValue::array(Array a) {
  PlistValue v;
  v.v_ = std::move(a);
  return v;
}
PlistValue PlistValue::dictionary(Dictionary d) {
  PlistValue v;
  v.v_ = std::move(d);
  return v;
}

PlistValue::Type PlistValue::type() const { return static_cast<Type>(v_.index()); }

// Accessors never throw: a value of another kind gives an empty or zero default, so asString on an
// integer gives "".
const std::string& PlistValue::asString() const {
  static const std::string* empty = new std::string;
  auto* p = std::get_if<std::string>(&v_);
  return p ? *p : *empty;
}
int64_t PlistValue::asInteger() const {
  auto* p = std::get_if<int64_t>(&v_);
  return p ? *p : 0;
}
double PlistValue::asReal() const {
  auto* p = std::get_if<double>(&v_);
  return p ? *p : 0.0;
}
bool PlistValue::asBool() const {
  auto* p = std::get_if<bool>(&v_);
  return p ? *p : false;
}
NSDate PlistValue::asDate() const {
  auto* p = std::get_if<date_t>(&v_);
  // Dates are stored as seconds since 1970; a value of another kind gives the 1970 epoch.
  return NSDate::dateWithTimeIntervalSince1970(p ? p->t : 0);
}
const PlistValue::Bytes& PlistValue::asData() const {
  static const Bytes* empty = new Bytes;
  auto* p = std::get_if<Bytes>(&v_);
  return p ? *p : *empty;
}
const PlistValue::Array& PlistValue::asArray() const {
  static const Array* empty = new Array;
  auto* p = std::get_if<Array>(&v_);
  return p ? *p : *empty;
}
const PlistValue::Dictionary& PlistValue::asDictionary() const {
  static const Dictionary* empty = new Dictionary;
  auto* p = std::get_if<Dictionary>(&v_);
  return p ? *p : *empty;
}

// A non-array or an index out of range gives the shared None, so chains such as v["a"].at(2)["b"]
// never throw.
const PlistValue& PlistValue::at(size_t index) const {
  const auto& a = asArray();
  return index < a.size() ? a[index] : none();
}

const PlistValue& PlistValue::operator[](const std::string& key) const {
  const auto& d = asDictionary();
  auto it = d.find(key);
  return it == d.end() ? none() : it->second;
}

size_t PlistValue::count() const {
  if (type() == Type::Array) return asArray().size();
  if (type() == Type::Dictionary) return asDictionary().size();
  return 0;
}

// Equality compares kind and contents, so the integer 1 and the real 1.0 are not equal.
bool PlistValue::operator==(const PlistValue& o) const { return v_ == o.v_; }

PlistValue NSPropertyListSerialization::propertyListWithData(const std::string& bytes) {
  // libplist takes a 32-bit length, so larger input is refused, as is empty input.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return {};
  // libplist itself must never see a list that nests too deep.
  if (!plist_shape::of(bytes.data(), bytes.size(), kMaxNesting).within) return {};
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return {};
  PlistValue v;
  const bool ok = from_node(root, 0, &v);
  plist_free(root);
  // A list found too deep during the walk also gives None rather than a partial value.
  return ok ? v : PlistValue{};
}

std::string NSPropertyListSerialization::dataWithPropertyList(const PlistValue& value) {
  plist_t root = to_node(value);
  // A None top-level value gives "", which writeToFile treats as a failure.
  if (!root) return {};
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  // Exactly len bytes are copied, and an XML result of null gives "".
  std::string out(xml ? xml : "", xml ? len : 0);
  free(xml);
  plist_free(root);
  return out;
}

PlistValue NSPropertyListSerialization::propertyListWithContentsOfFile(const std::string& path) {
  return readPropertyListFile(path).value;
}

PlistFileRead NSPropertyListSerialization::readPropertyListFile(const std::string& path) {
  PlistFileRead r;
  std::string bytes;
  // ENOENT marks the file Missing; every other error marks it Unreadable.
  if (const int err = readWholeFile(path, bytes)) {
    r.status = err == ENOENT ? PlistFileRead::Status::Missing : PlistFileRead::Status::Unreadable;
    r.error = err;
    return r;
  }
  r.value = propertyListWithData(bytes);
  // An empty file, or bytes that do not parse, give None and are reported as NotAPlist.
  r.status = r.value.isNone() ? PlistFileRead::Status::NotAPlist : PlistFileRead::Status::Ok;
  return r;
}

bool NSPropertyListSerialization::writeToFile(const PlistValue& value, const std::string& path,
                                              bool atomically) {
  {
    // The hook is copied and then called outside the lock, so a hook may replace itself without
    // deadlocking.
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> l(write_hook_mutex());
      hook = write_hook();
    }
    if (hook) hook(path);
  }
  const std::string xml = dataWithPropertyList(value);
  if (xml.empty()) return false;
  std::string target = path;
  if (atomically) {
    // No destructor: registering one waits for the loader on first use.
    static_assert(std::is_trivially_destructible_v<std::mt19937_64>);
    // Each thread seeds its own generator once. If a generated name is already in use, O_EXCL
    // makes the write fail rather than reuse that file.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%s%016llx", kTempInfix,
                  static_cast<unsigned long long>(rng()));
    target = path + suffix;
  }
  // An atomic write creates a new temporary file; a direct write truncates the target itself, so a
  // failure there leaves a partial file at path.
  const int fd = ::open(target.c_str(),
                        O_WRONLY | O_CREAT | (atomically ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // an existing file keeps its mode on open
  size_t off = 0;
  bool ok = true;
  while (off < xml.size()) {
    const ssize_t n = ::write(fd, xml.data() + off, xml.size() - off);
    // A write that fails or writes nothing ends the attempt.
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // No flush to the disk here: the rename below leaves the old file or the
  // new one whole, and settings are written on the main thread, which a
  // flush would hold for as long as a busy disk takes.
  if (::close(fd) != 0) ok = false;
  if (atomically) {
    // rename replaces path in one step. If anything failed, the temporary file is removed and the
    // old file stays whole.
    if (ok && ::rename(target.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(target.c_str());
  }
  return ok;
}

// Removes only regular files, not symlinks, in the same directory whose names are the file's name
// + ".tmp" + 16 lowercase hex digits; a name with 15 digits, or with uppercase digits, stays. An
// error while listing ends the scan, and the count removed so far is returned.
int NSPropertyListSerialization::removeAtomicWriteLeftovers(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + kTempInfix;
  std::error_code ec;
  int removed = 0;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTempDigits || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    std::error_code rec;
    if (it->symlink_status(rec).type() != fs::file_type::regular || rec) continue;
    if (fs::remove(it->path(), rec) && !rec) ++removed;
  }
  return removed;
}

// An Unreadable file is returned untouched. Missing, or Ok where fits accepts the value, is
// returned as read. NotAPlist, or Ok where fits rejects the value, is moved to ".damaged" (or a
// numbered name), comes back as None, and is reported as NotAPlist even for a shape mismatch.
PlistFileRead readPlistStore(const std::string& path,
                             const std::function<bool(const PlistValue&)>& fits) {
  using S = PlistFileRead::Status;
  PlistFileRead r = NSPropertyListSerialization::readPropertyListFile(path);
  if (r.status == S::Unreadable) {
    NSLog("%s: cannot be read (%s); left as it is", path.c_str(), std::strerror(r.error));
    return r;
  }
  if (r.status == S::Missing || (r.status == S::Ok && fits(r.value))) return r;
  const char* what = r.status == S::NotAPlist ? "not a property list" : "not of its shape";
  r.value = {};
  r.movedTo = moveFileAside(path, ".damaged");
  if (r.movedTo.empty()) {
    // A file that cannot be moved aside is reported as Unreadable, so callers treat it like an
    // unreadable file and do not write over it.
    r.status = S::Unreadable;
    r.error = errno;
    NSLog("%s: %s, and cannot be moved aside (%s); left as it is", path.c_str(), what,
          std::strerror(r.error));
    return r;
  }
  r.status = S::NotAPlist;
  NSLog("%s: %s; moved to %s", path.c_str(), what, r.movedTo.c_str());
  return r;
}

namespace platform_test {

void setPlistWriteHook(std::function<void(const std::string& path)> hook) {
  // A write that already copied the hook still calls the old hook.
  std::lock_guard<std::mutex> l(write_hook_mutex());
  write_hook() = std::move(hook);
}

}  // namespace platform_test
