// Live video consumers and device streams against the simulated device.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sdk/protocol/live_test_support.h"

using namespace livetest;

namespace {

using video_log = value_log_t<open_result_t<PROTO_OPEN_RTV_RESP_>>;
using frame_log = value_log_t<seen_frame_t>;

// Handed to links.fail in the failure tests and expected back, cast to int, both as the status of
// an open still waiting and as the status of the null frame records that started consumers
// receive.
constexpr uint32_t k_session_failure = 0x40900106u;

// One consumer with its logs.
struct consumer_t {
  // Each log is given to the consumer as a sink, either at creation or at start or stop, and the
  // tests wait on it for a count of entries before reading them.
  std::shared_ptr<video_log> opens = video_log::make();
  std::shared_ptr<frame_log> frames = frame_log::make();
  std::shared_ptr<value_log_t<unsigned>> stops = value_log_t<unsigned>::make();
  std::shared_ptr<value_log_t<unsigned>> requests = value_log_t<unsigned>::make();
  // Created in the constructor and closed then released in the destructor, so tests that close it
  // themselves still reach this close again when the consumer goes out of scope.
  rtv* c = nullptr;

  explicit consumer_t(PROTO_OPEN_RTV_REQ_ req) { c = rtv::create(req, {}, frame_sink(frames)); }
  // Close is called while this struct still holds its reference, and c is not used after release.
  ~consumer_t() {
    c->close();
    c->release();
  }
  void start() { c->start(open_sink(opens), true); }
  void stop() { c->stop(stops->sink()); }
};

template <class P>
struct LiveVideo : ::testing::Test {
  // A 16-byte header marks the second protocol, and only there do the tests expect stream
  // sequences on later requests and device timestamps in frame records.
  static constexpr bool v2 = P::header_size == 16;
  live_links_t<P> links;
  qvsim::sim_device_t& dev = links.h.dev;
  // Channel 1, stream type 0, video type 1, which is exactly what the expected wire body in the
  // first test shows.
  PROTO_OPEN_RTV_REQ_ req{1, 0, 1};

