#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/buffer.h"
#include "sdk/runtime/net/acceptor.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/result_codes.h"
#include "tests/sdk/runtime/transport_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

namespace {

using asynctest::eventually;
using asynctest::k_race_rounds;
using asynctest::owned_strand_t;
using asynctest::race;
using transporttest::collector_t;

// Attempts at finding a free port for the acceptor before giving up.
constexpr int k_port_attempts = 20;
// Time for work already queued on the workers to run.
constexpr int k_settle_ms = 50;

// Reaches through the handle h to the bas::socket_t object for its kernel descriptor, so tests can
// read options with getsockopt.
int native_of(socket_r s) { return static_cast<bas::socket_t*>(s.h)->get_socket().native_handle(); }
// The implementation's reference count; tests expect 1 once only the test's own reference is left.
int64_t refs_of(socket_r s) { return static_cast<bas::socket_t*>(s.h)->ref_count(); }

// v starts at -1, so a failed getsockopt reads as -1 rather than a plausible 0 or 1.
int int_option(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Byte i is (i * 131 + seed) & 0xff; with seed 1 the first bytes are 1, 132 and 7 (263 & 0xff).
  // Different seeds keep the header, body and trailer distinct, so bytes out of order would show.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return s;
}

// Sockets handed to the acceptor's hook, each kept with a reference.
struct accepted_t {
  // Guards sockets, which the hook fills on a worker thread while the test reads from its own
  // thread.
  std::mutex m;
  std::vector<socket_r> sockets;
  // Each kept socket was retained by the hook, so the destructor closes it and drops that extra
  // reference.
  ~accepted_t() {
    for (socket_r& s : sockets) {
      s.close_socket();
      s.release();
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return sockets.size();
  }
  // Looks the handle up under the lock; at() throws if i is out of range.
  socket_r at(size_t i) {
    std::lock_guard<std::mutex> g(m);
    return sockets.at(i);
  }
};

struct Transport : ::testing::Test {
  connector_r connector;
  acceptor_r acceptor;
  unsigned short port = 0;
  // Held by shared_ptr so the default hook can capture its own copy (keep = accepted) and reach
  // the same store from whichever thread runs the hook.
  std::shared_ptr<accepted_t> accepted = std::make_shared<accepted_t>();
  std::vector<socket_r> owned;  // sockets the test made; closed and released at the end

  void SetUp() override {
    ASSERT_TRUE(connector.create());
    // The connector is opened on the strand it reports; the strand tests later block that strand
    // to hold back connect completions.
    connector.open(connector.get_strand());
  }

  // Test sockets go first; the acceptor is stopped, closed and released only if listen created it,
  // and the connector goes last.
  void TearDown() override {
    for (socket_r& s : owned) {
      s.close_socket();
      s.release();
    }
    if (!acceptor.empty()) {
      acceptor.stop();
      acceptor.close();
      acceptor.release();
    }
    connector.close();
    connector.release();
  }

  // Registering each socket in owned makes TearDown close and release it; a test that drops the
  // reference itself must pop it out first.
  socket_r new_socket() {
    socket_r s;
    EXPECT_TRUE(s.create());
    owned.push_back(s);
    return s;
  }

  // An acceptor listening on 127.0.0.1 whose hook keeps every socket.
  void listen(const bas::callback<void(socket_r)>& hook) {
    ASSERT_TRUE(acceptor.create());
    acceptor.open(strand_r());
    acceptor.hook_on_accept(hook.get());
    // free_port only picks a port, and another process can take it before start; each failed start
    // is followed by a fresh open and another port, up to k_port_attempts times. A port of 0 is
    // never tried, because start refuses it.
    for (int i = 0; i < k_port_attempts; ++i) {
      port = qvtest::free_port(SOCK_STREAM);
      if (port && acceptor.start("127.0.0.1", port)) return;
      acceptor.open(strand_r());  // a fresh listener after a failed start
    }
    FAIL() << "no free port for the acceptor";
  }
  void listen() {
    // The hook retains each socket before storing it, because the acceptor drops its own reference
    // after handing the socket over.
    listen([keep = accepted](socket_r s) {
      s.retain();
      std::lock_guard<std::mutex> g(keep->m);
      keep->sockets.push_back(s);
    });
  }

