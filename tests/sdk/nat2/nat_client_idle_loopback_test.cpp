// The traversal client's event thread while no attempt runs: it sleeps
// until its next timer or socket event, and wakes at once for a timer
// scheduled, a socket operation started or a quit asked by another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sdk/nat2/pj2/ioqueue.h"
#include "sdk/nat2/pj2/sock.h"
#include "sdk/nat2/pj2/timer_heap.h"
#include "sdk/nat2/xstun_client.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

constexpr int k_wait_ms = 5000;

void ignore_result(connecter*, pj2::sock_t sock, trav_status_t, void*) {
  if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
}

// A timer entry whose firing the test can wait for.
struct sentinel_t {
  pj2::timer_entry entry{};
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  uint64_t wakeups_at_fire = 0;
  xstun_client_t* client = nullptr;

  explicit sentinel_t(xstun_client_t* c) : client(c) {
    pj2::timer_entry_init(&entry, 1, this, [](pj2::timer_heap_t*, pj2::timer_entry* e) {
      auto* s = static_cast<sentinel_t*>(e->user_data);
      std::lock_guard<std::mutex> g(s->m);
      s->fired = true;
      s->wakeups_at_fire = xstun_client_wakeups(s->client);
      s->cv.notify_all();
    });
  }
  bool wait() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(k_wait_ms), [&] { return fired; });
  }
};

class ClientIdle : public ::testing::Test {
 protected:
  xstun_client_t* client = nullptr;
  void SetUp() override {
    client = xstun_client_create(&ignore_result, nullptr, false);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // Returns only when the event thread has seen the quit, which it
    // sleeps through unless woken.
    if (client) xstun_client_destroy(client);
  }
};

TEST_F(ClientIdle, SleepsUntilItsNextTimer) {
  // Let the thread reach its first wait, then note where it stands.
  sentinel_t first(client);
  ASSERT_EQ(pj2::timer_heap_schedule(client->timer_heap, &first.entry, pj2::time_val{}), 0);
  ASSERT_TRUE(first.wait());
  const uint64_t before = xstun_client_wakeups(client);

  // A second of nothing, ended by a timer scheduled from here: the loop
  // wakes for the scheduling and for the timer's time, and not between.
  sentinel_t later(client);
  ASSERT_EQ(pj2::timer_heap_schedule(client->timer_heap, &later.entry, pj2::time_from_ms(1000)),
            0);
  ASSERT_TRUE(later.wait());
  EXPECT_LE(later.wakeups_at_fire - before, 3u);
}

TEST_F(ClientIdle, ATimerScheduledFromAnotherThreadEndsALongSleep) {
  // With no timer at all the loop sleeps its longest wait.
  nattest::eventually([&] { return xstun_client_wakeups(client) > 0; }, 200);
  sentinel_t soon(client);
  ASSERT_EQ(pj2::timer_heap_schedule(client->timer_heap, &soon.entry, pj2::time_from_ms(20)), 0);
  ASSERT_TRUE(soon.wait()) << "the sleeping loop never saw the new timer";
}

TEST_F(ClientIdle, ASocketStartedFromAnotherThreadEndsALongSleep) {
  pj2::sock_t lsock;
  ASSERT_EQ(pj2::sock_socket(SOCK_STREAM, &lsock), 0);
  sockaddr_in addr{};
  pj2::sockaddr_in_init(&addr, "127.0.0.1", 0);
  ASSERT_EQ(pj2::sock_bind(lsock, addr), 0);
  ASSERT_EQ(pj2::sock_listen(lsock, 4), 0);
  pj2::sock_getsockname(lsock, &addr);

  static std::atomic<int> connected;
  connected = 0;
  pj2::activesock_cb cb;
  cb.on_connect_complete = [](pj2::activesock_t*, pj2::status_t st) {
    if (st == pj2::PJ2_SUCCESS) connected = 1;
    return true;
  };
  pj2::sock_t s;
  ASSERT_EQ(pj2::sock_socket(SOCK_STREAM, &s), 0);
  pj2::activesock_t* a = nullptr;
  ASSERT_EQ(pj2::activesock_create(client->ioqueue, s, SOCK_STREAM, &cb, nullptr, &a), 0);
  ASSERT_EQ(pj2::activesock_start_connect(a, addr), pj2::PJ2_EPENDING);
  EXPECT_TRUE(nattest::eventually([] { return connected.load() == 1; }, k_wait_ms));
  {
    std::lock_guard<pj2::lock_t> g(client->lock);
    pj2::activesock_close(a);
  }
  pj2::sock_close(lsock);
}

}  // namespace
