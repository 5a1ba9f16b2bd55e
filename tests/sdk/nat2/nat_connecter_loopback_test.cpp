// The traversal client's event thread and session connecters against
// listeners on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/nat2/connecter.h"
#include "sdk/nat2/upnp.h"
#include "sdk/nat2/xstun_client.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

// Upper bound for every wait on the event thread or the queue, so a lost callback fails the test
// instead of hanging it.
constexpr int k_wait_ms = 5000;

// Blocking listener on 127.0.0.1 at a given port (0: any).
struct listener_t {
  pj2::sock_t s = pj2::INVALID_SOCK;
  sockaddr_in addr{};
  // Tries one port; on a bind or listen failure it closes the socket, resets s and returns false,
  // so a caller can probe another port with the same listener.
  bool open(uint16_t port) {
    pj2::sock_socket(SOCK_STREAM, &s);
    pj2::sockaddr_in_init(&addr, "127.0.0.1", port);
    if (pj2::sock_bind(s, addr) != 0 || pj2::sock_listen(s, 8) != 0) {
      pj2::sock_close(s);
      s = pj2::INVALID_SOCK;
      return false;
    }
    // Rewrites addr with the bound address, so after open(0) it carries the system-chosen port the
    // tests connect to.
    pj2::sock_getsockname(s, &addr);
    return true;
  }
  // Only closes a live socket, so a listener that failed to open or was closed and reset by hand
  // is not closed twice.
  ~listener_t() {
    if (s >= 0) pj2::sock_close(s);
  }
  // Blocks until a connection arrives; c starts as INVALID_SOCK, so callers check the result with
  // >= 0.
  pj2::sock_t accept(sockaddr_in* from) {
    pj2::sock_t c = pj2::INVALID_SOCK;
    pj2::sock_accept(s, &c, from);
    return c;
  }
};

// What the event thread reported, for the test thread to wait on.
struct events_t {
  // Guards both vectors, which the event thread appends to and the test thread reads.
  std::mutex m;
  std::condition_variable cv;
  // connects and threads are pushed together, so entry i of each describes the same completion.
  std::vector<pj2::status_t> connects;
  std::vector<std::string> threads;
  // Returns false if fewer than connects_seen completions came within k_wait_ms; the predicate
  // also covers completions that came before the wait began.
  bool wait_for(size_t connects_seen) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(k_wait_ms),
                       [&] { return connects.size() >= connects_seen; });
  }
};
// The callbacks are captureless lambdas, so they reach the fixture's events through this pointer,
// set in SetUp and cleared in TearDown.
events_t* g_events = nullptr;

// Each connect completion records its status and the name of the thread it ran on, under the lock,
// then wakes any waiter.
pj2::activesock_cb link_callbacks() {
  pj2::activesock_cb cb;
  cb.on_connect_complete = [](pj2::activesock_t*, pj2::status_t st) {
    std::lock_guard<std::mutex> g(g_events->m);
    g_events->connects.push_back(st);
    g_events->threads.push_back(pj2::thread_name());
    g_events->cv.notify_all();
    return true;
  };
  return cb;
}

struct Connecter : ::testing::Test {
  events_t events;
  xstun_client_t* client = nullptr;
  // Live pools right after the client is made; a connecter's own pool must come and go on top of
  // this count.
  size_t pools_before = 0;
  void SetUp() override {
    g_events = &events;
    client = xstun_client_create(nullptr, nullptr, false);
    ASSERT_NE(client, nullptr);
    pools_before = client->factory->live_pools();
  }
  void TearDown() override {
    // The client goes before g_events is cleared, so a callback still running while the client
    // shuts down finds a valid record.
    xstun_client_destroy(client);
    g_events = nullptr;
  }
  // Every connecter is named "CTRLING"; bind is optional and nullptr is returned when creation
  // fails.
  connecter* make(const sockaddr_in& to, const sockaddr_in* bind = nullptr) {
    pj2::activesock_cb cb = link_callbacks();
    return connecter_new(client, "CTRLING", to, bind, SOCK_STREAM, &cb);
  }
};

