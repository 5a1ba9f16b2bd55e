// The event-loop layer on its own: pools, the timer heap, the I/O queue's
// active sockets on loopback, and the poll()-based readiness wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/nat2/pj2/ioqueue.h"
#include "sdk/nat2/pj2/pool.h"
#include "sdk/nat2/pj2/sock.h"
#include "sdk/nat2/pj2/timer_heap.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

constexpr int k_wait_ms = 5000;

// A blocking listener on 127.0.0.1 with a system-chosen port.
struct listener_t {
  // Each step is checked with EXPECT, so a failure is recorded without stopping the constructor.
  pj2::sock_t s = pj2::INVALID_SOCK;
  sockaddr_in addr{};
  listener_t() {
    EXPECT_EQ(pj2::sock_socket(SOCK_STREAM, &s), 0);
    pj2::sockaddr_in_init(&addr, "127.0.0.1", 0);
    EXPECT_EQ(pj2::sock_bind(s, addr), 0);
    EXPECT_EQ(pj2::sock_listen(s, 8), 0);
    // With port 0, this gives the system-chosen port that tests connect to.
    pj2::sock_getsockname(s, &addr);
  }
  ~listener_t() { pj2::sock_close(s); }
  pj2::sock_t accept() {
    pj2::sock_t c = pj2::INVALID_SOCK;
    pj2::sock_accept(s, &c, nullptr);
    return c;
  }
};

// What the callbacks of one active socket saw.
struct seen_t {
  // One record per active socket, reached through its user data; every callback writes here.
  std::vector<pj2::status_t> connects;
  std::vector<std::string> messages;  // whole 8-byte messages, in order
  pj2::status_t read_end = -1;
  std::vector<size_t> sent;
  std::vector<pj2::sock_t> accepted;
  bool close_on_connect = false;
  // Counts any callback that arrives after the socket closed itself; tests expect none.
  int calls_after_close = 0;
  bool closed = false;
  // Counts every read callback, including ones that yield no whole message.
  size_t reads = 0;
};

seen_t* seen_of(pj2::activesock_t* a) {
  return static_cast<seen_t*>(pj2::activesock_get_user_data(a));
}

pj2::activesock_cb callbacks() {
  pj2::activesock_cb cb;
  cb.on_connect_complete = [](pj2::activesock_t* a, pj2::status_t st) {
    seen_t* s = seen_of(a);
    if (s->closed) ++s->calls_after_close;
    s->connects.push_back(st);
    // Closes the socket from inside its own callback and returns false, unlike every other path,
    // which returns true.
    if (s->close_on_connect) {
      s->closed = true;
      pj2::activesock_close(a);
      return false;
    }
    return true;
  };
  // Takes whole 8-byte messages and keeps the rest for the next read.
  cb.on_data_read = [](pj2::activesock_t* a, void* data, size_t size, pj2::status_t st,
                       size_t* remainder) {
    seen_t* s = seen_of(a);
    if (s->closed) ++s->calls_after_close;
    ++s->reads;
    // E.g. 12 bytes give one 8-byte message and a remainder of 4, which the next read starts with.
    size_t whole = size - size % 8;
    for (size_t at = 0; at < whole; at += 8)
      s->messages.emplace_back(static_cast<char*>(data) + at, 8);
    *remainder = size - whole;
    // A non-success status ends the stream; the read test expects PJ2_EEOF once the peer closes.
    if (st != pj2::PJ2_SUCCESS) s->read_end = st;
    return true;
  };
  cb.on_data_sent = [](pj2::activesock_t* a, size_t sent, pj2::status_t st) {
    // A failed send is recorded as 0 bytes.
    seen_of(a)->sent.push_back(st == pj2::PJ2_SUCCESS ? sent : 0);
    return true;
  };
  cb.on_accept_complete = [](pj2::activesock_t* a, pj2::sock_t s, const sockaddr_in*) {
    // Accepted descriptors belong to the test, which closes them.
    seen_of(a)->accepted.push_back(s);
    return true;
  };
  return cb;
}

struct IoQueue : ::testing::Test {
  pj2::ioqueue_t* ioq = nullptr;
  // A queue for up to 64 sockets per test, destroyed with whatever it still holds.
  void SetUp() override { ASSERT_EQ(pj2::ioqueue_create(64, &ioq), 0); }
  void TearDown() override { pj2::ioqueue_destroy(ioq); }

