// Live media and control functions on a session logged in to the
// simulated device: live video and audio frames reaching the host's sink,
// talk-back in both header versions, PTZ, alarm areas and arming, and the
// handle rules of every call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "sdk/interface/qvsdk.h"
#include "tests/sdk/interface/interface_device_support.h"
#include "tests/sdk/protocol/live_test_support.h"
#include "tests/support/test_support.h"

using namespace ifacetest;
using livetest::audio_answer;
using livetest::seen_frame_t;
using livetest::video_answer;
using frame_log = netporttest::value_log_t<seen_frame_t>;

namespace {

// Request codes the simulated device records for opening live video and live audio. requests()
// looks up what reached the device by these codes, and stream_live() takes the same code to choose
// which opened stream it feeds.
constexpr uint16_t k_video_open = 0x0101;
constexpr uint16_t k_audio_open = 0x0201;

// The host's frame sink: user is a frame_log.
void log_frame(void* user, _FRAME_DATA* f, int code) {
  // Copies the status, the null flag, the frame information and the bytes into a seen_frame_t, so
  // the test reads its record after the sink has returned instead of going through the frame
  // pointer.
  seen_frame_t s;
  s.status = code;
  // A null frame carries only its code; LostLinkReachesTheSinkAsANullFrame expects a lost link to
  // arrive this way.
  s.null_record = f == nullptr;
  if (f) {
    s.info = f->info;
    // f->len counts the 16-byte header as well as the payload; payload_of strips the header off
    // again.
    s.bytes.assign(reinterpret_cast<const char*>(f->data), f->len);
  }
  static_cast<frame_log*>(user)->add(s);
}

qvsim::media_frame_t media(uint16_t frame_type, const std::string& payload, uint16_t channel = 0) {
  qvsim::media_frame_t m;
  m.channel = channel;
  // Frame types 5 and up are tagged as audio and lower ones as live video, so one helper builds
  // the frames for both kinds of stream.
  m.media_type = frame_type >= 5 ? FRAME_MEDIA_AUDIO : FRAME_MEDIA_LIVE_VIDEO;
  m.frame_type = frame_type;
  // A fixed timestamp is enough because these tests compare payloads, types and codes, never
  // times.
  m.timestamp = 5000;
  m.payload = payload;
  return m;
}

// The payload of a frame the sink saw (its bytes after the 16-byte header).
std::string payload_of(const seen_frame_t& s) {
  // A record shorter than the header, such as the empty bytes of a null frame, gives an empty
  // payload instead of the out_of_range that substr(16) would throw.
  return s.bytes.size() < 16 ? "" : s.bytes.substr(16);
}

// A camera serving live media and a guest session on it.
struct live_session {
  // Members are built in declaration order, so t is in place before the camera starts and the
  // guest logs in, and it is destroyed after both.
  scoped_timings t;
  sim_camera cam;
  void* session = nullptr;
  explicit live_session(int version) : cam(version) {
    // The live answers are installed before the login, so the device can answer the first video or
    // audio open.
    cam.dev.serve_live(video_answer(0), audio_answer(0));
    session = guest_login(cam);
  }
  ~live_session() {
    // A test that logs out by itself sets session to null, so the destructor does not log out a
    // second time; sessions_gone is checked in both cases.
    if (session) pu_logout(session, 0);
    EXPECT_TRUE(sessions_gone());
  }
  pu_open_video_param video_param(frame_log* log, uint64_t reserved = 0) const {
    // The first three fields reach the device's open request as Channel 0, StreamType 0 and
    // VideoType 1, as FramesReachTheSinkFromStartToStop checks. A non-zero reserved opens a stream
    // whose frames never reach the sink.
    return pu_open_video_param{0, 0, 1, &log_frame, reserved, log};
  }
  // Requests of the device with this code that reached it.
  std::vector<qvsim::device_frame_t> requests(uint16_t code) const {
    return cam.dev.frames_with(code);
  }
  bool wait_requests(uint16_t code, size_t n) const {
    // Requests leave from another thread, so the count is polled until it reaches n or eventually
    // gives up.
    return asynctest::eventually([&] { return requests(code).size() >= n; });
  }
};

// Parameterised by the simulated camera's version; the suite is instantiated for 1 and 2 below.
class LiveVideo : public ::testing::TestWithParam<int> {};

TEST_P(LiveVideo, FramesReachTheSinkFromStartToStop) {
  frame_log log;  // outlives the session, which ends the frames
  live_session l(GetParam());
  ASSERT_NE(nullptr, l.session);
  const pu_open_video_param p = l.video_param(&log);
  void* video = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &p, &video));
  _OPEN_VIDEO_RES res;
  // Filling the result with 0xEE tells a field that pu_start_video sets apart from one it leaves
  // alone. reserved is expected to keep the fill.
  std::memset(&res, 0xEE, sizeof res);
  ASSERT_EQ(SDK_OK, pu_start_video(video, &res));
  // Unary plus turns each field into a plain value before EXPECT_EQ, which takes its arguments by
  // reference.
  EXPECT_EQ(0u, +res.channel);
  EXPECT_EQ(1, +res.encoding);
  EXPECT_EQ(176, +res.image_width);
  EXPECT_EQ(144, +res.image_height);
  EXPECT_EQ(25, +res.fps);
  EXPECT_EQ(0xEEEEEEEEEEEEEEEEull, +res.reserved);
  // By the time pu_start_video has returned, exactly one open request has reached the device, and
  // its body holds the fields of p.
  ASSERT_EQ(1u, l.requests(k_video_open).size());
  const std::string open = l.requests(k_video_open)[0].body;
  EXPECT_NE(std::string::npos, open.find("<Channel>0</Channel>"));
  EXPECT_NE(std::string::npos, open.find("<StreamType>0</StreamType>"));
  EXPECT_NE(std::string::npos, open.find("<VideoType>1</VideoType>"));

  // Two frames are sent in order. The sink must see the key picture first and the plain picture
  // second, with status 0.
  ASSERT_EQ(1u, l.cam.dev.stream_live(k_video_open, {media(FRAME_TYPE_KEY, "key picture"),
                                                     media(FRAME_TYPE_VIDEO, "picture")}));
  ASSERT_TRUE(log.wait(2));
  EXPECT_EQ("key picture", payload_of(log.at(0)));
  EXPECT_EQ(FRAME_TYPE_KEY, +log.at(0).info.frame_type);
  EXPECT_EQ("picture", payload_of(log.at(1)));
  EXPECT_EQ(0, log.at(1).status);

  // The stream is the session's: a consumer's request is answered once it
  // is on its way to the device.
  EXPECT_EQ(SDK_OK, pu_request_video(video));
  // The request sent for pu_request_video leaves asynchronously, so the test waits for code 0x0104
  // to arrive instead of counting at once.
  ASSERT_TRUE(l.wait_requests(0x0104, 1));
  EXPECT_NE(std::string::npos, l.requests(0x0104)[0].body.find("<StreamType>0</StreamType>"));
  EXPECT_EQ(SDK_OK, pu_stop_video(video));
  // After pu_stop_video the device sees a 0x0103 request. The handle outlives the stop until
  // pu_close_video.
  EXPECT_TRUE(l.wait_requests(0x0103, 1));
  EXPECT_EQ(SDK_OK, pu_close_video(video));
  // Once the handle is closed it is empty: a second close and a start both answer
  // SDK_ERR_EMPTY_HANDLE.
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_video(video));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_start_video(video, &res));
}