  // Returns -1 if the completion never comes, otherwise its error code: BIO_OK, a BIO error, or a
  // raw errno such as ECONNREFUSED.
  int connect(socket_r s, const char* host, unsigned short to) {
    auto done = collector_t::make();
    connector.connect(s, host, to, done->connected().get());
    if (!done->wait()) return -1;
    EXPECT_EQ(done->first().sock, s);
    return done->first().err;
  }

  // A connected pair: a client socket and the acceptor's socket for it.
  std::pair<socket_r, socket_r> pair() {
    socket_r client = new_socket();
    // The count is taken before dialing, so the new connection's socket lands at index before: 0
    // for the first pair, 1 for the second.
    size_t before = accepted->count();
    EXPECT_EQ(connect(client, "127.0.0.1", port), BIO_OK);
    EXPECT_TRUE(eventually([&] { return accepted->count() > before; }));
    // If no connection was accepted, an empty socket_r is returned, so the test fails on the empty
    // socket rather than on at() throwing.
    return {client, accepted->count() > before ? accepted->at(before) : socket_r()};
  }

  // A client socket connected to a POSIX peer.
  socket_r connect_to(qvtest::tcp_peer& peer) {
    // The peer must listen before the connector dials, and it can accept only after the connect
    // has completed.
    EXPECT_TRUE(peer.listen());
    socket_r s = new_socket();
    EXPECT_EQ(connect(s, "127.0.0.1", peer.port()), BIO_OK);
    EXPECT_TRUE(peer.accept());
    return s;
  }
};

TEST_F(Transport, ConnectorConnectsOnItsStrandAndSetsNoDelay) {
  // Gives the connect a listener to reach; the hook keeps the accepted socket for the address
  // checks below.
  listen();
  qvtest::log_capture log;
  socket_r client = new_socket();
  auto done = collector_t::make();
  connector.connect(client, "127.0.0.1", port, done->connected().get());
  ASSERT_TRUE(done->wait());
  EXPECT_EQ(done->first().err, BIO_OK);
  EXPECT_EQ(done->first().sock, client);
  EXPECT_TRUE(done->first().on_worker);
  // The connector turns TCP_NODELAY on for each connection it makes.
  EXPECT_EQ(int_option(native_of(client), IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_TRUE(log.contains("++++++connect to server(ipv4:127.0.0.1 ipv6:)++++++\n"));
  // The extra reference taken for the attempt is gone again.
  EXPECT_TRUE(eventually([&] { return refs_of(client) == 1; }));

  ASSERT_TRUE(eventually([&] { return accepted->count() == 1; }));
  char text[SOCKET_PEER_ADDR_SIZE];
  // The port the accepted socket reports for its peer must be the client's local ephemeral port,
  // which getsockname gives below.
  unsigned short peer_port = 0;
  accepted->at(0).get_peer_addr(text, sizeof text, &peer_port);
  EXPECT_STREQ(text, "127.0.0.1");
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(native_of(client), reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(peer_port, ntohs(local.sin_port));
}

TEST_F(Transport, ChainedSendBufferArrivesByteExact) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  std::string header = pattern(12, 1);
  std::string body = pattern(256 * 1024, 7);
  std::string trailer = pattern(5, 3);
  void* block = mem_malloc(static_cast<uint32_t>(body.size()));
  std::memcpy(block, body.data(), body.size());
  // A separately created body buffer is nested between two borrowed segments, giving a frame of
  // three segments.
  buffer* body_buf = buffer::create(block, static_cast<int>(body.size()));
  buffer* frame = buffer::create_empty();
  buffer::append_ref(frame, header.data(), static_cast<int>(header.size()));
  buffer::append_buffer(frame, body_buf);
  buffer::append_ref(frame, trailer.data(), static_cast<int>(trailer.size()));
  // The frame keeps its own reference to the body, so the creator's reference is dropped before
  // the send.
  buffer::release(body_buf);

  auto sent = collector_t::make();
  s.send_buffer(frame, sent->transfer().get());
  buffer::release(frame);  // the socket keeps its own reference until the completion

  std::string expect = header + body + trailer;
  // The peer reads everything before the test waits for the completion, so the send never stalls
  // behind a full peer receive buffer.
  EXPECT_EQ(peer.recv_exact(expect.size()), expect);
  ASSERT_TRUE(sent->wait());
  EXPECT_EQ(sent->first().err, BIO_OK);
  // The completion counts all segments: 12 + 262144 + 5 = 262161 bytes.
  EXPECT_EQ(sent->first().bytes, expect.size());
}

TEST_F(Transport, RecvIsExactAcrossOneByteWrites) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  std::string data = pattern(40, 9);
  char into[40] = {};
  auto got = collector_t::make();
  // recv asks for exactly 32 of the 40 bytes, so it completes only after 32 single-byte arrivals
  // and leaves the other 8 unread.
  s.recv(into, 32, got->transfer().get());
  ASSERT_TRUE(peer.send_bytewise(data.data(), data.size()));
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_OK);
  EXPECT_EQ(got->first().bytes, 32u);
  EXPECT_EQ(std::string(into, 32), data.substr(0, 32));
  // The rest is still there for the next receive.
  auto rest = collector_t::make();
  // recv_some completes with whatever is available, at least 1 byte and at most 40.
  s.recv_some(into, sizeof into, rest->transfer().get());
  ASSERT_TRUE(rest->wait());
  EXPECT_EQ(rest->first().err, BIO_OK);
  ASSERT_GE(rest->first().bytes, 1u);
  EXPECT_EQ(std::string(into, rest->first().bytes), data.substr(32, rest->first().bytes));
}

TEST_F(Transport, PeerCloseAfterSomeBytesEndsTheStream) {
  // k = 0, 1 and 7 cover an end with no data, one byte and several; each is less than the 16 asked
  // for, so the receive ends at end of stream.
  for (size_t k : {size_t{0}, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(k);
    qvtest::tcp_peer peer;
    socket_r s = connect_to(peer);
    std::string data = pattern(k, 4);
    char into[16] = {};
    auto got = collector_t::make();
    s.recv(into, sizeof into, got->transfer().get());
    ASSERT_TRUE(peer.send_all(data));
    peer.close_connection();
    ASSERT_TRUE(got->wait());
    // End of stream is reported as BIO_ERR_EOF, with the count of the bytes that did arrive.
    EXPECT_EQ(got->first().err, BIO_ERR_EOF);
    EXPECT_EQ(got->first().bytes, k);
    EXPECT_EQ(std::string(into, k), data);
  }
}

TEST_F(Transport, BlockingReadReturnsWhatArrivedBeforeTheEnd) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  ASSERT_TRUE(peer.send_all("abcde"));
  peer.shutdown_write();
  char into[16] = {};
  // The blocking read returns the 5 bytes at end of stream instead of waiting for 16; the write
  // afterwards shows that only the peer's sending side was shut.
  EXPECT_EQ(s.read(into, sizeof into), 5u);
  EXPECT_EQ(std::string(into, 5), "abcde");
  EXPECT_EQ(s.write("xyz", 3), 3u);
  EXPECT_EQ(peer.recv_exact(3), "xyz");
}

TEST_F(Transport, BlockingBufferTransfersWalkEverySegment) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  buffer* out = buffer::create_empty();
  buffer::append_ref(out, "head", 4);
  buffer* body = buffer::create(mem_strdup("body!"), 5);
  buffer::append_buffer(out, body);
  // write_buffer walks both segments: 4 + 5 = 9 bytes.
  EXPECT_EQ(s.write_buffer(out), 9u);
  EXPECT_EQ(peer.recv_exact(9), "headbody!");