  // Polls in steps of `step_ms` until `done` holds, or the wait is over.
  bool poll_until(const std::function<bool()>& done, int step_ms = 20) {
    // Callbacks run only inside ioqueue_poll on the test thread; done is checked first, so a
    // condition that already holds returns at once, and false comes after k_wait_ms.
    int64_t end = pj2::ticks_ms() + k_wait_ms;
    while (!done()) {
      if (pj2::ticks_ms() > end) return false;
      pj2::ioqueue_poll(ioq, pj2::time_from_ms(step_ms));
    }
    return true;
  }
  // sock_out hands back the raw descriptor so a test can bind and listen on the active socket's
  // own socket.
  pj2::activesock_t* make(seen_t* seen, pj2::sock_t* sock_out = nullptr) {
    pj2::sock_t s;
    EXPECT_EQ(pj2::sock_socket(SOCK_STREAM, &s), 0);
    pj2::activesock_cb cb = callbacks();
    pj2::activesock_t* a = nullptr;
    EXPECT_EQ(pj2::activesock_create(ioq, s, SOCK_STREAM, &cb, seen, &a), 0);
    if (sock_out) *sock_out = s;
    return a;
  }
};

TEST(Pool, FactoryCountsPoolsAndBlocksAreZeroedAndAligned) {
  pj2::pool_factory_t f(409600);
  // %p in the name takes the pool's pointer, so the name begins "connecter0x".
  pj2::pool_t* p = f.create_pool("connecter%p", 64, 32);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.live_pools(), 1u);
  EXPECT_EQ(p->name().rfind("connecter0x", 0), 0u) << p->name();
  std::vector<uint8_t*> blocks;
  // 5000 exceeds the first block of 64, so the pool must grow to serve it.
  for (size_t size : {1u, 7u, 64u, 100u, 5000u}) {
    auto* b = static_cast<uint8_t*>(p->zalloc(size));
    ASSERT_NE(b, nullptr);
    // Each block is zeroed and aligned for any scalar type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0);
    std::memset(b, 0xAB, size);  // blocks do not overlap: ASan would see it
    blocks.push_back(b);
  }
  // Growth shows in the capacity.
  EXPECT_GE(p->capacity(), 5000u);
  EXPECT_STREQ(p->strdup("CTRLING"), "CTRLING");
  pj2::pool_t* q = f.create_pool("xstun_client", 20480, 1024);
  EXPECT_EQ(f.live_pools(), 2u);
  // Releasing each pool lowers the factory's live count back to zero.
  p->release();
  q->release();
  EXPECT_EQ(f.live_pools(), 0u);
}

TEST(TimerHeap, FiresInDueOrderAndCancelsAndReschedules) {
  pj2::timer_heap_t* heap;
  // Room for three entries, so the fourth schedule is refused.
  ASSERT_EQ(pj2::timer_heap_create(3, &heap), 0);
  static int64_t now_ms;
  now_ms = 1000;
  // The heap reads a clock the test drives, so due times are exact: the start time is 1000 ms.
  pj2::timer_heap_set_clock(heap, [] { return now_ms; });
  static std::vector<int> order;
  order.clear();
  auto note = [](pj2::timer_heap_t*, pj2::timer_entry* e) { order.push_back(e->id); };
  pj2::timer_entry a{}, b{}, c{}, d{};
  pj2::timer_entry_init(&a, 1, nullptr, note);
  pj2::timer_entry_init(&b, 2, nullptr, note);
  pj2::timer_entry_init(&c, 3, nullptr, note);
  pj2::timer_entry_init(&d, 4, nullptr, note);
  // a is due at 1030, b at 1000 and c at 1010.
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &a, pj2::time_from_ms(30)), 0);
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &b, pj2::time_from_ms(0)), 0);
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &c, pj2::time_from_ms(10)), 0);
  // A scheduled entry cannot be scheduled again.
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &a, pj2::time_from_ms(5)), pj2::PJ2_EEXISTS);
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &d, pj2::time_from_ms(5)), pj2::PJ2_ETOOMANY);
  // Cancel returns 1 for a pending entry and 0 once it is gone.
  EXPECT_EQ(pj2::timer_heap_cancel(heap, &c), 1);
  EXPECT_EQ(pj2::timer_heap_cancel(heap, &c), 0);
  pj2::time_val next;
  // At 1000 only b is due; next is the 30 ms left until a.
  EXPECT_EQ(pj2::timer_heap_poll(heap, &next), 1u);  // b only
  EXPECT_EQ(pj2::time_to_ms(next), 30);
  now_ms += 29;
  // At 1029 nothing fires and next is 1 ms.
  EXPECT_EQ(pj2::timer_heap_poll(heap, &next), 0u);
  EXPECT_EQ(pj2::time_to_ms(next), 1);
  now_ms += 1;
  // At 1030 a fires; a null next pointer is accepted.
  EXPECT_EQ(pj2::timer_heap_poll(heap, nullptr), 1u);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(pj2::timer_heap_count(heap), 0u);

  // An entry that schedules itself again from its callback.
  pj2::timer_entry_init(&a, 7, heap, [](pj2::timer_heap_t* h, pj2::timer_entry* e) {
    order.push_back(e->id);
    if (order.size() < 4) pj2::timer_heap_schedule(h, e, pj2::time_val{});
  });
  pj2::timer_heap_schedule(heap, &a, pj2::time_val{});
  for (int i = 0; i < 3; ++i) pj2::timer_heap_poll(heap, nullptr);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 7, 7}));
  pj2::timer_heap_poll(heap, &next);
  // With the heap empty, the suggested wait exceeds a minute.
  EXPECT_GT(pj2::time_to_ms(next), 60000) << "no timer left: a long wait";
  pj2::timer_heap_destroy(heap);
}

