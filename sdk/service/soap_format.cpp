/*
 * Builds the outgoing parts of one SOAP exchange over HTTP: the envelope and the request head. It
 * also reads the reply: whether it is complete, what its status means, which session cookies it
 * carries and the reason of a fault. The namespaces come from the settings passed in. The reply
 * functions take string views and hand back views into the caller's text, so that text must
 * outlive the results.
 */
#include "sdk/service/soap_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "sdk/interface/xml_doc.h"
#include "sdk/service/service_result_codes.h"

const char* const SOAP_INVALID_DESCRIPTION = "Invalid Error Description";

namespace {
constexpr std::string_view k_crlf = "\r\n";
constexpr std::string_view k_head_end = "\r\n\r\n";
constexpr std::string_view k_envelope_marker = ":Envelope>";
constexpr std::string_view k_utf8_mark = "\xEF\xBB\xBF";
constexpr uint64_t k_max = std::numeric_limits<uint64_t>::max();

// Clamps at the maximum instead of wrapping: with a = max - 1 and b = 5, max - 5 is below a, so
// max is returned.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > k_max - b ? k_max : a + b; }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Sets `out` from the cookie line starting at `at` unless the head names
// the ASP.NET session from there on.
void take_cookie(std::string_view head, size_t at, std::string& out) {
  static constexpr std::string_view k_cookie = "Cookie:";
  // A match at offset 0, or no match, leaves `out` unchanged.
  if (at == std::string_view::npos || at == 0) return;
  // The session name is searched from the cookie line to the end of the head, so a session name in
  // any later line also keeps the old value.
  if (head.find("ASP.NET_SessionId", at) != std::string_view::npos) return;
  size_t from = at + k_cookie.size();
  size_t end = head.find(k_crlf, from);
  if (end == std::string_view::npos) end = head.size();
  std::string_view value = head.substr(from, end - from);
  // It goes back into a request head: a bare CR or LF (or any other
  // control character) would start a header of the server's choosing.
  for (char ch : value)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return;
  out.assign(value);
}
// Where the text handed on from the head's end starts: at `from`, or at a
// UTF-8 byte-order mark right after the empty line. The XML parser takes a
// mark only at the very start of its text (and then reads the text as
// UTF-8); behind the CR LF it would fail the whole reply.
size_t text_start(std::string_view reply, size_t head_end, size_t from) {
  const size_t body = head_end + k_head_end.size();
  // When the body's first three bytes are the mark, the text starts at the mark and the CR LF
  // before it is dropped; otherwise it starts at `from`.
  return reply.substr(body, k_utf8_mark.size()) == k_utf8_mark ? body : from;
}

// Whether the status line ("HTTP/1.1 504 Gateway Time-out") carries that
// three-digit status code.
bool http_status_is(std::string_view status_line, std::string_view code) {
  if (status_line.substr(0, 5) != "HTTP/") return false;
  size_t at = status_line.find(' ');
  // The code must follow the first space directly.
  if (at == std::string_view::npos || status_line.substr(at + 1, code.size()) != code) return false;
  size_t after = at + 1 + code.size();
  // The code must end the line or be followed by a space, so "HTTP/1.1 5040" does not match "504".
  return after == status_line.size() || status_line[after] == ' ';
}
}  // namespace

const char* soap_request_line(MSG_TYPE_ type) {
  switch (type) {
    case MSG_TYPE_TOKEN:
      return "POST /TokenService.asmx HTTP/1.1";
    case MSG_TYPE_MANAGE:
      return "POST /Service/Manage.asmx HTTP/1.1";
    default:
      return "POST /Service/Clientex.asmx HTTP/1.1";
  }
}

const std::string& soap_operation_namespace(MSG_TYPE_ type, const service_settings_t& s) {
  return type == MSG_TYPE_TOKEN ? s.token_namespace : s.service_namespace;
}

std::string soap_action_prefix(MSG_TYPE_ type, const service_settings_t& s) {
  // The token namespace already ends in "/", and the service namespace gets one here; the head
  // appends the operation name to either.
  return type == MSG_TYPE_TOKEN ? s.token_namespace : s.service_namespace + "/";
}

void soap_make_envelope(const char* operation, xml_doc_t& doc, MSG_TYPE_ type,
                        const service_settings_t& s) {
  doc.new_root("soap:Envelope", "1.0", "utf-8", "");
  doc.set_attribute("xmlns:soap", "http://www.w3.org/2003/05/soap-envelope");
  doc.set_attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  doc.set_attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
  doc.set_attribute("xmlns:soapenc", "http://www.w3.org/2003/05/soap-encoding");
  doc.new_child("soap:Body", nullptr);
  doc.new_child(operation, nullptr);
  // This is a default namespace on the operation element, so every unprefixed parameter element
  // added beneath it belongs to that namespace.
  doc.set_attribute("xmlns", soap_operation_namespace(type, s).c_str());
}