// Two consumers share one session: a opens with reserved 1 and b with 0. Both starts succeed and
// report the stream's picture size.
TEST_P(LiveVideo, NonZeroReservedOpensAStreamWithoutFrames) {
  frame_log silent_log, log;
  live_session l(GetParam());
  const pu_open_video_param silent = l.video_param(&silent_log, 1);
  const pu_open_video_param plain = l.video_param(&log);
  void *a = nullptr, *b = nullptr;
  _OPEN_VIDEO_RES res{};
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &silent, &a));
  ASSERT_EQ(SDK_OK, pu_start_video(a, &res));
  EXPECT_EQ(176, +res.image_width);
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &plain, &b));
  ASSERT_EQ(SDK_OK, pu_start_video(b, &res));
  // The frames are streamed only after both starts, so both consumers are attached when they
  // arrive.
  l.cam.dev.stream_live(k_video_open, {media(FRAME_TYPE_KEY, "k"), media(FRAME_TYPE_VIDEO, "p")});
  // Both consumers share the one device stream: once the plain one has
  // its frames, the other had its chance.
  ASSERT_TRUE(log.wait(2));
  EXPECT_EQ(SDK_OK, pu_close_video(b));
  EXPECT_EQ(SDK_OK, pu_close_video(a));
  // silent_log is read only after both closes have returned, so no sink call can still add to it.
  EXPECT_EQ(0u, silent_log.count());
}

