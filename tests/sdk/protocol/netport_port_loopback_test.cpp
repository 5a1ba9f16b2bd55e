// Net ports of both versions against the simulated device.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sdk/runtime/result_codes.h"
#include "tests/sdk/protocol/netport_test_support.h"

using namespace netporttest;
using qvsim::device_frame_t;
using qvsim::encode_header;

namespace {

// One harness per protocol type. `H` is that protocol's header size, 12 or 16, and a 16-byte
// header is what marks version 2.
template <class P>
struct NetPortLoopback : ::testing::Test {
  port_harness_t<P> h;
  static constexpr uint32_t H = P::header_size;
  static constexpr bool v2 = P::header_size == 16;

  // Builds the header bytes the device should see, in the fixture's protocol size, to compare
  // against what is captured.
  std::string header(uint32_t cmd, uint32_t len, uint32_t status, uint32_t seq) {
    return encode_header(cmd, len, status, seq, H);
  }
  // Sends a command's request the way owners do, from this thread.
  void send(const command_ref& c) { c->send(c->header, c->body); }
  // Port state is read through `on_strand`, the strand the port runs on, rather than from the test
  // thread.
  uint64_t writes() {
    uint64_t n = 0;
    h.on_strand([&] { n = h.port->socket_writes; });
    return n;
  }
  bool port_open() {
    bool open = false;
    h.on_strand([&] { open = h.port->is_open(); });
    return open;
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(NetPortLoopback, protocols);

// The body is 12 characters plus a NUL, so its length word is 13. Version 2 puts sequences 1 and 2
// in the headers, in the order the commands were added; version 1 has none.
TYPED_TEST(NetPortLoopback, RequestBytesOnTheWire) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  h.dev.set_silent(true);
  const std::string xml("<Message />\n", 12);
  const std::string body = xml + std::string(1, '\0');
  command_ref info = make_command(0x0502, body);
  command_ref beat = make_command(0x0A01);
  h.add({info, beat});
  this->send(info);
  // The second command goes out from the port's strand, the first from the test thread. Both must
  // reach the wire in that order.
  h.on_strand([&] { h.port->i_send_command_ex(beat); });

  std::string expected = this->header(0x0502, 13, 0, 1) + body + this->header(0x0A01, 0, 0, 2);
  if (!this->v2) expected = this->header(0x0502, 13, 0, 0) + body + this->header(0x0A01, 0, 0, 0);
  ASSERT_TRUE(h.dev.wait_raw(-1, expected.size()));
  EXPECT_EQ(expected, h.dev.raw());
  if (this->v2) {
    const std::string golden("\x00\x00\x05\x02\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    EXPECT_EQ(golden, h.dev.raw().substr(0, 16));
  } else {
    const std::string golden("\x00\x00\x0a\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    // In version 1 the heartbeat header starts after 12 header bytes and the 13-byte body, at
    // offset 25.
    EXPECT_EQ(golden, h.dev.raw().substr(12 + 13));
  }
}

// A heartbeat header is put in front of the bare 0x00000101 word only. The answer-flagged,
// bits-16-23 and other codes go out alone.
TYPED_TEST(NetPortLoopback, HeartbeatHeaderGoesInFrontOfExactlyTheLiveVideoRequest) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  h.dev.set_silent(true);
  const uint64_t before = this->writes();
  const uint32_t words[] = {0x00000101, 0x80000101, 0x00010101, 0x00000102, 0x00000201};
  for (uint32_t w : words) h.on_strand([&] { h.port->i_send_command({w, 3, 0, 0}, make_body("abc")); });

  std::string expected;
  for (uint32_t w : words) {
    if (w == 0x00000101) expected += this->header(0x0A01, 0, 0, 0);
    expected += this->header(w, 3, 0, 0) + "abc";
  }
  ASSERT_TRUE(h.dev.wait_raw(-1, expected.size()));
  EXPECT_EQ(expected, h.dev.raw());
  // Six frames reach the device but only five writes are made, because the heartbeat shares the
  // request's write.
  EXPECT_EQ(before + 5, this->writes()) << "the heartbeat header travels in the request's write";
  // The device sees the heartbeat as a frame of its own.
  auto frames = h.dev.frames();
  ASSERT_EQ(6u, frames.size());
  EXPECT_EQ(0x0A01u, frames[0].command);
  EXPECT_EQ(0u, frames[0].length);
  EXPECT_EQ(0x0101u, frames[1].command);
}

// The 256 KiB first body keeps its write busy, so the next three sends wait in the queue. They
// still leave one write each, in order, and in version 2 they are numbered 1 to 4.
TYPED_TEST(NetPortLoopback, QueuedSendsLeaveInOrderOneWriteEach) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  h.dev.set_silent(true);
  const std::string big(256 * 1024, 'q');
  command_ref a = make_command(0x0401, big);
  command_ref b = make_command(0x0502, "b");
  command_ref c = make_command(0x1201, "c");
  command_ref d = make_command(0x1202);
  h.add({a, b, c, d});
  const uint64_t before = this->writes();
  // The first write is still in progress when the others are queued.
  h.on_strand([&] {
    for (const command_ref& x : {a, b, c, d}) h.port->i_send_command(x->header, x->body);
    EXPECT_EQ(3u, h.port->send_queue.size());
  });
  ASSERT_TRUE(h.dev.wait_frames(4));
  auto frames = h.dev.frames();
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(0x0401u, frames[0].command);
  EXPECT_EQ(big, frames[0].body);
  EXPECT_EQ(0x0502u, frames[1].command);
  EXPECT_EQ(0x1201u, frames[2].command);
  EXPECT_EQ(0x1202u, frames[3].command);
  EXPECT_EQ("", frames[3].body);
  if (this->v2) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t>(i + 1), frames[i].sequence);
  }
  EXPECT_EQ(before + 4, this->writes());
  // Sends from another thread keep their order too.
  for (const command_ref& x : {d, c, b}) this->send(x);
  ASSERT_TRUE(h.dev.wait_frames(7));
  frames = h.dev.frames();
  EXPECT_EQ(0x1202u, frames[4].command);
  EXPECT_EQ(0x1201u, frames[5].command);
  EXPECT_EQ(0x0502u, frames[6].command);
}

