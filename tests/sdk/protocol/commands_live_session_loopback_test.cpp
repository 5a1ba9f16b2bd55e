// Live video, live audio and talk through the device session.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "sdk/protocol/playback_command.h"
#include "tests/sdk/protocol/live_test_support.h"
#include "tests/sdk/protocol/session_test_support.h"

using namespace livetest;
using sessiontest::session_harness_t;

namespace {

using video_log = value_log_t<open_result_t<PROTO_OPEN_RTV_RESP_>>;
using audio_log = value_log_t<open_result_t<PROTO_OPEN_RTA_RESP_>>;
using frame_log = value_log_t<seen_frame_t>;

// A consumer of either kind with its logs; closed and released at the end.
template <class C, class R>
struct user_t {
  // opens receives open results of type R. The consumer made in the constructor is closed and then
  // released in the destructor.
  std::shared_ptr<value_log_t<open_result_t<R>>> opens = value_log_t<open_result_t<R>>::make();
  std::shared_ptr<frame_log> frames = frame_log::make();
  std::shared_ptr<value_log_t<unsigned>> stops = value_log_t<unsigned>::make();
  C* c = nullptr;
  template <class Q>
  explicit user_t(const Q& req) {
    c = C::create(req, open_sink(opens), frame_sink(frames));
  }
  ~user_t() {
    c->close();
    c->release();
  }
};
using viewer_t = user_t<rtv, PROTO_OPEN_RTV_RESP_>;
using listener_t = user_t<rta, PROTO_OPEN_RTA_RESP_>;

struct LiveSession : ::testing::TestWithParam<int> {
  // The protocol version comes from the test parameter, used with fast settings and a real login.
  session_harness_t h{GetParam(), sessiontest::fast_settings(), sessiontest::login_t::real};
  PROTO_OPEN_RTV_REQ_ vreq{1, 0, 1};
  // Audio requests use channel 1, the channel the device is set to answer.
  PROTO_OPEN_RTA_REQ_ areq{1};