// The name generator gives each instance the suffix v1 or v2 instead of its index.
INSTANTIATE_TEST_SUITE_P(Versions, LiveVideo, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// A sink that notes any call running once its stream's close returned. Its
// fifth call holds until the test lets it go, so that a close can be made
// while a call is in progress.
struct close_watch {
  // The 1-based sink call that stops and waits in the host-close round. Reaching it shows that
  // frames are already flowing.
  static constexpr int k_held_call = 5;
  // Longest the held call waits to be let go.
  static constexpr int k_hold_ms = 2000;
  // closed is set only after a close has returned, so any sink call that sees it true on entry or
  // on exit counts as late.
  std::atomic<bool> closed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
  void* video = nullptr;
  bool close_inside = false;
  // Starts at 1 so the test can tell when the close made inside the sink has stored its answer.
  std::atomic<int> inside_result{1};
  asynctest::gate_t held, let_go;

  static void sink(void* user, _FRAME_DATA*, int) {
    auto* w = static_cast<close_watch*>(user);
    // There are two checks. This one at entry catches a call that starts after the close; the one
    // at exit catches a call that was still running when the close returned.
    if (w->closed.load()) ++w->late;
    const int n = ++w->calls;
    // In the close_inside round, the third call closes its own stream from inside the sink. No
    // later call may follow, so calls stays at 3.
    if (w->close_inside && n == 3) w->inside_result = pu_close_video(w->video);
    if (!w->close_inside && n == k_held_call) {
      // held tells the test that a call is in progress. let_go.wait limits the hold to k_hold_ms,
      // so a test that never lets it go still ends.
      w->held.open();
      w->let_go.wait(k_hold_ms);
    }
    if (w->closed.load()) ++w->late;  // still running after the close returned
  }
};

// Frames keep coming while the stream is closed; none may reach the sink
// after the close has returned, and a close during a sink call waits for it.
TEST(LiveVideoClose, NoSinkCallOnceCloseHasReturned) {
  // One session serves both rounds. Each round opens, feeds and closes a stream of its own.
  live_session l(2);
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "closed inside the sink" : "closed by the host");
    close_watch w;
    w.close_inside = inside;
    const pu_open_video_param p{0, 0, 1, &close_watch::sink, 0, &w};
    ASSERT_EQ(SDK_OK, pu_open_video(l.session, &p, &w.video));
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(SDK_OK, pu_start_video(w.video, &res));
    std::atomic<bool> stop{false};
    // The feeder pushes a frame about every millisecond, so frames keep arriving while the close
    // runs.
    std::thread feeder([&] {
      while (!stop) {
        l.cam.dev.stream_live(k_video_open, {media(FRAME_TYPE_VIDEO, "frame")});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    if (inside) {
      // The close made inside the sink must answer SDK_OK. closed is set only after that, and the
      // handle is empty afterwards.
      EXPECT_TRUE(asynctest::eventually([&] { return w.inside_result.load() != 1; }));
      EXPECT_EQ(SDK_OK, w.inside_result.load());
      w.closed = true;
      EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_video(w.video));
    } else if (w.held.wait(k_wait_ms)) {
      // The close runs on its own thread because the held sink call may keep it waiting. closed is
      // set only once the close returns.
      std::thread closer([&] {
        EXPECT_EQ(SDK_OK, pu_close_video(w.video));
        w.closed = true;
      });
      // Time for a close that does not wait to return first.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Releasing the held call 20 ms later means a close that returned without waiting would
      // already have set closed. The sink's exit check would then count it late.
      w.let_go.open();
      closer.join();
    } else {
      ADD_FAILURE() << "frames did not flow";
    }
    // Frames still on their way must not reach the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The feeder stops only after another 30 ms of frames, so any late sink call has had its
    // chance to happen.
    stop = true;
    feeder.join();
    EXPECT_EQ(0, w.late.load());
    if (inside) {
      // The third call closed the stream, so no fourth call may have run.
      EXPECT_EQ(3, w.calls.load());
    }
  }
}

// The video handle outlives the logout. Starting it afterwards must answer at once with the
// ended-stream code instead of waiting for the device.
TEST(LiveVideoClose, StartAfterTheSessionEndedAnswersAtOnce) {
  frame_log log;
  live_session l(1);
  const pu_open_video_param p = l.video_param(&log);
  void* video = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &p, &video));
  ASSERT_EQ(SDK_OK, pu_logout(l.session, 0));
  l.session = nullptr;
  // log_capture collects the SDK's messages from here on, so only the start's own lines are
  // counted.
  qvtest::log_capture messages;
  _OPEN_VIDEO_RES res{};
  EXPECT_EQ(sdk_component_code(NET_ERR_NO_STREAM), pu_start_video(video, &res));
  int said = 0;
  // Each message line is matched whole, newline included. The start must log this wait exactly
  // once.
  for (const std::string& line : messages.lines()) said += line == "wait for 'do_request_'\n";
  EXPECT_EQ(1, said);
  EXPECT_EQ(SDK_OK, pu_close_video(video));
}

