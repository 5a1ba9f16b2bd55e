/*
 * Builds and reads the relay login exchange. make_login_request has make_login_message write the
 * XML body, whose Time text comes from the settings' clock and whose Authentication comes from
 * make_login_digest over that same text. It then puts the 12-byte header, in network order, in
 * front of the body. parse_relay_reply decodes an answer body and extracts its redirect endpoints,
 * if any.
 */
#include "sdk/connection/relay_protocol.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "sdk/connection/md5_crypt.h"

// htonl serves both directions, because swapping byte order twice restores it, and on a big-endian
// host it changes nothing.
void swap_login_header(login_header_t* h) {
  h->command = htonl(h->command);
  h->length = htonl(h->length);
  h->status = htonl(h->status);
}

std::string make_time_text(const time_info_t& t) {
  char text[64];
  // Each field is zero-padded to its width, so month 3 prints as 03.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string make_time_text(const connection_settings_t& s) {
  // A clock set in the settings replaces the system's local time, so the time text can be fixed
  // from outside.
  int64_t now = s.login_clock ? s.login_clock() : times_r::get_local_time();
  return make_time_text(times_r::get_time_info(static_cast<uint64_t>(now)));
}

std::string make_login_digest(std::string_view salt, std::string_view time_text,
                              const auth_info_t& login) {
  // Fed piece by piece: the credentials never sit in a buffer of ours.
  CMD5Crypt md5;
  md5.update(salt).update(time_text);
  std::string_view key = field_text(login.login_key);
  // A non-empty login key replaces the user and password entirely; without a key, the user and
  // then the password follow the time text.
  if (!key.empty())
    md5.update(key);
  else
    md5.update(field_text(login.user)).update(field_text(login.password));
  return md5.final_hex();
}

namespace {
// An element with a text child under `parent`; the cursor ends on parent.
void add_text(xml_doc_t& doc, const char* name, std::string_view text) {
  // The text is copied so new_child gets a NUL-terminated string, which a string_view need not be.
  // get_parent moves the cursor back, so the next call adds a sibling.
  std::string t(text);
  doc.new_child(name, t.c_str()).get_parent();
}
}  // namespace

bool make_login_message(xml_doc_t* doc, const auth_info_t* login, const connection_settings_t& s) {
  if (!doc || !login) return false;
  // The clock is read only once, so the same time text goes into both the digest and the Time
  // element.
  std::string time_text = make_time_text(s);
  std::string digest = make_login_digest(s.login_salt, time_text, *login);
  if (digest.empty()) return false;
  doc->new_root("Message", "1.0", "utf-8", "");
  // If new_root leaves no cursor, nothing can be added, so the message fails.
  if (!doc->has_cursor()) return false;
  add_text(*doc, "Authentication", digest);
  add_text(*doc, "Time", time_text);
  doc->new_child("Type").set_int(login->auth_type).get_parent();
  add_text(*doc, "Sn", field_text(login->sn));
  add_text(*doc, "Ver", "2.0");
  std::string_view user_name = field_text(login->user_name);
  if (!user_name.empty()) add_text(*doc, "UserName", user_name);
  std::string_view web_url = field_text(login->web_url);
  if (!web_url.empty()) add_text(*doc, "WebUrl", web_url);
  return true;
}

bool make_login_message(xml_doc_t* doc, const auth_info_t* login) {
  return make_login_message(doc, login, connection_settings());
}

std::string make_login_request(const auth_info_t& login, const connection_settings_t& s) {
  xml_doc_t doc;
  if (!make_login_message(&doc, &login, s)) return {};
  mem_text body = doc.encode_string();
  if (!body) return {};
  // The header's length is the body's byte count and its status is 0. It is swapped to network
  // order before its 12 bytes are placed in front of the body.
  login_header_t h{LOGIN_COMMAND, static_cast<uint32_t>(body.size()), 0};
  swap_login_header(&h);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(body.view());
  return out;
}

namespace {
// The child's text, empty when it is missing or has none.
std::string child_text(const xml_doc_t& at, const char* name) {
  xml_doc_t c(at);
  // This works on a copy of the cursor, so the caller's doc stays on the redirect element for the
  // next lookup.
  if (!c.to_child(name)) return {};
  mem_text t = c.get_string();
  return t ? std::string(t.view()) : std::string();
}

uint16_t child_port(const xml_doc_t& at, const char* name) {
  xml_doc_t c(at);
  if (!c.to_child(name)) return 0;
  // A missing port child gives 0, and the value read is cut to 16 bits, so 70000 becomes 4464.
  return static_cast<uint16_t>(c.get_int(0));
}
}  // namespace

relay_reply_t parse_relay_reply(const char* text) {
  relay_reply_t r;
  xml_doc_t doc;
  // Text that does not decode, or that has no redirect child under its root, is treated as a plain
  // login answer.
  if (!text || doc.decode_string(text) != 0) return r;
  doc.get_root();
  if (!doc.to_child("redirect")) return r;
  relay_redirect_t addr{child_text(doc, "addr"), child_port(doc, "port")};
  relay_redirect_t local{child_text(doc, "addr_local"), child_port(doc, "port_local")};
  // A redirect element that names no host counts as no redirect.
  if (addr.host.empty() && local.host.empty()) return r;
  r.redirect = true;
  if (!addr.host.empty()) r.endpoints.push_back(addr);
  // The local endpoint is skipped only when both its host and its port equal addr's, so the same
  // host with another port yields two endpoints.
  if (!local.host.empty() && !(local == addr)) r.endpoints.push_back(local);
  return r;
}