  void SetUp() override {
    // A zero connection fails the fixture here, and googletest then skips the test body.
    ASSERT_NE(0, links.connection);
    // The device answers every live open with these bodies, so each consumer's open succeeds
    // unless a test changes the answer.
    dev.serve_live(video_answer(1), audio_answer(1));
  }
  size_t sent(uint32_t code) { return links.sent(code); }
  // The sequence of the first recorded 0x0101 stream; at(0) throws when none was sent, so call it
  // only after an open.
  uint32_t stream_sequence() { return dev.live_streams(0x0101).at(0).sequence; }
  // Links and starts a consumer; its first open status, -1 when none came.
  int open(consumer_t& c) {
    links.link(c.c, req);
    c.start();
    // Example: if no open result arrives within wait's limit this returns -1, otherwise the status
    // of the first entry, which is 0 for the default answer.
    return c.opens->wait(1) ? c.opens->at(0).status : -1;
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
// Every typed test runs twice, once with each protocol.
TYPED_TEST_SUITE(LiveVideo, protocols);

TYPED_TEST(LiveVideo, TwoConsumersShareOneOpenAndIdenticalFrames) {
  consumer_t a(this->req), b(this->req);
  this->links.link(a.c, this->req);
  this->links.link(b.c, this->req);
  // Both consumers start before the device answers, so the second must join the pending open
  // instead of sending its own.
  a.start();
  b.start();
  ASSERT_TRUE(a.opens->wait(1));
  ASSERT_TRUE(b.opens->wait(1));
  EXPECT_EQ(1u, this->sent(0x0101));
  const auto ra = a.opens->at(0), rb = b.opens->at(0);
  EXPECT_EQ(0, ra.status);
  // Both consumers get the same parsed answer, compared byte for byte.
  EXPECT_EQ(0, std::memcmp(&ra.result, &rb.result, sizeof ra.result));
  EXPECT_EQ(1, ra.result.channel);
  EXPECT_EQ(1, ra.result.encoding);
  EXPECT_EQ(176, ra.result.image_width);
  EXPECT_EQ(144, ra.result.image_height);
  EXPECT_EQ(25, ra.result.fps);
  EXPECT_EQ(6, ra.result.gop_size);
  // The request on the wire: heartbeat header, then the open request.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>1</Channel>\n"
      "    <StreamType>0</StreamType>\n    <VideoType>1</VideoType>\n</Message>\n";
  // The sent body is the XML text followed by exactly one NUL byte.
  EXPECT_EQ(body + std::string(1, '\0'), this->dev.live_streams(0x0101).at(0).request);

  const auto frames = h264_frames(1, 0, 6);
  ASSERT_GE(frames.size(), 8u);  // SPS, PPS, then pictures
  EXPECT_LT(frames[0].payload.size(), 64u);
  // One is expected because both consumers share the single stream that was opened.
  ASSERT_EQ(1u, this->dev.stream_live(0x0101, frames));
  ASSERT_TRUE(a.frames->wait(frames.size()));
  ASSERT_TRUE(b.frames->wait(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const seen_frame_t fa = a.frames->at(i), fb = b.frames->at(i);
    EXPECT_EQ(fa.bytes, fb.bytes);
    EXPECT_EQ(0, std::memcmp(&fa.info, &fb.info, sizeof fa.info));
    // Each delivered buffer is a FRAME_INFO_SIZE header followed by the payload unchanged.
    EXPECT_EQ(frames[i].payload, fa.bytes.substr(FRAME_INFO_SIZE));
    // Unary plus promotes the narrow fields to int, so googletest prints them as numbers rather
    // than characters.
    EXPECT_EQ(+frames[i].frame_type, +fa.info.frame_type);
    EXPECT_EQ(1, +fa.info.media_type);
    EXPECT_EQ(1, +fa.info.channel);
    if (this->v2) {
      // Device timestamps are compared only on the second protocol.
      EXPECT_EQ(frames[i].timestamp, uint64_t{fa.info.timestamp});
    }
  }
}

TYPED_TEST(LiveVideo, LateJoinerAnsweredFromKeptAnswerWithoutTraffic) {
  consumer_t a(this->req);
  ASSERT_NE(-1, this->open(a));
  // The device's frame count taken before the late open; an equal count after settling shows that
  // no request went out for it.
  const size_t before = this->dev.frames().size();
  consumer_t late(this->req);
  ASSERT_NE(-1, this->open(late));
  EXPECT_EQ(0, late.opens->at(0).status);
  EXPECT_EQ(176, late.opens->at(0).result.image_width);
  // Settling lets any delayed traffic reach the device before the count is compared.
  this->links.h.settle();
  EXPECT_EQ(before, this->dev.frames().size());
}

TYPED_TEST(LiveVideo, OnlyLastStopSendsStopWithStreamSequence) {
  consumer_t a(this->req), b(this->req);
  this->links.link(a.c, this->req);
  this->links.link(b.c, this->req);
  a.start();
  b.start();
  ASSERT_TRUE(b.opens->wait(1));
  // a stops while b still watches: the stop reports 0 locally and nothing is sent to the device.
  a.stop();
  ASSERT_TRUE(a.stops->wait(1));
  EXPECT_EQ(0u, a.stops->at(0));
  EXPECT_EQ(0u, this->sent(0x0103));
  // b still receives frames, a no longer.
  const auto frames = h264_frames(1, 0, 2);
  this->dev.stream_live(0x0101, frames);
  ASSERT_TRUE(b.frames->wait(frames.size()));
  this->links.h.settle();
  // After settling, a stopped consumer has received none of the frames that b received.
  EXPECT_EQ(0u, a.frames->count());

  b.stop();
  ASSERT_TRUE(b.stops->wait(1));
  ASSERT_EQ(1u, this->sent(0x0103));
  const auto stop = this->dev.frames_with(0x0103).at(0);
  // On the second protocol the request carries the stream's own sequence, on the first it is 0,
  // and its body is empty.
  EXPECT_EQ(this->v2 ? this->stream_sequence() : 0u, stop.sequence);
  EXPECT_EQ(0u, stop.length);
}

TYPED_TEST(LiveVideo, StopCloseAndReopenSendsANewOpen) {
  {
    // The inner scope destroys a, closing and releasing it, before the next consumer links.
    consumer_t a(this->req);
    ASSERT_NE(-1, this->open(a));
    a.stop();
    ASSERT_TRUE(a.stops->wait(1));
  }
  this->links.h.settle();
  consumer_t again(this->req);
  ASSERT_NE(-1, this->open(again));
  EXPECT_EQ(0, again.opens->at(0).status);
  // Because a stop and a close drop the stream, the new consumer must send its own open.
  EXPECT_EQ(2u, this->sent(0x0101));
}

// Restarts of every kind end with an open result and a new open request.
TYPED_TEST(LiveVideo, RestartAfterStopCloseOrRefusalGetsItsOpenResult) {
  consumer_t a(this->req);
  ASSERT_NE(-1, this->open(a));
  // Restart after a stop, same consumer.
  a.stop();
  ASSERT_TRUE(a.stops->wait(1));
  // Restarting the same consumer after its stop sends a second open, which is logged as its second
  // result.
  a.start();
  ASSERT_TRUE(a.opens->wait(2));
  EXPECT_EQ(0, a.opens->at(1).status);
  EXPECT_EQ(2u, this->sent(0x0101));

  // Closed without a stop: the next link opens again.
  a.c->close();
  this->links.h.settle();
  consumer_t b(this->req);
  ASSERT_NE(-1, this->open(b));
  EXPECT_EQ(0, b.opens->at(0).status);
  EXPECT_EQ(3u, this->sent(0x0101));
}

TYPED_TEST(LiveVideo, RefusalGivesZeroedResultAndAStartRetries) {
  // The device refuses with status 5 but still sends an answer body, which must not be parsed into
  // the result.
  this->dev.answer(0x0101, 5, video_answer(1));
  consumer_t a(this->req);
  ASSERT_NE(-1, this->open(a));
  const auto r = a.opens->at(0);
  EXPECT_EQ(5, r.status);
  const PROTO_OPEN_RTV_RESP_ zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &r.result, sizeof zero));
  // Frames that arrive anyway still reach the started consumer.
  this->dev.stream_live(0x0101, h264_frames(1, 0, 1));
  EXPECT_TRUE(a.frames->wait(1));

  // With the answer switched back to 0, a new consumer sends a fresh open, so the refusal was not
  // kept as the stream's answer.
  this->dev.answer(0x0101, 0, video_answer(1));
  consumer_t b(this->req);
  ASSERT_NE(-1, this->open(b));
  EXPECT_EQ(0, b.opens->at(0).status);
  EXPECT_EQ(2u, this->sent(0x0101));
}

// A second start while the first still waits for the device: the first
// caller hears at once that it was superseded, the second gets the answer.
TYPED_TEST(LiveVideo, RepeatedStartAnswersTheEarlierCaller) {
  // Leaves 0x0101 unanswered, so both starts below find the open still pending.
  this->dev.forget(0x0101);
  consumer_t a(this->req);
  this->links.link(a.c, this->req);
  auto first = video_log::make();
  // The first start uses its own log so its single result can be told apart from the second
  // start's.
  a.c->start(open_sink(first), true);
  a.start();
  ASSERT_TRUE(first->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_SUPERSEDED), first->at(0).status);
  ASSERT_EQ(1u, this->sent(0x0101));
  // The second start hears nothing until the device answers.
  EXPECT_EQ(0u, a.opens->count());
  qvsim::device_frame_t answer;
  // The answer is built by hand and given the recorded stream's sequence so that it matches the
  // pending open.
  answer.command = 0x80000101u;
  answer.sequence = this->dev.live_streams(0x0101).at(0).sequence;
  answer.body = video_answer(1);
  ASSERT_TRUE(this->dev.send(answer));
  ASSERT_TRUE(a.opens->wait(1));
  EXPECT_EQ(0, a.opens->at(0).status);
  EXPECT_EQ(176, a.opens->at(0).result.image_width);
  this->links.h.settle();
  // After settling, the superseded caller has still been told only once.
  EXPECT_EQ(1u, first->count());
}

// The last consumer closed while it still watches: the device is told to
// stop the stream before the stream is dropped.
TYPED_TEST(LiveVideo, ClosingTheLastStartedConsumerStopsTheStreamFirst) {
  consumer_t a(this->req), b(this->req);
  ASSERT_EQ(0, this->open(a));
  ASSERT_EQ(0, this->open(b));
  a.c->close();
  // Closing one of two started consumers sends nothing.
  EXPECT_EQ(0u, this->sent(0x0103)) << "b still watches";
  b.c->close();
  ASSERT_EQ(1u, this->sent(0x0103));
  EXPECT_EQ(this->v2 ? this->stream_sequence() : 0u, this->dev.frames_with(0x0103).at(0).sequence);
}

TYPED_TEST(LiveVideo, AcceptedAnswerWithoutBodyOpensWithAZeroedResult) {
  // Accepted with status 0 but no body at all.
  this->dev.answer(0x0101, 0, std::string());
  consumer_t a(this->req), b(this->req);
  ASSERT_EQ(0, this->open(a));
  const PROTO_OPEN_RTV_RESP_ zero{}, got = a.opens->at(0).result;
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof zero));
  // A consumer that starts later is answered the same from the kept answer.
  ASSERT_EQ(0, this->open(b));
  // The later consumer is answered from the kept answer, so only one open was ever sent.
  EXPECT_EQ(1u, this->sent(0x0101));
}