TEST(LiveClose, ControlsOfRunningStreamsAfterTheLogoutNeverWaitOutTheTimeOut) {
  frame_log log;
  live_session l(2);
  const pu_open_video_param vp = l.video_param(&log);
  const pu_open_audio_param ap{0, &log_frame, &log};
  // These fields reach the talk open request as Channel 0, Type 2, Sample 8000 and AudioChannel 1,
  // as OpenSendStopClose checks.
  const pu_open_talk_param tp{0, 2, 8000, 1};
  void *video = nullptr, *audio = nullptr, *talk = nullptr;
  _OPEN_VIDEO_RES vres{};
  _OPEN_AUDIO_RES ares{};
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &vp, &video));
  ASSERT_EQ(SDK_OK, pu_start_video(video, &vres));
  ASSERT_EQ(SDK_OK, pu_open_audio(l.session, &ap, &ares, &audio));
  ASSERT_EQ(SDK_OK, pu_start_audio(audio));
  ASSERT_EQ(SDK_OK, pu_open_talk(l.session, &tp, &talk));
  ASSERT_EQ(SDK_OK, pu_start_talk(talk));
  ASSERT_EQ(SDK_OK, pu_logout(l.session, 0));
  l.session = nullptr;
  // The blocking time-out would answer SDK_ERR_TIMEOUT instead.
  const int ended = sdk_component_code(NET_ERR_NO_STREAM);
  // The rows are built by list-initialisation, whose clauses are evaluated left to right, so the
  // calls run in table order. pu_start_video, for instance, runs after pu_stop_video.
  struct row {
    const char* call;
    int got;
    int want;
  } rows[] = {
      {"pu_request_video", pu_request_video(video), ended},
      {"pu_stop_video", pu_stop_video(video), ended},
      {"pu_start_video", pu_start_video(video, &vres), ended},
      {"pu_stop_audio", pu_stop_audio(audio), ended},
      {"pu_start_audio", pu_start_audio(audio), SDK_OK},  // does not wait for the device
      {"pu_stop_talk", pu_stop_talk(talk), ended},
  };
  // The code is also printed in hex, so that a family code can be read when the check fails.
  for (const row& r : rows) EXPECT_EQ(r.want, r.got) << r.call << std::hex << " 0x" << r.got;
  // The handles stay valid after the logout and are still closed with SDK_OK, each one once.
  EXPECT_EQ(SDK_OK, pu_close_video(video));
  EXPECT_EQ(SDK_OK, pu_close_audio(audio, 0));
  EXPECT_EQ(SDK_OK, pu_close_talk(talk));
}

