/*
 * Exercises the UDP socket wrapper over the loopback interface. Each test creates sockets through
 * the fixture, starts receives and sends whose completions land in collectors, and waits on those
 * collectors with a timeout. The tests cover round trips, send hooks used when no callback is
 * passed, and immediate failures on unopened sockets or unresolvable hosts. They also cover strand
 * ordering of name lookups, truncation, close and reopen, broadcast, and how long the object lives
 * while a receive is pending. Binding is retried over fresh ports because a port judged free may
 * be taken before the bind.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "sdk/runtime/net/udp_socket.h"
#include "sdk/runtime/net/udp_socket_impl.h"
#include "sdk/runtime/result_codes.h"
#include "tests/sdk/runtime/transport_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

namespace {

using asynctest::eventually;
using transporttest::collector_t;

// Attempts at binding a free port before giving up.
constexpr int k_port_attempts = 20;
// Time for work already queued on the workers to run.
constexpr int k_settle_ms = 50;

// Every socket from make() is kept in made, so TearDown closes and releases it even when an
// assertion ends the test early; a test that must perform the last release itself removes its
// socket from made.
struct Udp : ::testing::Test {
  std::vector<udp_socket_r> made;

  void TearDown() override {
    for (udp_socket_r& u : made) {
      // Closing first completes any receive still pending with an abort (see
      // CloseAbortsThePendingReceive) before the fixture drops its reference.
      u.close_udp();
      u.release();
    }
  }

  udp_socket_r make() {
    udp_socket_r u;
    EXPECT_TRUE(u.create());
    made.push_back(u);
    return u;
  }

  // A socket bound to 127.0.0.1 on a free port (returned through port).
  udp_socket_r bound(unsigned short* port) {
    udp_socket_r u = make();
    // A failed bind writes a log line, so an empty capture after open_udp is taken to mean the
    // socket is bound.
    qvtest::log_capture log;
    for (int i = 0; i < k_port_attempts; ++i) {
      *port = qvtest::free_port(SOCK_DGRAM);
      u.open_udp("127.0.0.1", *port);
      if (log.lines().empty()) return u;
    }
    // After all attempts fail, the socket is still returned, so the caller's later expectations
    // report the failure as well.
    ADD_FAILURE() << "no free UDP port";
    return u;
  }
};

TEST_F(Udp, DatagramRoundTripOnLoopback) {
  unsigned short rport = 0, sport = 0;
  udp_socket_r receiver = bound(&rport);
  udp_socket_r sender = bound(&sport);
  char into[64] = {};
  auto got = collector_t::make();
  // The receive is posted before the send so the datagram has a waiting reader; the sender text
  // handed to the callback is the address the datagram came from.
  receiver.recv_from(into, sizeof into, got->datagram().get());
  auto sent = collector_t::make();
  sender.send_to("127.0.0.1", rport, "datagram", 8, sent->transfer().get());
  ASSERT_TRUE(sent->wait());
  EXPECT_EQ(sent->first().err, BIO_OK);
  EXPECT_EQ(sent->first().bytes, 8u);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_OK);
  EXPECT_EQ(got->first().bytes, 8u);
  EXPECT_EQ(got->first().from, "127.0.0.1");
  // Completions of real transfers run on an I/O pool thread, unlike the synchronous failures
  // checked in SendOnASocketThatIsNotOpenGivesOneAndNothingSent.
  EXPECT_TRUE(got->first().on_worker);
  EXPECT_EQ(std::string(into, 8), "datagram");
}

TEST_F(Udp, HooksTakeTransfersWithoutCallbackAndNamesAreLookedUp) {
  unsigned short rport = 0, sport = 0;
  udp_socket_r receiver = bound(&rport);
  udp_socket_r sender = bound(&sport);
  auto sends = collector_t::make();
  auto recvs = collector_t::make();
  // Hooks installed on a socket receive the completions of transfers started with a null callback.
  sender.hook_on_send(sends->hook().get());
  receiver.hook_on_recv(recvs->datagram_hook().get());
  char into[16] = {};
  receiver.recv_from(into, sizeof into, nullptr);
  // A host name takes the lookup path, yet the receiver still sees the numeric loopback sender.
  sender.send_to("localhost", rport, "named", 5, nullptr);  // from /etc/hosts, no DNS
  ASSERT_TRUE(sends->wait());
  EXPECT_EQ(sends->first().err, BIO_OK);
  EXPECT_EQ(sends->first().bytes, 5u);
  ASSERT_TRUE(recvs->wait());
  EXPECT_EQ(recvs->first().bytes, 5u);
  EXPECT_EQ(recvs->first().from, "127.0.0.1");
  EXPECT_EQ(std::string(into, 5), "named");
}

TEST_F(Udp, SendOnASocketThatIsNotOpenGivesOneAndNothingSent) {
  udp_socket_r u = make();
  auto got = collector_t::make();
  u.send_to("127.0.0.1", 9, "x", 1, got->transfer().get());
  // count is read without waiting because a send on an unopened socket completes synchronously on
  // the calling thread, which is also why on_worker is false.
  ASSERT_EQ(got->count(), 1u);  // at once, on this thread
  EXPECT_EQ(got->first().err, BIO_ERR_NOT_OPEN);
  EXPECT_EQ(got->first().bytes, 0u);
  EXPECT_FALSE(got->first().on_worker);

  auto hooked = collector_t::make();
  u.hook_on_send(hooked->hook().get());
  // With no callback, the same failure goes to the send hook instead.
  u.send_to("127.0.0.1", 9, "x", 1, nullptr);
  ASSERT_EQ(hooked->count(), 1u);
  EXPECT_EQ(hooked->first().err, BIO_ERR_NOT_OPEN);

  unsigned short port = 0;
  udp_socket_r closed = bound(&port);
  // A socket that was bound and then closed behaves like one that was never opened.
  closed.close_udp();
  auto after = collector_t::make();
  closed.send_to("127.0.0.1", port, "x", 1, after->transfer().get());
  ASSERT_EQ(after->count(), 1u);
  EXPECT_EQ(after->first().err, BIO_ERR_NOT_OPEN);
}

TEST_F(Udp, UnresolvableDestinationsAreRefused) {
  unsigned short port = 0;
  udp_socket_r u = bound(&port);
  auto hooked = collector_t::make();
  u.hook_on_send(hooked->hook().get());
  // A null host, an empty one and the any-address are each refused before any send is attempted.
  for (const char* host : {static_cast<const char*>(nullptr), "", "0.0.0.0"}) {
    SCOPED_TRACE(host ? host : "(null)");
    auto got = collector_t::make();
    u.send_to(host, port, "x", 1, got->transfer().get());
    ASSERT_EQ(got->count(), 1u);
    // The collector stores err as int; the cast lets it be compared with the unsigned result code.
    EXPECT_EQ(static_cast<uint32_t>(got->first().err), BIO_ERR_RESOLVE);
    u.send_to(host, port, "x", 1, nullptr);  // no callback: nothing reported
  }
  // Draining the strand first ensures no hook call is still queued behind the sends before the
  // count is checked; unlike not-open sends, refusals do not reach the hook.
  EXPECT_TRUE(asynctest::drain(u.get_strand()));
  EXPECT_EQ(hooked->count(), 0u);
}

TEST_F(Udp, NamesAreResolvedOffTheCallersThreadAndSentFromTheObjectsStrand) {
  unsigned short rport = 0, sport = 0;
  udp_socket_r receiver = bound(&rport);
  udp_socket_r sender = bound(&sport);
  char into[8] = {};
  auto got = collector_t::make();
  receiver.recv_from(into, sizeof into, got->datagram().get());
  auto sent = collector_t::make();
  strand_r::set_threads_count(2);  // one worker stays blocked below, as the SDK runs two
  // Occupying the sender's strand holds back whatever the lookup's answer schedules, which shows
  // that the send is not carried out on the caller's thread.
  auto busy = asynctest::block(sender.get_strand());
  sender.send_to("localhost", rport, "later", 5, sent->transfer().get());
  // The lookup's answer waits for the sender's strand; nothing leaves yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
  EXPECT_EQ(got->count(), 0u);
  EXPECT_EQ(sent->count(), 0u);
  // Releasing the strand lets the queued send proceed; both completions then follow.
  busy->open();
  ASSERT_TRUE(sent->wait());
  EXPECT_EQ(sent->first().err, BIO_OK);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(std::string(into, 5), "later");
}

TEST_F(Udp, SenderTextOfADroppedDeliveryIsFreed) {
  // The receive callback is delivered on its own strand; its owner clears
  // it before that delivery runs, so the delivery is dropped. The sender
  // text it carried must not be lost with it.
  unsigned short rport = 0;
  udp_socket_r receiver = bound(&rport);
  udp_socket_r sender = make();
  sender.open_udp("127.0.0.1", 0);
  // The owner is a separate strand, so the delivery can be held back without stalling the
  // receiver's own strand.
  asynctest::owned_strand_t owner;
  std::atomic<int> calls{0};
  bas::callback<void(char*, int, unsigned)> cb([&calls](char* from, int, unsigned) {
    calls.fetch_add(1);
    mem_free(from);
  });
  // Binding the callback to the owner's strand makes its delivery wait in that strand's queue
  // while it is blocked.
  cb.set_strand(owner.s);
  strand_r::set_threads_count(2);  // one worker stays blocked below, as the SDK runs two
  auto busy = asynctest::block(owner.s);
  char into[4];
  // The raw object is taken only to watch its reference count.
  auto* object = static_cast<bas::udp_socket_t*>(receiver.h);
  receiver.recv_from(into, sizeof into, cb.get());
  sender.send_to("127.0.0.1", rport, "drop", 4, nullptr);
  // The completion step has run (it held the receiver) and queued the
  // delivery on the owner's strand.
  ASSERT_TRUE(eventually([&] { return object->ref_count() == 1; }));
  // Clearing the functor while the delivery is still queued turns it into a drop, so the lambda
  // that frees the sender text never runs.
  cb.clear_functor();
  busy->open();
  ASSERT_TRUE(asynctest::drain(owner.s));
  // calls staying zero proves the delivery was dropped rather than run.
  EXPECT_EQ(calls.load(), 0);
  // The last handle to the callback is dropped before the leak check, so only a lost sender string
  // is left for it to report.
  cb = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, a nonzero result here means the dropped delivery's sender text was
  // never freed.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(Udp, OversizedDatagramIsCutToTheBuffer) {
  // A 9000-byte datagram is received into 8192 bytes of room.
  constexpr size_t k_big = 9000, k_room = 8192;
  unsigned short rport = 0, sport = 0;
  udp_socket_r receiver = bound(&rport);
  udp_socket_r sender = bound(&sport);
  std::string data(k_big, '\0');
  // Byte i holds i*7 truncated to char, so a shifted or misplaced copy would not match.
  for (size_t i = 0; i < k_big; ++i) data[i] = static_cast<char>(i * 7);
  // Sixteen '#' guard bytes past the room show that nothing is written beyond the length passed to
  // recv_from.
  std::vector<char> into(k_room + 16, '#');
  auto got = collector_t::make();
  receiver.recv_from(into.data(), k_room, got->datagram().get());
  auto sent = collector_t::make();
  sender.send_to("127.0.0.1", rport, data.data(), k_big, sent->transfer().get());
  ASSERT_TRUE(sent->wait());
  // The sender reports all 9000 bytes; only the receiving side truncates.
  EXPECT_EQ(sent->first().bytes, k_big);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_OK);
  // The receive reports 8192, the size of its buffer, not the size of the datagram.
  EXPECT_EQ(got->first().bytes, k_room);
  EXPECT_EQ(std::string(into.data(), k_room), data.substr(0, k_room));
  EXPECT_EQ(into[k_room], '#');
}

TEST_F(Udp, CloseAbortsThePendingReceive) {
  unsigned short port = 0;
  udp_socket_r u = bound(&port);
  char into[8];
  auto got = collector_t::make();
  u.recv_from(into, sizeof into, got->datagram().get());
  // Closing with a receive pending completes it with an aborted error.
  u.close_udp();
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_ERR_ABORTED);
  EXPECT_EQ(got->first().bytes, 0u);
  // An aborted receive still hands over sender text, the any-address, rather than null.
  EXPECT_EQ(got->first().from, "0.0.0.0");
  // A receive on a closed socket fails too.
  auto again = collector_t::make();
  // After close, even the failure arrives asynchronously, hence wait rather than count.
  u.recv_from(into, sizeof into, again->datagram().get());
  ASSERT_TRUE(again->wait());
  EXPECT_EQ(again->first().err, BIO_ERR_BAD_SOCKET);
}

TEST_F(Udp, ReopeningReplacesTheSocketOnTheSamePort) {
  unsigned short port = 0;
  udp_socket_r u = bound(&port);
  qvtest::log_capture log;
  // The first socket is gone before the bind.
  EXPECT_TRUE(u.open_udp("127.0.0.1", port));
  EXPECT_TRUE(log.lines().empty());
  // The sender binds port 0 so the system picks a free port.
  udp_socket_r sender = make();
  sender.open_udp("127.0.0.1", 0);
  char into[4] = {};
  auto got = collector_t::make();
  u.recv_from(into, sizeof into, got->datagram().get());
  // The datagram reaching the reopened socket shows that the new socket, not the replaced one, is
  // reading.
  sender.send_to("127.0.0.1", port, "ping", 4, nullptr);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(std::string(into, 4), "ping");
}

TEST_F(Udp, TwoSocketsOpenedWithAddressReuseShareAPort) {
  // The socket of a closed search may still be going away when the next
  // search binds the same order port.
  unsigned short port = 0;
  bound(&port);  // held open by the fixture until the test ends
  udp_socket_r second = make();
  qvtest::log_capture log;
  // A second bind to a port already held succeeds, and the empty log confirms that no failure was
  // recorded.
  EXPECT_TRUE(second.open_udp("127.0.0.1", port));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Udp, FailedOpenIsLoggedAndLeavesNoSocket) {
  // A port held by a socket without address reuse cannot be bound again.
  udp_socket_r u = make();
  unsigned short port = 0;
  {
    qvtest::log_capture log;
    // A plain socket bound to port 0 on loopback, without address reuse, holds a port the system
    // chooses.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // getsockname reads back the port that was chosen.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The wrapper cannot share this port because the other socket did not enable reuse, so the
    // open fails.
    EXPECT_FALSE(u.open_udp("127.0.0.1", port));
    close(fd);
    // Exactly one log line is expected, and it names the failed open.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("udp socket: open 127.0.0.1:"), std::string::npos);
  }
  auto got = collector_t::make();
  // After the failed open the object has no socket, so a send fails at once as not open.
  u.send_to("127.0.0.1", port, "x", 1, got->transfer().get());
  ASSERT_EQ(got->count(), 1u);
  EXPECT_EQ(got->first().err, BIO_ERR_NOT_OPEN);
}

TEST_F(Udp, BroadcastSocketSendsAndReceives) {
  udp_socket_r b = make();
  unsigned short port = 0;
  bool ok = false;
  // set_broadcast also binds, so it is retried over fresh ports in the same way as bound().
  for (int i = 0; i < k_port_attempts && !ok; ++i) {
    port = qvtest::free_port(SOCK_DGRAM);
    ok = b.set_broadcast("127.0.0.1", port);
  }
  ASSERT_TRUE(ok);
  char into[4] = {};
  auto got = collector_t::make();
  b.recv_from(into, sizeof into, got->datagram().get());
  auto sent = collector_t::make();
  // The socket sends to its own port and receives its own datagram.
  b.send_to("127.0.0.1", port, "self", 4, sent->transfer().get());
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(std::string(into, 4), "self");
  EXPECT_FALSE(b.set_broadcast("192.0.2.250", port));  // not a local address
  // The failed set_broadcast has dropped the earlier socket, so the multicast leave has nothing to
  // act on.
  EXPECT_FALSE(b.leave_multicast("239.255.244.245"));  // no socket any more
}

TEST_F(Udp, LastReleaseWhileAReceiveIsPendingWaitsForIt) {
  unsigned short port = 0;
  udp_socket_r u = bound(&port);
  // Removing the handle from made keeps TearDown from releasing it; this test performs the last
  // release itself.
  made.pop_back();
  asynctest::live_count_t hooks;
  // tracked_fn counts the live copies of the hook's functor, which shows when the object is
  // finally destroyed.
  u.hook_on_send(bas::callback<void(int, int)>(asynctest::tracked_fn<8>(&hooks)).get());
  auto into = std::make_unique<char[]>(8);
  auto got = collector_t::make();
  u.recv_from(into.get(), 8, got->datagram().get());
  // The expected 1 shows that a reference remains after the handle is released; the pending
  // receive still holds the object.
  EXPECT_EQ(u.release(), 1);
  // The hook is still alive, so the object has not been destroyed yet.
  EXPECT_EQ(hooks.live.load(), 1);
  udp_socket_r sender = make();
  sender.open_udp("127.0.0.1", 0);
  // This datagram completes the pending receive after the last handle is gone.
  sender.send_to("127.0.0.1", port, "late", 4, nullptr);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(std::string(into.get(), 4), "late");
  // Once the receive completion drops its reference, the object is destroyed and the hook goes
  // with it.
  EXPECT_TRUE(eventually([&] { return hooks.live.load() == 0; }));
}

}  // namespace
