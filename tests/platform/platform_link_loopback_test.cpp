// The link counters of a real interface rise with traffic over it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/device/link_counters.h"
#include "platform/harness/harness.h"

namespace {

TEST(LinkCounters, LoopbackCountersRiseAfterTraffic) {
  platform_test::Harness h;
  platform_test::mapInterface("en0", "lo");
  // Returns the first entry named en0, or nothing when the list can't be read or has no such
  // entry.
  auto read = []() -> std::optional<LinkEntry> {
    auto list = getifaddrs_link();
    if (!list) return std::nullopt;
    for (auto& e : *list)
      if (e.name == "en0") return e;
    return std::nullopt;
  };
  const auto before = read();
  // Without counter data there is nothing to compare, so the test is skipped rather than failed.
  if (!before || !before->hasData) GTEST_SKIP() << "no loopback statistics here";
  EXPECT_EQ(before->family, AF_LINK_PHONE);
  EXPECT_TRUE(before->flags & IFF_UP_PHONE);

  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 (a is zeroed) lets the system pick a free port; getsockname then writes that port back
  // into a, so sendto targets it.
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  constexpr int kDatagrams = 64;
  constexpr size_t kSize = 1000;
  std::vector<char> buf(kSize, 'x');
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_EQ(sendto(tx, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(kSize));
    // Each datagram is received before the next is sent, so the receive buffer never fills and
    // drops traffic.
    ASSERT_EQ(recv(rx, buf.data(), buf.size(), 0), static_cast<ssize_t>(kSize));
  }
  close(rx);
  close(tx);
  const auto after = read();
  ASSERT_TRUE(after);
  // 32-bit counters: the rise is taken modulo 2^32.
  EXPECT_GE(static_cast<uint32_t>(after->ibytes - before->ibytes), kDatagrams * kSize);
  EXPECT_GE(static_cast<uint32_t>(after->obytes - before->obytes), kDatagrams * kSize);
}

}  // namespace