TEST(LiveVideoClose, LostLinkReachesTheSinkAsANullFrame) {
  frame_log log;
  live_session l(2);
  const pu_open_video_param p = l.video_param(&log);
  void* video = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_video(l.session, &p, &video));
  _OPEN_VIDEO_RES res{};
  ASSERT_EQ(SDK_OK, pu_start_video(video, &res));
  // Drops the device's connection under the started stream.
  ASSERT_TRUE(l.cam.dev.close_connection());
  ASSERT_TRUE(log.wait(1));
  EXPECT_TRUE(log.at(0).null_record);
  // The status is compared as unsigned, the same type as NET_STREAM_ERROR_MIN, at which the range
  // of stream error codes starts.
  EXPECT_GE(static_cast<uint32_t>(log.at(0).status), NET_STREAM_ERROR_MIN);
  EXPECT_EQ(SDK_OK, pu_close_video(video));
}

TEST(LiveAudio, OpenFramesStopAndStartAgain) {
  frame_log log;
  live_session l(2);
  const pu_open_audio_param p{0, &log_frame, &log};
  _OPEN_AUDIO_RES res{};
  void* audio = nullptr;
  // pu_open_audio returns with the stream running: frames streamed right after it reach the sink
  // without a call to pu_start_audio.
  ASSERT_EQ(SDK_OK, pu_open_audio(l.session, &p, &res, &audio));
  EXPECT_EQ(0u, +res.channel);
  EXPECT_EQ(5, +res.type);
  EXPECT_EQ(8000, +res.sample);
  EXPECT_EQ(1, +res.audio_channel);
  l.cam.dev.stream_live(k_audio_open, {media(FRAME_TYPE_AUDIO_ALAW, "tone")});
  ASSERT_TRUE(log.wait(1));
  EXPECT_EQ("tone", payload_of(log.at(0)));

  EXPECT_EQ(SDK_OK, pu_stop_audio(audio));
  EXPECT_TRUE(l.wait_requests(0x0203, 1));
  // A start after the stop sends a second open request to the device instead of resuming on the
  // host side.
  EXPECT_EQ(SDK_OK, pu_start_audio(audio));
  ASSERT_TRUE(l.wait_requests(k_audio_open, 2));  // the stream is asked for again
  EXPECT_EQ(SDK_OK, pu_close_audio(audio, 0));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_audio(audio, 0));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_start_audio(audio));
}

TEST(LiveAudio, RefusalLeavesNoHandle) {
  live_session l(1);
  // The device refuses the audio open with status 0x40000011. The call answers 0x11, the status
  // without its 0x40000000 bit, and sets the handle to null.
  l.cam.dev.answer(k_audio_open, 0x40000011, "");
  frame_log log;
  const pu_open_audio_param p{0, &log_frame, &log};
  _OPEN_AUDIO_RES res{};
  // The handle is pointed at itself, so a call that left it untouched would be caught.
  void* audio = &audio;
  EXPECT_EQ(0x11, pu_open_audio(l.session, &p, &res, &audio));
  EXPECT_EQ(nullptr, audio);
}

class Talk : public ::testing::TestWithParam<int> {};

