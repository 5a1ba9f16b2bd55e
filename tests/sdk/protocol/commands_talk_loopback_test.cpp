// Talk-back against the simulated device, both header versions.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sdk/protocol/live_test_support.h"

using namespace livetest;

namespace {

constexpr uint32_t k_session_failure = 0x40900107u;

// SetUp binds the port, makes the device answer live requests, and creates a talk for channel 2,
// type 5, 8000 Hz, one audio channel; TearDown closes and releases it, then settles. Each test
// must call place before the talk sends anything.
template <class P>
struct Talk : ::testing::Test {
  // Version 2 uses 16-byte headers; with it the talk's sequence is 1 and each audio packet carries
  // the frame information before its data.
  static constexpr bool v2 = P::header_size == 16;
  port_harness_t<P> h;
  qvsim::sim_device_t& dev = h.dev;
  std::shared_ptr<value_log_t<int>> opens = value_log_t<int>::make();
  std::shared_ptr<value_log_t<int>> stops = value_log_t<int>::make();
  talk_command_t* t = nullptr;

  void SetUp() override {
    ASSERT_NE(0, h.bind());
    dev.serve_live(video_answer(1), audio_answer(1));
    t = talk_command_t::create({2, 5, 8000, 1}, opens->sink());
  }
  void TearDown() override {
    t->close();
    t->release();
    h.settle();
  }
  // What the session does with a talk it is given.
  void place() {
    t->home.set(h.strand);
    h.on_strand([this] {
      h.port->i_add_command(command_ref(t));
      t->send(t->header, t->body);
    });
  }
  // Read on the strand, where the port writes the sequence.
  uint32_t sequence() {
    uint32_t s = 0;
    h.on_strand([&] { s = t->header.sequence; });
    return s;
  }
  // A frame as the caller hands it over: information and the data alone.
  static PROTO_FRAME_DATA_ frame(std::string& data) {
    PROTO_FRAME_DATA_ f{};
    f.info = {2, FRAME_MEDIA_AUDIO, 0, 5, 123456789};
    f.length = static_cast<uint32_t>(data.size());
    // The frame points into the caller's string, which must outlive send_data.
    f.data = reinterpret_cast<uint8_t*>(data.data());
    return f;
  }
  void answer(uint32_t word, uint32_t status) {
    qvsim::device_frame_t a;
    a.command = word;
    a.status = status;
    // The answer carries the talk's own sequence, as the device's answers to it would.
    a.sequence = sequence();
    ASSERT_TRUE(dev.send(a));
  }
  // The device answers neither open nor stop; the stop goes out before
  // the open answer.
  void stop_before_open_answer() {
    // With both codes forgotten the device stays silent, and the test answers by hand through
    // answer.
    dev.forget(0x0301);
    dev.forget(0x0303);
    place();
    ASSERT_TRUE(arrived(0x0301, 1));
    t->stop(stops->sink());
    ASSERT_TRUE(arrived(0x0303, 1));
  }
  // Waits for the n-th frame of a code at the device.
  bool arrived(uint32_t code, size_t n) {
    return asynctest::eventually([&] { return dev.count_with(code) >= n; });
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(Talk, protocols);

// The open request's body is byte-exact and ends in a NUL counted by the length; the audio packet
// reuses the open request's sequence with status 0.
TYPED_TEST(Talk, RequestAndAudioPacketsAreByteExact) {
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(0, this->opens->at(0));
  const auto open = this->dev.frames_with(0x0301).at(0);
  const std::string body =
      std::string(
          "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>2</Channel>\n"
          "    <Audio Type=\"5\" Sample=\"8000\" AudioChannel=\"1\" />\n</Message>\n") +
      std::string(1, '\0');
  EXPECT_EQ(body, open.body);
  EXPECT_EQ(body.size(), open.length);
  const uint32_t seq = this->sequence();
  EXPECT_EQ(this->v2 ? 1u : 0u, seq);

  std::string data = alaw_frames(2, 160, 1).at(0).payload;
  PROTO_FRAME_DATA_ f = this->frame(data);
  this->t->send_data(&f);
  ASSERT_TRUE(this->arrived(0x0302, 1));
  const auto packet = this->dev.frames_with(0x0302).at(0);
  std::string want = data;
  if (this->v2) {
    _FRAME_INFO info = f.info;
    // On version 2 the packet is the 16-byte frame information followed by the data; version 1
    // sends the data alone.
    want = std::string(reinterpret_cast<const char*>(&info), sizeof info) + data;
  }
  EXPECT_EQ(want, packet.body);
  EXPECT_EQ(want.size(), packet.length);
  EXPECT_EQ(seq, packet.sequence);
  EXPECT_EQ(0u, packet.status);
  EXPECT_EQ(std::vector<std::string>{want}, this->dev.talk_data());
}

// A zero-length frame, a null data pointer and a null frame are each dropped; waiting for the stop
// lets every send run, so exactly one packet is expected.
TYPED_TEST(Talk, EmptyFramesAreNotSent) {
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  std::string none;
  PROTO_FRAME_DATA_ empty = this->frame(none);
  this->t->send_data(&empty);
  std::string data(320, 'x');
  PROTO_FRAME_DATA_ null_data = this->frame(data);
  null_data.data = nullptr;
  this->t->send_data(&null_data);
  this->t->send_data(nullptr);
  PROTO_FRAME_DATA_ real = this->frame(data);
  this->t->send_data(&real);
  ASSERT_TRUE(this->arrived(0x0302, 1));
  this->t->stop(this->stops->sink());
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(1u, this->dev.talk_data().size());
}

TYPED_TEST(Talk, StopBeforeTheOpenAnswer) {
  ASSERT_NO_FATAL_FAILURE(this->stop_before_open_answer());
  const auto stop = this->dev.frames_with(0x0303).at(0);
  // The stop goes out with the talk's sequence and an empty body.
  EXPECT_EQ(this->sequence(), stop.sequence);
  EXPECT_EQ(0u, stop.length);
  EXPECT_EQ(0u, this->opens->count());

  this->answer(0x80000301u, 0);
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(0, this->opens->at(0));
  // The late open answer reports to the open caller only; the stop caller waits for the stop
  // answer.
  EXPECT_EQ(0u, this->stops->count());
  this->answer(0x80000303u, 0);
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(0, this->stops->at(0));
  // Closed: frames are dropped, a second stop says no talk is running.
  std::string data(160, 'y');
  PROTO_FRAME_DATA_ f = this->frame(data);
  this->t->send_data(&f);
  auto again = value_log_t<int>::make();
  // Once closed, a stop reports NET_ERR_NO_STREAM, and a frame sent after the close never reaches
  // the device.
  this->t->stop(again->sink());
  ASSERT_TRUE(again->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), again->at(0));
  this->h.settle();
  EXPECT_TRUE(this->dev.talk_data().empty());
}

// An open answer that comes after the stop was sent leaves the talk
// stopping: the stop's failure still reaches the stop caller.
TYPED_TEST(Talk, LateOpenAnswerKeepsTheStopWaiting) {
  ASSERT_NO_FATAL_FAILURE(this->stop_before_open_answer());
  this->answer(0x80000301u, 0);
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(0, this->opens->at(0));
  // The device's status 9 on the stop reaches the stop caller unchanged.
  this->answer(0x80000303u, 9);
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(9, this->stops->at(0));
}

// A second stop while the first waits: the first caller hears at once
// that it was superseded, the second gets the device's answer.
TYPED_TEST(Talk, RepeatedStopAnswersTheEarlierCaller) {
  this->dev.forget(0x0303);
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  auto second = value_log_t<int>::make();
  this->t->stop(this->stops->sink());
  // Both stops go out, as the wait for the second 0x0303 frame shows.
  this->t->stop(second->sink());
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_SUPERSEDED), this->stops->at(0));
  ASSERT_TRUE(this->arrived(0x0303, 2));
  EXPECT_EQ(0u, second->count());
  this->answer(0x80000303u, 0);
  ASSERT_TRUE(second->wait(1));
  EXPECT_EQ(0, second->at(0));
  EXPECT_EQ(1u, this->stops->count());
}