TYPED_TEST(LiveVideo, SessionFailureWhileOpeningAnswersTheOpen) {
  this->dev.forget(0x0101);
  consumer_t waiting(this->req);
  this->links.link(waiting.c, this->req);
  waiting.start();
  ASSERT_EQ(1u, this->sent(0x0101));
  // The link fails while the open is still waiting for its answer.
  this->links.fail(k_session_failure);
  ASSERT_TRUE(waiting.opens->wait(1));
  EXPECT_EQ(static_cast<int>(k_session_failure), waiting.opens->at(0).status);
  const PROTO_OPEN_RTV_RESP_ zero{};
  const PROTO_OPEN_RTV_RESP_ got = waiting.opens->at(0).result;
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof zero));
  this->links.h.settle();
  // A consumer whose open never succeeded gets no null frame record, unlike the started consumers
  // in the next test.
  EXPECT_EQ(0u, waiting.frames->count());
}

TYPED_TEST(LiveVideo, SessionFailureReachesTheFrameCallbacks) {
  consumer_t a(this->req), b(this->req);
  this->links.link(a.c, this->req);
  this->links.link(b.c, this->req);
  a.start();
  b.start();
  ASSERT_TRUE(b.opens->wait(1));
  this->links.fail(k_session_failure);
  // Each started consumer's first frame record is a null record carrying the failure status.
  for (consumer_t* c : {&a, &b}) {
    ASSERT_TRUE(c->frames->wait(1));
    const seen_frame_t f = c->frames->at(0);
    EXPECT_TRUE(f.null_record);
    EXPECT_EQ(static_cast<int>(k_session_failure), f.status);
  }
  // The failure reaches the frame callbacks, not the open callback a second time.
  EXPECT_EQ(1u, a.opens->count());
}