// A zero-length frame arrives with no body at all. Every non-empty body is followed by a NUL, even
// when the body itself contains one, and even when it arrives one byte at a time.
TYPED_TEST(NetPortLoopback, ZeroLengthFrameAndTheNulBehindEveryBody) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto log = frame_log_t::make();
  command_ref cmd = make_command(0x0101);  // streaming: it stays registered
  cmd->response_callback = log->sink();
  h.add({cmd});
  // In version 2 the first registered command gets sequence 1, so the device frames use 1 to reach
  // it; version 1 sends 0.
  const uint32_t seq = this->v2 ? 1 : 0;
  h.dev.set_bytewise(true);  // bodies arrive split into 1-byte writes
  h.dev.send({0x80000101, 0, 0, seq, ""});
  h.dev.send({0x00000102, 0, 0, seq, "abc"});
  h.dev.send({0x00000102, 0, 0, seq, std::string("x\0y", 3)});
  h.dev.send({0x00000102, 0, 0, seq, ""});
  ASSERT_TRUE(log->wait(4));
  EXPECT_FALSE(log->at(0).has_body);
  EXPECT_EQ(0x80000101u, log->at(0).header.command);
  EXPECT_EQ("abc", log->at(1).body);
  EXPECT_TRUE(log->at(1).nul_after);
  EXPECT_EQ(std::string("x\0y", 3), log->at(2).body);
  EXPECT_TRUE(log->at(2).nul_after);
  EXPECT_EQ(3u, log->at(2).header.length);
  EXPECT_FALSE(log->at(3).has_body);
  EXPECT_EQ(seq, log->at(3).header.sequence);
}