// Lengths whose packet (data plus the 16-byte frame information) would not
// fit a frame body are refused before anything is allocated or copied;
// the longest that fits goes out whole.
TYPED_TEST(Talk, SendDataRefusesLengthsBeyondTheBodyCap) {
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  std::string small(64, 's');
  // 0xFFFFFFF0 plus the 16 bytes wraps to 0 in 32 bits and is still refused; NET_MAX_BODY_LENGTH -
  // 15 is one byte too long.
  for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF0u, net::NET_MAX_BODY_LENGTH - 15}) {
    PROTO_FRAME_DATA_ f = this->frame(small);
    f.length = length;  // far more than the data: must never be read
    this->t->send_data(&f);
  }
  // With its 16 bytes of information this packet is exactly NET_MAX_BODY_LENGTH.
  std::string largest(net::NET_MAX_BODY_LENGTH - 16, 'L');
  PROTO_FRAME_DATA_ f = this->frame(largest);
  this->t->send_data(&f);
  // A small frame after the refusals shows the talk still sends.
  PROTO_FRAME_DATA_ last = this->frame(small);
  this->t->send_data(&last);
  ASSERT_TRUE(this->arrived(0x0302, 2));
  this->h.settle();
  const auto data = this->dev.talk_data();
  ASSERT_EQ(2u, data.size());
  EXPECT_EQ(largest.size() + (TestFixture::v2 ? 16 : 0), data[0].size());
  EXPECT_EQ(small.size() + (TestFixture::v2 ? 16 : 0), data[1].size());
}

