// Reply continuations and the two shared reply rules, on a session without
// a network: the handlers get reply texts directly.
#include <gtest/gtest.h>

#include <string>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_reply_fields.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using servicetest::flag_t;
using servicetest::results_t;

// A reply body as the engine hands it over: CR LF, then the envelope.
std::string body(const std::string& result_xml) {
  // Wraps the result in an envelope for operation "Op", preceded by CR LF, in the form the
  // handlers receive.
  return "\r\n" + qvsim::soap_response_envelope("Op", result_xml);
}
// An envelope with no children, so there is no result element to find.
const char k_no_child[] = "\r\n<soap:Envelope/>";
// Comments before each of the three steps down to the result.
const char k_commented_true[] =
    "\r\n<!-- a --><soap:Envelope><!-- b --><soap:Body><!-- c --><OpResponse>\n<!-- d -->"
    "<OpResult>true</OpResult></OpResponse></soap:Body></soap:Envelope>";

// The handlers are called directly on a fresh ServiceImpl, with no platform and no requests
// involved.
class Reply : public ::testing::Test {
 protected:
  void SetUp() override { strand_r::set_threads_count(2); }
  // The strand is retained before the session is released so that it outlives the release; it is
  // drained three times so work queued by drained work also runs.
  void TearDown() override {
    strand_r s = session->server->get_strand();
    s.retain();
    session->release();
    for (int i = 0; i < 3; ++i) servicetest::drain(s);
    s.release();
  }
  ServiceImpl* session = bio_new<ServiceImpl>();
};

// Only "false", an empty result or a missing or unreadable result read as false; "False", "0" and
// any other text read as true. A nonzero code passes through with false and no text.
TEST_F(Reply, ResultFlagTable) {
  struct row {
    int code;
    std::string text;
    flag_t expected;
  } rows[] = {
      {0, body("false"), flag_t(0, false)},
      {0, body("true"), flag_t(0, true)},
      {0, k_commented_true, flag_t(0, true)},
      {0, body("False"), flag_t(0, true)},
      {0, body("0"), flag_t(0, true)},
      {0, body(""), flag_t(0, false)},
      {0, k_no_child, flag_t(0, false)},
      {0, "\r\nnot xml <", flag_t(0, false)},
      {static_cast<int>(SVC_ERR_TIMEOUT), "", flag_t(static_cast<int>(SVC_ERR_TIMEOUT), false)},
      {static_cast<int>(SVC_ERR_CANCELLED), "", flag_t(static_cast<int>(SVC_ERR_CANCELLED), false)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    results_t<int, bool> done;
    // On an error code the handler gets no text, as it would from the engine.
    session->on_result_flag(r.code, r.code ? nullptr : r.text.c_str(), done.make().get());
    // Every input, failing ones included, calls the completion exactly once.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.last(), r.expected);
  }
}

// The code comes from <Code> or from bare result text, and an empty result gives 0. describe is
// replaced only when a Description element is present, even if it is empty; with no result at all
// the code is SVC_ERR_EMPTY_REPLY.
TEST_F(Reply, ResultCodeTable) {
  struct row {
    int code;
    std::string text;
    int expected;
    const char* describe;  // the previous text is "earlier"
  } rows[] = {
      {0, body("<Code>1</Code>"), 1, "earlier"},
      {0, body("1"), 1, "earlier"},
      {0, body("<Code>-99</Code>"), -99, "earlier"},
      {0, body(""), 0, "earlier"},
      {0, body("<Code>2</Code><Description>Taken</Description>"), 2, "Taken"},
      {0, body("<Code>2</Code><Description></Description>"), 2, ""},
      {0, k_no_child, static_cast<int>(SVC_ERR_EMPTY_REPLY), "earlier"},
      {static_cast<int>(SVC_ERR_TRANSPORT), "", static_cast<int>(SVC_ERR_TRANSPORT), "earlier"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // Resetting describe before each row shows whether that row's reply changed it.
    session->describe = "earlier";
    results_t<int> done;
    session->on_result_code(r.code, r.code ? nullptr : r.text.c_str(), done.make().get());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::get<0>(done.last()), r.expected);
    EXPECT_EQ(session->describe, r.describe);
  }
}

// A continuation keeps a session reference and the completion record alive until it is dropped,
// independent of the caller's own handles.
TEST_F(Reply, ContinuationHoldsSessionAndCompletionUntilDropped) {
  results_t<int, bool> done;
  int64_t before = session->ref_count();
  ServiceImpl::continuation_t c;
  {
    bas::callback<void(int, bool)> cb = done.make();
    c = session->continuation(&ServiceImpl::on_result_flag, cb.get());
    // Two holders: the local callback and the continuation.
    EXPECT_EQ(cb.holder().get()->count, 2);
  }  // the caller's own reference is gone; the continuation keeps the record
  EXPECT_EQ(session->ref_count(), before + 1);
  std::string text = body("yes");
  // "yes" is neither "false" nor empty, so it reads as true.
  c(0, text.c_str());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done.last(), flag_t(0, true));
  // Dropping the continuation gives up the session reference it took.
  c = nullptr;
  EXPECT_EQ(session->ref_count(), before);
}

