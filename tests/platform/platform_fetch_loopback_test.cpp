// The image downloader's HTTP fetcher against a simulated web server on
// loopback: what it hands back, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/media/http_fetcher.h"
#include "sim/platform/sim_platform.h"

namespace {

using qvsim::http_reply;
using qvsim::platform_reply_t;

class HttpFetcherTest : public ::testing::Test {
 protected:
  // Each test needs the simulated server listening; if it cannot start, the test stops here
  // instead of reporting fetch failures.
  void SetUp() override { ASSERT_TRUE(web.start()); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(web.port()) + path;
  }
  // Turns text into the byte vector the fetcher returns, so bodies compare directly.
  static std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  qvsim::sim_platform_t web;
};

TEST_F(HttpFetcherTest, TheBodyOfATwoHundredAnswerComesBack) {
  web.on("/a.png", [](const auto&) { return http_reply(200, "OK", "PICTURE"); });
  web.on("/moved",
         [&](const auto&) { return http_reply(302, "Found", "", {"Location: " + url("/a.png")}); });
  auto fetch = makeHttpImageFetcher();
  EXPECT_EQ(fetch(url("/a.png")), bytes("PICTURE"));
  EXPECT_EQ(fetch(url("/moved")), bytes("PICTURE"));
  // Three requests: /a.png, then /moved, then /a.png again as the fetcher follows the 302's
  // Location.
  ASSERT_TRUE(web.wait_requests(3));
  EXPECT_EQ(web.requests()[0].method, "GET");
}

TEST_F(HttpFetcherTest, FailuresAndOversizedPicturesGiveNothing) {
  HttpFetchLimits limits;
  // The cap is inclusive: /fits sends exactly 16 bytes and comes back, while /big and /big-unsized
  // send 17 and give nothing.
  limits.maxBytes = 16;
  const std::string big(17, 'x');
  web.on("/missing", [](const auto&) { return http_reply(404, "Not Found", "no such picture"); });
  web.on("/error", [](const auto&) { return http_reply(500, "Internal Server Error", "x"); });
  web.on("/big", [&](const auto&) { return http_reply(200, "OK", big); });
  web.on("/big-unsized", [&](const auto&) {
    auto r = http_reply(200, "OK", big, {"Connection: close"}, false);
    // This body ends only when the server closes the connection, so the cap has to hold for a body
    // read up to the close.
    r.end = platform_reply_t::end_t::close;
    return r;
  });
  web.on("/fits", [&](const auto&) { return http_reply(200, "OK", std::string(16, 'y')); });
  web.on("/closed", [](const auto&) { return platform_reply_t::close_now(); });
  web.on("/to-file", [](const auto&) {
    // A redirect away from HTTP to a local file must be refused, like a direct file address.
    return http_reply(302, "Found", "", {"Location: file:///etc/hostname"});
  });
  auto fetch = makeHttpImageFetcher(limits);
  for (const char* path : {"/missing", "/error", "/big", "/big-unsized", "/closed", "/to-file"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fetch(url(path)));
  }
  EXPECT_EQ(fetch(url("/fits")), bytes(std::string(16, 'y')));
}

TEST_F(HttpFetcherTest, OnlyWebAddressesAreFetched) {
  auto fetch = makeHttpImageFetcher();
  EXPECT_FALSE(fetch("file:///etc/hostname"));
  EXPECT_FALSE(fetch("ftp://127.0.0.1:" + std::to_string(web.port()) + "/a"));
  EXPECT_FALSE(fetch(""));
  // Each address is refused before any connection is made, so the server has logged no request.
  EXPECT_TRUE(web.requests().empty());
}

TEST_F(HttpFetcherTest, ASilentServerIsGivenUpAfterTheTimeLimit) {
  HttpFetchLimits limits;
  limits.totalSeconds = 0.3;
  web.on("/slow", [](const auto&) { return platform_reply_t::silence(); });
  auto fetch = makeHttpImageFetcher(limits);
  EXPECT_FALSE(fetch(url("/slow")));
  // Confirms the request reached the server, so the empty result came from the 0.3 s limit and not
  // from a failed connection.
  ASSERT_TRUE(web.wait_requests(1));
}

}  // namespace
