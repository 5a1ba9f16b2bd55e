// The texts of one platform exchange: the SOAP envelope, the HTTP request
// head, when a reply has fully arrived, what a reply means, the session
// cookies a reply carries and the readable reason of a SOAP fault.
//
// Pure text handling, so every rule can be tried without a network; the
// request engine (server_impl.h) applies them to a live connection.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/service/service_settings.h"

class xml_doc_t;

// Which endpoint a request goes to; it selects the request line, the
// operation element's namespace and the SOAPAction prefix.
enum MSG_TYPE_ : int {
  MSG_TYPE_CLIENT = 0,  // "/Service/Clientex.asmx", platform address
  MSG_TYPE_TOKEN = 1,   // "/TokenService.asmx", token-service address
  MSG_TYPE_MANAGE = 2,  // "/Service/Manage.asmx", platform address
};

// The request line of a type (without CR LF); the client line for any
// value outside the three.
const char* soap_request_line(MSG_TYPE_ type);
// The namespace of the operation element, and the SOAPAction prefix.
const std::string& soap_operation_namespace(MSG_TYPE_ type, const service_settings_t& s);
std::string soap_action_prefix(MSG_TYPE_ type, const service_settings_t& s);

// Envelope skeleton into doc (replacing what it held), cursor left on the
// operation element where the caller adds the parameters.
void soap_make_envelope(const char* operation, xml_doc_t& doc, MSG_TYPE_ type,
                        const service_settings_t& s);

// True when the text may stand in a request head line: no CR, LF or double
// quote, which would end the line or the quoted SOAPAction early.
bool soap_head_text_ok(std::string_view text);

// Everything the request head is made of.
struct soap_head_t {
  MSG_TYPE_ type = MSG_TYPE_CLIENT;
  std::string_view host_header;  // "Host: " and the host, no port
  size_t content_length = 0;
  std::string_view action_prefix;
  std::string_view operation;
  std::string_view plat_type, plat_screen, plat_version;
  std::string_view cookie, cookie2;
};
// The head, ending with the empty line; the body is sent after it.
std::string soap_request_head(const soap_head_t& h);

// The reply text of one request as it arrives: each chunk's bytes up to its
// first NUL are appended; `received` counts every byte.
struct soap_reply_buffer_t {
  std::string text;
  uint64_t received = 0;

  void clear() {
    text.clear();
    received = 0;
  }
  void append(const char* chunk, size_t n);
};

// What the completeness test found in the text so far.
struct soap_reply_check_t {
  bool complete = false;
  // The reply ended by its ":Envelope>" or "</html>" marker.
  bool by_marker = false;
  bool has_header_end = false;
  bool has_content_length = false;
  uint64_t content_length = 0;
  // Header length + 4 + content length, when the header end was found.
  uint64_t expected = 0;
  // Complete with exactly the bytes its Content-Length announced: nothing
  // of it is still on the way and nothing else was read with it, so the
  // connection may carry the next request.
  bool exactly_framed(uint64_t received) const {
    return complete && has_content_length && received == expected;
  }
  // The reply is the last its connection carries: its "Connection" header
  // holds the option "close", or it is an HTTP/1.0 reply without
  // "keep-alive". The peer closes the connection after it.
  bool ends_connection = false;
  // The connection may carry the next request: the reply is exactly framed
  // and does not end it.
  bool leaves_connection_open(uint64_t received) const {
    return exactly_framed(received) && !ends_connection;
  }
};
soap_reply_check_t soap_check_reply(std::string_view text, uint64_t received);

// Whether a reply head (status line and header lines, without the empty
// line) makes its reply the last on its connection; see ends_connection.
// Header names and options match in any letter case.
bool soap_head_ends_connection(std::string_view head);

// The value of a "Content-Length:" line's text after its first ":": every
// decimal digit counts, read from the last to the first, anything else is
// skipped ("1 2" reads 12). Saturates instead of overflowing.
uint64_t soap_content_length_value(std::string_view line);

// What a complete reply means.
struct soap_reply_t {
  uint32_t code = 0;
  // Code 0: the body (starting with the CR LF that ends the head, or with
  // the UTF-8 byte-order mark that follows it) and the head it follows.
  // Views into the reply text.
  std::string_view body;
  std::string_view head;
  // A "500 Internal Server Error" reply with a header end: the fault body
  // (from the first CR LF CR LF, or the byte-order mark right after it, to
  // the end) for the fault listener.
  bool fault = false;
  std::string_view fault_text;
};
soap_reply_t soap_interpret_reply(std::string_view reply);

// Updates the two session cookies from the head of a "200 OK" reply; each
// keeps its value when its line is missing or carries the ASP.NET session
// identifier.
void soap_capture_cookies(std::string_view head, std::string& cookie, std::string& cookie2);

// The readable reason of a SOAP fault body, parsed into doc: the text
// between the last "Exception:" and the server's stack trace, "Invalid
// Error Description" when there is no reason text or no room between the
// two, empty when either word is missing.
std::string soap_fault_description(xml_doc_t& doc, const char* fault_text);

// Texts the engine and the operations share.
extern const char* const SOAP_INVALID_DESCRIPTION;  // "Invalid Error Description"