// Frames that arrive together are cut apart whole, whatever their sizes:
// many in one read, one larger than anything read at once, and the ones
// around it.
TYPED_TEST(NetPortLoopback, FramesOfEverySizeArrivingTogether) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto log = frame_log_t::make();
  command_ref cmd = make_command(0x0101);
  cmd->response_callback = log->sink();
  h.add({cmd});
  const uint32_t seq = this->v2 ? 1 : 0;
  std::vector<std::string> bodies;
  // Sizes mix empty bodies, small ones and bodies of 131072 bytes and more, all in one stream.
  for (size_t size : {1u, 0u, 5000u, 40000u, 0u, 600000u, 3u, 300000u, 17u, 131072u})
    bodies.push_back(std::string(size, '\0'));
  std::string wire;
  for (size_t i = 0; i < bodies.size(); ++i) {
    for (size_t j = 0; j < bodies[i].size(); ++j)
      bodies[i][j] = static_cast<char>('a' + (i * 31 + j * 7) % 26);
    wire += qvsim::encode_frame({0x00000102, 0, 0, seq, bodies[i]}, this->H);
  }
  ASSERT_TRUE(h.dev.send_raw(wire));
  ASSERT_TRUE(log->wait(bodies.size()));
  ASSERT_EQ(bodies.size(), log->count());
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i].size(), log->at(i).header.length) << i;
    EXPECT_EQ(!bodies[i].empty(), log->at(i).has_body) << i;
    EXPECT_TRUE(log->at(i).body == bodies[i]) << i;
    if (!bodies[i].empty()) {
      EXPECT_TRUE(log->at(i).nul_after) << i;
    }
  }
  // Cutting the stream must not have closed the port.
  EXPECT_TRUE(this->port_open());
}

// After a malformed header the port reports one `NET_PORT_ERR_MALFORMED`, closes the connection
// and reads nothing more. The heartbeat answer sent after it never reaches the listener.
TYPED_TEST(NetPortLoopback, MalformedHeaderReportsOneErrorAndStopsTheReader) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto errors = value_log_t<unsigned>::make();
  auto log = frame_log_t::make();
  h.on_strand([&] {
    h.port->error_callback = errors->sink();
    h.port->unhandled_frame_callback = log->raw_sink();
  });
  h.dev.send({0x80000A01, 0, 0, 0, ""});
  // Waiting for the first frame puts the bad header strictly behind one good frame, so the reader
  // has already dispatched that frame when it meets the bad header.
  ASSERT_TRUE(log->wait(1));
  h.dev.send_malformed_header();
  h.dev.send({0x80000A01, 0, 0, 0, ""});  // never read
  ASSERT_TRUE(errors->wait(1));
  EXPECT_TRUE(h.dev.wait_closed());
  h.settle();
  EXPECT_EQ(std::vector<unsigned>{NET_PORT_ERR_MALFORMED}, errors->values());
  EXPECT_EQ(1u, log->count());
  EXPECT_FALSE(this->port_open());
}

// Runs the same test on an orderly close and on an abort, binding the same harness again for each.
// An abort may show up as `ECONNRESET` or as end of stream; an orderly close always as
// `BIO_ERR_EOF`.
TYPED_TEST(NetPortLoopback, PeerEndingTheStreamReportsItsErrorOnce) {
  for (bool abort : {false, true}) {
    auto& h = this->h;
    ASSERT_NE(0, h.bind());
    auto errors = value_log_t<unsigned>::make();
    h.on_strand([&] { h.port->error_callback = errors->sink(); });
    ASSERT_TRUE(h.dev.close_connection(-1, abort));
    ASSERT_TRUE(errors->wait(1));
    h.settle();
    ASSERT_EQ(1u, errors->values().size());
    const int err = static_cast<int>(errors->values()[0]);
    if (abort)
      EXPECT_TRUE(err == ECONNRESET || err == BIO_ERR_EOF) << err;
    else
      EXPECT_EQ(BIO_ERR_EOF, err);
    EXPECT_FALSE(this->port_open());
  }
}