TEST_P(Talk, OpenSendStopClose) {
  live_session l(GetParam());
  const pu_open_talk_param p{0, 2, 8000, 1};
  void* talk = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_talk(l.session, &p, &talk));
  // The talk open request has already reached the device when pu_open_talk returns, so it is
  // counted at once.
  ASSERT_EQ(1u, l.requests(0x0301).size());
  const std::string open = l.requests(0x0301)[0].body;
  EXPECT_NE(std::string::npos, open.find("<Channel>0</Channel>"));
  EXPECT_NE(std::string::npos, open.find("Type=\"2\""));
  EXPECT_NE(std::string::npos, open.find("Sample=\"8000\""));
  EXPECT_NE(std::string::npos, open.find("AudioChannel=\"1\""));
  EXPECT_EQ(SDK_OK, pu_start_talk(talk));

  uint8_t voice[] = {'v', 'o', 'i', 'c', 'e'};
  _FRAME_DATA f{};
  f.info = _FRAME_INFO{0, 0, 0, 2, 1234};
  f.len = sizeof voice;
  f.data = voice;
  ASSERT_EQ(SDK_OK, pu_send_talk_data(talk, &f));
  // Talk data reaches the device asynchronously; the test waits until exactly one chunk has
  // arrived.
  ASSERT_TRUE(asynctest::eventually([&] { return l.cam.dev.talk_data().size() == 1; }));
  const std::string body = l.cam.dev.talk_data()[0];
  // In version 2 the 16 bytes of frame information come first and are compared byte for byte with
  // f.info. In version 1 the payload is sent alone.
  if (GetParam() == 2) {
    // The frame information travels in front of the payload.
    ASSERT_EQ(16u + sizeof voice, body.size());
    EXPECT_EQ(0, std::memcmp(body.data(), &f.info, 16));
    EXPECT_EQ("voice", body.substr(16));
  } else {
    EXPECT_EQ("voice", body);
  }

  EXPECT_EQ(SDK_OK, pu_stop_talk(talk));
  EXPECT_EQ(1u, l.requests(0x0303).size());
  // Ended: nothing more goes out, and a second stop is told so.
  EXPECT_EQ(SDK_OK, pu_send_talk_data(talk, &f));
  EXPECT_EQ(sdk_component_code(NET_ERR_NO_STREAM), pu_stop_talk(talk));
  EXPECT_EQ(1u, l.cam.dev.talk_data().size());
  EXPECT_EQ(SDK_OK, pu_close_talk(talk));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_talk(talk));
}

