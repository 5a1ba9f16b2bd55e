// The simulated platform's sign-in and session information operations.
#include "sim/platform/sim_service.h"

#include <cstdio>

namespace qvsim {

namespace {
// AuthenticateV2's Code for a wrong name or password, and Logout's for a
// request without a session.
constexpr int k_code_refused = 7;
// Logout's Code when the request has no session to close.
constexpr int k_code_no_session = 3;

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

platform_reply_t not_signed_in() { return soap_fault("The session has not signed in"); }

// The v2_fault check only applies after the password matched; wrong credentials answer code 7
// inside a normal reply. Otherwise the account's own v2_code is returned, and a session opens only
// for code 1 or 14.
platform_reply_t authenticate_v2(sim_service_t& s, const platform_request_t& r) {
  std::string name = request_param(r, "name");
  auto a = s.check_password(name, request_param(r, "pass"));
  if (a && a->v2_fault) return soap_fault("Method AuthenticateV2 is not supported");
  if (!a)
    return soap_ok("AuthenticateV2", element("Code", std::to_string(k_code_refused)) +
                                         element("Description", "Wrong user name or password"));
  std::string result = element("Code", std::to_string(a->v2_code));
  if (!a->v2_description.empty()) result += element("Description", a->v2_description);
  bool opens = a->v2_code == 1 || a->v2_code == 14;
  return soap_ok("AuthenticateV2", result,
                 opens ? s.open_session(name) : std::vector<std::string>{});
}

platform_reply_t authenticate(sim_service_t& s, const platform_request_t& r) {
  std::string name = request_param(r, "name");
  // Answers a bare "5" for wrong credentials, or "0" together with a new session.
  if (!s.check_password(name, request_param(r, "pass"))) return soap_ok("Authenticate", "5");
  return soap_ok("Authenticate", "0", s.open_session(name));
}

platform_reply_t get_user_info(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return not_signed_in();
  std::string result;
  // Record pairs are emitted in order. The Roles key is expanded to one string element per entry
  // of a->roles, and its stored value is ignored.
  for (const auto& [key, value] : a->record) {
    if (key != "Roles") {
      result += element(key, value);
      continue;
    }
    result += "<Roles>";
    for (const auto& role : a->roles) result += element("string", role);
    result += "</Roles>";
  }
  return soap_ok("GetUserInfo", result);
}

platform_reply_t logout(sim_service_t& s, const platform_request_t& r) {
  // Code 1 when a session was closed, otherwise code 3 with a description.
  if (s.close_session(r)) return soap_ok("Logout", element("Code", "1"));
  return soap_ok("Logout", element("Code", std::to_string(k_code_no_session)) +
                               element("Description", "The session has not signed in"));
}
}  // namespace

// A positive ms sets or replaces the hold for that account and operation, while zero or less
// clears it.
void sim_service_t::hold_call(const std::string& account, const std::string& operation, int ms) {
  std::lock_guard<std::mutex> g(m_);
  if (ms > 0)
    holds_[{account, operation}] = ms;
  else
    holds_.erase({account, operation});
}

// Returns at once when nothing is held. The account comes from the session token, or from the name
// parameter when there is no session, so sign-in calls can be held too.
int sim_service_t::held_ms(const platform_request_t& r) {
  const std::string token = i_session_token(r);
  std::string account;
  {
    std::lock_guard<std::mutex> g(m_);
    if (holds_.empty()) return 0;
    if (auto it = sessions_.find(token); it != sessions_.end()) account = it->second;
  }
  if (account.empty()) account = request_param(r, "name");
  int ms = 0;
  bool traced = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // Any hold for the account marks the request as traced, so every call of a held account is
    // logged, including calls with 0 ms.
    for (const auto& [key, held] : holds_) {
      if (key.first != account) continue;
      traced = true;
      if (key.second == r.operation) ms = held;
    }
  }
  if (traced)
    std::fprintf(stderr, "sim platform: %s %s on session %s, held %d ms\n", account.c_str(),
                 r.operation.c_str(), token.empty() ? "-" : token.c_str(), ms);
  return ms;
}

void install_session_operations(sim_service_t& s) {
  sim_platform_t& p = s.platform();
  // The platform asks held_ms for each request.
  p.set_hold([&s](const platform_request_t& r) { return s.held_ms(r); });
  p.on("AuthenticateV2", [&s](const platform_request_t& r) { return authenticate_v2(s, r); });
  p.on("Authenticate", [&s](const platform_request_t& r) { return authenticate(s, r); });
  p.on("GetUserInfo", [&s](const platform_request_t& r) { return get_user_info(s, r); });
  p.on("GetTime", [&s](const platform_request_t&) { return soap_ok("GetTime", s.server_time()); });
  p.on("GetMyIP", [](const platform_request_t&) { return soap_ok("GetMyIP", "127.0.0.1"); });
  p.on("Logout", [&s](const platform_request_t& r) { return logout(s, r); });
}

}  // namespace qvsim