// Values bound when the continuation is made reach the handler after the code and text, followed
// by the completion record.
TEST_F(Reply, BoundValuesReachAFunctionHandlerInOrder) {
  std::string seen;
  callback_m* seen_cb = nullptr;
  results_t<int> done;
  bas::callback<void(int)> cb = done.make();
  auto handler = [&](ServiceImpl* s, int code, const char* text, const char* name, int n,
                     callback_m* record) {
    EXPECT_EQ(s, session);
    seen = std::to_string(code) + "|" + text + "|" + name + "|" + std::to_string(n);
    seen_cb = record;
  };
  ServiceImpl::continuation_t c = session->continuation(handler, "group", 7, cb.get());
  c(5, "text");
  EXPECT_EQ(seen, "5|text|group|7");
  EXPECT_EQ(seen_cb, cb.get());
}

TEST_F(Reply, DeliveryInlineWithoutAStrandLaterWithOne) {
  std::string text = body("true");
  // Without a strand: before the handler returns.
  results_t<int, bool> inline_done;
  session->on_result_flag(0, text.c_str(), inline_done.make().get());
  EXPECT_EQ(inline_done.size(), 1u);
  // With one: after the handler returned, on that strand.
  results_t<int, bool> later;
  bas::callback<void(int, bool)> cb = later.make();
  strand_r s;
  s.create();
  cb.set_strand(s);
  // Starts at 1 so that a 0 afterwards proves the completion had not run by the time the handler
  // returned.
  size_t during = 1;
  servicetest::run_on(s, [&] {
    session->on_result_flag(0, text.c_str(), cb.get());
    during = later.size();
  });
  EXPECT_EQ(during, 0u);
  ASSERT_TRUE(later.wait(1));
  EXPECT_EQ(later.last(), flag_t(0, true));
  s.release();
}

// With the functor cleared, neither the success path nor the error path calls the completion.
TEST_F(Reply, AClearedCompletionIsNotCalled) {
  results_t<int, bool> done;
  bas::callback<void(int, bool)> cb = done.make();
  cb.clear_functor();
  std::string text = body("true");
  session->on_result_flag(0, text.c_str(), cb.get());
  session->on_result_flag(static_cast<int>(SVC_ERR_TIMEOUT), nullptr, cb.get());
  EXPECT_EQ(done.size(), 0u);
}

// add_param escapes text, turns a null value into an empty element and formats integers, appending
// the elements in call order under the operation element, which carries the service namespace.
TEST_F(Reply, ParametersAsElementsInOrder) {
  xml_doc_t doc;
  session->i_make_envelope("Op", doc, MSG_TYPE_CLIENT);
  ServiceImpl::add_param(doc, "a", "x<y");
  ServiceImpl::add_param(doc, "b", nullptr);
  ServiceImpl::add_param(doc, "c", 3);
  std::string text = doc.encode_string().get();
  size_t a = text.find("<a>x&lt;y</a>");
  size_t b = text.find("<b />");
  size_t c = text.find("<c>3</c>");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(text.find("<Op xmlns=\"" + service_settings().service_namespace + "\">"),
            std::string::npos)
      << text;
}

}  // namespace

namespace {
// count_elements, to_first_element and next_element all skip comments and text nodes between
// elements.
TEST(ReplyWalk, CommentsAndTextsBetweenElementsAreNoElements) {
  struct row {
    const char* xml;
    int count;
    const char* first;
  } rows[] = {
      {"<R><A/><B/><C/></R>", 3, "A"},
      {"<R><!-- x --><A/><!-- y --><B/>text<C/><!-- z --></R>", 3, "A"},
      {"<R><!-- only --></R>", 0, nullptr},
      {"<R>text</R>", 0, nullptr},
      {"<R/>", 0, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.xml);
    xml_doc_t doc;
    ASSERT_EQ(doc.decode_string(r.xml), 0);
    // Called only for its effect on the document; count_elements then gives the number of R's
    // child elements.
    doc.get_root();
    EXPECT_EQ(websvc_fields::count_elements(doc), r.count);
    // The walk uses its own copy of the document, starting from the same point.
    xml_doc_t walk(doc);
    ASSERT_EQ(ServiceImpl::to_first_element(walk), r.first != nullptr);
    if (!r.first) continue;
    std::string names = walk.name();
    while (websvc_fields::next_element(walk)) names += walk.name();
    EXPECT_EQ(names, "ABC");
  }
}
}  // namespace