  char a[3], b[4];
  buffer* in = buffer::create_empty();
  buffer::append_ref(in, a, 3);
  buffer::append_ref(in, b, 4);
  ASSERT_TRUE(peer.send_all("1234567"));
  // read_buffer fills the segments in order: 3 bytes into a, then 4 into b.
  EXPECT_EQ(s.read_buffer(in), 7u);
  EXPECT_EQ(std::string(a, 3) + std::string(b, 4), "1234567");
  buffer::release(body);
  buffer::release(out);
  buffer::release(in);
}

TEST_F(Transport, CloseSocketAbortsThePendingReceiveAndLaterSendsFail) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  auto errors = collector_t::make();
  s.hook_on_error(errors->error_hook().get());
  char into[8];
  auto got = collector_t::make();
  s.recv(into, sizeof into, got->transfer().get());
  // Closing aborts the pending receive: BIO_ERR_ABORTED with 0 bytes.
  s.close_socket();
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_ERR_ABORTED);
  EXPECT_EQ(got->first().bytes, 0u);

  auto sent = collector_t::make();
  s.send("x", 1, sent->transfer().get());
  ASSERT_TRUE(sent->wait());
  // A send on the closed socket fails with BIO_ERR_BAD_SOCKET instead of reaching the peer.
  EXPECT_EQ(sent->first().err, BIO_ERR_BAD_SOCKET);
  EXPECT_EQ(sent->first().bytes, 0u);
  // The error hook sees both failures, after the callbacks.
  ASSERT_TRUE(errors->wait(2));
  EXPECT_EQ(errors->at(0).err, BIO_ERR_ABORTED);
  EXPECT_EQ(errors->at(1).err, BIO_ERR_BAD_SOCKET);
  s.close_socket();  // twice is harmless
}

