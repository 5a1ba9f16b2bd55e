// The look at an idle connection before it is used again: whether the peer
// has ended it, reset it, or sent bytes that no receive asked for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sdk/runtime/net/socket.h"

namespace {

// A connected pair on 127.0.0.1: `local` adopted by a socket object, `peer`
// a raw descriptor the test acts with.
struct pair_t {
  socket_r local;
  int peer = -1;

  pair_t() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    EXPECT_TRUE(local.create());
    EXPECT_EQ(local.attach_socket(fd), 0);
    own = fd;
  }
  ~pair_t() {
    local.close_socket();
    local.release();
    if (peer >= 0) ::close(peer);
  }
  // Waits until what the peer did has reached the local end (a sentinel,
  // not a sleep): readable, ended or failed.
  bool arrived() const {
    pollfd p{own, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 5000) == 1;
  }

  int own = -1;
};

TEST(PeerEnded, AnIdleConnectionIsUsableUntilThePeerEndsItOrSendsUnaskedBytes) {
  struct row {
    const char* name;
    std::function<void(int peer)> act;
    bool ended;
  } rows[] = {
      {"idle", nullptr, false},
      {"bytes no receive asked for", [](int p) { ASSERT_EQ(::send(p, "x", 1, 0), 1); }, true},
      {"end of stream", [](int p) { ASSERT_EQ(::shutdown(p, SHUT_WR), 0); }, true},
      {"reset",
       [](int p) {
         linger l{1, 0};
         ::setsockopt(p, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         ::close(p);
       },
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    pair_t c;
    if (r.act) {
      r.act(c.peer);
      if (r.name == std::string("reset")) c.peer = -1;
      ASSERT_TRUE(c.arrived());
    }
    EXPECT_EQ(c.local.peer_ended(), r.ended);
    // The look reads nothing: an unasked byte is still there to read.
    if (r.name == std::string("bytes no receive asked for")) {
      char b = 0;
      EXPECT_EQ(c.local.read_some(&b, 1), 1u);
      EXPECT_EQ(b, 'x');
    }
  }
}

TEST(PeerEnded, ASocketWithoutAnOpenConnectionCannotCarryARequest) {
  socket_r never;
  ASSERT_TRUE(never.create());
  EXPECT_TRUE(never.peer_ended());
  never.release();
  pair_t c;
  c.local.close_socket();
  EXPECT_TRUE(c.local.peer_ended());
}

}  // namespace
