/*
 * Looks up a key in one of the bundle's .strings tables by scanning lines of the form "key" =
 * "value". It returns the caller's value when the table is missing or the key is not found. Each
 * call opens and scans the file again; an entry is found only if its key and value are on the same
 * line.
 */
#include <fstream>
#include <sstream>

#include "platform/foundation/bundle.h"

namespace {
// One quoted text from `at`; false when there is none.
bool quoted(const std::string& line, size_t* at, std::string* out) {
  size_t i = line.find('"', *at);
  if (i == std::string::npos) return false;
  out->clear();
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      *out += e == 'n' ? '\n' : e;
      continue;
    }
    *out += c;
  }
  return false;
}
}  // namespace

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  const std::string path = pathForResource(table.empty() ? "Localizable" : table, "strings");
  if (path.empty()) return value;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = 0;
    std::string k, v;
    // The first quoted text on a line is taken as its key. The first matching line wins, so a
    // later line with the same key is ignored.
    if (!quoted(line, &at, &k) || k != key) continue;
    const size_t eq = line.find('=', at);
    if (eq == std::string::npos) continue;
    at = eq + 1;
    // The value must be quoted after '='. For example, "Hi" = "Hello\n"; gives Hello followed by a
    // newline; a line with no quoted value there is skipped and the scan continues.
    if (quoted(line, &at, &v)) return v;
  }
  return value;
}
