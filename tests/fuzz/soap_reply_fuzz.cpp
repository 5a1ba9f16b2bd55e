// A platform reply on arbitrary bytes, the way the request engine reads
// it: chunk by chunk through the completeness test, then its meaning, the
// cookie capture and, for a fault, the fault description. The first byte
// sets the chunk size; the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/interface/xml_doc.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/soap_format.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
bool inside(std::string_view part, const std::string& whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const size_t n = size - 1;

  soap_reply_buffer_t reply;
  for (size_t at = 0; at < n; at += chunk) {
    size_t len = n - at < chunk ? n - at : chunk;
    reply.append(bytes + at, len);
    soap_reply_check_t c = soap_check_reply(reply.text, reply.received);
    if (reply.text.size() > reply.received) std::abort();
    if (c.exactly_framed(reply.received) && !c.has_header_end) std::abort();
    if (c.complete) break;
  }

  soap_reply_t r = soap_interpret_reply(reply.text);
  // A gateway's 504 page is no answer of the platform's, its 502 page a
  // code of its own; no other status line gives either.
  const std::string_view text(reply.text);
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  const size_t space = line.find(' ');
  const auto gateway = [&](std::string_view status) {
    return line.substr(0, 5) == "HTTP/" && space != std::string_view::npos &&
           line.substr(space + 1, 3) == status &&
           (space + 4 == line.size() || line[space + 4] == ' ');
  };
  if ((r.code == SVC_ERR_NO_ANSWER) != gateway("504")) std::abort();
  if ((r.code == SVC_ERR_BAD_GATEWAY) != gateway("502")) std::abort();
  if (r.code != 0 && r.code != SVC_ERR_HTTP && r.code != SVC_ERR_EMPTY_REPLY &&
      r.code != SVC_ERR_NO_ANSWER && r.code != SVC_ERR_BAD_GATEWAY)
    std::abort();
  if (!inside(r.body, reply.text) || !inside(r.head, reply.text) ||
      !inside(r.fault_text, reply.text))
    std::abort();
  if (r.code == 0) {
    // The body runs to the end of the text, so it is terminated there.
    if (r.body.data() + r.body.size() != reply.text.data() + reply.text.size()) std::abort();
    std::string cookie, cookie2;
    soap_capture_cookies(r.head, cookie, cookie2);
    // Cookies go back into request heads: no control character ever.
    for (const std::string* c : {&cookie, &cookie2})
      for (char ch : *c)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) std::abort();
  }
  if (r.fault) {
    xml_doc_t doc;
    // The reason is cut out of the decoded text: never longer than it, or
    // the fixed text for a fault without room for one.
    std::string d = soap_fault_description(doc, r.fault_text.data());
    if (d != SOAP_INVALID_DESCRIPTION && d.size() > r.fault_text.size()) std::abort();
  }
  return 0;
}
