// The update check against a scripted HTTP peer on loopback: the request
// bytes, the reply framing, the deadlines and the record it fills.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/update_svc.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using servicetest::results_t;
using update_t = std::tuple<int, _QVUpdateInfo>;

// The failure codes cast once to int, so each EXPECT_EQ compares them with the plain int that the
// completion hands back.
constexpr int k_transport = static_cast<int>(SVC_ERR_TRANSPORT);
constexpr int k_empty = static_cast<int>(SVC_ERR_EMPTY_REPLY);
constexpr int k_timeout = static_cast<int>(SVC_ERR_TIMEOUT);

// A full reply: one element per record field, ReleaseNotes wrapped in quotes, and three File
// entries whose last text is no link; ReplyIsReadIntoTheRecord checks each field against this
// text.
const char k_info_xml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><UpdateInfo>"
    "<Name>QV Client</Name><Version>1.3.0</Version><Importance>2</Importance>"
    "<PackageType>1</PackageType><ForceUpdate>true</ForceUpdate>"
    "<ReleaseDate>2024-06-01</ReleaseDate><ReleaseNotes>\"Fixes\"</ReleaseNotes>"
    "<License>MIT-ish</License><Message>Please update</Message>"
    "<Files><File Name=\"app.ipa\">http://dl.example.invalid/app.ipa</File>"
    "<File Name=\"notes.txt\">http://dl.example.invalid/notes.txt</File>"
    "<File Name=\"sig\">abc123</File></Files></UpdateInfo>";

// A reply written exactly as given.
qvsim::platform_reply_t raw_reply(const std::string& bytes) {
  // The whole text goes out as a single chunk; tests that need the reply spread over several reads
  // cut it afterwards with split_at.
  qvsim::platform_reply_t r;
  r.chunks.push_back(bytes);
  return r;
}

// The blanks between the colon and the number are the caller's, so ok_head(12, "") ends in
// "Content-Length:12\r\n\r\n" and ok_head(12, "\t") puts a tab there instead.
std::string ok_head(size_t length, const std::string& blanks = " ") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length:" + blanks +
         std::to_string(length) + "\r\n\r\n";
}

// Each test gets a running simulated peer whose default handler hands out queued replies in
// arrival order; check() builds a new object from settings on every call, so a test that changes
// settings between checks affects only the checks that follow.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    // The completion runs on a strand thread rather than the test's thread, which is why run() has
    // to wait on the recorder.
    strand_r::set_threads_count(2);
    settings = service_settings();
    // The salt is the last part of the hash input, so every expected hash below depends on this
    // value.
    settings.update_salt = "abcdef";
    // The requests' path carries the hash, so every request is answered
    // from one queue, then by a 404.
    platform.set_default([this](const qvsim::platform_request_t&) {
      // The handler runs on the peer's thread while serve() pushes from the test thread; both take
      // m.
      std::lock_guard<std::mutex> g(m);
      // With nothing queued the peer answers with a 404 page, which StatusAndFramingFailures reads
      // back as code 404.
      if (replies.empty()) return qvsim::html_page(404, "Not Found");
      qvsim::platform_reply_t r = replies.front();
      replies.pop_front();
      return r;
    });
    // Without a listening peer no test here means anything, so a failed start ends the test in
    // SetUp.
    ASSERT_TRUE(platform.start());
  }
  void TearDown() override { platform.stop(); }

  // Replies are consumed one per request in queue order, so a test that queues silence and then a
  // body serves its first request with the silence and its second with the body.
  void serve(qvsim::platform_reply_t r) {
    std::lock_guard<std::mutex> g(m);
    replies.push_back(std::move(r));
  }
  // The Content-Length comes from body.size(), so the framing always matches the body exactly.
  void serve_body(const std::string& body) { serve(raw_reply(ok_head(body.size()) + body)); }

  // One check on a new object with the fixture's settings.
  update_t check(int ctype = 3, const char* version = "1.2.0", const char* os = "ios") {
    UpdateSvcImpl u(settings);
    return run(u, ctype, version, os);
  }
  update_t run(UpdateSvcImpl& u, int ctype = 3, const char* version = "1.2.0",
               const char* os = "ios", const char* address = "127.0.0.1") {
    results_t<int, _QVUpdateInfo> r;
    // The added lambda does nothing; only the recorder's log is read.
    auto cb = r.make([](int, const _QVUpdateInfo&) {});
    u.set_param(address, platform.port(), ctype, version, os);
    u.get_update_info(cb.get());
    // This waits for at least one completion; if none comes, r.last() yields a default-built tuple
    // and the EXPECT fails.
    EXPECT_TRUE(r.wait(1));
    update_t out = r.last();
    // Exactly one completion per check, so a second invocation for the same request shows up here.
    EXPECT_EQ(r.size(), 1u);
    return out;
  }
  // The most recent request exactly as the peer received it, request line and headers included.
  std::string last_raw() { return platform.requests().back().raw; }

  service_settings_t settings;
  qvsim::sim_platform_t platform;
  std::mutex m;
  std::deque<qvsim::platform_reply_t> replies;
};