bool soap_head_text_ok(std::string_view text) {
  return text.find_first_of("\r\n\"") == std::string_view::npos;
}

std::string soap_request_head(const soap_head_t& h) {
  std::string r;
  // The reservation is only a hint: the platform texts are not counted, and the string grows when
  // needed.
  r.reserve(256 + h.host_header.size() + h.action_prefix.size() + h.operation.size() +
            h.cookie.size() + h.cookie2.size());
  r.append(soap_request_line(h.type)).append(k_crlf);
  r.append("Content-Type: text/xml; charset=utf-8").append(k_crlf);
  // host_header already holds "Host: " and the host, so it goes in unchanged.
  r.append(h.host_header).append(k_crlf);
  r.append("Content-Length: ").append(std::to_string(h.content_length)).append(k_crlf);
  r.append("SOAPAction: \"").append(h.action_prefix).append(h.operation).append("\"");
  r.append(k_crlf);
  r.append("User-Agent: ").append(h.plat_type).append(" ").append(h.plat_screen).append(" ");
  r.append(h.plat_version).append(k_crlf);
  if (!h.cookie.empty()) {
    r.append("Cookie: ").append(h.cookie);
    // The second cookie is sent only with the first, joined by ";" into one header line.
    if (!h.cookie2.empty()) r.append(";").append(h.cookie2);
    r.append(k_crlf);
  }
  // The empty line ends the head; the content_length bytes of the body follow it.
  r.append(k_crlf);
  return r;
}

void soap_reply_buffer_t::append(const char* chunk, size_t n) {
  const void* nul = std::memchr(chunk, '\0', n);
  // Text stops at the chunk's first NUL while received counts all n bytes, so received can exceed
  // text.size().
  size_t text_bytes = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : n;
  text.append(chunk, text_bytes);
  received = saturating_add(received, n);
}

uint64_t soap_content_length_value(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view digits = colon == std::string_view::npos ? line : line.substr(colon + 1);
  uint64_t value = 0;
  uint64_t mult = 1;
  bool mult_overflow = false;
  // Digits are read from the last one back, each weighted by a running power of ten: "12 34" gives
  // 4 + 30 + 200 + 1000 = 1234.
  for (size_t i = digits.size(); i-- > 0;) {
    char c = digits[i];
    if (c < '0' || c > '9') continue;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (d != 0) {
      uint64_t add = 0;
      // Once the multiplier has overflowed, only zeros may still come (leading zeros); any other
      // digit cannot fit, so the maximum is returned.
      if (mult_overflow || __builtin_mul_overflow(d, mult, &add)) return k_max;
      value = saturating_add(value, add);
    }
    // The multiplier also grows after a zero digit, so "100" reads as 1 times 100.
    if (!mult_overflow && __builtin_mul_overflow(mult, uint64_t{10}, &mult)) mult_overflow = true;
  }
  return value;
}

namespace {
bool same_text_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  // An empty or all-blank option gives an empty view, which matches neither "close" nor
  // "keep-alive".
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}
}  // namespace