TEST_F(Transport, HooksReportOnlyTransfersWithoutTheirOwnCallback) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  auto sends = collector_t::make();
  auto recvs = collector_t::make();
  s.hook_on_send(sends->hook().get());
  s.hook_on_recv(recvs->hook().get());

  auto own = collector_t::make();
  s.send("ab", 2, own->transfer().get());
  ASSERT_TRUE(own->wait());
  // Only this send has no callback of its own, so it is the one the send hook reports: 3 bytes,
  // not 2.
  s.send("cde", 3, nullptr);
  ASSERT_TRUE(sends->wait());
  EXPECT_EQ(sends->first().err, BIO_OK);
  EXPECT_EQ(sends->first().bytes, 3u);
  // Both sends reach the peer in order: 2 + 3 = 5 bytes.
  EXPECT_EQ(peer.recv_exact(5), "abcde");

  char into[4];
  s.recv(into, 4, nullptr);
  ASSERT_TRUE(peer.send_all("wxyz"));
  ASSERT_TRUE(recvs->wait());
  EXPECT_EQ(recvs->first().bytes, 4u);
  EXPECT_EQ(std::string(into, 4), "wxyz");

  // Zero-length transfers complete at once, without the peer.
  auto zero = collector_t::make();
  s.recv(into, 0, zero->transfer().get());
  s.send(into, 0, zero->transfer().get());
  ASSERT_TRUE(zero->wait(2));
  EXPECT_EQ(zero->at(0).err, BIO_OK);
  EXPECT_EQ(zero->at(1).bytes, 0u);
  // The zero-length transfers had callbacks, so neither hook count grows past 1.
  EXPECT_EQ(sends->count(), 1u);
  EXPECT_EQ(recvs->count(), 1u);

  // A cleared hook reports nothing.
  s.hook_on_send(nullptr);
  s.send("q", 1, nullptr);
  EXPECT_EQ(peer.recv_exact(1), "q");
  // Draining the socket's strand lets any hook call queued by the send run before the count is
  // checked.
  EXPECT_TRUE(asynctest::drain(s.get_strand()));
  EXPECT_EQ(sends->count(), 1u);
}

TEST_F(Transport, CompletionsGoToTheCallbacksStrand) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  owned_strand_t theirs;
  std::atomic<bool> on_theirs{false};
  auto got = collector_t::make();
  // The callback records whether it ran on theirs; set_strand below routes the completion there
  // rather than to the socket's strand.
  bas::callback<void(unsigned, unsigned)> cb([&, got](unsigned e, unsigned n) {
    on_theirs = theirs.running_here();
    // Only the error and the byte count matter here; the remaining fields are left empty.
    got->add({static_cast<int>(e), n, {}, {}, false});
  });
  cb.set_strand(theirs.s);
  s.send("z", 1, cb.get());
  ASSERT_TRUE(got->wait());
  EXPECT_TRUE(on_theirs.load());
}