// Compares the update_info_fields part of the record byte for byte with a static value-initialised
// one, whose padding is zero as well, so any field that was touched, including the file pointer
// and count, makes the result false.
bool is_zero(const _QVUpdateInfo& info) {
  static const update_info_fields zero{};
  return std::memcmp(static_cast<const update_info_fields*>(&info), &zero, sizeof zero) == 0;
}

// The whole request is compared byte for byte: the hash is upper-case hex, Host carries the port,
// and no header has a blank after its colon.
TEST_F(Update, RequestIsByteExactWithTheUpperCaseHash) {
  serve_body(k_info_xml);
  auto [code, info] = check();
  EXPECT_EQ(code, 0);
  // MD5 of "3-1.2.0-abcdef".
  EXPECT_EQ(last_raw(),
            "GET /Update.aspx?ctype=3&version=1.2.0&os=ios&hash=A640B8746D3161055047B8821BD45B96"
            " HTTP/1.1\r\nHost:127.0.0.1:" +
                std::to_string(platform.port()) +
                "\r\nAccept:*/*\r\nConnection:Keep-Alive\r\n\r\n");
}

TEST_F(Update, QueryValuesAreSentAndHashedAsGiven) {
  struct row_t {
    int ctype;
    const char* version;
    const char* os;
    std::string path;
  };
  // One row per rule; each row's path, hash included, must match exactly.
  const row_t rows[] = {
      // No operating system: no "&os=" at all.
      {3, "1.2.0", "", "/Update.aspx?ctype=3&version=1.2.0&hash=A640B8746D3161055047B8821BD45B96"},
      // An empty version still sends the name; the hash input has "--".
      {3, "", "ios", "/Update.aspx?ctype=3&version=&os=ios&hash=D2AF8E91C3C22E7B102C974C61353009"},
      // Texts that need no encoding go as they stand, also into the hash.
      {7, "2.0(beta)~x", "iOS/8.0:1",
       "/Update.aspx?ctype=7&version=2.0(beta)~x&os=iOS/8.0:1"
       "&hash=C15B218326BD1CF843FF4CD050BA0BCE"},
  };
  // No reply is queued, so the peer answers every check with 404; only the recorded request is
  // inspected here.
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.path);
    check(row.ctype, row.version, row.os);
    auto q = platform.requests().back();
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.path, row.path);
    // Text in os or version never reaches the request as a header line of its own.
    EXPECT_FALSE(q.has_header("X-Evil"));
  }
}

// A text the query would have to encode is refused before anything is
// sent, as a refused address is.
TEST_F(Update, QueryValuesThatNeedEncodingAreRefusedUnsent) {
  struct row_t {
    const char* version;
    const char* os;
  };
  // Each value holds a byte the query would have to encode: blank, '&', '+', '%', '#', CR LF, tab,
  // DEL, '=' or a control byte.
  const row_t rows[] = {
      {"2.0 beta", "ios"}, {"2.0&x=1", "ios"},        {"1+1", "ios"},   {"1%41", "ios"},
      {"1#frag", "ios"},   {"1.0", "i\r\nX-Evil: 1"}, {"1.0", "i\tos"}, {"1.0", "ios\x7f"},
      {"1.0", "a=b"},      {"1.0\x01", ""},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(std::string(row.version) + "|" + row.os);
    // The refusal still arrives through the completion, with the bad-argument code and the record
    // left all zero.
    auto [code, info] = check(3, row.version, row.os);
    EXPECT_EQ(code, static_cast<int>(SVC_ERR_BAD_ARGUMENT));
    EXPECT_TRUE(is_zero(info));
  }
  // After all ten rows the peer has counted no connection, so the refusal comes before any
  // connect.
  EXPECT_EQ(platform.connections(), 0);
}