  void SetUp() override {
    // The device answers channel 1 opens, and start must succeed before any test body runs.
    h.dev.serve_live(video_answer(1), audio_answer(1));
    ASSERT_EQ(0, h.start());
  }
  void watch(viewer_t& v) {
    // A viewer opens after its link, once start is called; a listener opens on its link alone.
    h.session->post_link_rtv_command(retained<rtv*>(v.c), vreq);
    v.c->start(open_sink(v.opens), true);
  }
  void listen(listener_t& l) { h.session->post_link_rta_command(retained<rta*>(l.c), areq); }
  // A viewer and a listener linked and answered.
  bool join(viewer_t& v, listener_t& l) {
    watch(v);
    listen(l);
    // True only when both consumers have had their open answered.
    return v.opens->wait(1) && l.opens->wait(1);
  }
  size_t count(uint32_t code) { return h.dev.count_with(code); }
};

INSTANTIATE_TEST_SUITE_P(Versions, LiveSession, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST_P(LiveSession, TwoViewersAndTwoListenersShareOneStreamEach) {
  viewer_t v1(vreq), v2(vreq);
  listener_t l1(areq), l2(areq);
  watch(v1);
  watch(v2);
  listen(l1);
  listen(l2);
  for (auto* log : {v1.opens.get(), v2.opens.get()}) {
    ASSERT_TRUE(log->wait(1));
    EXPECT_EQ(0, log->at(0).status);
  }
  for (auto* log : {l1.opens.get(), l2.opens.get()}) {
    ASSERT_TRUE(log->wait(1));
    EXPECT_EQ(0, log->at(0).status);
    EXPECT_EQ(8000, log->at(0).result.sample_rate);
  }
  // Four consumers share one open per kind.
  EXPECT_EQ(1u, count(0x0101));
  EXPECT_EQ(1u, count(0x0201));

  const auto video = h264_frames(1, 0, 4);
  const auto audio = alaw_frames(1, 320, 4);
  EXPECT_EQ(1u, h.dev.stream_live(0x0101, video));
  EXPECT_EQ(1u, h.dev.stream_live(0x0201, audio));
  ASSERT_TRUE(v1.frames->wait(video.size()));
  ASSERT_TRUE(v2.frames->wait(video.size()));
  ASSERT_TRUE(l1.frames->wait(audio.size()));
  ASSERT_TRUE(l2.frames->wait(audio.size()));
  for (size_t i = 0; i < video.size(); ++i)
    EXPECT_EQ(v1.frames->at(i).bytes, v2.frames->at(i).bytes);
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(l1.frames->at(i).bytes, l2.frames->at(i).bytes);
    // 320-byte A-law payloads arrive behind a 16-byte header: 336 bytes.
    EXPECT_EQ(336u, l1.frames->at(i).bytes.size());
    EXPECT_EQ(FRAME_TYPE_AUDIO_ALAW, +l1.frames->at(i).info.frame_type);
  }

  // Late joiners are answered from the kept answers; closed without a
  // stop, they leave the streams to the others.
  {
    viewer_t v3(vreq);
    listener_t l3(areq);
    // The late viewer gets the kept answer: width 176 and the same fps as v1.
    ASSERT_TRUE(join(v3, l3));
    EXPECT_EQ(0, v3.opens->at(0).status);
    EXPECT_EQ(176, v3.opens->at(0).result.image_width);
    EXPECT_EQ(v1.opens->at(0).result.fps, v3.opens->at(0).result.fps);
    EXPECT_EQ(0, l3.opens->at(0).status);
    EXPECT_EQ(8000, l3.opens->at(0).result.sample_rate);
  }

  // Only the last stop of each kind reaches the device.
  v1.c->stop(v1.stops->sink());
  l1.c->stop(l1.stops->sink());
  ASSERT_TRUE(v1.stops->wait(1));
  ASSERT_TRUE(l1.stops->wait(1));
  v2.c->stop(v2.stops->sink());
  l2.c->stop(l2.stops->sink());
  // After v2 and l2 stop, exactly one stop per kind reaches the device; v3 and l3 were closed
  // without a stop and sent none.
  ASSERT_TRUE(asynctest::eventually([&] { return count(0x0103) == 1 && count(0x0203) == 1; }));
  // Everything sent before the stops has arrived by now: still one open each.
  EXPECT_EQ(1u, count(0x0101));
  EXPECT_EQ(1u, count(0x0201));
  // Each stop carries the sequence of the open it ends.
  EXPECT_EQ(h.dev.live_streams(0x0101).at(0).sequence, h.dev.frames_with(0x0103).at(0).sequence);
  EXPECT_EQ(h.dev.live_streams(0x0201).at(0).sequence, h.dev.frames_with(0x0203).at(0).sequence);
}

// A playback request whose frames go to fn; the open result to opens.
playback_command_t* playback(const std::shared_ptr<value_log_t<int>>& opens,
                             bas::callback<void(bool, PROTO_FRAME_DATA_*, int)> fn) {
  // A zeroed request with channel 1 and a fixed file name.
  PROTO_PLAYBACK_REQ_ req{};
  req.channel = 1;
  std::strcpy(req.file_name, "/rec/a.264");
  // The open callback logs only the status.
  return playback_command_t::create(
      req, [opens](PROTO_PLAYBACK_RESP_, int st) { opens->add(st); }, std::move(fn));
}

// Frames are handed by pointer and valid during the call only: frame
// callbacks bound to a strand of their own are refused when linked, and
// nothing is asked of the device for them.
TEST_P(LiveSession, StrandBoundFrameCallbacksAreRefusedAtTheLink) {
  strand_r elsewhere;
  ASSERT_TRUE(elsewhere.create());
  auto video_frames = frame_log::make();
  // Binding the callback to another strand is what makes each link refuse it.
  bas::callback<void(PROTO_FRAME_DATA_*, int)> posted = frame_sink(video_frames);
  posted.set_strand(elsewhere);
  auto vopens = video_log::make();
  // The viewer is created without an open callback; its open result comes through start.
  rtv* v = rtv::create(vreq, {}, posted);
  h.session->post_link_rtv_command(retained<rtv*>(v), vreq);
  v->start(open_sink(vopens), true);
  auto aopens = audio_log::make();
  rta* l = rta::create(areq, open_sink(aopens), posted);
  h.session->post_link_rta_command(retained<rta*>(l), areq);
  auto popens = value_log_t<int>::make();
  bas::callback<void(bool, PROTO_FRAME_DATA_*, int)> posted_playback(
      [](bool, PROTO_FRAME_DATA_*, int) {});
  posted_playback.set_strand(elsewhere);
  playback_command_t* p = playback(popens, posted_playback);
  h.session->post_add_command(command_ref(p));

  ASSERT_TRUE(vopens->wait(1));
  ASSERT_TRUE(aopens->wait(1));
  ASSERT_TRUE(popens->wait(1));
  // All three links are refused with NET_ERR_CALLBACK_REFUSED.
  EXPECT_EQ(static_cast<int>(NET_ERR_CALLBACK_REFUSED), vopens->at(0).status);
  EXPECT_EQ(static_cast<int>(NET_ERR_CALLBACK_REFUSED), aopens->at(0).status);
  EXPECT_EQ(static_cast<int>(NET_ERR_CALLBACK_REFUSED), popens->at(0));
  // An empty task run on the session's strand lets queued work finish before the device counts are
  // read.
  h.on_strand([] {});
  EXPECT_EQ(0u, count(0x0101));
  EXPECT_EQ(0u, count(0x0201));
  EXPECT_EQ(0u, count(0x0702));
  // Each command is closed and then released; the strand is released last.
  for (net::net_port_command_t* c : std::initializer_list<net::net_port_command_t*>{v, l, p}) {
    c->close();
    c->release();
  }
  elsewhere.release();
}

// A playback added to the session lives on the session's strand: its
// controls run there, never on the caller's thread, and a control repeated
// while the same control waits answers the earlier caller first.
TEST_P(LiveSession, PlaybackControlsRunOnTheSessionsStrand) {
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/></Message>";
  h.dev.set_playback(script);
  // The device never answers a pause.
  h.dev.set_handler([](qvsim::sim_device_t&, const qvsim::device_frame_t& f) {
    return (f.command & 0xFFFFu) == 0x0707u;
  });
  auto opens = value_log_t<int>::make();
  playback_command_t* p = playback(opens, [](bool, PROTO_FRAME_DATA_*, int) {});
  h.session->post_add_command(command_ref(p));
  ASSERT_TRUE(opens->wait(1));
  // The playback must open with status 0 before any control is tried.
  ASSERT_EQ(0, opens->at(0));

  const std::thread::id caller = std::this_thread::get_id();
  auto pauses = value_log_t<int>::make();
  auto threads = value_log_t<bool>::make();  // true: ran on the caller's thread
  // Each control callback logs whether it ran on the test thread, then its status; caller and
  // threads are captured by value into the callback.
  auto control = [&](std::shared_ptr<value_log_t<int>> log) {
    return bas::callback<void(int)>([log, threads, caller](int st) {
      threads->add(std::this_thread::get_id() == caller);
      log->add(st);
    });
  };
  // The device never answers the first pause, so a second pause while it waits answers the first
  // caller with NET_ERR_SUPERSEDED.
  p->pause(control(pauses));
  auto second = value_log_t<int>::make();
  p->pause(control(second));
  ASSERT_TRUE(pauses->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_SUPERSEDED), pauses->at(0));
  auto stops = value_log_t<int>::make();
  p->stop(control(stops));
  ASSERT_TRUE(stops->wait(1));
  // The stop is answered with 0 while the second pause is still waiting.
  EXPECT_EQ(0, stops->at(0));
  p->post_close();
  ASSERT_TRUE(second->wait(1));
  // Closing answers the still-waiting second pause with NET_ERR_NOT_RUNNING.
  EXPECT_EQ(static_cast<int>(NET_ERR_NOT_RUNNING), second->at(0));
  ASSERT_EQ(3u, threads->count());
  // None of the three control callbacks ran on the test's thread.
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(threads->at(i)) << i;
  p->release();
}

