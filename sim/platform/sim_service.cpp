/*
 * Holds the service's shared state and helpers: fixture parsing for accounts, reading request
 * parameters out of SOAP bodies, Base64 decoding, and the account and session tables behind one
 * mutex. Operation handlers taught by install() call session_account() on each request to map the
 * session cookie to a copy of its account. A sign-in calls open_session() to make that cookie. The
 * records and patrol stores sit in shared_ptr members with locks of their own, apart from the
 * account mutex. Fixtures are loaded before install(), and the platform starts after it.
 */
#include "sim/platform/sim_service.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qvsim {

namespace {
// Resolves only the five named XML entities, in one pass. Numeric references such as &#38; and
// unknown entities stay as written, and "&amp;lt;" becomes "&lt;", not "<".
std::string xml_unescape(const std::string& t) {
  static const std::pair<const char*, char> k_entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < t.size();) {
    bool done = false;
    if (t[i] == '&') {
      for (const auto& [e, c] : k_entities) {
        if (t.compare(i, std::char_traits<char>::length(e), e) == 0) {
          out += c;
          i += std::char_traits<char>::length(e);
          done = true;
          break;
        }
      }
    }
    // An ampersand that starts no known entity is copied as a plain character.
    if (!done) out += t[i++];
  }
  return out;
}
}  // namespace

std::optional<std::vector<sim_account_t>> read_sim_accounts(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened gives nullopt, while an empty file gives an empty list.
  if (!in) return std::nullopt;
  std::vector<sim_account_t> out;
  std::string line;
  while (std::getline(in, line)) {
    line = sim_trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line == "[account]") {
      out.emplace_back();
      continue;
    }
    size_t eq = line.find('=');
    // A line without '=', or a key before the first [account] header, rejects the whole file, not
    // just that line.
    if (eq == std::string::npos || out.empty()) return std::nullopt;
    std::string key = sim_trim(line.substr(0, eq));
    std::string value = sim_trim(line.substr(eq + 1));
    sim_account_t& a = out.back();
    // Known keys fill the account's own fields and stay out of the record. Any other key goes to
    // the record in file order. A v2_code that is not a number reads as 0.
    if (key == "name")
      a.name = value;
    else if (key == "password")
      a.password = value;
    else if (key == "v2_code")
      a.v2_code = std::atoi(value.c_str());
    else if (key == "v2_description")
      a.v2_description = value;
    else if (key == "v2_fault")
      a.v2_fault = value == "1";
    else if (key == "sub_account")
      a.sub_account = value == "1";
    else if (key == "roles") {
      // The placeholder keeps the roles at this key's position among the record's other elements.
      a.roles = sim_split(value, ',');
      a.record.emplace_back("Roles", "");  // where the list goes
    } else
      a.record.emplace_back(key, value);
  }
  return out;
}

std::string sim_platform_fixture(const std::string& name) {
  // QV_SIM_SOURCE_DIR comes from the build, so fixtures are read from the source tree.
  return std::string(QV_SIM_SOURCE_DIR) + "/platform/fixtures/" + name;
}

std::string request_param(const platform_request_t& r, const std::string& name) {
  const std::string& b = r.body;
  std::string open = "<" + name;
  // Each match of "<name" is checked for what follows. A longer element such as <nameX>, or one
  // with attributes, is passed over and the search goes on.
  for (size_t at = b.find(open); at != std::string::npos; at = b.find(open, at + 1)) {
    size_t after = at + open.size();
    if (after >= b.size()) break;
    // A self-closing element, "<name/>" or "<name />", counts as present but empty.
    if (b[after] == '/' || (b[after] == ' ' && b.compare(after, 3, " />") == 0)) return {};
    if (b[after] != '>') continue;
    size_t close = b.find("</" + name + ">", after);
    // An open tag with no closing tag gives "" rather than the rest of the body.
    if (close == std::string::npos) return {};
    return xml_unescape(b.substr(after + 1, close - after - 1));
  }
  return {};
}

std::string sim_base64_decode(const std::string& text) {
  static const std::string k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The length must be a multiple of four, padding included; "" decodes to "".
  if (text.size() % 4 != 0) return {};
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Only at the end, at most two.
      if (i + 2 < text.size() || ++padding > 2) return {};
      continue;
    }
    const size_t v = k_alphabet.find(c);
    // A character outside the alphabet fails, and so does any character after padding.
    if (v == std::string::npos || padding) return {};
    // Bits gather six per character, and a byte is taken whenever eight are held. Four characters
    // give 24 bits and three bytes. With one '=', three characters give 18 bits and two bytes, and
    // the two bits left over are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

sim_service_t::sim_service_t(sim_platform_t& platform) : platform_(platform) {}

void sim_service_t::serve_picture(const std::string& path, const std::string& content_type,
                                  std::string bytes) {
  platform_.on(path, [content_type, bytes = std::move(bytes)](const platform_request_t& r) {
    if (r.method != "GET") return html_page(405, "Method Not Allowed");
    return http_reply(200, "OK", bytes, {"Content-Type: " + content_type});
  });
}

std::string sim_service_t::picture_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(platform_.port()) + path;
}

bool sim_service_t::load_accounts(const std::string& path) {
  auto accounts = read_sim_accounts(path);
  if (!accounts) return false;
  // Accounts are appended after any already held, and names are not checked for duplicates here.
  // The lookups below take the first account of a name.
  for (auto& a : *accounts) add_account(std::move(a));
  return true;
}