bool soap_head_ends_connection(std::string_view head) {
  size_t line_end = head.find(k_crlf);
  const std::string_view status = head.substr(0, line_end);
  bool close = false, keep_alive = false;
  while (line_end != std::string_view::npos) {
    const size_t from = line_end + k_crlf.size();
    line_end = head.find(k_crlf, from);
    // When the last line has no CR LF, line_end is npos and the substring runs to the end of the
    // head.
    const std::string_view line = head.substr(from, line_end - from);
    const size_t colon = line.find(':');
    // Lines without a colon and headers with other names are skipped.
    if (colon == std::string_view::npos || !same_text_any_case(line.substr(0, colon), "Connection"))
      continue;
    // A comma-separated list of options; the header may come more than once.
    std::string_view options = line.substr(colon + 1);
    for (;;) {
      const size_t comma = options.find(',');
      const std::string_view option = trim_blanks(options.substr(0, comma));
      // The flags only ever turn on, so "Connection: Keep-Alive, close" sets both, and close still
      // ends the connection.
      close = close || same_text_any_case(option, "close");
      keep_alive = keep_alive || same_text_any_case(option, "keep-alive");
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
  }
  // An HTTP/1.0 server keeps a connection only when it says so.
  const bool http10 = status.substr(0, 9) == "HTTP/1.0 ";
  // Without close, an HTTP/1.1 connection stays open; an HTTP/1.0 one stays open only when
  // keep-alive was named.
  return close || (http10 && !keep_alive);
}

soap_reply_check_t soap_check_reply(std::string_view text, uint64_t received) {
  soap_reply_check_t c;
  size_t head_end = text.find(k_head_end);
  // A head end at offset 0 is not taken as a head.
  if (head_end != std::string_view::npos && head_end > 0) {
    c.has_header_end = true;
    std::string_view header = text.substr(0, head_end);
    size_t at = header.find("Content-Length:");
    // A match at offset 0 would sit where the status line begins, so it is not taken.
    if (at != std::string_view::npos && at > 0) {
      size_t line_end = header.find(k_crlf, at);
      if (line_end == std::string_view::npos) line_end = header.size();
      c.has_content_length = true;
      c.content_length = soap_content_length_value(header.substr(at, line_end - at));
    }
    // For example, a 120-byte head with Content-Length 500 gives expected = 120 + 4 + 500 = 624.
    c.expected = saturating_add(head_end + k_head_end.size(), c.content_length);
  }
  if (ends_with(text, k_envelope_marker)) {
    c.complete = c.by_marker = true;
  } else if (text.size() >= 9) {
    // This takes the seven characters before the last two, so "</html>" followed by any two
    // characters, such as CR LF, ends the reply.
    std::string_view tag = text.substr(text.size() - 9, 7);
    if (tag == "</html>" || tag == "</HTML>") c.complete = c.by_marker = true;
  }
  // The byte count compared here includes bytes dropped after a NUL.
  if (!c.complete && c.has_header_end && received >= c.expected) c.complete = true;
  if (c.complete && c.has_header_end)
    c.ends_connection = soap_head_ends_connection(text.substr(0, text.find(k_head_end)));
  return c;
}

soap_reply_t soap_interpret_reply(std::string_view reply) {
  soap_reply_t r;
  if (reply.empty()) {
    r.code = SVC_ERR_EMPTY_REPLY;
    return r;
  }
  // The status line runs to the first CR or LF, or over the whole reply when there is neither.
  std::string_view status = reply.substr(0, reply.find_first_of("\r\n"));
  // A gateway's own page (time-out, connection to the platform lost): the
  // platform behind it may have taken the request and applied it.
  if (http_status_is(status, "504")) {
    r.code = SVC_ERR_NO_ANSWER;
    return r;
  }
  if (http_status_is(status, "502")) {
    r.code = SVC_ERR_BAD_GATEWAY;
    return r;
  }
  size_t head_end = reply.find(k_head_end);
  // Any other status, and a reply without a head end, is an HTTP error.
  r.code = SVC_ERR_HTTP;
  if (head_end == std::string_view::npos) return r;
  if (status.find("200 OK") != std::string_view::npos) {
    r.code = 0;
    // The head keeps the CR LF of its last line, and the body starts at the CR LF of the empty
    // line unless a byte-order mark follows it.
    r.head = reply.substr(0, head_end + 2);
    r.body = reply.substr(text_start(reply, head_end, head_end + 2));
    return r;
  }
  size_t at = status.find("500 Internal Server Error");
  // Only a match after the start of the status line counts.
  if (at != std::string_view::npos && at > 0) {
    r.fault = true;
    // The code stays SVC_ERR_HTTP; the fault flag only adds the fault body for the listener.
    r.fault_text = reply.substr(text_start(reply, head_end, head_end));
  }
  return r;
}

void soap_capture_cookies(std::string_view head, std::string& cookie, std::string& cookie2) {
  // The last "Cookie:" in the head fills cookie and the one before it fills cookie2; rfind also
  // matches where a longer header name ends in "Cookie:".
  size_t c1 = head.rfind("Cookie:");
  if (c1 == std::string_view::npos) return;
  take_cookie(head, c1, cookie);
  // A first match at offset 0 has nothing before it, and c1 - 1 would wrap around.
  if (c1 == 0) return;
  take_cookie(head, head.rfind("Cookie:", c1 - 1), cookie2);
}

std::string soap_fault_description(xml_doc_t& doc, const char* fault_text) {
  mem_text t;
  // The cursor goes from the root to its first child element, then to that element's first child
  // element, then to Reason and Text; any step that fails leaves t empty.
  if (doc.decode_string(fault_text) == 0) {
    doc.get_root();
    if (doc.has_cursor() && doc.to_child_element() && doc.to_child_element() &&
        doc.to_child("soap:Reason") && doc.to_child("soap:Text"))
      t = doc.get_string();
  }
  // A body that does not parse, or lacks that path, gives the invalid description rather than an
  // empty text.
  if (!t) return SOAP_INVALID_DESCRIPTION;
  std::string_view text = t.view();
  size_t a = text.rfind("Exception:");
  if (a == std::string_view::npos) return {};
  size_t b = text.find("Brightseeing", a);
  if (b == std::string_view::npos) return {};
  // The reason runs from just after "Exception:" to four characters before
  // the stack trace's first word.
  size_t start = a + 10;
  // There must be at least one character between start and b - 4: with a = 100, start is 110, so b
  // must be at least 115, and b = 115 gives end = 111 and a one-character reason.
  if (b < start + 4 + 1) return SOAP_INVALID_DESCRIPTION;
  size_t end = b - 4;
  return std::string(text.substr(start, end - start));
}