TEST_F(Update, AnAddressWithLineBreaksIsRefusedUnsent) {
  UpdateSvcImpl u(settings);
  // run() takes the address as given instead of the default loopback text.
  auto [code, info] = run(u, 3, "1", "ios", "127.0.0.1\r\nX-Evil: 1");
  EXPECT_EQ(code, static_cast<int>(SVC_ERR_BAD_ARGUMENT));
  EXPECT_TRUE(is_zero(info));
  EXPECT_EQ(platform.connections(), 0);
}

TEST_F(Update, ReplyIsReadIntoTheRecord) {
  serve_body(k_info_xml);
  auto [code, info] = check();
  ASSERT_EQ(code, 0);
  EXPECT_STREQ(info.Name, "QV Client");
  EXPECT_STREQ(info.Version, "1.3.0");
  EXPECT_EQ(int32_t{info.Importance}, 2);
  EXPECT_EQ(int32_t{info.PackageType}, 1);
  // The text "true" gives 1.
  EXPECT_EQ(info.ForceUpdate, 1);
  EXPECT_STREQ(info.ReleaseDate, "2024-06-01");
  // The body's ReleaseNotes is "\"Fixes\"", so the record holds the text without the quotes.
  EXPECT_STREQ(info.ReleaseNotes, "Fixes") << "one pair of enclosing quotes goes";
  EXPECT_STREQ(info.License, "MIT-ish");
  EXPECT_STREQ(info.Message, "Please update");
  // The three File elements are stored in document order, each with its Name attribute and its
  // text.
  ASSERT_EQ(int32_t{info.FilesCount}, 3);
  ASSERT_TRUE(info.Files != nullptr);
  EXPECT_STREQ(info.Files[0].Name, "app.ipa");
  EXPECT_STREQ(info.Files[0].Text, "http://dl.example.invalid/app.ipa");
  EXPECT_STREQ(info.Files[1].Name, "notes.txt");
  EXPECT_STREQ(info.Files[2].Name, "sig");
  EXPECT_STREQ(info.Files[2].Text, "abc123");
}

