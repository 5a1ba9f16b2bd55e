// The exchange texts: envelope, request head, reply completeness, reply
// meaning, cookie capture and fault description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/interface/xml_doc.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/soap_format.h"

namespace {

// Only the two namespaces are set; every other field keeps its default. The service namespace has
// no trailing slash and the token one does, yet the expected SOAPAction values further down come
// out as ".../ns/Logout" for both.
service_settings_t test_settings() {
  service_settings_t s;
  s.service_namespace = "http://svc.test/ns";
  s.token_namespace = "http://tok.test/ns/";
  return s;
}

// --- envelope

TEST(SoapEnvelope, BytesForEachNamespaceChoice) {
  // Each row pairs a message type with the namespace expected on the operation element; the manage
  // type shares the service namespace with the client type, and only the token type differs.
  struct row {
    MSG_TYPE_ type;
    const char* ns;
  } rows[] = {{MSG_TYPE_CLIENT, "http://svc.test/ns"},
              {MSG_TYPE_TOKEN, "http://tok.test/ns/"},
              {MSG_TYPE_MANAGE, "http://svc.test/ns"}};
  // A fresh document for each row keeps nodes from one message type out of the next.
  for (const row& r : rows) {
    xml_doc_t doc;
    soap_make_envelope("SaveDeviceToken", doc, r.type, test_settings());
    // The cursor stays on the operation element for the parameters.
    doc.new_child("UserName", "bob").get_parent();
    // A null text gives an element with no content, which encodes as the self-closing "<Empty />"
    // in the expected text.
    doc.new_child("Empty", nullptr).get_parent();
    // The layout is exact: a newline after the XML declaration, four spaces of indent per nesting
    // level, and one element per line.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soapenc=\"http://www.w3.org/2003/05/soap-encoding\">\n"
        "    <soap:Body>\n"
        "        <SaveDeviceToken xmlns=\"" +
        std::string(r.ns) +
        "\">\n"
        "            <UserName>bob</UserName>\n"
        "            <Empty />\n"
        "        </SaveDeviceToken>\n"
        "    </soap:Body>\n"
        "</soap:Envelope>\n";
    // Streaming the type into the failure message names the row that broke, since all three run in
    // one test.
    EXPECT_EQ(std::string(doc.encode_string().get()), expected) << "type " << r.type;
  }
}

// With no parameters added, the operation element has no children and encodes as self-closing, two
// indent levels (eight spaces) under the envelope.
TEST(SoapEnvelope, OperationWithoutParametersIsAnEmptyElement) {
  xml_doc_t doc;
  soap_make_envelope("Logout", doc, MSG_TYPE_CLIENT, test_settings());
  std::string text = doc.encode_string().get();
  EXPECT_NE(text.find("<soap:Body>\n        <Logout xmlns=\"http://svc.test/ns\" />\n"),
            std::string::npos)
      << text;
}

// --- request head

TEST(SoapHead, TypesTimesCookies) {
  // The request line and host differ by type: client and manage go to the same host on different
  // paths, while token goes to its own host and path.
  struct type_row {
    MSG_TYPE_ type;
    const char* line;
    const char* host;
    const char* action;
  } types[] = {
      {MSG_TYPE_CLIENT, "POST /Service/Clientex.asmx HTTP/1.1", "Host: plat.test",
       "\"http://svc.test/ns/Logout\""},
      {MSG_TYPE_TOKEN, "POST /TokenService.asmx HTTP/1.1", "Host: token.test",
       "\"http://tok.test/ns/Logout\""},
      {MSG_TYPE_MANAGE, "POST /Service/Manage.asmx HTTP/1.1", "Host: plat.test",
       "\"http://svc.test/ns/Logout\""},
  };
  // The stored cookie values begin with a space, as they do when captured from a "Set-Cookie:"
  // line. So "Cookie: " plus " a=1" gives two spaces. With both set, " a=1" and " b=2" are joined
  // by ";" into "Cookie:  a=1; b=2".
  struct cookie_row {
    const char* cookie;
    const char* cookie2;
    const char* line;  // nullptr: no Cookie line
  } cookies[] = {
      {"", "", nullptr},
      {"", " b=2", nullptr},  // cookie2 alone is never sent
      {" a=1; path=/", "", "Cookie:  a=1; path=/"},
      {" a=1", " b=2", "Cookie:  a=1; b=2"},
  };
  // One settings object serves all twelve combinations, three types times four cookie rows.
  service_settings_t s = test_settings();
  for (const type_row& t : types) {
    for (const cookie_row& c : cookies) {
      // The prefix comes from the type and settings; the head writes it with the operation, inside
      // quotes, as the SOAPAction value.
      std::string prefix = soap_action_prefix(t.type, s);
      soap_head_t h;
      h.type = t.type;
      h.host_header = t.host;
      // A fixed length keeps the Content-Length line the same in every expected head.
      h.content_length = 300;
      h.action_prefix = prefix;
      h.operation = "Logout";
      // The three platform fields are joined by single spaces into the User-Agent line.
      h.plat_type = "iPhone";
      h.plat_screen = "640*1136";
      h.plat_version = "8.0";
      h.cookie = c.cookie;
      h.cookie2 = c.cookie2;
      // Every line ends in CR LF, in this order: request line, Content-Type, Host, Content-Length,
      // SOAPAction, User-Agent, then the optional Cookie line. A final empty line ends the head.
      std::string expected = std::string(t.line) + "\r\n" +
                             "Content-Type: text/xml; charset=utf-8\r\n" + t.host + "\r\n" +
                             "Content-Length: 300\r\n" + "SOAPAction: " + t.action + "\r\n" +
                             "User-Agent: iPhone 640*1136 8.0\r\n" +
                             (c.line ? std::string(c.line) + "\r\n" : std::string()) + "\r\n";
      EXPECT_EQ(soap_request_head(h), expected)
          << "type " << t.type << " cookie '" << c.cookie << "' cookie2 '" << c.cookie2 << "'";
    }
  }
}

// The rest of the head is left at its defaults. Searching with the CR LF before it checks that the
// Content-Length line begins a line and holds bare decimal digits, from 0 up to 1048576, with no
// padding.
TEST(SoapHead, ContentLengthIsPlainDecimal) {
  for (size_t n : {size_t{0}, size_t{7}, size_t{300}, size_t{1048576}}) {
    soap_head_t h;
    h.content_length = n;
    EXPECT_NE(soap_request_head(h).find("\r\nContent-Length: " + std::to_string(n) + "\r\n"),
              std::string::npos);
  }
}

// CR, LF and the double quote are refused; spaces, commas, apostrophes, angle brackets and the
// empty text pass. A quote matters because the action is written between quotes, and CR LF would
// start a new head line.
TEST(SoapHead, TextsThatWouldBreakAHeadLineAreRefused) {
  EXPECT_TRUE(soap_head_text_ok("plat.example.com"));
  EXPECT_TRUE(soap_head_text_ok(""));
  EXPECT_TRUE(soap_head_text_ok("iPhone 8,1 'x' <y>"));
  for (const char* bad : {"a\rb", "a\nb", "a\"b", "host\r\nX-Injected: 1", "\""})
    EXPECT_FALSE(soap_head_text_ok(bad)) << bad;
}

// --- completeness

TEST(SoapReplyCheck, CompletenessCases) {
  // This head declares five body bytes, so the rows that append four, five or six bytes test
  // short, exact and excess bodies.
  const std::string head200 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  struct row {
    const char* name;
    std::string text;
    int64_t extra_received;  // bytes counted beyond the text (NULs cut off)
    // complete means reading may stop; exactly_framed also requires the bytes received to equal
    // the header end plus the declared length.
    bool complete;
    bool exactly_framed;
  } rows[] = {
      {"five bytes", "HTTP/", 0, false, false},
      {"envelope marker ends it", "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n<a:Envelope>", 0,
       true, false},
      {"envelope marker then CR LF waits for the length",
       "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n</soap:Envelope>\r\n", 0, false, false},
      {"envelope marker then CR LF, length reached",
       "HTTP/1.1 200 OK\r\nContent-Length: 18\r\n\r\n</soap:Envelope>\r\n", 0, true, true},
      {"html page", "HTTP/1.1 404 Not Found\r\nContent-Length: 999\r\n\r\n<html></html>\r\n", 0,
       true, false},
      {"HTML page upper case", "HTTP/1.1 404 Not Found\r\n\r\n<HTML></HTML>\r\n", 0, true, false},
      {"html without the final CR LF", "HTTP/1.1 404 x\r\nContent-Length: 99\r\n\r\n</html>", 0,
       false, false},
      {"length reached", head200 + "abcde", 0, true, true},
      {"length short", head200 + "abcd", 0, false, false},
      {"length exceeded", head200 + "abcdef", 0, true, false},
      {"length counted through a NUL", head200 + "ab", 3, true, true},
      {"no length: complete at header end", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n", 0, true, false},
      {"no header end", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 0, false, false},
      {"header end at 0 does not count", "\r\n\r\nxyz", 0, false, false},
      {"Content-Length at 0 does not count", "Content-Length: 50\r\n\r\n", 0, true, false},
      {"spaced digits", "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n0123456789a", 0, false,
       false},
      {"spaced digits reached", "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n0123456789ab", 0,
       true, true},
      {"length not last header", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: 9\r\n\r\nab", 0, true,
       true},
  };
  // The table rows pin the rules: "Content-Length: 1 2" reads as 12, so eleven body bytes wait and
  // twelve are framed. A header end or Content-Length found at position 0 is ignored. With no
  // length, the reply is complete at the header end but never exactly framed.
  for (const row& r : rows) {
    // The extra count models NUL-cut bytes: in the NUL row the text holds two body bytes, but
    // three more are counted, so received reaches the declared five.
    uint64_t received = r.text.size() + static_cast<uint64_t>(r.extra_received);
    soap_reply_check_t c = soap_check_reply(r.text, received);
    EXPECT_EQ(c.complete, r.complete) << r.name;
    // Framing is judged against received, not the text size, so bytes cut at a NUL still count
    // toward the length.
    EXPECT_EQ(c.exactly_framed(received), r.exactly_framed) << r.name;
  }
}

// A reply that says it is the last on its connection never leaves the
// connection to the next request; one that says nothing or keep-alive
// does, when exactly framed.
TEST(SoapReplyCheck, ARepliesConnectionOptionsDecideWhetherItIsTheLast) {
  // The rows show the rules. Header names match in any case. Spaces and tabs around tokens are
  // trimmed. Only whole comma-separated tokens count, so "closed" and "keep-alive-close" do not
  // match. Only lines that begin with the Connection name count. A close on any such line wins.
  // HTTP/1.0 ends the connection unless a keep-alive token appears without close.
  struct row {
    const char* status;
    std::vector<std::string> headers;
    bool ends;
  } rows[] = {
      {"HTTP/1.1 200 OK", {}, false},
      {"HTTP/1.1 200 OK", {"Connection: keep-alive"}, false},
      {"HTTP/1.1 200 OK", {"Connection: close"}, true},
      {"HTTP/1.1 200 OK", {"connection: Keep-Alive, close"}, true},
      {"HTTP/1.1 200 OK", {"CONNECTION:CLOSE"}, true},
      {"HTTP/1.1 200 OK", {"Connection: \tclose \t"}, true},
      {"HTTP/1.1 200 OK", {"Connection: keep-alive", "Connection: Upgrade, Close"}, true},
      {"HTTP/1.1 200 OK", {"Connection: upgrade"}, false},
      {"HTTP/1.1 200 OK", {"Connection: closed"}, false},
      {"HTTP/1.1 200 OK", {"Connection: keep-alive-close"}, false},
      {"HTTP/1.1 200 OK", {"X-Connection: close"}, false},
      {"HTTP/1.1 200 OK", {"X-Note: Connection: close"}, false},
      {"HTTP/1.1 200 OK", {"Proxy-Connection: close"}, false},
      {"HTTP/1.0 200 OK", {}, true},
      {"HTTP/1.0 200 OK", {"Connection: Keep-Alive"}, false},
      {"HTTP/1.0 200 OK", {"Connection: keep-alive, close"}, true},
      {"HTTP/1.0 200 OK", {"Keep-Alive: timeout=5"}, true},
      {"HTTP/1.1 504 Gateway Time-out", {"Connection: close"}, true},
  };
  // A fixed twelve-byte body with a matching length makes every row exactly framed, so only the
  // connection options decide the result.
  const std::string body = "<s:Envelope>";
  for (const row& r : rows) {
    std::string text = std::string(r.status) + "\r\n";
    for (const std::string& h : r.headers) text += h + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SCOPED_TRACE(text);
    const soap_reply_check_t c = soap_check_reply(text, text.size());
    // ASSERT stops the row if framing fails, because leaves_connection_open would then be false
    // whatever the headers say.
    ASSERT_TRUE(c.exactly_framed(text.size()));
    EXPECT_EQ(c.ends_connection, r.ends);
    // For a framed reply, leaves_connection_open is exactly the negation of ends_connection.
    EXPECT_EQ(c.leaves_connection_open(text.size()), !r.ends);
    // The head alone, cut before the empty line, must give the same answer as the full check.
    EXPECT_EQ(soap_head_ends_connection(text.substr(0, text.find("\r\n\r\n"))), r.ends);
  }
  // Not exactly framed: never left open, whatever it says.
  const std::string unframed = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n";
  // With no Content-Length, the reply is complete at the header end but not exactly framed, so
  // even keep-alive does not leave the connection open.
  EXPECT_FALSE(soap_check_reply(unframed, unframed.size()).leaves_connection_open(unframed.size()));
}

// Every digit after the colon is collected and other characters are skipped: "x7y" gives 7 and "1
// 2" gives 12. Leading zeros fall away, and no digits gives 0. Any value past the largest
// uint64_t, including 23 nines, clamps to UINT64_MAX.
TEST(SoapReplyCheck, ContentLengthValues) {
  struct row {
    const char* line;
    uint64_t value;
  } rows[] = {
      {"Content-Length: 300", 300},
      {"Content-Length: 0", 0},
      {"Content-Length: 1 2", 12},
      {"Content-Length:\t0042", 42},
      {"Content-Length: x7y", 7},
      {"Content-Length: ", 0},
      {"Content-Length: 18446744073709551615", UINT64_MAX},
      {"Content-Length: 99999999999999999999999", UINT64_MAX},
      {"Content-Length: 00000000000000000000000000001", 1},
  };
  for (const row& r : rows) EXPECT_EQ(soap_content_length_value(r.line), r.value) << r.line;
}

// Each chunk keeps its bytes up to its first NUL, yet its full length is counted. "abc\0def" adds
// "abc" and 7, and "gh" adds "gh" and 2, giving "abcgh" and 9. clear resets both.
TEST(SoapReplyCheck, BufferCutsChunksAtTheirFirstNulButCountsEveryByte) {
  soap_reply_buffer_t b;
  b.append("abc\0def", 7);
  b.append("gh", 2);
  EXPECT_EQ(b.text, "abcgh");
  EXPECT_EQ(b.received, 9u);
  b.clear();
  EXPECT_EQ(b.text, "");
  EXPECT_EQ(b.received, 0u);
}

// --- reply meaning

TEST(SoapReplyMeaning, StatusCases) {
  // The status rules: "200 OK" must sit on the status line, which ends at the first LF, even a
  // bare one. 502 and 504 are read only from the code right after the "HTTP/" version. "5020", a
  // 502 in the reason, or no "HTTP/" prefix fall to SVC_ERR_HTTP.
  struct row {
    const char* name;
    std::string reply;
    uint32_t code;
    const char* body;        // for code 0
    const char* fault_text;  // nullptr: no fault listener call
  } rows[] = {
      {"empty", "", SVC_ERR_EMPTY_REPLY, nullptr, nullptr},
      {"200 with body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n<x/>", 0, "\r\n<x/>", nullptr},
      {"200 empty body", "HTTP/1.1 200 OK\r\n\r\n", 0, "\r\n", nullptr},
      {"200 without header end", "HTTP/1.1 200 OK\r\nA: b\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"200 OK only in a later line", "HTTP/1.1 204 No\r\nX: 200 OK\r\n\r\n", SVC_ERR_HTTP, nullptr,
       nullptr},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n<html></html>\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"500 fault", "HTTP/1.1 500 Internal Server Error\r\nA: b\r\n\r\n<f/>", SVC_ERR_HTTP, nullptr,
       "\r\n\r\n<f/>"},
      {"500 without header end", "HTTP/1.1 500 Internal Server Error\r\n", SVC_ERR_HTTP, nullptr,
       nullptr},
      {"500 text at position 0", "500 Internal Server Error\r\n\r\nx", SVC_ERR_HTTP, nullptr,
       nullptr},
      {"status line ends at a bare LF", "HTTP/1.1 503 Busy\n200 OK\r\n\r\n", SVC_ERR_HTTP, nullptr,
       nullptr},
      // A gateway's own pages, by their status code only.
      {"502", "HTTP/1.1 502 Bad Gateway\r\n\r\n<html></html>\r\n", SVC_ERR_BAD_GATEWAY, nullptr,
       nullptr},
      {"502 without a reason", "HTTP/1.0 502\r\n\r\n", SVC_ERR_BAD_GATEWAY, nullptr, nullptr},
      {"502 without header end", "HTTP/1.1 502 Bad Gateway\r\n", SVC_ERR_BAD_GATEWAY, nullptr,
       nullptr},
      {"504", "HTTP/1.1 504 Gateway Time-out\r\n\r\n", SVC_ERR_NO_ANSWER, nullptr, nullptr},
      {"5020", "HTTP/1.1 5020 Bad Gateway\r\n\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"502 in the reason", "HTTP/1.1 503 Busy 502\r\n\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"502 without HTTP/", "502 Bad Gateway\r\n\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", SVC_ERR_HTTP, nullptr, nullptr},
      {"gzip is passed on as it is", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b", 0,
       "\r\n\x1f\x8b", nullptr},
      // The XML parser takes a byte-order mark only at the start of its text.
      {"200 with a byte-order mark", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n\xEF\xBB\xBF<x/>", 0,
       "\xEF\xBB\xBF<x/>", nullptr},
      {"500 with a byte-order mark",
       "HTTP/1.1 500 Internal Server Error\r\n\r\n\xEF\xBB\xBF<f/>", SVC_ERR_HTTP, nullptr,
       "\xEF\xBB\xBF<f/>"},
      {"a mark further on is the body's own", "HTTP/1.1 200 OK\r\n\r\n \xEF\xBB\xBF", 0,
       "\r\n \xEF\xBB\xBF", nullptr},
      {"part of a mark", "HTTP/1.1 200 OK\r\n\r\n\xEF\xBB", 0, "\r\n\xEF\xBB", nullptr},
  };
  // The body for code 0 begins at the second CR LF of the empty line, but a 500's fault text
  // begins at the first, so it carries both. A leading mark after the header end replaces that
  // start, so the mark opens the text; a partial mark does not.
  for (const row& r : rows) {
    soap_reply_t m = soap_interpret_reply(r.reply);
    EXPECT_EQ(m.code, r.code) << r.name;
    // The body is compared only for rows that name one, which are the successful replies.
    if (r.body) {
      EXPECT_EQ(std::string(m.body), r.body) << r.name;
    }
    // The fault flag must match whether the row expects text for the fault listener.
    EXPECT_EQ(m.fault, r.fault_text != nullptr) << r.name;
    if (r.fault_text) {
      EXPECT_EQ(std::string(m.fault_text), r.fault_text) << r.name;
    }
  }
}

// The head keeps the CR LF that ends its last header line, and the body starts with the CR LF that
// completes the empty line.
TEST(SoapReplyMeaning, HeadEndsWithTheFirstCrLfOfTheEmptyLine) {
  soap_reply_t m = soap_interpret_reply("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody");
  EXPECT_EQ(std::string(m.head), "HTTP/1.1 200 OK\r\nA: b\r\n");
  EXPECT_EQ(std::string(m.body), "\r\nbody");
}

// --- cookies

TEST(SoapCookies, Extraction) {
  // A "Set-Cookie:" value keeps its leading space. With two lines, the last goes into cookie and
  // the one before into cookie2; with three, the first is dropped. A session-id cookie line as the
  // first of two leaves cookie2 alone; as the last, it changes nothing. A plain "Cookie:" header
  // is also taken.
  struct row {
    const char* name;
    std::string head;
    const char* cookie;   // after capture, starting from "old1"
    const char* cookie2;  // starting from "old2"
  } rows[] = {
      {"none", "HTTP/1.1 200 OK\r\nA: b\r\n", "old1", "old2"},
      {"one", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\n", " a=1; path=/", "old2"},
      {"two", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n", " b=2", " a=1"},
      {"three keep the last two",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n", " c=3",
       " b=2"},
      {"session first, other second",
       "HTTP/1.1 200 OK\r\nSet-Cookie: ASP.NET_SessionId=zz\r\nSet-Cookie: b=2\r\n", " b=2",
       "old2"},
      {"session last blocks both",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: ASP.NET_SessionId=zz\r\n", "old1",
       "old2"},
      {"plain Cookie header", "HTTP/1.1 200 OK\r\nCookie:x=y\r\n", "x=y", "old2"},
      {"at position 0 does not count", "Cookie: a=1\r\n", "old1", "old2"},
      // Control characters would reach the next request's head.
      {"bare LF", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\nX-Injected: 1\r\n", "old1", "old2"},
      {"bare CR", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\rX-Injected: 1\r\n", "old1", "old2"},
      {"tab", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\tb\r\n", "old1", "old2"},
      {"other control", "HTTP/1.1 200 OK\r\nSet-Cookie: a=\x01\r\n", "old1", "old2"},
      {"DEL", "HTTP/1.1 200 OK\r\nSet-Cookie: a=\x7f\r\n", "old1", "old2"},
      {"bad second, good first kept as cookie2",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=\n2\r\n", "old1", " a=1"},
  };
  // Both values start as "old1" and "old2", so an unchanged value shows nothing was captured. Any
  // control character, tab or DEL rejects that line's value; in the last row the bad second line
  // blocks cookie, while the good first still moves into cookie2.
  for (const row& r : rows) {
    std::string c1 = "old1", c2 = "old2";
    soap_capture_cookies(r.head, c1, c2);
    EXPECT_EQ(c1, r.cookie) << r.name;
    EXPECT_EQ(c2, r.cookie2) << r.name;
  }
}

// --- fault description

std::string fault_body(const std::string& text) {
  // The leading two CR LFs match how fault text begins in soap_interpret_reply, so these bodies
  // look like real fault text.
  return "\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
         "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
         "<soap:Reason><soap:Text xml:lang=\"en\">" +
         text + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// The description runs from after the last "Exception:" to four characters before the trace text,
// which must follow it. "Exception:a at X" leaves one character, "a". With "xyz " the cut leaves
// nothing, giving "Invalid Error Description". No "Exception:" or no trace gives "". Text split by
// an XML comment is joined, so "Lo" and "cked" give "Locked".
TEST(SoapFault, DescriptionCases) {
  struct row {
    const char* name;
    std::string body;
    const char* description;
  } rows[] = {
      {"reason between Exception and the trace",
       fault_body("SoapException: x ---> System.Exception:User locked at Brightseeing.A.B()"),
       "User locked"},
      {"last Exception counts",
       fault_body("Exception: one Exception:two!!!! at Brightseeing.X Exception: three"),
       ""},  // no trace after the last one
      {"trace too close", fault_body("Exception:at Brightseeing"), "Invalid Error Description"},
      {"no room at the boundary", fault_body("Exception:xyz Brightseeing"),
       "Invalid Error Description"},
      {"just enough room", fault_body("Exception:a at Brightseeing"), "a"},
      {"trace right after", fault_body("Exception:Brightseeing"), "Invalid Error Description"},
      {"no Exception", fault_body("Something went wrong at Brightseeing.X"), ""},
      {"no trace", fault_body("System.Exception: bad"), ""},
      {"no soap:Text",
       "<soap:Envelope><soap:Body><soap:Fault><soap:Reason/></soap:Fault></soap:Body>"
       "</soap:Envelope>",
       "Invalid Error Description"},
      {"empty soap:Text", fault_body(""), "Invalid Error Description"},
      {"not XML", "<<<", "Invalid Error Description"},
      {"no body element", "<soap:Envelope/>", "Invalid Error Description"},
      {"comments before the body and the fault",
       "<soap:Envelope><!-- a --><soap:Body><!-- b --><soap:Fault><soap:Reason><soap:Text>"
       "Exception:Lo<!-- c -->cked at Brightseeing</soap:Text></soap:Reason></soap:Fault>"
       "</soap:Body></soap:Envelope>",
       "Locked"},
  };
  for (const row& r : rows) {
    // Each row parses into a fresh document, so no nodes from an earlier body remain.
    xml_doc_t doc;
    EXPECT_EQ(soap_fault_description(doc, r.body.c_str()), r.description) << r.name;
  }
}

// A null text is treated like unparsable text and gets the same fixed description.
TEST(SoapFault, NullTextHasNoReason) {
  xml_doc_t doc;
  EXPECT_EQ(soap_fault_description(doc, nullptr), "Invalid Error Description");
}

}  // namespace
