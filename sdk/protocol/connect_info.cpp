/*
 * Fills the login and connection records with bounded text copies. field_assign either fits a text
 * with its terminator or refuses it, and zero-fills the rest of the array. Both set_auth_info
 * forms check every given text with fits before writing any, so a refusal leaves the record
 * unchanged. set_connect_info fills a fresh record and assigns it whole only after every copy has
 * succeeded. set_flow_statistics_info cuts long texts instead of refusing them.
 */
#include "sdk/protocol/connect_info.h"

#include <cstring>

bool field_assign(char* field, size_t capacity, const char* text) {
  if (!text || capacity == 0) return false;
  // strnlen reads at most capacity bytes; n == capacity means no terminator fits, so for sn[14] a
  // 13-character text fits and a 14-character one is refused.
  size_t n = strnlen(text, capacity);
  if (n >= capacity) return false;
  std::memcpy(field, text, n);
  // Zero-filling the tail leaves no bytes behind from an earlier, longer text.
  std::memset(field + n, 0, capacity - n);
  return true;
}

namespace {
// A null text is allowed (it leaves the field alone); any other must fit.
template <size_t N>
bool fits(const char* text, const char (&)[N]) {
  return !text || strnlen(text, N) < N;
}

template <size_t N>
void assign_if_given(char (&field)[N], const char* text) {
  // The setters call fits first, so this copy cannot be refused here.
  if (text) field_assign(field, text);
}

// Keeps the first N - 1 characters of text.
template <size_t N>
void assign_cut(char (&field)[N], const char* text) {
  // Bounding by N - 1 always leaves a terminator, so web_url keeps at most 99 characters.
  size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, N - n);
}
}  // namespace

auth_info_t::auth_info_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

bool auth_info_t::set_auth_info(const char* user_text, const char* password_text,
                                const char* sn_text, AUTH_TYPE_ type) {
  // Every text is checked before any is written, so one that is too long changes nothing.
  if (!fits(user_text, user) || !fits(password_text, password) || !fits(sn_text, sn)) return false;
  assign_if_given(user, user_text);
  assign_if_given(password, password_text);
  assign_if_given(sn, sn_text);
  auth_type = type;
  return true;
}

bool auth_info_t::set_auth_info(const char* key_text, const char* sn_text, AUTH_TYPE_ type) {
  if (!fits(key_text, login_key) || !fits(sn_text, sn)) return false;
  assign_if_given(login_key, key_text);
  assign_if_given(sn, sn_text);
  auth_type = type;
  return true;
}

void auth_info_t::set_flow_statistics_info(const char* web_url_text, const char* user_name_text) {
  if (web_url_text) assign_cut(web_url, web_url_text);
  if (user_name_text) assign_cut(user_name, user_name_text);
}

connect_info_t::connect_info_t() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  // The zero fill would leave no path allowed, so the mask is set to all three paths.
  path_mask = CONNECT_PATH_ALL;
}

bool connect_info_t::set_connect_info(const host_port_arg_t (&slots)[5], const char* sn_text,
                                      int32_t connect_type_value, int32_t manager_kind_value,
                                      uint32_t path_mask_value) {
  // The slots are filled into a fresh record, so a slot given a null host ends up empty rather
  // than keeping the old address.
  connect_info_t next;
  host_port_t* out[5] = {&next.device_addr, &next.device_addr2, &next.nat_server,
                         &next.nat_server2, &next.relay_server};
  for (int i = 0; i < 5; ++i) {
    if (!slots[i].host) continue;
    if (!field_assign(out[i]->host, slots[i].host)) return false;
    out[i]->port = slots[i].port;
  }
  // An sn that does not fit returns before the assignment, leaving this record unchanged.
  if (sn_text && !field_assign(next.sn, sn_text)) return false;
  next.connect_type = connect_type_value;
  next.manager_kind = manager_kind_value;
  next.path_mask = path_mask_value;
  *this = next;
  return true;
}