TYPED_TEST(LiveVideo, RequestAgainSendsTheStreamsChannelAndType) {
  // Channel 3, stream type 1, video type 1.
  PROTO_OPEN_RTV_REQ_ sub{3, 1, 1};
  consumer_t a(sub);
  this->links.link(a.c, sub);
  a.start();
  ASSERT_TRUE(a.opens->wait(1));
  a.c->do_request(a.requests->sink());
  ASSERT_TRUE(a.requests->wait(1));
  EXPECT_EQ(0u, a.requests->at(0));
  ASSERT_EQ(1u, this->sent(0x0104));
  const auto f = this->dev.frames_with(0x0104).at(0);
  // Like the stop request, this one carries the stream's sequence on the second protocol and 0 on
  // the first.
  EXPECT_EQ(this->v2 ? this->stream_sequence() : 0u, f.sequence);
  // The body holds only channel and stream type, with no video type, and ends with one NUL.
  EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
                        "    <Channel>3</Channel>\n    <StreamType>1</StreamType>\n</Message>\n") +
                std::string(1, '\0'),
            f.body);
  // The length field counts the whole body, including its NUL.
  EXPECT_EQ(f.body.size(), f.length);
}

// A version 1 port carries one stream of a kind (the session opens another
// connection for a second one), so two streams share a port on version 2.
TEST(LiveVideoV2, TwoStreamTypesMakeTwoStreams) {
  live_links_t<qv_v2_protocol> links;
  ASSERT_NE(0, links.connection);
  links.h.dev.serve_live(video_answer(1), audio_answer(1));
  PROTO_OPEN_RTV_REQ_ main_req{1, 0, 1}, sub{1, 1, 1};
  consumer_t a(main_req), b(sub);
  links.link(a.c, main_req);
  links.link(b.c, sub);
  a.start();
  b.start();
  ASSERT_TRUE(a.opens->wait(1));
  ASSERT_TRUE(b.opens->wait(1));
  // Main and sub streams of one channel each send their own open.
  EXPECT_EQ(2u, links.sent(0x0101));
  const auto streams = links.h.dev.live_streams(0x0101);
  EXPECT_NE(streams.at(0).sequence, streams.at(1).sequence);
}