// The callback closes the port inside dispatch, so the second frame already on its way is never
// delivered. No error is reported, the registration is gone, and the port's reference is dropped,
// leaving only `cmd`'s own.
TYPED_TEST(NetPortLoopback, CallbackThatClosesThePortStopsTheReader) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto errors = value_log_t<unsigned>::make();
  auto log = frame_log_t::make();
  command_ref cmd = make_command(0x0502);
  auto* port = h.port;
  cmd->response_callback = [log, port](header_t hd, retained<buffer*> b) {
    log->add(delivery_of(hd, b.get(), true));
    port->close_port();  // inline, on the port's strand
  };
  h.on_strand([&] {
    h.port->error_callback = errors->sink();
    h.port->unhandled_frame_callback = log->raw_sink();
  });
  h.add({cmd});
  const uint32_t seq = this->v2 ? 1 : 0;
  h.dev.send({0x80000502, 0, 0, seq, "first"});
  h.dev.send({0x80000502, 0, 0, seq, "second"});
  ASSERT_TRUE(log->wait(1));
  EXPECT_TRUE(h.dev.wait_closed());
  h.settle();
  EXPECT_EQ(1u, log->count());
  EXPECT_EQ("first", log->at(0).body);
  EXPECT_TRUE(errors->values().empty()) << "closing is no error";
  EXPECT_FALSE(this->port_open());
  h.on_strand([&] { EXPECT_TRUE(h.port->one_shot_commands.empty()); });
  EXPECT_EQ(1, cmd->ref_count());
}

// Without a `request_callback`, fifty device requests leave nothing stored on the port. The
// heartbeat answer is sent last: frames are handled in order, so once it reaches the unhandled
// listener all the requests have been handled.
TYPED_TEST(NetPortLoopback, DeviceRequestsWithoutListenerAreNotKept) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto log = frame_log_t::make();
  h.on_strand([&] { h.port->unhandled_frame_callback = log->raw_sink(); });
  for (uint32_t seq = 1; seq <= 50; ++seq) h.dev.send({0x1104, 0, 0, seq, "<n/>"});
  h.dev.send({0x80000A01, 0, 0, 0, ""});  // marks the end of the requests
  ASSERT_TRUE(log->wait(1));
  h.on_strand([&] {
    EXPECT_TRUE(h.port->one_shot_requests.empty());
    EXPECT_TRUE(h.port->streaming_requests.empty());
  });
  EXPECT_EQ(1u, log->count()) << "requests never reach the unhandled-frame listener";
}

// With a listener, the first 0x1104 becomes an incoming command. The second frame, with the same
// sequence, goes to that command's `send_callback` instead of making a new one. Version 1 has no
// sequence, so the command's is 0.
TYPED_TEST(NetPortLoopback, DeviceRequestWithListenerBecomesAnIncomingCommand) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  h.dev.set_silent(true);
  auto requests = value_log_t<command_t*>::make();
  auto further = frame_log_t::make();
  h.on_strand([&] {
    h.port->request_callback = [requests, further](command_t* c) {
      c->send_callback = further->sink();
      requests->sink()(c);
    };
  });
  h.dev.send({0x1104, 0, 0, 7, "one"});
  h.dev.send({0x1104, 0, 0, 7, "two"});  // the same command on both versions
  ASSERT_TRUE(requests->wait(1));
  ASSERT_TRUE(further->wait(1));
  command_t* in = requests->values()[0];
  EXPECT_EQ("two", further->at(0).body);
  EXPECT_EQ(this->v2 ? 7u : 0u, in->header.sequence);
  // Answering through the incoming command reaches the device.
  in->response_callback({0x80001104, 2, 0, in->header.sequence}, make_body("ok"));
  ASSERT_TRUE(h.dev.wait_frames(1));
  EXPECT_EQ(0x80001104u, h.dev.frames()[0].command);
  EXPECT_EQ("ok", h.dev.frames()[0].body);
  h.settle();
  EXPECT_EQ(1u, requests->values().size());
  // Closing it removes it from the port.
  command_ref keep(in);
  in->close();
  h.settle();
  h.on_strand([&] { EXPECT_TRUE(h.port->one_shot_requests.empty()); });
}