TEST_F(Connecter, ConnectCompletesOnTheEventThreadAndKnowsItsLocalAddress) {
  listener_t l;
  ASSERT_TRUE(l.open(0));
  // Taken after the listener opens, so only the connecter's own descriptors count.
  const int fds_before = nattest::open_fds();
  connecter* c = make(l.addr);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "CTRLING");
  EXPECT_EQ(c->local_addr.sin_port, 0) << "no bind address: no local port yet";
  // The local address is filled in by the time connecter_connect returns, which the next checks
  // read at once.
  ASSERT_EQ(connecter_connect(c), 0);
  EXPECT_NE(c->local_addr.sin_port, 0);
  EXPECT_EQ(c->local_addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_NE(c->start_time.sec, 0);
  sockaddr_in from{};
  pj2::sock_t peer = l.accept(&from);
  ASSERT_GE(peer, 0);
  // The listener sees the connection come from the connecter's local port.
  EXPECT_EQ(from.sin_port, c->local_addr.sin_port);
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.connects[0], pj2::PJ2_SUCCESS);
  // The completion runs on the client's thread, not on the test thread.
  EXPECT_EQ(events.threads[0], "event_thread");
  connecter_destroy(c);
  pj2::sock_close(peer);
  // Destroy must hand the connecter's pool and socket back to the baseline.
  EXPECT_EQ(client->factory->live_pools(), pools_before);
  EXPECT_EQ(nattest::open_fds(), fds_before);
}