TEST_F(Update, ContentLengthIsReadWithAnyNumberOfBlanks) {
  std::string body = k_info_xml;
  // No blank, one blank, two blanks and a tab, each followed by the same body length.
  for (const char* blanks : {"", " ", "  ", "\t"}) {
    SCOPED_TRACE(std::string("blanks '") + blanks + "'");
    // The length has several digits, so the value is read whole.
    serve(raw_reply(ok_head(body.size(), blanks) + body));
    auto [code, info] = check();
    EXPECT_EQ(code, 0);
    // A file count of 3 shows the whole body was read, not one cut off at a misread length.
    EXPECT_EQ(int32_t{info.FilesCount}, 3);
  }
  // A length as the last header and one among others.
  serve(raw_reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nX-After: 1\r\n\r\n" + body));
  // The second form has no Content-Type, and X-After comes after the length header.
  EXPECT_EQ(std::get<0>(check()), 0);
}

TEST_F(Update, ContentLengthWithoutANumberIsAnEmptyReply) {
  // None of these values is a complete non-negative number, so no body length is taken from the
  // head.
  for (const char* value : {"", " ", " abc", " -5", " 12x"}) {
    SCOPED_TRACE(std::string("value '") + value + "'");
    // The body "0" would count as the number 0 if it were read, so getting k_empty here shows that
    // it was not.
    serve(raw_reply(std::string("HTTP/1.1 200 OK\r\nContent-Length:") + value + "\r\n\r\n0"));
    auto [code, info] = check();
    EXPECT_EQ(code, k_empty);
    EXPECT_TRUE(is_zero(info));
  }
}

TEST_F(Update, BodyOverSeveralReadsCompletesAtItsLength) {
  // Notes beyond one read (1023 bytes) and beyond their field.
  std::string notes(3000, 'n');
  std::string body =
      "<UpdateInfo><Version>1.4</Version><ReleaseNotes>" + notes + "</ReleaseNotes></UpdateInfo>";
  // The extra bytes after the announced length must be ignored, so completion depends only on the
  // count.
  std::string whole = ok_head(body.size()) + body + "trailing bytes beyond the length";
  // Cut at byte offsets 5, 30, 700, 1500 and 2900, so the head itself arrives in pieces as well.
  serve(raw_reply(whole).split_at({5, 30, 700, 1500, 2900}, 2));
  auto [code, info] = check();
  ASSERT_EQ(code, 0);
  EXPECT_STREQ(info.Version, "1.4");
  // The notes field keeps 255 characters of the 3000 sent.
  EXPECT_EQ(std::string(info.ReleaseNotes), notes.substr(0, 255));

  // A body one byte short never completes: the reply's deadline ends it.
  settings.reply_timeout_ms = 300;
  // The peer sends one byte fewer than announced and then nothing more, so only the reply deadline
  // ends the check.
  serve(raw_reply(ok_head(body.size() + 1) + body));
  EXPECT_EQ(std::get<0>(check()), k_timeout);
}

TEST_F(Update, StatusAndFramingFailures) {
  // No reply queued: the peer's 404 page.
  auto [code, info] = check();
  // The HTTP status itself becomes the code when it is not 200.
  EXPECT_EQ(code, 404);
  EXPECT_TRUE(is_zero(info));

  // Without Content-Length the check waits for the end of the connection.
  qvsim::platform_reply_t unframed = raw_reply("HTTP/1.1 200 OK\r\n\r\n<UpdateInfo/>");
  // Closing after the body counts as a transport failure here, not as the end of a complete reply.
  unframed.end = qvsim::platform_reply_t::end_t::close;
  serve(unframed);
  EXPECT_EQ(std::get<0>(check()), k_transport);

  // A status line without a status.
  serve(raw_reply("HTTP/1.1\r\nContent-Length: 1\r\n\r\n0"));
  // A status line with no status number gives SVC_ERR_HTTP.
  EXPECT_EQ(std::get<0>(check()), static_cast<int>(SVC_ERR_HTTP));

  // Closed before any byte.
  serve(qvsim::platform_reply_t::close_now());
  // The peer closes before sending any byte: a transport failure.
  EXPECT_EQ(std::get<0>(check()), k_transport);
}

TEST_F(Update, SilentPeerAndOversizedRepliesEndTheCheck) {
  settings.reply_timeout_ms = 200;
  // The peer never answers, so the 200 ms reply deadline gives k_timeout with the record left
  // zero.
  serve(qvsim::platform_reply_t::silence());
  auto [code, info] = check();
  EXPECT_EQ(code, k_timeout);
  EXPECT_TRUE(is_zero(info));

  settings.max_reply_bytes = 4096;
  // Announced beyond the cap: ended at the head.
  serve(raw_reply(ok_head(5000) + "<UpdateInfo>"));
  EXPECT_EQ(std::get<0>(check()), k_transport);
  // A head that never ends.
  serve(raw_reply("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(6000, 'p')));
  EXPECT_EQ(std::get<0>(check()), k_transport);

  // Nobody listening.
  platform.stop();
  // The connection is refused, which also gives k_transport.
  EXPECT_EQ(std::get<0>(check()), k_transport);
}

// A number is the server's answer; any other text is no answer at all,
// never "nothing to offer".
TEST_F(Update, BodyWithoutXmlGivesItsNumber) {
  struct row_t {
    const char* body;
    int code;
  };
  // Blanks and CR LF around a number are allowed; a number followed by other text, or a lone minus
  // sign, is no number.
  const row_t rows[] = {
      {"-1", -1},    {"0", 0},           {" 0\r\n", 0}, {"17", 17}, {"not xml at all", k_empty},
      {"", k_empty}, {"12abc", k_empty}, {"-", k_empty}};
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.body);
    serve_body(row.body);
    auto [code, info] = check();
    EXPECT_EQ(code, row.code);
    // The record stays zero even when the number is 0.
    EXPECT_TRUE(is_zero(info));
  }
}

// A valid reply beyond the old 64 KiB cap, within the engine's cap.
TEST_F(Update, ALargeValidReplyIsRead) {
  // 400 entries of more than 200 bytes each carry the body past 64 KiB; max_reply_bytes is left at
  // the settings' default.
  std::string files;
  for (int i = 0; i < 400; ++i)
    files += "<File Name=\"f" + std::to_string(i) + "\">" + std::string(200, 'u') + "</File>";
  // The root is named U, not UpdateInfo; the reader accepts it all the same.
  const std::string body = "<U><Name>big</Name><Files>" + files + "</Files></U>";
  ASSERT_GT(body.size(), 64u * 1024);
  serve_body(body);
  auto [code, info] = check();
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(info.Name, "big");
  EXPECT_EQ(int32_t{info.FilesCount}, 400);
}

// These rows call the static reader directly, with no peer and no request.
TEST_F(Update, RecordRules) {
  struct row_t {
    const char* name;
    std::string body;
    int code;
    std::function<void(const _QVUpdateInfo&)> expect;
  };
  const row_t rows[] = {
      {"ForceUpdate True is no force", "<U><ForceUpdate>True</ForceUpdate></U>", 0,
       [](const _QVUpdateInfo& i) { EXPECT_EQ(i.ForceUpdate, 0); }},
      {"ForceUpdate true", "<U><ForceUpdate>true</ForceUpdate></U>", 0,
       [](const _QVUpdateInfo& i) { EXPECT_EQ(i.ForceUpdate, 1); }},
      {"Importance without text, PackageType missing", "<U><Importance/></U>", 0,
       [](const _QVUpdateInfo& i) {
         // An Importance element without text gives -1, while a missing PackageType stays 0.
         EXPECT_EQ(int32_t{i.Importance}, -1);
         EXPECT_EQ(int32_t{i.PackageType}, 0);
       }},
      {"texts cut to their fields",
       "<U><Name>" + std::string(300, 'a') +
           "</Name><Version>1.2.3.4.5.6.7.8.9.10.11</Version></U>",
       0,
       [](const _QVUpdateInfo& i) {
         // 300 characters are cut to the 255 the field keeps.
         EXPECT_EQ(std::string(i.Name), std::string(255, 'a'));
         // The version keeps its first 19 characters.
         EXPECT_STREQ(i.Version, "1.2.3.4.5.6.7.8.9.1");
       }},
      {"no Files element", "<U><Name>n</Name></U>", 0,
       [](const _QVUpdateInfo& i) {
         // With no Files element the record holds no list, and that is still a success.
         EXPECT_TRUE(i.Files == nullptr);
         EXPECT_EQ(int32_t{i.FilesCount}, 0);
       }},
      {"an empty Files element", "<U><Name>n</Name><Files/></U>", k_empty,
       [](const _QVUpdateInfo& i) { EXPECT_TRUE(is_zero(i)); }},
      {"files without a name or text",
       "<U><Files><F/><F Name=\"" + std::string(400, 'x') + "\">t</F></Files></U>", 0,
       [](const _QVUpdateInfo& i) {
         // Any child element of Files counts as a file, with or without a name and text; the
         // 400-character name is cut to 255.
         ASSERT_EQ(int32_t{i.FilesCount}, 2);
         EXPECT_STREQ(i.Files[0].Name, "");
         EXPECT_STREQ(i.Files[0].Text, "");
         EXPECT_EQ(std::string(i.Files[1].Name), std::string(255, 'x'));
         EXPECT_STREQ(i.Files[1].Text, "t");
       }},
      {"comments between and inside the files",
       "<U><Name>Q<!-- c -->V</Name><Files><!-- a --><File Name=\"x\">ht<!-- c -->tp</File>"
       "<!-- b --><File Name=\"y\">z</File><!-- c --></Files></U>",
       0,
       [](const _QVUpdateInfo& i) {
         // Text split by a comment is joined, in names and in file texts alike.
         EXPECT_STREQ(i.Name, "QV");
         ASSERT_EQ(int32_t{i.FilesCount}, 2);
         EXPECT_STREQ(i.Files[0].Name, "x");
         EXPECT_STREQ(i.Files[0].Text, "http");
         EXPECT_STREQ(i.Files[1].Name, "y");
         EXPECT_STREQ(i.Files[1].Text, "z");
       }},
      {"Files holding only comments and text", "<U><Files><!-- a -->text<!-- b --></Files></U>",
       k_empty, [](const _QVUpdateInfo& i) { EXPECT_TRUE(is_zero(i)); }},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    _QVUpdateInfo info;
    // A fresh record each row; rows that fail expect it left all zero even where earlier fields
    // such as Name were present in the body.
    EXPECT_EQ(UpdateSvcImpl::read_update_info(row.body.c_str(), info), row.code);
    row.expect(info);
  }
}

TEST_F(Update, CopiesHandTheFileListOn) {
  _QVUpdateInfo a;
  ASSERT_EQ(UpdateSvcImpl::read_update_info(k_info_xml, a), 0);
  // Kept so the test can follow where the list pointer goes.
  update_file_entry* files = a.Files;
  // Copy construction takes the list pointer and leaves the source without one, so exactly one
  // record frees it.
  _QVUpdateInfo b(a);
  EXPECT_TRUE(a.Files == nullptr);
  EXPECT_TRUE(b.Files == files);
  EXPECT_EQ(int32_t{b.FilesCount}, 3);
  _QVUpdateInfo c;
  ASSERT_EQ(UpdateSvcImpl::read_update_info(k_info_xml, c), 0);
  // The assignment also takes b's pointer; c's own list from the second read is freed first.
  c = b;  // c's own list is freed, b's moves on
  EXPECT_TRUE(c.Files == files);
  EXPECT_TRUE(b.Files == nullptr);
}

TEST_F(Update, ComponentFromTheRegistryChecksTwice) {
  // The component reads the global settings, so the fixture's settings, salt included, are
  // installed for the test and the saved ones restored after.
  service_settings_t saved = service_settings();
  set_service_settings(settings);
  updatesvc_r u;
  ASSERT_TRUE(u.create());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    serve_body(k_info_xml);
    results_t<int, _QVUpdateInfo> r;
    auto cb = r.make([](int, const _QVUpdateInfo&) {});
    // The second round passes a null os, so it must reuse "ios" from the first round.
    u.get_update_info("127.0.0.1", platform.port(), 3, "1.2.0", round ? nullptr : "ios", cb.get());
    ASSERT_TRUE(r.wait(1));
    auto [code, info] = r.last();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(int32_t{info.FilesCount}, 3);
  }
  u.release();
  set_service_settings(saved);
  // A null text keeps the earlier value; each check connects anew, and
  // the salt came from the settings.
  auto q = platform.requests();
  ASSERT_EQ(q.size(), 2u);
  // Both requests are identical, so the null os kept the earlier value.
  EXPECT_EQ(q[0].path, q[1].path);
  EXPECT_NE(q[1].path.find("&os=ios&hash=A640B8746D3161055047B8821BD45B96"), std::string::npos);
  // The second request came on the peer's second connection, despite the request's Keep-Alive
  // header.
  EXPECT_EQ(q[1].connection, 2);
}

TEST_F(Update, ANewCheckEndsTheOneRunning) {
  // The deadline is well beyond the wait in run(), so the first check cannot end by timing out
  // during the test.
  settings.reply_timeout_ms = 3000;
  serve(qvsim::platform_reply_t::silence());
  serve_body(k_info_xml);
  UpdateSvcImpl u(settings);
  results_t<int, _QVUpdateInfo> first;
  auto cb = first.make([](int, const _QVUpdateInfo&) {});
  u.set_param("127.0.0.1", platform.port(), 3, "1.2.0", "ios");
  u.get_update_info(cb.get());
  // Waits until the peer has the first request, so the second check really starts while the first
  // is running.
  ASSERT_TRUE(platform.wait_requests(1));
  auto [code, info] = run(u);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(first.wait(1));
  // The check that was replaced ends with k_transport rather than waiting for its deadline.
  EXPECT_EQ(std::get<0>(first.last()), k_transport);
  // It ends once only, even though the new check on the same object completes as well.
  EXPECT_EQ(first.size(), 1u);
}

}  // namespace