// The listener is posted to the strand, so it runs after the dispatch that read the body. The body
// must still hold its bytes and trailing NUL then.
TYPED_TEST(NetPortLoopback, ListenerWithAStrandStillGetsALiveBody) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  auto log = frame_log_t::make();
  bas::callback<void(header_t, buffer*)> listener = log->raw_sink();
  // Posted: the call runs after the dispatch that read the body has ended.
  listener.set_strand(h.strand);
  h.on_strand([&] { h.port->unhandled_frame_callback = listener; });
  h.dev.send({0x80000A01, 0, 0, 0, "late reader"});
  h.dev.send({0x80000A01, 0, 0, 0, "second"});
  ASSERT_TRUE(log->wait(2));
  EXPECT_EQ("late reader", log->at(0).body);
  EXPECT_TRUE(log->at(0).nul_after);
  EXPECT_EQ("second", log->at(1).body);
}

// ---------------------------------------------------------------------------
// Version 1: matching by code family.

struct NetPortV1 : NetPortLoopback<qv_v1_protocol> {};

// Version 1 routes by family. 0x0102 and 0x80000101 go to the video command, 0x060C to 0x1213,
// 0x1105 to 0x1107 to 0x1104, and the heartbeat answer to 0x0A01. 0x0202 and 0x80000502 have no
// registered family and go to the unhandled listener.
TEST_F(NetPortV1, FramesReachTheirFamiliesCommand) {
  ASSERT_NE(0, h.bind());
  auto video = frame_log_t::make(), watch = frame_log_t::make(), notice = frame_log_t::make(),
       beat = frame_log_t::make(), unhandled = frame_log_t::make();
  command_ref c_video = make_command(0x0101), c_watch = make_command(0x1213),
              c_notice = make_command(0x1104), c_beat = make_command(0x0A01);
  c_video->response_callback = video->sink();
  c_watch->response_callback = watch->sink();
  c_notice->response_callback = notice->sink();
  c_beat->response_callback = beat->sink();
  h.on_strand([&] { h.port->unhandled_frame_callback = unhandled->raw_sink(); });
  h.add({c_video, c_watch, c_notice, c_beat});
  h.on_strand([&] {
    // 0x0101 and 0x1213 are registered as streaming, 0x1104 and 0x0A01 as one-shot.
    EXPECT_EQ(2u, h.port->streaming_commands.size());
    EXPECT_EQ(2u, h.port->one_shot_commands.size());
  });
  const uint32_t frames[] = {0x0102, 0x80000101, 0x060C, 0x80001105, 0x80001106,
                             0x80001107, 0x80000A01, 0x0202, 0x80000502};
  for (uint32_t w : frames) h.dev.send({w, 0, 0, 0, "b"});
  ASSERT_TRUE(unhandled->wait(2));
  h.settle();
  ASSERT_EQ(2u, video->count());
  EXPECT_EQ(0x0102u, video->at(0).header.command);
  EXPECT_EQ(0x80000101u, video->at(1).header.command);
  ASSERT_EQ(1u, watch->count());
  EXPECT_EQ(0x060Cu, watch->at(0).header.command);
  ASSERT_EQ(3u, notice->count());
  EXPECT_EQ(0x80001107u, notice->at(2).header.command);
  ASSERT_EQ(1u, beat->count());
  EXPECT_EQ(0x0202u, unhandled->at(0).header.command);
  EXPECT_EQ(0x80000502u, unhandled->at(1).header.command);
}

// Both streaming commands match 0x0102, and the earlier one takes all three frames. The one-shot
// command registered for 0x0102 itself gets none, because streaming registrations are checked
// first.
TEST_F(NetPortV1, FirstRegisteredWinsAndStreamingIsLookedAtFirst) {
  ASSERT_NE(0, h.bind());
  auto first = frame_log_t::make(), second = frame_log_t::make(), one_shot = frame_log_t::make();
  // A one-shot command registered for the data code itself, before both.
  command_ref c_one_shot = make_command(0x0102);
  command_ref c_first = make_command(0x0101), c_second = make_command(0x0101);
  c_one_shot->response_callback = one_shot->sink();
  c_first->response_callback = first->sink();
  c_second->response_callback = second->sink();
  h.add({c_one_shot, c_first, c_second});
  for (int i = 0; i < 3; ++i) h.dev.send({0x0102, 0, 0, 0, "f"});
  ASSERT_TRUE(first->wait(3));
  h.settle();
  EXPECT_EQ(0u, second->count());
  EXPECT_EQ(0u, one_shot->count());
  // Once the first closes, the second takes the stream.
  c_first->close();
  h.settle();
  h.dev.send({0x0102, 0, 0, 0, "g"});
  ASSERT_TRUE(second->wait(1));
  EXPECT_EQ(3u, first->count());
}