TEST_F(Connecter, ReconnectComesFromTheSameAddressAndClosesTheFirstSocket) {
  // Two listeners two ports apart, as the server's prediction ports are.
  listener_t first, second;
  // Seeded from the clock so parallel runs probe different ports.
  std::mt19937 rng(static_cast<unsigned>(pj2::ticks_ms()));
  // Up to 50 tries: p lies in 20000..59999 and p + 2 stays below 65536; if only the first port
  // opens, it is closed and the pair is tried again.
  for (int i = 0; i < 50 && second.s < 0; ++i) {
    uint16_t p = static_cast<uint16_t>(20000 + rng() % 40000);
    if (first.open(p) && !second.open(static_cast<uint16_t>(p + 2))) {
      pj2::sock_close(first.s);
      first.s = pj2::INVALID_SOCK;
    }
  }
  ASSERT_GE(second.s, 0) << "no two free ports two apart";
  const int fds_before = nattest::open_fds();
  connecter* c = make(first.addr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(connecter_connect(c), 0);
  sockaddr_in from1{}, from2{};
  pj2::sock_t peer1 = first.accept(&from1);
  ASSERT_TRUE(events.wait_for(1));
  {
    // The remote port moves two up under the client's lock, e.g. from 30000 to 30002, the second
    // listener, before the reconnect.
    std::lock_guard<pj2::lock_t> g(client->lock);
    c->rem_addr.sin_port = htons(static_cast<uint16_t>(ntohs(first.addr.sin_port) + 2));
    pj2::activesock_cb cb = link_callbacks();
    ASSERT_EQ(connecter_reconnect(c, &cb), 0);
  }
  pj2::sock_t peer2 = second.accept(&from2);
  ASSERT_GE(peer2, 0);
  // The reconnect reuses the first connection's local address and port.
  EXPECT_EQ(from2.sin_addr.s_addr, from1.sin_addr.s_addr);
  EXPECT_EQ(from2.sin_port, from1.sin_port);
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(events.connects[1], pj2::PJ2_SUCCESS);
  char byte;
  // recv returning 0 is an orderly close seen by peer1: the reconnect shut the first socket.
  EXPECT_EQ(::recv(peer1, &byte, 1, 0), 0) << "the first connection is closed";
  connecter_destroy(c);
  pj2::sock_close(peer1);
  pj2::sock_close(peer2);
  EXPECT_EQ(nattest::open_fds(), fds_before);
}

TEST_F(Connecter, DestroyCancelsItsTimerAndGivesEverythingBack) {
  listener_t l;
  ASSERT_TRUE(l.open(0));
  const int fds_before = nattest::open_fds();
  connecter* c = make(l.addr);
  ASSERT_NE(c, nullptr);
  {
    std::lock_guard<pj2::lock_t> g(client->lock);
    // Timer id 1 with the connecter as user data; its callback fails the test if it ever runs.
    pj2::timer_entry_init(&c->timer, 1, c, [](pj2::timer_heap_t*, pj2::timer_entry*) {
      ADD_FAILURE() << "a destroyed connecter's timer fired";
    });
    ASSERT_EQ(pj2::timer_heap_schedule(client->timer_heap, &c->timer, pj2::time_from_ms(200)), 0);
  }
  EXPECT_EQ(pj2::timer_heap_count(client->timer_heap), 1u);
  // One pool more than the baseline: the connecter's own.
  EXPECT_EQ(client->factory->live_pools(), pools_before + 1);
  connecter_destroy(c);
  // Destroy cancelled the pending timer, leaving the heap empty.
  EXPECT_EQ(pj2::timer_heap_count(client->timer_heap), 0u);
  EXPECT_EQ(client->factory->live_pools(), pools_before);
  EXPECT_EQ(nattest::open_fds(), fds_before);
  // The sleep passes the 200 ms deadline, so a timer left scheduled would have fired by now.
  pj2::thread_sleep(300);  // past the cancelled deadline
  // A null connecter is accepted by destroy.
  connecter_destroy(nullptr);
}

TEST_F(Connecter, WithoutAClientDestroySkipsTheTimer) {
  pj2::pool_factory_t f(4096);
  // A connecter built by hand from its own factory: zalloc leaves the client field null, so
  // destroy has no client timer heap to touch and must still release the pool.
  pj2::pool_t* pool = f.create_pool("connecter%p", 4096, 1024);
  auto* c = pool->zalloc_of<connecter>();
  c->pool = pool;
  c->sock = pj2::INVALID_SOCK;
  connecter_destroy(c);
  EXPECT_EQ(f.live_pools(), 0u);
}

TEST_F(Connecter, FailedCreationLeavesNothingOpen) {
  listener_t busy;
  // Binding a second socket to this same address fails, which is how creation is made to fail.
  ASSERT_TRUE(busy.open(0));  // holds its port without address reuse
  const int fds_before = nattest::open_fds();
  nattest::log_capture_t log;
  connecter* c = make(busy.addr, &busy.addr);
  EXPECT_EQ(c, nullptr);
  // The failed bind is logged with this prefix; log.text() shows what was logged otherwise.
  EXPECT_TRUE(log.has("func pj_sock_bind err:")) << log.text();
  EXPECT_EQ(client->factory->live_pools(), pools_before);
  EXPECT_EQ(nattest::open_fds(), fds_before);
}

// The event thread keeps reading into the connecter while the test thread
// destroys it: the destroy waits for the callback, so it never frees the
// record under it (the sanitizers would see that).
TEST_F(Connecter, DestroyFromAnotherThreadWaitsForTheCallback) {
  listener_t l;
  ASSERT_TRUE(l.open(0));
  // Static so the captureless callback can reach it; reset because statics outlive a single run.
  static std::atomic<int> reads{0};
  reads = 0;
  pj2::activesock_cb cb;
  cb.on_connect_complete = [](pj2::activesock_t* a, pj2::status_t) {
    // Each completed connect starts reads of up to 64 bytes.
    pj2::activesock_start_read(a, 64);
    return true;
  };
  cb.on_data_read = [](pj2::activesock_t* a, void*, size_t, pj2::status_t, size_t*) {
    // The active socket's user data is the connecter itself; the callback touches it before and
    // after a 2 ms sleep, so a destroy that freed it meanwhile would be caught by the sanitizers.
    auto* c = static_cast<connecter*>(pj2::activesock_get_user_data(a));
    ++c->time_path_ms;
    pj2::thread_sleep(2);
    ++c->time_path_ms;
    ++reads;
    return true;
  };
  connecter* c = connecter_new(client, "CTRLING", l.addr, nullptr, SOCK_STREAM, &cb);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(connecter_connect(c), 0);
  pj2::sock_t peer = l.accept(nullptr);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    char buf[64] = {};
    while (!stop) {
      // Non-blocking sends keep the buffers full; when the buffer is full the send fails and the
      // thread backs off 1 ms; MSG_NOSIGNAL avoids SIGPIPE once the connection closes.
      if (::send(peer, buf, sizeof buf, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) pj2::thread_sleep(1);
    }
  });
  int64_t end = pj2::ticks_ms() + k_wait_ms;
  while (reads < 5 && pj2::ticks_ms() < end) pj2::thread_sleep(1);
  // At least five reads prove the callback runs repeatedly before the destroy starts.
  EXPECT_GE(reads.load(), 5);
  connecter_destroy(c);
  int after = reads;
  // Any read callback within 20 ms after destroy would raise the count.
  pj2::thread_sleep(20);
  EXPECT_EQ(reads.load(), after) << "no callback after destroy";
  // The flooder stops before peer is closed, so it never sends on a closed descriptor.
  stop = true;
  flood.join();
  pj2::sock_close(peer);
}