INSTANTIATE_TEST_SUITE_P(Versions, Talk, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(TalkRefused, DeviceStatusAndNoHandle) {
  live_session l(2);
  // A refusal with status 0x40000009 makes the open answer 0x9 and sets the handle to null, in the
  // same way as the audio refusal.
  l.cam.dev.answer(0x0301, 0x40000009, "");
  const pu_open_talk_param p{0, 2, 8000, 1};
  void* talk = &talk;
  EXPECT_EQ(0x9, pu_open_talk(l.session, &p, &talk));
  EXPECT_EQ(nullptr, talk);
}

TEST(Control, PtzOrdersGoOutWithoutWaiting) {
  live_session l(2);
  // A device answer is set before each order. The second answer is a refusal status, yet the call
  // still answers SDK_OK, because it returns before the answer comes.
  l.cam.dev.answer(0x0401, 0, "");
  EXPECT_EQ(SDK_OK, pu_ptz_control(l.session, 1, 2, 5));
  l.cam.dev.answer(0x0401, 0x40000001, "");  // refused: still 0 here
  EXPECT_EQ(SDK_OK, pu_ptz_control(l.session, 0, 6, 0));
  // The orders leave asynchronously; both must arrive, in the order they were sent.
  ASSERT_TRUE(l.wait_requests(0x0401, 2));
  const std::string first = l.requests(0x0401)[0].body;
  // The arguments of pu_ptz_control(session, 1, 2, 5) reach the body as Channel 1, Dir 2 and Speed
  // 5.
  EXPECT_NE(std::string::npos, first.find("<Channel>1</Channel>"));
  EXPECT_NE(std::string::npos, first.find("<Dir>2</Dir>"));
  EXPECT_NE(std::string::npos, first.find("<Speed>5</Speed>"));
  EXPECT_NE(std::string::npos, l.requests(0x0401)[1].body.find("<Dir>6</Dir>"));
}

TEST(Control, ArmDisarmAndAreaState) {
  live_session l(1);
  // Each row sets the device's answer for its code, then calls pu_set_alarm for 0x1201 and
  // pu_reset_alarm otherwise. The expected result is SDK_OK, or the low part of the refusal status
  // (0x40000003 gives 0x3).
  struct row {
    const char* what;
    uint16_t code;
    uint32_t status;
    int result;
  } rows[] = {
      {"arm", 0x1201, 0, SDK_OK},
      {"disarm", 0x1202, 0, SDK_OK},
      {"arm refused", 0x1201, 0x40000003, 0x3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    l.cam.dev.answer(r.code, r.status, "");
    // Counting the requests before and after the call shows that each call sent exactly one
    // request and that the request arrived before the call returned.
    const size_t before = l.requests(r.code).size();
    const int got = r.code == 0x1201 ? pu_set_alarm(l.session, 0, nullptr)
                                     : pu_reset_alarm(l.session, 0, nullptr);
    EXPECT_EQ(r.result, got);
    ASSERT_EQ(before + 1, l.requests(r.code).size());
    EXPECT_NE(std::string::npos, l.requests(r.code).back().body.find("<AreaID>0</AreaID>"));
  }
  for (int started : {1, 0}) {
    SCOPED_TRACE(started);
    // The answer body is followed by a terminating NUL byte, and AreaStarted is set to 1 or 0.
    l.cam.dev.answer(0x1203, 0,
                     "<Message><AreaStarted>" + std::to_string(started) +
                         "</AreaStarted><AreaCount>0</AreaCount></Message>" + std::string(1, '\0'));
    // armed starts at the opposite of the expected value, so the check proves the call wrote it.
    bool armed = started == 0;
    ASSERT_EQ(SDK_OK, pu_get_area_info(l.session, &armed));
    EXPECT_EQ(started == 1, armed);
  }
  // On a refusal the call answers the low part 0x4 and still clears armed to false.
  l.cam.dev.answer(0x1203, 0x40000004, "");
  bool armed = true;
  EXPECT_EQ(0x4, pu_get_area_info(l.session, &armed));
  EXPECT_FALSE(armed);
}

// ---------------------------------------------------------------------------
// Handle rules

TEST(LiveHandles, NullHandlesAndArguments) {
  _OPEN_VIDEO_RES vres{};
  _OPEN_AUDIO_RES ares{};
  pu_open_video_param vp{};
  pu_open_audio_param ap{};
  pu_open_talk_param tp{};
  _DEVICE_INFO info{};
  _FRAME_DATA f{};
  void* out = nullptr;
  bool armed = false;
  int ct = 0;
  // Every call below gets a null handle. The three talk calls pu_start_talk, pu_stop_talk and
  // pu_close_talk answer SDK_ERR_CREATE; the rest answer SDK_ERR_ARGUMENT.
  struct row {
    const char* call;
    int got, want;
  } rows[] = {
      {"pu_logout", pu_logout(nullptr, 0), SDK_ERR_ARGUMENT},
      {"pu_get_device_info", pu_get_device_info(nullptr, &info), SDK_ERR_ARGUMENT},
      {"pu_get_connect_type", pu_get_connect_type(nullptr, &ct), SDK_ERR_ARGUMENT},
      {"pu_open_video", pu_open_video(nullptr, &vp, &out), SDK_ERR_ARGUMENT},
      {"pu_start_video", pu_start_video(nullptr, &vres), SDK_ERR_ARGUMENT},
      {"pu_request_video", pu_request_video(nullptr), SDK_ERR_ARGUMENT},
      {"pu_stop_video", pu_stop_video(nullptr), SDK_ERR_ARGUMENT},
      {"pu_close_video", pu_close_video(nullptr), SDK_ERR_ARGUMENT},
      {"pu_open_audio", pu_open_audio(nullptr, &ap, &ares, &out), SDK_ERR_ARGUMENT},
      {"pu_start_audio", pu_start_audio(nullptr), SDK_ERR_ARGUMENT},
      {"pu_stop_audio", pu_stop_audio(nullptr), SDK_ERR_ARGUMENT},
      {"pu_close_audio", pu_close_audio(nullptr, 0), SDK_ERR_ARGUMENT},
      {"pu_open_talk", pu_open_talk(nullptr, &tp, &out), SDK_ERR_ARGUMENT},
      {"pu_start_talk", pu_start_talk(nullptr), SDK_ERR_CREATE},
      {"pu_send_talk_data", pu_send_talk_data(nullptr, &f), SDK_ERR_ARGUMENT},
      {"pu_stop_talk", pu_stop_talk(nullptr), SDK_ERR_CREATE},
      {"pu_close_talk", pu_close_talk(nullptr), SDK_ERR_CREATE},
      {"pu_ptz_control", pu_ptz_control(nullptr, 0, 1, 1), SDK_ERR_ARGUMENT},
      {"pu_get_area_info", pu_get_area_info(nullptr, &armed), SDK_ERR_ARGUMENT},
      {"pu_set_alarm", pu_set_alarm(nullptr, 0, nullptr), SDK_ERR_ARGUMENT},
      {"pu_reset_alarm", pu_reset_alarm(nullptr, 0, nullptr), SDK_ERR_ARGUMENT},
  };
  for (const row& r : rows) EXPECT_EQ(r.want, r.got) << r.call;
}

TEST(LiveHandles, EmptyHoldersAfterLogout) {
  frame_log log;
  live_session l(2);
  // s keeps the session's value after l.session is set to null, so the calls below use the
  // logged-out handle.
  void* s = l.session;
  // Handles of every kind, then emptied.
  const pu_open_video_param vp = l.video_param(&log);
  const pu_open_audio_param ap{0, &log_frame, &log};
  const pu_open_talk_param tp{0, 2, 8000, 1};
  void *video = nullptr, *audio = nullptr, *talk = nullptr;
  _OPEN_AUDIO_RES ares{};
  // The handles are opened and closed without being started; the variables keep their old values
  // for the checks below.
  ASSERT_EQ(SDK_OK, pu_open_video(s, &vp, &video));
  ASSERT_EQ(SDK_OK, pu_open_audio(s, &ap, &ares, &audio));
  ASSERT_EQ(SDK_OK, pu_open_talk(s, &tp, &talk));
  ASSERT_EQ(SDK_OK, pu_close_video(video));
  ASSERT_EQ(SDK_OK, pu_close_audio(audio, 0));
  ASSERT_EQ(SDK_OK, pu_close_talk(talk));
  ASSERT_EQ(SDK_OK, pu_logout(s, 0));
  l.session = nullptr;

  _OPEN_VIDEO_RES vres{};
  _DEVICE_INFO info{};
  uint8_t byte = 1;
  _FRAME_DATA f{};
  f.len = 1;
  f.data = &byte;
  // out is pointed at itself and armed is set to true, so the checks after the table show that the
  // failed opens clear out and pu_get_area_info clears armed.
  void* out = &out;
  bool armed = true;
  int ct = 0;
  struct row {
    const char* call;
    int got;
  } rows[] = {
      {"pu_logout", pu_logout(s, 0)},
      {"pu_get_device_info", pu_get_device_info(s, &info)},
      {"pu_get_connect_type", pu_get_connect_type(s, &ct)},
      {"pu_open_video", pu_open_video(s, &vp, &out)},
      {"pu_start_video", pu_start_video(video, &vres)},
      {"pu_request_video", pu_request_video(video)},
      {"pu_stop_video", pu_stop_video(video)},
      {"pu_open_audio", pu_open_audio(s, &ap, &ares, &out)},
      {"pu_start_audio", pu_start_audio(audio)},
      {"pu_stop_audio", pu_stop_audio(audio)},
      {"pu_open_talk", pu_open_talk(s, &tp, &out)},
      {"pu_start_talk", pu_start_talk(talk)},
      {"pu_send_talk_data", pu_send_talk_data(talk, &f)},
      {"pu_stop_talk", pu_stop_talk(talk)},
      {"pu_ptz_control", pu_ptz_control(s, 0, 1, 1)},
      {"pu_get_area_info", pu_get_area_info(s, &armed)},
      {"pu_set_alarm", pu_set_alarm(s, 0, nullptr)},
      {"pu_reset_alarm", pu_reset_alarm(s, 0, nullptr)},
  };
  for (const row& r : rows) EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, r.got) << r.call;
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(armed);

  // Bad arguments are reported before the empty handle: a zero length, a null data pointer or a
  // null result answer SDK_ERR_ARGUMENT on the same emptied handles.
  f.len = 0;
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_send_talk_data(talk, &f));
  f.len = 1;
  f.data = nullptr;
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_send_talk_data(talk, &f));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_start_video(video, nullptr));
}

}  // namespace
