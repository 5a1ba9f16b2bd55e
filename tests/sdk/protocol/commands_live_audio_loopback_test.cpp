// Live audio consumers and device streams against the simulated device.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sdk/protocol/live_test_support.h"

using namespace livetest;

namespace {

using audio_log = value_log_t<open_result_t<PROTO_OPEN_RTA_RESP_>>;
using frame_log = value_log_t<seen_frame_t>;

// The status handed to links.fail, which the frame callbacks are expected to receive back.
constexpr uint32_t k_session_failure = 0x40900105u;

// One audio consumer with its three logs. The rta is created at construction, and the destructor
// closes it and then releases it, in that order.
struct listener_t {
  std::shared_ptr<audio_log> opens = audio_log::make();
  std::shared_ptr<frame_log> frames = frame_log::make();
  std::shared_ptr<value_log_t<unsigned>> stops = value_log_t<unsigned>::make();
  rta* c = nullptr;

  explicit listener_t(PROTO_OPEN_RTA_REQ_ req) {
    c = rta::create(req, open_sink(opens), frame_sink(frames));
  }
  ~listener_t() {
    c->close();
    c->release();
  }
  // The stop result goes to stops.
  void stop() { c->stop(stops->sink()); }
};

template <class P>
struct LiveAudio : ::testing::Test {
  // Version 2 is told apart from version 1 by its 16-byte header.
  static constexpr bool v2 = P::header_size == 16;
  live_links_t<P> links;
  // Declared after links, so links already exists when this reference to its device is bound.
  qvsim::sim_device_t& dev = links.h.dev;
  PROTO_OPEN_RTA_REQ_ req{3};

  void SetUp() override {
    // Every test needs a connection; the device is set to answer video and audio opens on channel
    // 3 unless a test changes that.
    ASSERT_NE(0, links.connection);
    dev.serve_live(video_answer(3), audio_answer(3));
  }
  size_t sent(uint32_t code) { return links.sent(code); }
  // The sequence of the first audio open the device saw; in version 2 the stop frame must carry
  // it.
  uint32_t stream_sequence() { return dev.live_streams(0x0201).at(0).sequence; }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(LiveAudio, protocols);

TYPED_TEST(LiveAudio, TwoListenersBeforeTheAnswerShareOneOpen) {
  // With the open left unanswered, both listeners link while it is still pending.
  this->dev.forget(0x0201);
  listener_t a(this->req), b(this->req);
  this->links.link(a.c, this->req);
  this->links.link(b.c, this->req);
  // The two listeners together send only one open.
  ASSERT_EQ(1u, this->sent(0x0201));
  const auto open = this->dev.live_streams(0x0201).at(0);
  EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
                        "    <Channel>3</Channel>\n</Message>\n") +
                std::string(1, '\0'),
            open.request);
  EXPECT_EQ(0u, a.opens->count());
  qvsim::device_frame_t answer;
  // The answer is built by hand and matched to the open by its sequence.
  answer.command = 0x80000201u;
  answer.sequence = open.sequence;
  answer.body = audio_answer(3);
  ASSERT_TRUE(this->dev.send(answer));
  ASSERT_TRUE(a.opens->wait(1));
  ASSERT_TRUE(b.opens->wait(1));
  const auto ra = a.opens->at(0), rb = b.opens->at(0);
  EXPECT_EQ(0, ra.status);
  // Both listeners get the same result; audio_answer(3) is expected to parse to channel 3, type 5,
  // 8000 samples and one audio channel.
  EXPECT_EQ(0, std::memcmp(&ra.result, &rb.result, sizeof ra.result));
  const PROTO_OPEN_RTA_RESP_ want{3, 5, 8000, 1};
  EXPECT_EQ(0, std::memcmp(&want, &ra.result, sizeof want));