TEST_F(Connecter, SettersBoundWhatTheyCopy) {
  listener_t l;
  ASSERT_TRUE(l.open(0));
  connecter* c = make(l.addr);
  ASSERT_NE(c, nullptr);
  const std::string sn40(40, 'S');
  // A 40-character serial keeps only its first 32 bytes, with no terminator in the field.
  connecter_set_sn(c, sn40.c_str());
  EXPECT_EQ(std::string(c->sn, sizeof c->sn), std::string(32, 'S'));
  connecter_set_sn(c, "abc");
  // A shorter serial zero-fills the rest of the field: "abc" plus 29 zeros.
  EXPECT_EQ(std::string(c->sn, sizeof c->sn), std::string("abc") + std::string(29, '\0'));
  connecter_set_relay(c, std::string(60, '1').c_str(), 9768, 5);
  // A 60-character relay address keeps 46 characters and is read back as a terminated string.
  EXPECT_EQ(std::string(c->relay_addr), std::string(46, '1'));
  EXPECT_EQ(c->relay_port, 9768);
  EXPECT_EQ(c->policy, 5);
  int owner;
  connecter_set_user_data(c, &owner);
  EXPECT_EQ(connecter_get_user_data(c), &owner);
  // Both deltas are signed and returned as stored.
  c->own_info.predict_delta = -2;
  c->peer_info.predict_delta = 3;
  EXPECT_EQ(connecter_get_local_delta(c), -2);
  EXPECT_EQ(connecter_get_peer_delta(c), 3);
  connecter_destroy(c);
}

TEST(TraversalClient, TimersRunOnTheEventThread) {
  // Taken before the client exists, so every descriptor the client opens must be closed by its
  // destroy.
  int fds = nattest::open_fds();
  xstun_client_t* client = xstun_client_create(nullptr, nullptr, false);
  ASSERT_NE(client, nullptr);
  struct fired_t {
    std::mutex m;
    std::condition_variable cv;
    std::string thread;
    bool done = false;
  } fired;
  pj2::timer_entry e{};
  // The timer's user data is the local fired record; the callback stores its thread name and flags
  // completion under the lock.
  pj2::timer_entry_init(&e, 1, &fired, [](pj2::timer_heap_t*, pj2::timer_entry* t) {
    auto* f = static_cast<fired_t*>(t->user_data);
    std::lock_guard<std::mutex> g(f->m);
    f->thread = pj2::thread_name();
    f->done = true;
    f->cv.notify_all();
  });
  ASSERT_EQ(pj2::timer_heap_schedule(client->timer_heap, &e, pj2::time_from_ms(20)), 0);
  {
    std::unique_lock<std::mutex> l(fired.m);
    ASSERT_TRUE(
        fired.cv.wait_for(l, std::chrono::milliseconds(k_wait_ms), [&] { return fired.done; }));
  }
  EXPECT_EQ(fired.thread, "event_thread");
  char addr[UPNP_ADDR_MAX + 1];
  // Set to 1 so the check below shows the call wrote 0.
  uint16_t port = 1;
  EXPECT_EQ(upnp_get_mapped_addr(addr, &port), 0);
  EXPECT_STREQ(addr, "0.0.0.0");
  EXPECT_EQ(port, 0);
  // A null address buffer gives -1, as does a null argument to the setter.
  EXPECT_EQ(upnp_get_mapped_addr(nullptr, &port), -1);
  EXPECT_EQ(upnp_set_mapped_addr(nullptr, "1"), -1);
  xstun_client_destroy(client);
  EXPECT_EQ(nattest::open_fds(), fds);
}

}  // namespace
