// The simulated platform's per-account records (alarms, system notices,
// shareable devices), read from a fixture file and changed by the
// operations that mark, delete and share them.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/platform/sim_platform.h"

namespace qvsim {

// One block of the fixture: its kind ("alarm", "notice", "device") and its
// keys in file order.
struct sim_record_t {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a key; "" when absent.
  std::string get(const std::string& key) const;
  bool has(const std::string& key) const;
  // Replaces the value of a key, or appends the key.
  void set(const std::string& key, const std::string& value);
  // The record's fields as XML elements, in order, texts escaped; a key
  // named in `lists` becomes a list of "string" children of its
  // ","-separated parts, and `account` is left out.
  std::string xml(const std::vector<std::string>& lists = {}) const;
};

// The records of a fixture file; nullopt when it cannot be read or a line
// is malformed.
std::optional<std::vector<sim_record_t>> read_sim_records(const std::string& path);

// The store every record operation works on, behind one lock.
struct sim_records_t {
  std::mutex m;
  std::vector<sim_record_t> items;
};

// The text without leading and trailing blanks, tabs and CRs.
std::string sim_trim(const std::string& s);
// Splits a text at `sep`, parts trimmed.
std::vector<std::string> sim_split(const std::string& s, char sep);
// The texts of every `name` element of the text, in order (the element
// bodies as they stand).
std::vector<std::string> sim_elements(const std::string& body, const std::string& name);
// "<name>text</name>" with the text escaped.
std::string sim_element(const std::string& name, const std::string& text);

// A result of "Code" and, when given, "Description".
platform_reply_t sim_code_reply(const std::string& operation, int code,
                                const std::string& description = {});
// The fault the platform answers a request without a session.
platform_reply_t sim_not_signed_in();
// Whether a time text lies in [from, to]; an empty bound is open. Times
// compare as texts.
bool sim_in_span(const std::string& t, const std::string& from, const std::string& to);

}  // namespace qvsim