TEST(LiveVideoCommand, UnlinkedConsumerAnswersNoStream) {
  auto opens = value_log_t<open_result_t<PROTO_OPEN_RTV_RESP_>>::make();
  auto stops = value_log_t<unsigned>::make();
  // Never linked, so empty sinks are enough for the frames.
  rtv* c = rtv::create({1, 0, 1}, {}, {});
  c->start(open_sink(opens), true);
  c->stop(stops->sink());
  // Counts are checked without waiting: an unlinked consumer answers start and stop at once with
  // NET_ERR_NO_STREAM.
  ASSERT_EQ(1u, opens->count());
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), opens->at(0).status);
  ASSERT_EQ(1u, stops->count());
  EXPECT_EQ(NET_ERR_NO_STREAM, stops->at(0));
  c->close();
  c->release();
}

TEST(LiveVideoCommand, OpenAnswerParsing) {
  struct row {
    const char* text;
    PROTO_OPEN_RTV_RESP_ want;
  } rows[] = {
      {"<Message><Channel>4</Channel><Video Encoding=\"2\" ImageWidth=\"1280\" ImageHeight=\"720\" "
       "Fps=\"30\" GopSize=\"60\"/></Message>",
       {4, 2, 1280, 720, 30, 60}},
      {"<Message><Video ImageWidth=\"640\"/></Message>", {0, 0, 640, 0, 0, 0}},
      {"<Message><Channel>9</Channel></Message>", {9, 0, 0, 0, 0, 0}},
      {"not xml", {}},
      {nullptr, {}},
  };
  for (const row& r : rows) {
    PROTO_OPEN_RTV_RESP_ got = rtv::parse_open_answer(r.text);
    // On failure the row's text, or "(null)", is printed.
    EXPECT_EQ(0, std::memcmp(&r.want, &got, sizeof got)) << (r.text ? r.text : "(null)");
  }
}

}  // namespace
