// Shared pieces of the tests of the operations that keep account records
// (alarms, notices, shared devices): a signed-in session of alice against
// the simulated platform with the records fixture loaded.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "sdk/service/service_result_codes.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace servicetest {

using number_t = std::tuple<int, int>;
using code_t = std::tuple<int>;

constexpr int k_empty = static_cast<int>(SVC_ERR_EMPTY_REPLY);
constexpr int k_http = static_cast<int>(SVC_ERR_HTTP);

// "<name>text</name>", the text as it stands.
inline std::string el(const char* name, const std::string& text) {
  return "<" + std::string(name) + ">" + text + "</" + name + ">";
}

class RecordsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_TRUE(service.load_records(qvsim::sim_platform_fixture("account_records.ini")));
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  }

  // The next reply of the operation carries this result.
  void answer(const char* op, const std::string& result_xml) {
    platform.script(op, qvsim::soap_ok(op, result_xml));
  }
  // The next reply of the operation is this text, whole.
  void answer_bare(const char* op, const std::string& text) {
    platform.script(op, qvsim::http_reply(200, "OK", text));
  }
  std::string last_body() { return platform.requests().back().body; }
  number_t number(std::function<void(callback_m*)> start) { return call<int, int>(start); }
  code_t code(std::function<void(callback_m*)> start) { return call<int>(start); }
};

}  // namespace servicetest
