// Command objects and a port's command registry, without a link.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/netport_test_support.h"

using namespace netporttest;

namespace {

// A port of protocol P on its own new strand with no socket ever bound. The destructor closes the
// port on the strand, drops the test's reference, drains the strand so that any work queued by the
// release has run, and only then releases the strand.
template <class P>
struct unbound_port_t {
  strand_r strand;
  net::net_port_tt<P>* port;
  unbound_port_t() {
    strand.create();
    port = bio_new<net::net_port_tt<P>>();
    port->set_strand(strand);
  }
  ~unbound_port_t() {
    // The pointer is captured by value so the closure does not depend on this object while it
    // waits on the strand.
    run_on(strand, [p = port] { p->close_port(); });
    port->release();
    asynctest::drain(strand);
    strand.release();
  }
  void on_strand(std::function<void()> fn) { run_on(strand, std::move(fn)); }
};

}  // namespace

// With no callbacks, send does nothing. With a send callback, each send hands the frame to it and
// stamps active_time. Close empties both callbacks and calls close_callback once with the command
// itself. Although response_callback logs into the same place, the count of 1 shows that send goes
// through send_callback alone.
TEST(Command, SendAndCloseOfAnUnboundCommand) {
  command_ref c = make_command(0x0502, "x");
  EXPECT_TRUE(c->is_open);
  c->send(c->header, c->body);  // no send path: nothing happens
  auto sent = frame_log_t::make();
  auto closed = value_log_t<command_t*>::make();
  c->send_callback = sent->sink(false);
  c->response_callback = sent->sink(false);
  c->close_callback = closed->sink();
  // Zeroed first so that the nonzero check after the send shows the send stamped it.
  c->active_time = 0;
  c->send(c->header, c->body);
  ASSERT_EQ(1u, sent->count());
  EXPECT_EQ("x", sent->at(0).body);
  EXPECT_NE(0u, c->active_time);

  c->close();
  EXPECT_FALSE(c->is_open);
  EXPECT_TRUE(c->send_callback.empty());
  EXPECT_TRUE(c->response_callback.empty());
  EXPECT_EQ(std::vector<command_t*>{c.get()}, closed->values());
  c->send(c->header, c->body);
  // The count stays at 1 from the earlier send, so this send after close added no frame.
  EXPECT_EQ(1u, sent->count()) << "a closed command sends nothing";
}

// A fresh version 2 port numbers its first ten frames 1 to 10, so the counter starts below the
// first number it hands out.
TEST(Registry, VersionTwoNumbersFromOneAndNeverGivesZero) {
  unbound_port_t<qv_v2_protocol> p;
  p.on_strand([&] {
    for (uint32_t i = 1; i <= 10; ++i) EXPECT_EQ(i, p.port->next_sequence());
    // The 32 bits on the wire pass 0 when the counter crosses 2^32.
    p.port->sequence_counter = 0xFFFFFFFFull;
    // 0xFFFFFFFF plus one has zero low 32 bits, so the expected 1 shows that number is passed over
    // rather than sent as 0.
    EXPECT_EQ(1u, p.port->next_sequence());
    p.port->sequence_counter = ~0ull;  // the 64-bit counter wraps to 0
    EXPECT_EQ(1u, p.port->next_sequence());
  });
}

// On version 1, registering a command overwrites its sequence of 77 with 0 and leaves
// sequence_counter at 0.
TEST(Registry, VersionOneGivesZeroAndLeavesTheCounter) {
  unbound_port_t<qv_v1_protocol> p;
  command_ref c = make_command(0x0502);
  c->header.sequence = 77;
  p.on_strand([&] {
    p.port->i_add_command(c);
    EXPECT_EQ(0u, c->header.sequence);
    EXPECT_EQ(0u, p.port->sequence_counter);
  });
}

