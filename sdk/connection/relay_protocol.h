// The login exchange: its 12-byte header, the login message with its MD5
// digest, and the relay server's answers.
//
// Every socket to a device first carries a login request: a header of three
// big-endian words {1549, body length, 0} and an XML body
//
//   <Message>
//       <Authentication>32 hex digits</Authentication>
//       <Time>YYYYMMDDhhmmss</Time>
//       <Type>auth type</Type>
//       <Sn>serial number</Sn>
//       <Ver>2.0</Ver>
//       <UserName>..</UserName>   only when not empty
//       <WebUrl>..</WebUrl>       only when not empty
//   </Message>
//
// The digest is MD5 of salt + time text + (login key, or user + password
// when the key is empty). The answer has the same header (status 0 =
// accepted) and an XML body; a relay may answer with a redirect instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/connection/connection_settings.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/connect_info.h"
#include "sdk/runtime/times.h"

// Header of the login exchange, host order in memory.
struct login_header_t {
  uint32_t command;
  uint32_t length;
  uint32_t status;
};
static_assert(sizeof(login_header_t) == 12);

constexpr uint32_t LOGIN_COMMAND = 1549;  // 0x060D
constexpr size_t LOGIN_HEADER_SIZE = sizeof(login_header_t);
// A peer that has not logged us in yet gets no more than this: a reply body
// of this many bytes or more is refused.
constexpr uint32_t LOGIN_REPLY_LIMIT = 512;

// Converts the three words between host and network order in place.
void swap_login_header(login_header_t* h);

// "%04d%02d%02d%02d%02d%02d" of the fields.
std::string make_time_text(const time_info_t& t);
// The time text of the settings' clock (the system clock when it has none),
// in local time.
std::string make_time_text(const connection_settings_t& s);

// 32 lower-case hex digits; empty when MD5 is unavailable.
std::string make_login_digest(std::string_view salt, std::string_view time_text,
                              const auth_info_t& login);

// Writes the login message into doc (replacing what it holds), reading the
// clock once. False when the digest cannot be made.
bool make_login_message(xml_doc_t* doc, const auth_info_t* login, const connection_settings_t& s);
bool make_login_message(xml_doc_t* doc, const auth_info_t* login);

// The whole request, header (network order) and body text without a
// terminator; empty when the message cannot be made.
std::string make_login_request(const auth_info_t& login, const connection_settings_t& s);

// What a relay answers with a header of length 0.
inline constexpr char RELAY_DEFAULT_REPLY[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t\t\t\t  <Message> \t\t\t\t\t\t\t  "
    "<UserName>\"xxx\"</UserName> \t\t\t\t\t\t\t  <UserType>0</UserType> \t\t\t\t\t\t\t  "
    "<Ver>\"1.0\"</Ver> \t\t\t\t\t\t\t  </Message>";

// One endpoint of a redirect.
struct relay_redirect_t {
  std::string host;
  uint16_t port = 0;
  bool operator==(const relay_redirect_t&) const = default;
};

// A relay answer: a redirect lists the endpoints to try, in order (the
// `addr` one first; an `addr_local` equal in host and port is not repeated);
// anything else is the login answer.
struct relay_reply_t {
  bool redirect = false;
  std::vector<relay_redirect_t> endpoints;
};
relay_reply_t parse_relay_reply(const char* text);