TEST_F(IoQueue, ConnectCompletesThroughTheCallback) {
  listener_t l;
  seen_t ok, refused;
  pj2::activesock_t* a = make(&ok);
  // A non-blocking connect is reported as pending; the outcome comes through on_connect_complete.
  EXPECT_EQ(pj2::activesock_start_connect(a, l.addr), pj2::PJ2_EPENDING);
  // A port held bound without listening: it refuses.
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  sockaddr_in dead;
  pj2::sockaddr_in_init(&dead, "127.0.0.1", refusing.port());
  pj2::activesock_t* b = make(&refused);
  EXPECT_EQ(pj2::activesock_start_connect(b, dead), pj2::PJ2_EPENDING);
  ASSERT_TRUE(poll_until([&] { return ok.connects.size() == 1 && refused.connects.size() == 1; }));
  EXPECT_EQ(ok.connects[0], pj2::PJ2_SUCCESS);
  // A refusal is reported as the raw errno value.
  EXPECT_EQ(refused.connects[0], ECONNREFUSED);
  pj2::activesock_close(a);
  pj2::activesock_close(b);
  // Closing both active sockets unregisters them from the queue.
  EXPECT_EQ(pj2::ioqueue_registered(ioq), 0u);
}

TEST_F(IoQueue, ReadKeepsTheRemainderUntilTheMessageIsWhole) {
  listener_t l;
  seen_t seen;
  pj2::activesock_t* a = make(&seen);
  pj2::activesock_start_connect(a, l.addr);
  pj2::sock_t peer = l.accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(pj2::activesock_start_read(a, 8), 0);
  // A second read cannot start while one is active.
  EXPECT_EQ(pj2::activesock_start_read(a, 8), pj2::PJ2_EEXISTS);
  // Traced with the remainder: "AAAA" gives nothing; with "AAAABBBB" 12 bytes give AAAAAAAA and
  // keep BBBB; "BBBBCC" gives BBBBBBBB and keeps CC; "CCCCCCDD" gives CCCCCCCC and keeps DD;
  // "DDDDDD" completes DDDDDDDD.
  const std::string parts[] = {"AAAA", "AAAABBBB", "BBBBCC", "CCCCCCDD", "DDDDDD"};
  for (const std::string& p : parts) {
    ASSERT_EQ(::send(peer, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    size_t before = seen.reads;
    // Each piece is awaited before the next goes out, so every send is its own read rather than
    // being merged by the kernel.
    ASSERT_TRUE(poll_until([&] { return seen.reads > before; }));
  }
  ::close(peer);
  ASSERT_TRUE(poll_until([&] { return seen.read_end != -1; }));
  EXPECT_EQ(seen.messages,
            (std::vector<std::string>{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"}));
  EXPECT_EQ(seen.read_end, pj2::PJ2_EEOF);
  pj2::activesock_close(a);
}

TEST_F(IoQueue, ALargeSendCompletesWhenThePeerReads) {
  listener_t l;
  seen_t seen;
  pj2::activesock_t* a = make(&seen);
  pj2::activesock_start_connect(a, l.addr);
  pj2::sock_t peer = l.accept();
  ASSERT_TRUE(poll_until([&] { return !seen.connects.empty(); }));
  // A small, fixed receive buffer on the peer: with it the kernel holds at
  // most the sender's buffer (4 MiB at its largest) plus a little, so the
  // send cannot finish at once however far loopback buffers grow.
  const int small = 64 << 10;
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::vector<char> big(16 << 20, 'x');
  pj2::status_t st = pj2::activesock_send(a, big.data(), big.size());
  // 16 MiB cannot fit in the socket buffers, so the send stays queued.
  ASSERT_EQ(st, pj2::PJ2_EPENDING);
  big.assign(big.size(), 'y');  // the queue holds its own copy
  size_t got = 0;
  bool all_x = true;
  std::vector<char> buf(1 << 20);
  // The peer takes all it has at each look, and looks often: the queue
  // sends more only as the peer's small buffer empties, so a slow reader
  // would make the transfer outlast the wait on a loaded machine.
  ASSERT_TRUE(poll_until(
      [&] {
        // Each look drains everything ready without blocking; the outer poll runs every 1 ms.
        for (ssize_t n; (n = ::recv(peer, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) {
          for (ssize_t i = 0; i < n; ++i) all_x = all_x && buf[i] == 'x';
          got += static_cast<size_t>(n);
        }
        // Done only when every byte arrived and the send callback has run.
        return got == big.size() && !seen.sent.empty();
      },
      1));
  EXPECT_TRUE(all_x);
  // One callback reports the whole 16 MiB.
  EXPECT_EQ(seen.sent, (std::vector<size_t>{big.size()}));
  // With the queue empty again, a small send finishes at once.
  EXPECT_EQ(pj2::activesock_send(a, "hi", 2), pj2::PJ2_SUCCESS);
  ::close(peer);
  pj2::activesock_close(a);
}

TEST_F(IoQueue, AcceptHandsOverEachConnection) {
  pj2::sock_t s;
  seen_t seen;
  pj2::activesock_t* a = make(&seen, &s);
  sockaddr_in addr;
  pj2::sockaddr_in_init(&addr, "127.0.0.1", 0);
  ASSERT_EQ(pj2::sock_bind(s, addr), 0);
  ASSERT_EQ(pj2::sock_listen(s, 8), 0);
  pj2::sock_getsockname(s, &addr);
  // Accepting goes through the queue on the listening descriptor.
  ASSERT_EQ(pj2::activesock_start_accept(a), 0);
  pj2::sock_t c1, c2;
  pj2::sock_socket(SOCK_STREAM, &c1);
  pj2::sock_socket(SOCK_STREAM, &c2);
  // Blocking connects finish from the backlog before any accept runs.
  ASSERT_EQ(pj2::sock_connect(c1, addr), 0);
  ASSERT_EQ(pj2::sock_connect(c2, addr), 0);
  ASSERT_TRUE(poll_until([&] { return seen.accepted.size() == 2; }));
  for (pj2::sock_t x : seen.accepted) pj2::sock_close(x);
  pj2::sock_close(c1);
  pj2::sock_close(c2);
  pj2::activesock_close(a);
}

TEST_F(IoQueue, ClosingFromACallbackEndsEveryFurtherCall) {
  listener_t l;
  seen_t seen;
  seen.close_on_connect = true;
  pj2::activesock_t* a = make(&seen);
  pj2::activesock_start_connect(a, l.addr);
  // The read is started before the connect completes; the callback's close must cancel it.
  pj2::activesock_start_read(a, 8);
  pj2::sock_t peer = l.accept();
  ::send(peer, "12345678", 8, 0);
  ::close(peer);
  ASSERT_TRUE(poll_until([&] { return seen.closed; }));
  // Five more polls give any stray callback its chance.
  for (int i = 0; i < 5; ++i) pj2::ioqueue_poll(ioq, pj2::time_from_ms(10));
  EXPECT_EQ(seen.calls_after_close, 0);
  // No message shows the read callback never ran.
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(pj2::ioqueue_registered(ioq), 0u);
}

TEST_F(IoQueue, RefusesMoreSocketsThanItHolds) {
  pj2::ioqueue_t* small;
  ASSERT_EQ(pj2::ioqueue_create(2, &small), 0);
  pj2::activesock_cb cb = callbacks();
  pj2::sock_t s[3];
  pj2::activesock_t* a[3] = {};
  for (int i = 0; i < 3; ++i) {
    pj2::sock_socket(SOCK_STREAM, &s[i]);
    pj2::status_t st = pj2::activesock_create(small, s[i], SOCK_STREAM, &cb, nullptr, &a[i]);
    // The third socket exceeds the capacity of 2.
    EXPECT_EQ(st, i < 2 ? pj2::PJ2_SUCCESS : pj2::PJ2_ETOOMANY);
  }
  pj2::sock_close(s[2]);        // a refused socket stays with the caller
  pj2::ioqueue_destroy(small);  // closes the two it holds
}

// Descriptors above select()'s limit of 1024 work like any other.
TEST_F(IoQueue, ServesDescriptorsAboveSelectsLimit) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Only the soft limit is raised, and only if the hard limit allows 1200.
  if (lim.rlim_max < 1200) GTEST_SKIP() << "descriptor limit " << lim.rlim_max << " too low";
  rlimit raised = lim;
  raised.rlim_cur = 1200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> filler;
  listener_t l;
  while (true) {
    // dup takes the lowest free number, so filling every slot below 1100 makes the next socket
    // number at least 1100, above 1023.
    int fd = ::dup(l.s);
    if (fd < 0 || fd >= 1100) {
      if (fd >= 0) ::close(fd);
      break;
    }
    filler.push_back(fd);
  }
  seen_t seen;
  pj2::sock_t s;
  pj2::activesock_t* a = make(&seen, &s);
  EXPECT_GE(s, 1024);
  pj2::activesock_start_connect(a, l.addr);
  pj2::activesock_start_read(a, 8);
  pj2::sock_t peer = l.accept();
  ::send(peer, "ABCDEFGH", 8, 0);
  EXPECT_TRUE(poll_until([&] { return seen.messages.size() == 1; }));
  ::close(peer);
  pj2::activesock_close(a);
  for (int fd : filler) ::close(fd);
  // The original descriptor limit is restored for later tests.
  setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(SockPoll, ReportsReadableWritableAndTimeOut) {
  listener_t l;
  pj2::sock_t c, refused;
  pj2::sock_socket(SOCK_STREAM, &c);
  pj2::sock_socket(SOCK_STREAM, &refused);
  // Non-blocking, so both connects return at once and readiness comes from sock_poll.
  pj2::sock_set_nonblocking(c);
  pj2::sock_set_nonblocking(refused);
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  sockaddr_in dead;
  pj2::sockaddr_in_init(&dead, "127.0.0.1", refusing.port());
  pj2::poll_item items[3];
  items[0].sock = l.s;
  items[0].want_read = true;
  int ready = -1;
  ASSERT_EQ(pj2::sock_poll(items, 1, 10, &ready), 0);
  // Nothing pending on the listener: the wait times out with zero ready.
  EXPECT_EQ(ready, 0) << "time-out";
  pj2::status_t st = pj2::sock_connect(c, l.addr);
  // A loopback connect may finish at once or be pending.
  EXPECT_TRUE(st == pj2::PJ2_SUCCESS || st == pj2::PJ2_EPENDING);
  // This result is not checked; the refusal shows through readiness and the pending error.
  st = pj2::sock_connect(refused, dead);
  items[1].sock = c;
  items[1].want_write = true;
  items[2].sock = refused;
  items[2].want_write = true;
  int64_t end = pj2::ticks_ms() + k_wait_ms;
  // Polls in 100 ms steps until the listener is readable and both connecting sockets writable, or
  // the wait ends.
  while (!(items[0].readable && items[1].writable && items[2].writable) && pj2::ticks_ms() < end)
    pj2::sock_poll(items, 3, 100, &ready);
  EXPECT_TRUE(items[0].readable);
  EXPECT_TRUE(items[1].writable);
  // A pending error of 0 means the connect succeeded.
  EXPECT_EQ(pj2::sock_pending_error(c), 0);
  EXPECT_TRUE(items[2].writable) << "a refused connect is writable, as select() says";
  EXPECT_EQ(pj2::sock_pending_error(refused), ECONNREFUSED);
  pj2::sock_close(c);
  pj2::sock_close(refused);
}

TEST(SockAddr, ParsesDottedAddressesOnly) {
  sockaddr_in a;
  EXPECT_EQ(pj2::sockaddr_parse(&a, "192.168.1.2:3478"), 0);
  // The text form round-trips to the parsed input.
  EXPECT_EQ(pj2::sockaddr_text(a), "192.168.1.2:3478");
  // Rejected: empty input, missing port, empty port, missing address, host names, ports above
  // 65535, negative ports, trailing characters and five-part addresses.
  for (const char* bad : {"", "1.2.3.4", "1.2.3.4:", ":80", "host.example:80", "1.2.3.4:65536",
                          "1.2.3.4:-1", "1.2.3.4:80x", "1.2.3.4.5:80"})
    EXPECT_NE(pj2::sockaddr_parse(&a, bad), 0) << bad;
}

}  // namespace