// 0x0101 lands on the streaming list and 0x0401 on the one-shot list. Registering twice gives it
// two entries: a reference count of 3 (the test plus two entries) and sequence 3 after the
// numbering 1, 2, 3.
TEST(Registry, ClosingARegisteredCommandRemovesOneEntryAndTellsOnce) {
  unbound_port_t<qv_v2_protocol> p;
  auto told = value_log_t<command_t*>::make();
  command_ref twice = make_command(0x0101), once = make_command(0x0401);
  p.on_strand([&] {
    p.port->close_command_callback = told->sink();
    p.port->i_add_command(twice);
    p.port->i_add_command(once);
    p.port->i_add_command(twice);
  });
  EXPECT_EQ(3, twice->ref_count());
  EXPECT_EQ(3u, twice->header.sequence) << "the second registration renumbers it";
  EXPECT_FALSE(twice->send_callback.empty());

  twice->close();
  once->close();
  // Both closes reach close_command_callback through the strand, so the test waits for two reports
  // rather than checking at once.
  ASSERT_TRUE(told->wait(2));
  p.on_strand([&] {
    EXPECT_EQ(1u, p.port->streaming_commands.size()) << "one close removes one entry";
    EXPECT_TRUE(p.port->one_shot_commands.empty());
  });
  // 2 is the test's reference plus the streaming entry the single close left behind.
  EXPECT_EQ(2, twice->ref_count());
  EXPECT_EQ(1, once->ref_count());
  EXPECT_TRUE(twice->close_callback.empty());
  once->close();  // nothing more: its close path is gone
  // An empty job flushes the strand, so any report from the second close would have arrived before
  // the count.
  p.on_strand([] {});
  EXPECT_EQ(2u, told->values().size());
}

// With no socket bound, the port is not open and a send is dropped without a write or a queued
// frame. close_port then empties the command's send callback and drops the port's reference,
// leaving only the test's. A body count of 1 means nothing else kept the body.
TEST(Registry, ClosePortDetachesCommandsAndDropsFrames) {
  unbound_port_t<qv_v1_protocol> p;
  auto told = value_log_t<command_t*>::make();
  command_ref c = make_command(0x0502, "body");
  p.on_strand([&] {
    p.port->close_command_callback = told->sink();
    p.port->i_add_command(c);
    EXPECT_FALSE(p.port->is_open());
    // No socket: the frame is dropped and nothing is written.
    p.port->i_send_command(c->header, c->body);
    EXPECT_EQ(0u, p.port->socket_writes);
    EXPECT_TRUE(p.port->send_queue.empty());
    p.port->close_port();
  });
  EXPECT_TRUE(c->send_callback.empty());
  EXPECT_EQ(1, c->ref_count());
  EXPECT_EQ(1, c->body->count);
  c->close();
  p.on_strand([] {});
  // The close reaches no callback because close_port already took the command off the port's
  // lists.
  EXPECT_TRUE(told->values().empty()) << "a command the port no longer lists is not reported";
}

// Only the streaming list is searched: 0x0101 is not found while only the info command is
// registered. Once video is registered, lookups for 0x0101 and 0x0102 both return it. The info
// command's 0x0502 is not found here, yet find_command with 0x80000502 returns it.
TEST(Registry, FindStreamingCommandLooksOnlyAtTheStreamingList) {
  unbound_port_t<qv_v1_protocol> p;
  command_ref video = make_command(0x0101), info = make_command(0x0502);
  p.on_strand([&] {
    p.port->i_add_command(info);
    EXPECT_EQ(nullptr, p.port->find_streaming_command(0x0101, 0));
    p.port->i_add_command(video);
    EXPECT_EQ(video.get(), p.port->find_streaming_command(0x0101, 0));
    EXPECT_EQ(video.get(), p.port->find_streaming_command(0x0102, 0));
    EXPECT_EQ(nullptr, p.port->find_streaming_command(0x0502, 0));
    EXPECT_EQ(info.get(), p.port->find_command(0x80000502, 0));
  });
}