void sim_service_t::add_account(sim_account_t a) {
  std::lock_guard<std::mutex> g(m_);
  accounts_.push_back(std::move(a));
}

bool sim_service_t::add_new_account(sim_account_t a) {
  std::lock_guard<std::mutex> g(m_);
  // IDs start at k_first_new_id unless a stored ID is higher: fixture IDs 1 and 2 give 2001, while
  // a stored 2005 gives 2006. Non-numeric IDs read as 0 and do not count.
  int id = k_first_new_id - 1;
  for (const auto& o : accounts_) {
    if (o.name == a.name) return false;
    for (const auto& [key, value] : o.record)
      if (key == "ID") id = std::max(id, std::atoi(value.c_str()));
  }
  // The ID goes first so it leads the account's record elements.
  a.record.insert(a.record.begin(), {"ID", std::to_string(id + 1)});
  accounts_.push_back(std::move(a));
  return true;
}

std::vector<sim_account_t> sim_service_t::accounts() {
  std::lock_guard<std::mutex> g(m_);
  // Returns a copy, so callers can iterate without the lock while others change the list.
  return accounts_;
}

bool sim_service_t::load_records(const std::string& path) {
  // Parsed before locking; a failed parse adds nothing.
  auto records = read_sim_records(path);
  if (!records) return false;
  std::lock_guard<std::mutex> g(records_->m);
  for (auto& r : *records) records_->items.push_back(std::move(r));
  return true;
}

// Each install function registers its group's operations on the platform. The handlers hold a
// reference to this service, and the destructor stops the platform before the service goes.
void sim_service_t::install() {
  install_session_operations(*this);
  install_alarm_operations(*this);
  install_sharing_operations(*this);
  install_notice_operations(*this);
  install_device_operations(*this);
  install_manage_operations(*this);
  install_register_operations(*this);
  install_patrol_operations(*this);
  install_system_message_operations(*this);
}

bool sim_service_t::account_exists(const std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& a : accounts_)
    if (a.name == name) return true;
  return false;
}

std::optional<sim_account_t> sim_service_t::account(const std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& a : accounts_)
    if (a.name == name) return a;
  return std::nullopt;
}

bool sim_service_t::set_password(const std::string& name, const std::string& pass) {
  std::lock_guard<std::mutex> g(m_);
  // Only the first account of that name is changed.
  for (auto& a : accounts_) {
    if (a.name != name) continue;
    a.password = pass;
    return true;
  }
  return false;
}

void sim_service_t::script_result(const std::string& operation, int code) {
  // The scripted reply is a bare Code result with no description.
  platform_.script(operation, sim_code_reply(operation, code));
}

std::optional<sim_account_t> sim_service_t::check_password(const std::string& name,
                                                           const std::string& pass) {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& a : accounts_)
    if (a.name == name && a.password == pass) return a;
  return std::nullopt;
}

std::vector<std::string> sim_service_t::open_session(const std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  // With n = 3 the token is s3x23757 and the ASP.NET value is asp3. Tokens do not repeat within
  // one service, because n only grows.
  int n = next_session_++;
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) about a
  // literal plus a string.
  std::string token("s");
  token.append(std::to_string(n)).append("x").append(std::to_string(n * 7919));
  // Each sign-in makes a new token; earlier tokens of the same account stay open until closed.
  sessions_[token] = name;
  std::string asp("Set-Cookie: ASP.NET_SessionId=asp");
  asp.append(std::to_string(n)).append("; path=/; HttpOnly");
  return {asp, std::string("Set-Cookie: ") + k_session_cookie + "=" + token + "; path=/"};
}

std::string sim_service_t::i_session_token(const platform_request_t& r) {
  std::string cookie = r.header("Cookie");
  std::string key = std::string(k_session_cookie) + "=";
  size_t at = cookie.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  // The token ends at the next ';' or blank, or at the end of the header. When neither is found,
  // npos as the length takes the rest.
  size_t end = cookie.find_first_of("; ", at);
  return cookie.substr(at, end == std::string::npos ? end : end - at);
}

std::optional<sim_account_t> sim_service_t::session_account(const platform_request_t& r) {
  // The token is read before locking. A request without the cookie gives "", which is never a
  // stored token because every token starts with s.
  std::string token = i_session_token(r);
  std::lock_guard<std::mutex> g(m_);
  auto s = sessions_.find(token);
  if (s == sessions_.end()) return std::nullopt;
  // The account is looked up by name on each request, so the copy returned carries password
  // changes made since sign-in.
  for (const auto& a : accounts_)
    if (a.name == s->second) return a;
  return std::nullopt;
}

bool sim_service_t::close_session(const platform_request_t& r) {
  std::string token = i_session_token(r);
  std::lock_guard<std::mutex> g(m_);
  // This is true only when the token named an open session; signing out a second time with the
  // same cookie gives false.
  return sessions_.erase(token) > 0;
}

void sim_service_t::set_server_time(std::string t) {
  std::lock_guard<std::mutex> g(m_);
  server_time_ = std::move(t);
}

std::string sim_service_t::server_time() {
  std::lock_guard<std::mutex> g(m_);
  return server_time_;
}

}  // namespace qvsim