  const auto frames = alaw_frames(3, 160, 5);
  ASSERT_EQ(5u, frames.size());
  ASSERT_EQ(1u, this->dev.stream_live(0x0201, frames));
  ASSERT_TRUE(a.frames->wait(frames.size()));
  ASSERT_TRUE(b.frames->wait(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const seen_frame_t fa = a.frames->at(i), fb = b.frames->at(i);
    EXPECT_EQ(fa.bytes, fb.bytes);
    EXPECT_EQ(frames[i].payload, fa.bytes.substr(FRAME_INFO_SIZE));
    // Each frame arrives as a FRAME_INFO_SIZE header followed by the payload: 160 + 16 = 176
    // bytes.
    EXPECT_EQ(176u, fa.bytes.size());
    EXPECT_EQ(FRAME_TYPE_AUDIO_ALAW, +fa.info.frame_type);
    EXPECT_EQ(FRAME_MEDIA_AUDIO, +fa.info.media_type);
  }
}

// The frame type follows the frame's length; the header inside the bytes
// keeps what the link gave.
TYPED_TEST(LiveAudio, FrameTypeFollowsTheLength) {
  listener_t a(this->req);
  this->links.link(a.c, this->req);
  ASSERT_TRUE(a.opens->wait(1));
  // Payloads of 160 and 320 bytes are reported as A-law, and payloads of 100 and 500 bytes as
  // mu-law, whatever frame type the device set.
  struct row {
    size_t payload;
    uint16_t want;
  } rows[] = {{320, FRAME_TYPE_AUDIO_ALAW},
              {160, FRAME_TYPE_AUDIO_ALAW},
              {100, FRAME_TYPE_AUDIO_ULAW},
              {500, FRAME_TYPE_AUDIO_ULAW}};
  std::vector<qvsim::media_frame_t> frames;
  for (const row& r : rows) {
    qvsim::media_frame_t m;
    m.channel = 3;
    m.media_type = FRAME_MEDIA_AUDIO;
    // Type 7 matches none of the rows, so the reported type can only come from the length.
    m.frame_type = 7;
    m.payload.assign(r.payload, 'a');
    frames.push_back(m);
  }
  this->dev.stream_live(0x0201, frames);
  ASSERT_TRUE(a.frames->wait(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const seen_frame_t f = a.frames->at(i);
    EXPECT_EQ(rows[i].payload + FRAME_INFO_SIZE, f.bytes.size());
    EXPECT_EQ(rows[i].want, +f.info.frame_type);
    // The header copied from the front of the bytes still holds type 7 and channel 3 as the device
    // sent them.
    _FRAME_INFO inside{};
    std::memcpy(&inside, f.bytes.data(), sizeof inside);
    EXPECT_EQ(7, +inside.frame_type);
    EXPECT_EQ(3, +inside.channel);
  }
}

TYPED_TEST(LiveAudio, SecondOpenOnAnAnsweredChannelIsAnsweredWithoutTraffic) {
  listener_t a(this->req);
  this->links.link(a.c, this->req);
  ASSERT_TRUE(a.opens->wait(1));
  const size_t before = this->links.sent(0x0201);
  listener_t b(this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(0, b.opens->at(0).status);
  EXPECT_EQ(3, b.opens->at(0).result.channel);
  // The second listener is answered from the kept answer; no second open goes to the device.
  EXPECT_EQ(before, this->sent(0x0201));
  EXPECT_EQ(1u, before);
}

TYPED_TEST(LiveAudio, OnlyLastStopSendsStopAndARestartOpensAgain) {
  listener_t a(this->req), b(this->req);
  this->links.link(a.c, this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  // Because b still listens, a's stop answers 0 and sends no stop to the device.
  a.stop();
  ASSERT_TRUE(a.stops->wait(1));
  EXPECT_EQ(0u, a.stops->at(0));
  const auto frames = alaw_frames(3, 160, 2);
  this->dev.stream_live(0x0201, frames);
  ASSERT_TRUE(b.frames->wait(2));
  // Settling makes sure any frame meant for a has had time to arrive before its count is checked.
  this->links.h.settle();
  EXPECT_EQ(0u, a.frames->count());
  EXPECT_EQ(0u, this->sent(0x0203));

  // The first listener starts again: the stream never stopped.
  a.c->start();
  // After its restart, a receives frames again without a new open.
  this->dev.stream_live(0x0201, frames);
  ASSERT_TRUE(a.frames->wait(2));
  EXPECT_EQ(1u, this->sent(0x0201));

  a.stop();
  b.stop();
  ASSERT_TRUE(b.stops->wait(1));
  ASSERT_EQ(1u, this->sent(0x0203));
  // In version 2 the stop carries the open's sequence; in version 1 it carries 0.
  EXPECT_EQ(this->v2 ? this->stream_sequence() : 0u, this->dev.frames_with(0x0203).at(0).sequence);

  // A restart after the stop opens the stream on the device again and
  // frames flow; the listener already had its open result.
  b.c->start();
  // Once both listeners have stopped, b's start must send a second open, and the test waits for it
  // before streaming.
  ASSERT_TRUE(asynctest::eventually([&] { return this->dev.count_with(0x0201) == 2; }));
  this->links.sync();
  EXPECT_EQ(1u, this->dev.stream_live(0x0201, frames));
  // b has six frames: two before a's first stop, two after a's restart and two now.
  ASSERT_TRUE(b.frames->wait(6));
  // Reopening does not call the open callback a second time.
  EXPECT_EQ(1u, b.opens->count());
}

TYPED_TEST(LiveAudio, CloseAfterStopAndReopenSendsANewOpen) {
  {
    listener_t a(this->req);
    this->links.link(a.c, this->req);
    ASSERT_TRUE(a.opens->wait(1));
    a.stop();
    ASSERT_TRUE(a.stops->wait(1));
  }
  listener_t b(this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(0, b.opens->at(0).status);
  // Closing a stopped listener sends no further stop, and the next listener needs a fresh open.
  EXPECT_EQ(2u, this->sent(0x0201));
  EXPECT_EQ(1u, this->sent(0x0203));
}

TYPED_TEST(LiveAudio, ClosedWithoutStopReopensForTheNextListener) {
  {
    listener_t a(this->req);
    this->links.link(a.c, this->req);
    ASSERT_TRUE(a.opens->wait(1));
  }
  listener_t b(this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(0, b.opens->at(0).status);
  // Once a is closed, b does not reuse its stream: a second open goes to the device.
  EXPECT_EQ(2u, this->sent(0x0201));
}

TYPED_TEST(LiveAudio, RefusalGivesZeroedResultAndTheNextOpenRetries) {
  // The device refuses the open with status 9.
  this->dev.answer(0x0201, 9, audio_answer(3));
  listener_t a(this->req);
  this->links.link(a.c, this->req);
  ASSERT_TRUE(a.opens->wait(1));
  EXPECT_EQ(9, a.opens->at(0).status);
  const PROTO_OPEN_RTA_RESP_ zero{}, got = a.opens->at(0).result;
  // A refused open gives the refusal status with every result field zero.
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof zero));

  this->dev.answer(0x0201, 0, audio_answer(3));
  listener_t b(this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(0, b.opens->at(0).status);
  // The refusal is not kept: b's open goes to the device again, and a is not called a second time.
  EXPECT_EQ(2u, this->sent(0x0201));
  EXPECT_EQ(1u, a.opens->count());
}

TYPED_TEST(LiveAudio, AcceptedAnswerWithoutBodyOpensWithAZeroedResult) {
  // The device accepts the open but sends no body.
  this->dev.answer(0x0201, 0, std::string());
  listener_t a(this->req);
  this->links.link(a.c, this->req);
  ASSERT_TRUE(a.opens->wait(1));
  EXPECT_EQ(0, a.opens->at(0).status);
  const PROTO_OPEN_RTA_RESP_ zero{}, got = a.opens->at(0).result;
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof zero));
  // A listener that joins later is answered the same from the kept answer.
  listener_t b(this->req);
  this->links.link(b.c, this->req);
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(0, b.opens->at(0).status);
  EXPECT_EQ(1u, this->sent(0x0201));
  const auto frames = alaw_frames(3, 160, 2);
  ASSERT_EQ(1u, this->dev.stream_live(0x0201, frames));
  ASSERT_TRUE(a.frames->wait(frames.size()));
  // Frames still flow, as real records, although the open result was all zeros.
  EXPECT_FALSE(a.frames->at(0).null_record);
}

// The last listener closed while it still listens: the device is told to
// stop the stream before the stream is dropped.
TYPED_TEST(LiveAudio, ClosingTheLastStartedListenerStopsTheStreamFirst) {
  {
    listener_t a(this->req);
    this->links.link(a.c, this->req);
    ASSERT_TRUE(a.opens->wait(1));
    // While a is still open, no stop has gone out.
    EXPECT_EQ(0u, this->sent(0x0203));
  }
  // Leaving the block closes a, and that sends the one stop.
  ASSERT_EQ(1u, this->sent(0x0203));
  EXPECT_EQ(this->v2 ? this->stream_sequence() : 0u, this->dev.frames_with(0x0203).at(0).sequence);
}

TYPED_TEST(LiveAudio, SessionFailureReachesTheFrameCallbacks) {
  listener_t a(this->req);
  this->links.link(a.c, this->req);
  ASSERT_TRUE(a.opens->wait(1));
  // Puts the session into failure with this status.
  this->links.fail(k_session_failure);
  ASSERT_TRUE(a.frames->wait(1));
  // The failure arrives as a frame callback with a null record and the session status; the open
  // callback is not called again.
  EXPECT_TRUE(a.frames->at(0).null_record);
  EXPECT_EQ(static_cast<int>(k_session_failure), a.frames->at(0).status);
  EXPECT_EQ(1u, a.opens->count());
}

TEST(LiveAudioCommand, OpenAnswerParsing) {
  struct row {
    const char* text;
    PROTO_OPEN_RTA_RESP_ want;
  } rows[] = {
      {"<Message><Channel>2</Channel><Audio Type=\"6\" Sample=\"16000\" "
       "AudioChannel=\"2\"/></Message>",
       {2, 6, 16000, 2}},
      {"<Message><Audio Sample=\"8000\"/></Message>", {0, 0, 8000, 0}},
      {"<Message><Channel>x</Channel></Message>", {0, 0, 0, 0}},
      {"", {}},
  };
  for (const row& r : rows) {
    PROTO_OPEN_RTA_RESP_ got = rta::parse_open_answer(r.text);
    EXPECT_EQ(0, std::memcmp(&r.want, &got, sizeof got)) << r.text;
  }
}

TEST(LiveAudioCommand, UnlinkedListenerStopAnswersNoStream) {
  auto stops = value_log_t<unsigned>::make();
  // Created with empty callbacks and never linked to a session.
  rta* c = rta::create({1}, {}, {});
  c->stop(stops->sink());
  // The stop answers at once, with no wait, with NET_ERR_NO_STREAM.
  ASSERT_EQ(1u, stops->count());
  EXPECT_EQ(NET_ERR_NO_STREAM, stops->at(0));
  c->close();
  c->release();
}

}  // namespace
