// The deadline guard on a real loopback socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sdk/runtime/timer.h"
#include "sdk/service/timeout_assist.h"
#include "tests/sdk/service/service_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

using servicetest::run_on;

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two workers: a timer can expire while the strand is busy.
    strand_r::set_threads_count(2);
    strand.create();
    guard = bio_new<timeout_assist_t>();
    guard->set_strand(strand);
    ASSERT_TRUE(peer.listen());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(socket.create());
    socket.set_strand(strand);
    ASSERT_EQ(socket.attach_socket(fd), 0);
  }
  void TearDown() override {
    run_on(strand, [&] { guard->cancel(); });
    guard->release();
    socket.release();
    servicetest::drain(strand);
    servicetest::drain(strand);
    strand.release();
  }

  bool timed_out() {
    bool v = false;
    run_on(strand, [&] { v = guard->is_timeout(); });
    return v;
  }
  // The socket still carries bytes to the peer.
  bool socket_open() {
    if (socket.write("x", 1) != 1) return false;
    return peer.recv_exact(1, 1000) == "x";
  }

  strand_r strand;
  timeout_assist_t* guard = nullptr;
  socket_r socket;
  qvtest::tcp_peer peer;
};

TEST_F(Guard, StepDoneInTimeIsNotATimeout) {
  run_on(strand, [&] { guard->start(10000, socket); });
  run_on(strand, [&] { guard->cancel(); });
  EXPECT_FALSE(timed_out());
  EXPECT_TRUE(socket_open());
  // The cancelled wait gives back its reference to the guard.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (guard->ref_count() != 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(guard->ref_count(), 1);
}

TEST_F(Guard, PassedDeadlineMarksTheGuardAndClosesTheSocket) {
  run_on(strand, [&] { guard->start(20, socket); });
  EXPECT_TRUE(peer.wait_closed());
  EXPECT_TRUE(timed_out());
  // The next start clears the flag.
  run_on(strand, [&] {
    guard->start(10000, socket);
    EXPECT_FALSE(guard->is_timeout());
    guard->cancel();
  });
}

TEST_F(Guard, ExpiryOfAnEarlierGenerationChangesNothing) {
  run_on(strand, [&] {
    guard->start(10000, socket);
    uint64_t stale = guard->generation();
    guard->cancel();
    guard->start(10000, socket);
    guard->on_timeout(stale, retained<socket_r>(socket));
    EXPECT_FALSE(guard->is_timeout());
  });
  EXPECT_TRUE(socket_open());
  run_on(strand, [&] {
    guard->on_timeout(guard->generation(), retained<socket_r>(socket));
    EXPECT_TRUE(guard->is_timeout());
  });
  EXPECT_TRUE(peer.wait_closed());
}

TEST_F(Guard, ExpiryQueuedBehindTheCompletionIsStale) {
  // The deadline passes while the strand is busy with the step's
  // completion; the completion disarms the guard and starts the next step,
  // and the queued expiry then runs: it must not end the new step.
  timer_r probe;
  ASSERT_TRUE(probe.create());
  run_on(strand, [&] {
    guard->start(1, socket);
    // A later timer on the same io_service: once it has fired, the guard's
    // wait has fired too and its expiry sits on the strand.
    std::mutex m;
    std::condition_variable cv;
    bool probed = false;
    probe.wait(40, bas::callback<void()>([&] {
                 std::lock_guard<std::mutex> g(m);
                 probed = true;
                 cv.notify_all();
               }));
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return probed; }));
    guard->cancel();
    guard->start(10000, socket);
  });
  EXPECT_FALSE(timed_out());
  EXPECT_TRUE(socket_open());
  probe.release();
}

}  // namespace