// A device status on the open reaches the open caller and closes the talk: frames are dropped, no
// stop frame is sent, and stop reports NET_ERR_NO_STREAM.
TYPED_TEST(Talk, RefusalClosesWithTheDevicesStatus) {
  this->dev.answer(0x0301, 7, std::string());
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(7, this->opens->at(0));
  std::string data(160, 'z');
  PROTO_FRAME_DATA_ f = this->frame(data);
  this->t->send_data(&f);
  this->t->stop(this->stops->sink());
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), this->stops->at(0));
  this->h.settle();
  EXPECT_TRUE(this->dev.talk_data().empty());
  EXPECT_TRUE(this->dev.frames_with(0x0303).empty());
}

// A session failure: told while opening or stopping, silent while open.
TYPED_TEST(Talk, SessionFailureByPhase) {
  // Unanswered open: the open caller gets the failure and a later stop NET_ERR_NO_STREAM. Answered
  // open: the failure is silent. A pending stop: its caller gets the failure.
  struct row {
    bool answer_open;
    bool stop_first;
    int want_open;  // -1: no open result
    int want_stop;  // result of the stop (called after the failure when not stop_first)
  } rows[] = {
      {false, false, static_cast<int>(k_session_failure), static_cast<int>(NET_ERR_NO_STREAM)},
      {true, false, 0, static_cast<int>(NET_ERR_NO_STREAM)},
      {true, true, 0, static_cast<int>(k_session_failure)},
  };
  for (const row& r : rows) {
    if (r.answer_open)
      this->dev.answer(0x0301, 0, std::string());
    else
      this->dev.forget(0x0301);
    this->dev.forget(0x0303);
    auto opens = value_log_t<int>::make();
    auto stops = value_log_t<int>::make();
    talk_command_t* t = talk_command_t::create({1, 5, 8000, 1}, opens->sink());
    t->home.set(this->h.strand);
    this->h.on_strand([&] {
      this->h.port->i_add_command(command_ref(t));
      t->send(t->header, t->body);
    });
    if (r.answer_open) {
      ASSERT_TRUE(opens->wait(1));
    }
    if (r.stop_first) {
      t->stop(stops->sink());
      this->h.settle();
    }
    this->h.on_strand([&] {
      auto cb = t->response_callback;
      // The failure is injected as the session would send it: header {0, 0, code, 0} and no body.
      cb(header_t{0, 0, k_session_failure, 0}, {});
    });
    if (!r.stop_first) t->stop(stops->sink());
    ASSERT_TRUE(stops->wait(1));
    EXPECT_EQ(r.want_stop, stops->at(0));
    this->h.settle();
    // In every row the open caller hears at most once.
    ASSERT_EQ(r.want_open < 0 ? 0u : 1u, opens->count());
    if (r.want_open >= 0) {
      EXPECT_EQ(r.want_open, opens->at(0));
    }
    t->close();
    t->release();
  }
}

TYPED_TEST(Talk, DevicesStopAnswerWithoutStopClosesSilently) {
  this->place();
  ASSERT_TRUE(this->opens->wait(1));
  this->answer(0x80000303u, 0);
  // An answer of another code changes nothing; then the talk is closed.
  bool open = true;
  // is_open is read on the strand, polled until the stop answer has closed the talk.
  ASSERT_TRUE(asynctest::eventually([&] {
    this->h.on_strand([&] { open = this->t->is_open; });
    return !open;
  }));
  this->t->stop(this->stops->sink());
  ASSERT_TRUE(this->stops->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), this->stops->at(0));
}

// Never placed: stop reports at once, without a wait, and the phase stays 0.
TEST(TalkCommand, UnboundTalkStopsWithNoStreamAndDropsFrames) {
  auto stops = value_log_t<int>::make();
  talk_command_t* t = talk_command_t::create({1, 5, 8000, 1}, {});
  std::string data(10, 'q');
  PROTO_FRAME_DATA_ f{};
  f.length = 10;
  f.data = reinterpret_cast<uint8_t*>(data.data());
  t->send_data(&f);
  t->stop(stops->sink());
  ASSERT_EQ(1u, stops->count());
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), stops->at(0));
  EXPECT_EQ(0, t->talk_phase);
  t->close();
  t->release();
}

// f_parse_response is called directly: a 0x80000302 answer leaves the talk open with no report,
// and a 0x80000301 answer moves the phase to 1 and reports once.
TEST(TalkCommand, OtherAnswersChangeNothing) {
  auto opens = value_log_t<int>::make();
  talk_command_t* t = talk_command_t::create({1, 5, 8000, 1}, opens->sink());
  t->f_parse_response(header_t{0x80000302u, 0, 0, 0}, {});
  EXPECT_TRUE(t->is_open);
  EXPECT_EQ(0u, opens->count());
  t->f_parse_response(header_t{0x80000301u, 0, 0, 0}, {});
  EXPECT_EQ(1, t->talk_phase);
  ASSERT_EQ(1u, opens->count());
  t->close();
  t->release();
}

}  // namespace