TEST_P(LiveSession, LinkFailureReachesFrameCallbacksWithTheSessionCode) {
  viewer_t v(vreq);
  listener_t l(areq);
  ASSERT_TRUE(join(v, l));
  // The device drops the connection while both streams are open.
  ASSERT_TRUE(h.dev.close_connection(-1, true));
  ASSERT_TRUE(v.frames->wait(1));
  ASSERT_TRUE(l.frames->wait(1));
  for (const seen_frame_t& f : {v.frames->at(0), l.frames->at(0)}) {
    EXPECT_TRUE(f.null_record);
    // Each frame callback gets a null record whose status, masked with 0xFFF00000, equals
    // 0x40900000 and is no lower than 0x40900105.
    EXPECT_EQ(0x40900000u, static_cast<uint32_t>(f.status) & 0xFFF00000u);
    EXPECT_GE(static_cast<uint32_t>(f.status), 0x40900105u);
  }
  EXPECT_EQ(v.frames->at(0).status, l.frames->at(0).status);
}

TEST_P(LiveSession, StopCloseReopenSendsANewOpenAndAClosedStreamIsReplaced) {
  {
    viewer_t v(vreq);
    watch(v);
    ASSERT_TRUE(v.opens->wait(1));
    // The first viewer is stopped before its block closes it.
    v.c->stop(v.stops->sink());
    ASSERT_TRUE(v.stops->wait(1));
  }
  {
    viewer_t v(vreq);
    watch(v);
    ASSERT_TRUE(v.opens->wait(1));
    EXPECT_EQ(0, v.opens->at(0).status);
    // After a stop and a close, the next viewer needs a second open.
    EXPECT_EQ(2u, count(0x0101));
    // Closed without a stop.
  }
  viewer_t v(vreq);
  watch(v);
  ASSERT_TRUE(v.opens->wait(1));
  EXPECT_EQ(0, v.opens->at(0).status);
  // The second viewer was closed without a stop, and the third viewer still needs its own open.
  EXPECT_EQ(3u, count(0x0101));
  // Read on the session's strand: the closed streams are replaced, so one video link remains, not
  // three.
  h.on_strand([&] { EXPECT_EQ(1u, h.session->video_links.size()); });
}

