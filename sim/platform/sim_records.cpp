/*
 * Helpers the simulated platform uses to keep records and answer with them: trimming and splitting
 * text, taking element contents out of a request body by plain text search, and building escaped
 * XML elements and SOAP replies. Records are ordered key/value lists read from a sectioned text
 * file; xml() turns them into reply elements.
 */
#include "sim/platform/sim_records.h"

#include <algorithm>
#include <fstream>

namespace qvsim {

std::string sim_trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> sim_split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    // When no separator is left, substr(from, npos) takes the rest, so "a,,b" gives three parts
    // with an empty middle one, and "" gives one empty part.
    out.push_back(sim_trim(s.substr(from, at == std::string::npos ? at : at - from)));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::vector<std::string> sim_elements(const std::string& body, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  // Only the exact "<name>" tag matches, so an element with attributes is missed; a nested element
  // of the same name ends at the first close tag.
  for (size_t at = body.find(open); at != std::string::npos;) {
    size_t from = at + open.size();
    size_t end = body.find(close, from);
    if (end == std::string::npos) break;
    out.push_back(body.substr(from, end - from));
    at = body.find(open, end + close.size());
  }
  return out;
}

std::string sim_element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

platform_reply_t sim_code_reply(const std::string& operation, int code,
                                const std::string& description) {
  std::string result = sim_element("Code", std::to_string(code));
  if (!description.empty()) result += sim_element("Description", description);
  return soap_ok(operation, result);
}

platform_reply_t sim_not_signed_in() { return soap_fault("The session has not signed in"); }

bool sim_in_span(const std::string& t, const std::string& from, const std::string& to) {
  // Plain string comparison, so both bounds and t must share one fixed-width time format; an empty
  // bound leaves that side open.
  return (from.empty() || t >= from) && (to.empty() || t <= to);
}

// The first field with that key wins; an absent key gives "".
std::string sim_record_t::get(const std::string& key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return {};
}

bool sim_record_t::has(const std::string& key) const {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
}

void sim_record_t::set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : fields) {
    if (k == key) {
      v = value;
      return;
    }
  }
  fields.emplace_back(key, value);
}

std::string sim_record_t::xml(const std::vector<std::string>& lists) const {
  std::string out;
  for (const auto& [key, value] : fields) {
    // The account field is never written into a reply.
    if (key == "account") continue;
    if (std::find(lists.begin(), lists.end(), key) == lists.end()) {
      out += sim_element(key, value);
      continue;
    }
    out += "<" + key + ">";
    // An empty value gives an empty list element rather than one empty string item.
    if (!value.empty())
      for (const std::string& part : sim_split(value, ',')) out += sim_element("string", part);
    out += "</" + key + ">";
  }
  return out;
}

std::optional<std::vector<sim_record_t>> read_sim_records(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<sim_record_t> out;
  std::string line;
  while (std::getline(in, line)) {
    line = sim_trim(line);
    if (line.empty() || line[0] == '#') continue;
    // "[]" is not a section header; it falls through and fails for lacking '='.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    size_t eq = line.find('=');
    // One bad line, or a field before any section, fails the whole file.
    if (eq == std::string::npos || out.empty()) return std::nullopt;
    out.back().fields.emplace_back(sim_trim(line.substr(0, eq)), sim_trim(line.substr(eq + 1)));
  }
  return out;
}

}  // namespace qvsim