TEST_F(Transport, UnresolvableHostIsReportedBeforeConnectReturns) {
  qvtest::log_capture log;
  // Names that need a resolver are tried in a namespace of their own (the
  // netns suite), so that no query leaves the machine.
  for (const char* host : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(host ? host : "(null)");
    socket_r s = new_socket();
    auto done = collector_t::make();
    connector.connect(s, host, 80, done->connected().get());
    ASSERT_EQ(done->count(), 1u);  // no wait: it was called inline
    EXPECT_EQ(static_cast<uint32_t>(done->first().err), BIO_ERR_RESOLVE);
    EXPECT_TRUE(done->first().sock.empty());
    // A failed attempt leaves no extra reference on the socket.
    EXPECT_EQ(refs_of(s), 1);
    EXPECT_EQ(connector.connect_il(s, host, 80), static_cast<int>(BIO_ERR_RESOLVE));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Transport, UnspecifiedAddressesAreNeverConnectedTo) {
  // 0.0.0.0 and :: reach whatever listens locally; a name without a usable
  // address must not end up there either.
  listen();
  qvtest::log_capture log;
  // Each form must fail with BIO_ERR_RESOLVE, both through the asynchronous connect and through
  // connect_il.
  for (const char* host : {"0.0.0.0", "::", "0"}) {
    SCOPED_TRACE(host);
    socket_r s = new_socket();
    auto done = collector_t::make();
    connector.connect(s, host, port, done->connected().get());
    ASSERT_TRUE(done->wait());
    EXPECT_EQ(static_cast<uint32_t>(done->first().err), BIO_ERR_RESOLVE);
    EXPECT_TRUE(done->first().sock.empty());
    EXPECT_TRUE(eventually([&] { return refs_of(s) == 1; }));
    socket_r blocking = new_socket();
    EXPECT_EQ(static_cast<uint32_t>(connector.connect_il(blocking, host, port)), BIO_ERR_RESOLVE);
  }
  // After the workers settle, the listener must have seen no connection, since reaching an
  // unspecified address would land on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
  EXPECT_EQ(accepted->count(), 0u);
}

TEST_F(Transport, NamesAreResolvedOffTheCallersThreadAndFinishOnTheConnectorsStrand) {
  listen();
  qvtest::log_capture log;
  socket_r s = new_socket();
  auto done = collector_t::make();
  strand_r::set_threads_count(2);  // one worker stays blocked below, as the SDK runs two
  // While the connector's strand is blocked, the answer of the lookup cannot be handled, so no
  // connect is attempted until busy->open().
  auto busy = asynctest::block(connector.get_strand());
  connector.connect(s, "localhost", port, done->connected().get());
  // The lookup's answer waits for the connector's strand.
  std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
  EXPECT_FALSE(log.contains("++++++connect to server("));
  EXPECT_EQ(done->count(), 0u);
  busy->open();
  ASSERT_TRUE(done->wait());
  // The log line shows that localhost resolved to 127.0.0.1.
  EXPECT_TRUE(log.contains("++++++connect to server(ipv4:127.0.0.1 "));
  EXPECT_EQ(done->first().sock, s);
  EXPECT_TRUE(done->first().on_worker);
}

TEST_F(Transport, SocketClosedWhileItsNameIsLookedUpIsNotConnected) {
  // A caller's deadline closes the socket; the lookup that ends later must
  // not open and connect it again.
  listen();
  socket_r s = new_socket();
  auto done = collector_t::make();
  strand_r::set_threads_count(2);  // one worker stays blocked below, as the SDK runs two
  auto busy = asynctest::block(connector.get_strand());
  connector.connect(s, "localhost", port, done->connected().get());
  // The socket is closed while its name is still being looked up; the completion then reports
  // BIO_ERR_ABORTED with the socket, and no connection reaches the acceptor.
  s.close_socket();
  busy->open();
  ASSERT_TRUE(done->wait());
  EXPECT_EQ(done->first().err, BIO_ERR_ABORTED);
  EXPECT_EQ(done->first().sock, s);
  EXPECT_TRUE(eventually([&] { return refs_of(s) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
  EXPECT_EQ(accepted->count(), 0u);
}

TEST_F(Transport, CloseRacingATransferStartKeepsTheSocketWhole) {
  for (int i = 0; i < k_race_rounds; ++i) {
    socket_r s = new_socket();
    // A fresh strand each round; after st.release() the socket's close is what frees the strand.
    strand_r st;
    ASSERT_TRUE(st.create());
    s.open(st);
    st.release();  // the socket holds the only reference: its close frees it
    auto sent = collector_t::make();
    // race runs close and send concurrently, k_race_rounds times; in either order the send must
    // still complete, and with BIO_ERR_BAD_SOCKET.
    race([&] { s.close(); }, [&] { s.send("x", 1, sent->transfer().get()); });
    ASSERT_TRUE(sent->wait()) << "round " << i;
    EXPECT_EQ(sent->first().err, BIO_ERR_BAD_SOCKET);  // never connected
  }
}

TEST_F(Transport, RefusedConnectionGivesItsErrnoWithTheSocket) {
  // held_port supplies the port that the connects below are expected to be refused on.
  qvtest::held_port refusing;
  const unsigned short closed_port = refusing.port();
  ASSERT_NE(closed_port, 0);
  socket_r s = new_socket();
  // A refusal comes back as the raw errno, not as a BIO code, from both connect paths.
  EXPECT_EQ(connect(s, "127.0.0.1", closed_port), ECONNREFUSED);
  socket_r blocking = new_socket();
  EXPECT_EQ(connector.connect_il(blocking, "127.0.0.1", closed_port), ECONNREFUSED);
}

TEST_F(Transport, ConnectIlConnectsOnTheCallingThread) {
  listen();
  socket_r s = new_socket();
  // connect_il returns its result directly instead of through a callback.
  EXPECT_EQ(connector.connect_il(s, "127.0.0.1", port), BIO_OK);
  ASSERT_TRUE(eventually([&] { return accepted->count() == 1; }));
  // A name goes through the lookup.
  socket_r named = new_socket();
  EXPECT_EQ(connector.connect_il(named, "localhost", port), BIO_OK);
  ASSERT_TRUE(eventually([&] { return accepted->count() == 2; }));
}

TEST_F(Transport, ClosedSocketCanBeConnectedAgain) {
  listen();
  auto [client, server] = pair();
  // A closed socket is reused for a second connection, whose accepted socket sits at index 1.
  client.close_socket();
  EXPECT_EQ(connect(client, "127.0.0.1", port), BIO_OK);
  ASSERT_TRUE(eventually([&] { return accepted->count() == 2; }));
  EXPECT_EQ(client.write("ok", 2), 2u);
  char into[2];
  EXPECT_EQ(accepted->at(1).read(into, 2), 2u);
}

TEST_F(Transport, LastReleaseWhileATransferIsPendingWaitsForItsCompletion) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  // Taken out of owned so that TearDown does not release the reference a second time.
  owned.pop_back();  // this test drops the reference itself
  asynctest::live_count_t hooks;
  // tracked_fn counts live copies and calls, so the checks below show when the hook is destroyed
  // and how often it ran.
  s.hook_on_error(bas::callback<void(int)>(asynctest::tracked_fn<8>(&hooks)).get());
  ASSERT_EQ(hooks.live.load(), 1);
  auto into = std::make_unique<char[]>(8);
  auto got = collector_t::make();
  s.recv(into.get(), 8, got->transfer().get());
  // The connect attempt's own reference goes on the worker a moment after
  // its completion: wait until only ours and the pending receive's remain.
  ASSERT_TRUE(eventually([&] { return refs_of(s) == 2; }));
  // The test's release leaves 1 reference, the pending receive's, so the socket object lives on.
  EXPECT_EQ(s.release(), 1);  // the pending receive still holds one
  EXPECT_FALSE(s.empty());
  // The hook is still held, because the socket has not been destroyed.
  EXPECT_EQ(hooks.live.load(), 1);
  ASSERT_TRUE(peer.send_all("abc"));
  peer.close_connection();
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_ERR_EOF);
  // Destroyed after the completion step: the hooks go with it.
  EXPECT_TRUE(eventually([&] { return hooks.live.load() == 0; }));
  // The error hook ran once, for the end-of-stream failure.
  EXPECT_EQ(hooks.calls.load(), 1);
}

TEST_F(Transport, AcceptorHandsEachConnectionToTheHookAsItsOwnSocket) {
  listen();
  auto [c1, s1] = pair();
  auto [c2, s2] = pair();
  ASSERT_FALSE(s1.empty());
  ASSERT_FALSE(s2.empty());
  // Each connection gets its own socket, and each write arrives only at its own partner.
  EXPECT_NE(s1, s2);
  EXPECT_EQ(c1.write("1", 1), 1u);
  EXPECT_EQ(c2.write("2", 1), 1u);
  char a = 0, b = 0;
  EXPECT_EQ(s1.read(&a, 1), 1u);
  EXPECT_EQ(s2.read(&b, 1), 1u);
  EXPECT_EQ(a, '1');
  EXPECT_EQ(b, '2');
}

TEST_F(Transport, AcceptorStartRefusals) {
  ASSERT_TRUE(acceptor.create());
  // A never-opened acceptor refuses to start, and so does port 0 once it is opened.
  EXPECT_FALSE(acceptor.start("127.0.0.1", 5000));  // never opened
  acceptor.open(strand_r());
  EXPECT_FALSE(acceptor.start("127.0.0.1", 0));
  unsigned short p = 0;
  bool started = false;
  for (int i = 0; i < k_port_attempts && !started; ++i) {
    p = qvtest::free_port(SOCK_STREAM);
    started = acceptor.start("127.0.0.1", p);
    // A failed start needs a fresh open before the next attempt.
    if (!started) acceptor.open(strand_r());
  }
  ASSERT_TRUE(started);
  EXPECT_FALSE(acceptor.start("127.0.0.1", p));  // already listening
  acceptor.stop();
  // After stop, the same acceptor starts again on the same port.
  EXPECT_TRUE(acceptor.start("127.0.0.1", p));  // a stopped acceptor starts again
}

TEST_F(Transport, StopEndsAcceptingWithoutCallingTheHook) {
  auto hooked = collector_t::make();
  listen([hooked](socket_r) { hooked->add({}); });
  acceptor.stop();
  qvtest::tcp_peer peer;
  // Stopping closes the listener, so a new connect fails.
  EXPECT_FALSE(peer.connect(port));
  // Draining the acceptor's strand lets any queued hook call run before the count is checked.
  EXPECT_TRUE(asynctest::drain(acceptor.get_strand()));
  EXPECT_EQ(hooked->count(), 0u);
}

// Lowers the descriptor limit and fills every free slot below it, so the
// next descriptor the process asks for fails with EMFILE; undone at scope
// end.
class descriptors_exhausted_t {
 public:
  descriptors_exhausted_t() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // The limit is set to the highest open descriptor plus 8; for example, 40 gives 48.
    low.rlim_cur = static_cast<rlim_t>(highest_fd() + k_headroom);
    // If that would raise the current limit, nothing is changed and ok() stays false.
    if (low.rlim_cur > saved_.rlim_cur) return;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (;;) {
      // dup fills every free slot below the new limit, until it fails with EMFILE.
      int fd = dup(0);
      if (fd < 0) break;
      fillers_.push_back(fd);
    }
  }
  ~descriptors_exhausted_t() { release(); }
  // True only if the limit was lowered and at least one slot was filled.
  bool ok() const { return lowered_ && !fillers_.empty(); }
  void release() {
    // Fillers are closed before the limit is restored, so the process is never left over its
    // limit.
    for (int fd : fillers_) close(fd);
    fillers_.clear();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  static constexpr int k_headroom = 8;
  static int highest_fd() {
    // Starts at 2, so the standard descriptors always count as open; the scan checks each
    // descriptor below 65536 with F_GETFD.
    int high = 2;
    for (int fd = 0; fd < 65536; ++fd)
      if (fcntl(fd, F_GETFD) != -1) high = fd;
    return high;
  }
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fillers_;
};

TEST_F(Transport, AcceptorKeepsAcceptingAfterRunningOutOfDescriptors) {
  struct short_retry_t {
    // Shortens the acceptor's retry delay to 5 ms; the destructor restores the old value even if
    // an assertion returns early.
    int saved = set_acceptor_retry_delay_ms(5);
    ~short_retry_t() { set_acceptor_retry_delay_ms(saved); }
  } short_retry;
  auto hooked = collector_t::make();
  listen([hooked](socket_r) { hooked->add({}); });
  // The dialing socket is made first: once the table is full it could not be.
  int dialer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(dialer, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  {
    descriptors_exhausted_t full;
    ASSERT_TRUE(full.ok());
    // The kernel completes the handshake from the listen backlog, so connect succeeds even though
    // accept cannot get a descriptor.
    ASSERT_EQ(::connect(dialer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The accept fails for want of a descriptor meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
    EXPECT_EQ(hooked->count(), 0u);
  }
  // Descriptors are free again: the waiting connection is taken.
  EXPECT_TRUE(hooked->wait());
  // The dialer was created outside the fixture, so the test closes it itself.
  close(dialer);
}

TEST_F(Transport, SocketHandedToAHookOnABusyStrandIsAliveWhenTheHookRuns) {
  strand_r::set_threads_count(2);  // one worker stays blocked below, as the SDK runs two
  owned_strand_t hook_strand;
  auto seen = std::make_shared<std::string>();
  auto hooked = collector_t::make();
  bas::callback<void(socket_r)> hook([seen, hooked](socket_r s) {
    char text[SOCKET_PEER_ADDR_SIZE] = {};
    // A null port pointer is accepted when only the address is wanted.
    s.get_peer_addr(text, sizeof text, nullptr);
    *seen = text;
    hooked->add({});
  });
  hook.set_strand(hook_strand.s);
  // The hook's strand is blocked before listening, so the first hook call has to wait on it.
  auto release = asynctest::block(hook_strand.s);
  listen(hook);
  qvtest::tcp_peer peer;
  ASSERT_TRUE(peer.connect(port));
  // The accept completes and the acceptor drops its reference while the
  // hook waits; a socket nobody kept would be destroyed meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(k_settle_ms));
  // Draining the acceptor's strand makes sure the acceptor has finished its part before the hook
  // may run.
  EXPECT_TRUE(asynctest::drain(acceptor.get_strand()));
  release->open();
  ASSERT_TRUE(hooked->wait());
  // The hook read the peer address, so the socket was still alive when the hook ran.
  EXPECT_EQ(*seen, "127.0.0.1");
}

TEST_F(Transport, AttachAdoptsAConnectedDescriptorOnce) {
  qvtest::tcp_peer listener;
  ASSERT_TRUE(listener.listen());
  qvtest::tcp_peer dialer;
  ASSERT_TRUE(dialer.connect(listener.port()));
  ASSERT_TRUE(listener.accept());
  // release_connection hands the descriptor to the test, so the dialer no longer closes it.
  int fd = dialer.release_connection();

  socket_r s = new_socket();
  EXPECT_EQ(s.attach_socket(fd), BIO_OK);
  // attach_socket switches the adopted descriptor to non-blocking mode.
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  auto got = collector_t::make();
  char into[5] = {};
  s.recv(into, 5, got->transfer().get());
  ASSERT_TRUE(listener.send_all("hello"));
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(std::string(into, 5), "hello");
  // A second descriptor is not adopted and stays the caller's.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  // A second attach is refused, and the socket keeps its first descriptor; close succeeding shows
  // that other was left open.
  EXPECT_EQ(s.attach_socket(other), BIO_ERR_ALREADY_ATTACHED);
  EXPECT_NE(native_of(s), other);
  EXPECT_EQ(close(other), 0);

  socket_r bad = new_socket();
  // An invalid descriptor is rejected.
  EXPECT_NE(bad.attach_socket(-1), BIO_OK);
}

TEST_F(Transport, PeerAddressIsCutToTheCallersCapacity) {
  socket_r unconnected = new_socket();
  char text[SOCKET_PEER_ADDR_SIZE];
  unsigned short p = 99;
  unconnected.get_peer_addr(text, sizeof text, &p);
  EXPECT_STREQ(text, "0.0.0.0");
  EXPECT_EQ(p, 0);

  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  char small[6];
  std::memset(small, 'x', sizeof small);
  s.get_peer_addr(small, 4, nullptr);
  EXPECT_STREQ(small, "127");
  EXPECT_EQ(small[4], 'x');
}

TEST_F(Transport, OptionSettersReportFailureInsteadOfThrowing) {
  qvtest::tcp_peer peer;
  socket_r s = connect_to(peer);
  // The failure case below reports an error code rather than throwing.
  EXPECT_EQ(s.set_send_buffer_size(64 * 1024), BIO_OK);
  EXPECT_NE(s.set_send_low_watermark(4096), BIO_OK);  // fixed at 1 byte on Linux
  s.set_no_delay(false);
  // set_no_delay turns TCP_NODELAY off and on, as read back from the kernel.
  EXPECT_EQ(int_option(native_of(s), IPPROTO_TCP, TCP_NODELAY), 0);
  s.set_no_delay(true);
  EXPECT_EQ(int_option(native_of(s), IPPROTO_TCP, TCP_NODELAY), 1);
}

TEST(TransportRaw, DescriptorOptionHelpers) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The raw helpers return 0 on success and -1 on failure.
  EXPECT_EQ(_jsocket_set_nonblocking(fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(set_reuse_port(fd, 1), 0);
  EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEPORT), 1);
  EXPECT_EQ(set_tcp_no_delay(fd, 1), 0);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(set_tcp_no_delay(fd, 2), 0);  // only 1 means on
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
  close(fd);
  // The descriptor is closed, so each helper now returns -1.
  EXPECT_EQ(_jsocket_set_nonblocking(fd), -1);
  EXPECT_EQ(set_tcp_no_delay(fd, 1), -1);
}

}  // namespace