TEST_P(LiveSession, TalkThroughTheSession) {
  auto opens = value_log_t<int>::make();
  auto stops = value_log_t<int>::make();
  // The talk opens through the session, and its open status goes to opens.
  talk_command_t* t = talk_command_t::create({1, 5, 8000, 1}, opens->sink());
  h.session->post_add_talk_command(retained<talk_command_t*>(t));
  ASSERT_TRUE(opens->wait(1));
  EXPECT_EQ(0, opens->at(0));
  std::string data = alaw_frames(1, 160, 1).at(0).payload;
  PROTO_FRAME_DATA_ f{};
  f.info = {1, FRAME_MEDIA_AUDIO, 0, 5, 42};
  f.length = static_cast<uint32_t>(data.size());
  // f points into data, which outlives the send_data call.
  f.data = reinterpret_cast<uint8_t*>(data.data());
  t->send_data(&f);
  t->stop(stops->sink());
  ASSERT_TRUE(stops->wait(1));
  EXPECT_EQ(0, stops->at(0));
  const auto got = h.dev.talk_data();
  ASSERT_EQ(1u, got.size());
  // In version 2 the talk data carries a FRAME_INFO_SIZE header before the payload; in version 1
  // it is the payload alone.
  EXPECT_EQ(data, got.at(0).substr(GetParam() == 2 ? FRAME_INFO_SIZE : 0));
  t->close();
  t->release();
}