// ---------------------------------------------------------------------------
// Version 2: matching by sequence.

struct NetPortV2 : NetPortLoopback<qv_v2_protocol> {};

// Version 2 routes by sequence; `add` numbers the commands 1, 2, 3. The heartbeat answer with
// sequence 1 goes to `c_a`, and the video code with sequence 2 to `c_b`. Sequences 0 and 99 match
// nobody and go to the unhandled listener.
TEST_F(NetPortV2, AnswersFollowTheSequenceNotTheCode) {
  ASSERT_NE(0, h.bind());
  auto a = frame_log_t::make(), b = frame_log_t::make(), video = frame_log_t::make(),
       unhandled = frame_log_t::make();
  command_ref c_a = make_command(0x0502), c_b = make_command(0x0502),
              c_video = make_command(0x0101);
  c_a->response_callback = a->sink();
  c_b->response_callback = b->sink();
  c_video->response_callback = video->sink();
  h.on_strand([&] { h.port->unhandled_frame_callback = unhandled->raw_sink(); });
  h.add({c_a, c_b, c_video});
  EXPECT_EQ(1u, c_a->header.sequence);
  EXPECT_EQ(2u, c_b->header.sequence);
  EXPECT_EQ(3u, c_video->header.sequence);

  h.dev.send({0x80000502, 0, 0, 2, "to b"});
  h.dev.send({0x80000A01, 0, 0, 1, "to a, by sequence"});
  h.dev.send({0x0102, 0, 0, 3, "video"});
  h.dev.send({0x0102, 0, 0, 0, "sequence 0"});
  h.dev.send({0x0102, 0, 0, 99, "nobody's"});
  h.dev.send({0x80000101, 0, 0, 2, "video code, b's sequence"});
  ASSERT_TRUE(unhandled->wait(2));
  ASSERT_TRUE(b->wait(2));
  h.settle();
  ASSERT_EQ(1u, a->count());
  EXPECT_EQ(0x80000A01u, a->at(0).header.command);
  EXPECT_EQ("to b", b->at(0).body);
  EXPECT_EQ(0x80000101u, b->at(1).header.command);
  ASSERT_EQ(1u, video->count());
  EXPECT_EQ("video", video->at(0).body);
  EXPECT_EQ(0u, unhandled->at(0).header.sequence);
  EXPECT_EQ(99u, unhandled->at(1).header.sequence);
}

// Binding again drops every registration: the port's reference goes (count 2 to 1), callbacks are
// cleared and the streaming list empties. The sequence counter is not reset, so the next commands
// get 4 and 5.
TEST_F(NetPortV2, SequencesCarryOnAcrossARebind) {
  ASSERT_NE(0, h.bind());
  h.dev.set_silent(true);
  command_ref c1 = make_command(0x0502), c2 = make_command(0x0101), c3 = make_command(0x0A01);
  h.add({c1, c2, c3});
  EXPECT_EQ(2, c1->ref_count());
  const int second = h.bind();
  ASSERT_NE(0, second);
  // The rebind dropped every registration.
  EXPECT_EQ(1, c1->ref_count());
  EXPECT_TRUE(c1->send_callback.empty());
  h.on_strand([&] { EXPECT_TRUE(h.port->streaming_commands.empty()); });

  command_ref c4 = make_command(0x0502), c5 = make_command(0x0502);
  h.add({c4, c5});
  EXPECT_EQ(4u, c4->header.sequence);
  EXPECT_EQ(5u, c5->header.sequence);
  // `c1` lost its registration at the rebind, so sending it writes nothing. Only `c5`'s frame
  // arrives, on the second connection, with sequence 5.
  this->send(c1);  // detached: nothing leaves
  this->send(c5);
  ASSERT_TRUE(h.dev.wait_frames(1));
  h.settle();
  auto frames = h.dev.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(second, frames[0].connection);
  EXPECT_EQ(5u, frames[0].sequence);
}

}  // namespace