// Logout tells consumers still waiting and leaves nothing of the session.
TEST_P(LiveSession, LogoutAnswersWaitingConsumersAndLeavesNothing) {
  // With these codes forgotten, the device leaves both opens unanswered.
  h.dev.forget(0x0101);
  h.dev.forget(0x0201);
  viewer_t v(vreq);
  listener_t l(areq);
  watch(v);
  listen(l);
  // Both opens reach the device and stay pending.
  ASSERT_TRUE(asynctest::eventually([&] { return count(0x0101) == 1 && count(0x0201) == 1; }));
  // Logout: the session is gone although both consumers are still held.
  EXPECT_TRUE(h.logout());
  ASSERT_TRUE(v.opens->wait(1));
  ASSERT_TRUE(l.opens->wait(1));
  // Each waiting open callback gets pu_link_error_code(BIO_ERR_ABORTED).
  EXPECT_EQ(pu_link_error_code(BIO_ERR_ABORTED), static_cast<uint32_t>(v.opens->at(0).status));
  EXPECT_EQ(pu_link_error_code(BIO_ERR_ABORTED), static_cast<uint32_t>(l.opens->at(0).status));
  // Unlinked: a start now is refused at once instead of waiting forever.
  auto again = video_log::make();
  v.c->start(open_sink(again), true);
  ASSERT_TRUE(again->wait(1));
  EXPECT_EQ(static_cast<int>(NET_ERR_NO_STREAM), again->at(0).status);
}

TEST(LiveSessionV2, RebindReopensEveryStreamWithoutAnsweringAgain) {
  // A version 2 harness that is not yet started; the test drives the login itself.
  session_harness_t h(2);
  h.dev.serve_live(video_answer(1), audio_answer(1));
  h.script->add_run(qvsim::auth_run_t{{{0, 2, 1, 3}, {0, 2, 0, 1}}, false, true});
  auto start = value_log_t<int>::make();
  h.session->start_auth(start->sink().get());
  ASSERT_TRUE(h.script->wait_waiting(k_wait_ms));
  // The first release_report lets the login finish.
  ASSERT_TRUE(h.script->release_report());
  ASSERT_TRUE(start->wait(1));
  PROTO_OPEN_RTV_REQ_ vreq{1, 0, 1};
  PROTO_OPEN_RTA_REQ_ areq{1};
  viewer_t v(vreq);
  listener_t l(areq);
  h.session->post_link_rtv_command(retained<rtv*>(v.c), vreq);
  v.c->start(open_sink(v.opens), true);
  h.session->post_link_rta_command(retained<rta*>(l.c), areq);
  ASSERT_TRUE(v.opens->wait(1));
  ASSERT_TRUE(l.opens->wait(1));

  // The second report makes the device close the first connection, and the session connects again.
  ASSERT_TRUE(h.script->release_report());
  ASSERT_TRUE(h.dev.wait_closed(1));
  // Both streams are opened again on connection 2 without any consumer asking.
  ASSERT_TRUE(asynctest::eventually([&] {
    size_t n = 0;
    for (const auto& s : h.dev.live_streams(0x0101)) n += s.connection == 2;
    for (const auto& s : h.dev.live_streams(0x0201)) n += s.connection == 2;
    return n == 2;
  }));
  const auto video = h264_frames(1, 0, 2);
  // Retried until the reopened video stream takes frames.
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.stream_live(0x0101, video) == 1; }));
  ASSERT_TRUE(v.frames->wait(video.size()));
  EXPECT_FALSE(v.frames->at(0).null_record);
  // Already answered: the new answers are kept, nobody is answered twice.
  EXPECT_EQ(1u, v.opens->count());
  EXPECT_EQ(1u, l.opens->count());
}

}  // namespace
