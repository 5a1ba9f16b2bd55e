// The live page's sound and controls on the real SDK against a simulated
// camera on loopback, on the real clock: the device's µ-law and AAC tones
// come out of the speaker at 1 kHz and, for AAC, on two channels for as long
// as they reached the player, live and from a recording; listening goes off and
// on again; held talk sends Speex frames of type 6; a PTZ tap and arming
// reach the device.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/player/qv_record_play_view.h"
#include "app/shell/live_sdk_port.h"
#include "platform/audio/audio_queue.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "sim/device/sim_camera.h"
#include "sim/device/sim_camera_audio.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/platform/audio_goertzel.h"

namespace app_test {
namespace {

// Half a second of 8 kHz 16-bit sound per channel.
constexpr size_t kHalfSecondBytes = 8000;

class listen : public ::testing::Test {
 protected:
  listen() : h(liveOptions()), cam(2, qvsim::sim_camera_spec_t{}) {
    setSdkPort(std::make_shared<LiveSdkPort>());
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    platform_test::setAudioOutputSink(platform_test::AudioSink::memory);
    platform_test::setAudioInputSource(platform_test::AudioSource::tone, 1000);
    app = h.launch<QVAppDelegate>();
  }
  ~listen() override {
    QVPlayerViewController::beforeListenPlayerForTests = nullptr;
    if (page) {
      EXPECT_TRUE(runInBackgroundUntilDone("test close", [p = page] { p->CloseAllForLogOutDev(); }))
          << "the page's close did not end";
    }
    if (sound) sound->stop();
    cam.stop();
    platform_test::setReachability("auto");
    platform_test::setAudioOutputSink(platform_test::AudioSink::null);
    platform_test::setAudioInputSource(platform_test::AudioSource::silence);
    page.reset();
    settleOrFail(h);
    setSdkPort(nullptr);
  }
  bool waitUntil(const std::function<bool()>& done, double seconds = kEventWaitSeconds) {
    return runMainLoopUntil(done, seconds);
  }
  void start(qvsim::sim_audio_kind kind) {
    std::string error;
    ASSERT_TRUE(cam.start(&error)) << error;
    sound = std::make_unique<qvsim::sim_camera_audio_t>(cam.dev, kind);
    ASSERT_TRUE(sound->start(&error)) << error;
    page = std::make_shared<QVPlayerViewController>();
    page->setChannelID(0);
    page->setVideoByLanArray(PlistValue::array(
        {PlistValue::string(cam.spec.sn), PlistValue::string("127.0.0.1"),
         PlistValue::string(std::to_string(cam.dev.port())), PlistValue::string("Loop camera"),
         PlistValue::integer(1), PlistValue::string("")}));
    app->navigationControllerLogin()->pushViewController(page, true);
    ASSERT_TRUE(waitUntil([&] { return page->hasDevInfo() && page->btnListen->isEnabled(); }));
  }
  void tap(const std::shared_ptr<UIButton>& b, UIControlEvents e = UIControlEventTouchUpInside) {
    b->sendActionsForControlEvents(e);
  }
  // Polls `done` off the main thread, bounded.
  static bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void aacToneKeepsItsPitchAndLength(bool latePlayer);
  // The speaker's bytes from `from` on, once half a second more has played.
  std::vector<int16_t> heard(size_t from) {
    EXPECT_TRUE(waitUntil(
        [&] { return platform_test::audioOutputBytes().size() >= from + kHalfSecondBytes; }));
    return audio_test::samplesOf(platform_test::audioOutputBytes(), from);
  }

  platform_test::Harness h;
  qvsim::sim_camera_t cam;
  std::unique_ptr<qvsim::sim_camera_audio_t> sound;
  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<QVPlayerViewController> page;
};

TEST_F(listen, MuLawToneComesOutAtOneKilohertzOffAndOnAgain) {
  start(qvsim::sim_audio_kind::mulaw);
  tap(page->btnListen);
  ASSERT_TRUE(waitUntil([&] { return page->isListening() && page->btnListen->isEnabled(); }));
  // After the priming silence the tone follows.
  auto s = heard(3 * 160 + kHalfSecondBytes);
  EXPECT_TRUE(audio_test::dominant(s, 1000, 8000));
  EXPECT_EQ(platform_test::audioOutputChannels(), 1u);

  tap(page->btnListen);
  ASSERT_TRUE(waitUntil([&] { return !page->isListening() && page->btnListen->isEnabled(); }));
  ASSERT_TRUE(waitUntil([&] {
    auto streams = cam.dev.live_streams(qvsim::sim_camera_audio_t::k_audio_open);
    return !streams.empty() && streams.back().stopped;
  }));
  tap(page->btnListen);
  ASSERT_TRUE(waitUntil([&] { return page->isListening(); }));
  const size_t mark = platform_test::audioOutputBytes().size();
  EXPECT_TRUE(audio_test::dominant(heard(mark + kHalfSecondBytes), 1000, 8000));
  EXPECT_EQ(cam.dev.live_streams(qvsim::sim_camera_audio_t::k_audio_open).size(), 2u);
}

// An AAC frame holds 1024 samples a channel: 128 ms at 8000 Hz.
constexpr double kAacFrameSeconds = 1024.0 / 8000;
// Bytes of two-channel 16-bit sound one AAC frame decodes to.
constexpr uint64_t kAacFrameBytes = 1024 * 2 * 2;
// Heard seconds and seconds handed to the player agree this closely (the
// decoder's priming frame, the 20 ms windows at either end).
constexpr double kSecondsTolerance = 0.35;

// The tone as the speaker played it: each channel split out of the
// interleaved sink, in 20 ms windows; the seconds from the first to the
// last window where 1 kHz dominates, the seconds of the windows that are
// tone, and how many windows between the first and the last are tone.
struct heardTone {
  double seconds = 0;
  double toneSeconds = 0;
  double toneShare = 0;
};
heardTone toneOf(const std::vector<int16_t>& interleaved, size_t channels, size_t channel,
                 double rate) {
  std::vector<int16_t> mono;
  for (size_t i = channel; i < interleaved.size(); i += channels) mono.push_back(interleaved[i]);
  const size_t w = static_cast<size_t>(rate * 0.02);
  std::vector<bool> tone;
  for (size_t at = 0; at + w <= mono.size(); at += w) {
    const std::vector<int16_t> win(mono.begin() + static_cast<long>(at),
                                   mono.begin() + static_cast<long>(at + w));
    double power = 0;
    for (int16_t x : win) power += double(x) * x;
    tone.push_back(power / w > 500.0 * 500.0 && audio_test::dominant(win, 1000, rate, 20));
  }
  heardTone h;
  size_t first = tone.size(), last = 0, count = 0;
  for (size_t i = 0; i < tone.size(); ++i)
    if (tone[i]) {
      first = std::min(first, i);
      last = i;
      ++count;
    }
  if (first == tone.size()) return h;
  h.seconds = double(last - first + 1) * 0.02;
  h.toneSeconds = double(count) * 0.02;
  h.toneShare = double(count) / double(last - first + 1);
  return h;
}

// Checks that the speaker, two-channel at 8000 Hz, played the 1 kHz tone
// on both channels for `seconds`, all of it, without gaps.
void expectTone(double seconds) {
  ASSERT_EQ(platform_test::audioOutputChannels(), 2u);
  ASSERT_EQ(platform_test::audioOutputSampleRate(), 8000);
  const auto samples = audio_test::samplesOf(platform_test::audioOutputBytes());
  for (size_t channel : {0u, 1u}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const heardTone t = toneOf(samples, 2, channel, 8000);
    EXPECT_NEAR(t.seconds, seconds, kSecondsTolerance);
    EXPECT_NEAR(t.toneSeconds, seconds, kSecondsTolerance);
    EXPECT_GT(t.toneShare, 0.95);
  }
}

// The camera's AAC tone comes out of a two-channel player at its own pitch
// on both channels, for as long as the page handed it to the player; and
// every frame the camera streamed once the player was there reached it.
// What came before the player is not heard, so nothing measured depends on
// how fast the player starts: `latePlayer` holds its start until the
// camera has streamed frames no player takes.
void listen::aacToneKeepsItsPitchAndLength(bool latePlayer) {
  start(qvsim::sim_audio_kind::aac);
  const size_t before = sound->frames_streamed();
  if (latePlayer) {
    QVPlayerViewController::beforeListenPlayerForTests = [this, before] {
      EXPECT_TRUE(waitFor([&] { return sound->frames_streamed() >= before + 5; }));
    };
  }
  tap(page->btnListen);
  ASSERT_TRUE(waitUntil([&] { return page->audioPlayer() != nullptr; }));
  QVPlayerViewController::beforeListenPlayerForTests = nullptr;
  const size_t from = sound->frames_streamed();
  if (latePlayer) {
    EXPECT_GE(from, before + 5);
  }
  ASSERT_TRUE(waitUntil([&] { return sound->frames_streamed() >= from + 20; }));
  sound->stop();
  const size_t streamed = sound->frames_streamed();
  // The decoder keeps one frame back (its look-ahead, or the last one).
  ASSERT_TRUE(waitUntil(
      [&] { return page->audioBytesGiven() >= (streamed - from - 1) * kAacFrameBytes; }))
      << page->audioBytesGiven() / kAacFrameBytes << " frames reached the player, "
      << streamed - from << " were streamed once it was there";
  // Whatever was waiting has played once a further second has passed.
  const size_t mark = platform_test::audioOutputBytes().size();
  ASSERT_TRUE(waitUntil([&] { return platform_test::audioOutputBytes().size() >= mark + 32000; }));
  const uint64_t given = page->audioBytesGiven();
  EXPECT_EQ(given % kAacFrameBytes, 0u);
  EXPECT_LE(given / kAacFrameBytes, streamed - before) << "more frames played than were streamed";
  expectTone(double(given / kAacFrameBytes) * kAacFrameSeconds);
}

TEST_F(listen, AacToneKeepsItsPitchAndLength) { aacToneKeepsItsPitchAndLength(false); }

TEST_F(listen, AacToneKeepsItsPitchAndLengthWhenThePlayerStartsLate) {
  aacToneKeepsItsPitchAndLength(true);
}

// The same sound kept in a recording on the device plays the same way on
// the playback page, the device sending it at the record's own pace.
TEST_F(listen, RecordedAacToneKeepsItsPitchAndLength) {
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  void* session = nullptr;
  ASSERT_EQ(::pu_login("127.0.0.1", cam.dev.port(), cam.spec.sn.c_str(), "guest", "", 0, &session),
            0);
  constexpr double kRecordSeconds = 3;
  auto tone = qvsim::tone_frames(qvsim::sim_audio_kind::aac, 1000, kRecordSeconds, &error);
  ASSERT_FALSE(tone.empty()) << error;
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"64\" Height=\"48\"/>"
      "<Audio Format=\"4\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>3</ContinuousTime>"
      "</Message>";
  // Pictures a second apart beside the sound, in time order.
  uint64_t at = tone.front().timestamp;
  for (const auto& f : smallClip("color=c=red", 4)) {
    qvsim::media_frame_t m;
    m.media_type = 3;
    m.frame_type = f.key ? 1 : 0;
    m.timestamp = at;
    m.payload.assign(f.bytes.begin(), f.bytes.end());
    script.frames.push_back(m);
    if (f.kind == qvtest::camera_frame_kind::picture) at += 1000;
  }
  for (auto& m : tone) m.media_type = 4;
  script.frames.insert(script.frames.end(), tone.begin(), tone.end());
  std::stable_sort(script.frames.begin(), script.frames.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  script.paced = true;
  // Each frame takes the device a while to get out, as on a busy machine:
  // the record's pace holds all the same.
  script.send_cost = std::chrono::milliseconds(30);
  cam.dev.set_playback(script);

  QVRecordPlayView::setStartDelay(0.01);
  QVRecordVideoObject info;
  info.fileName = "/rec/tone.264";
  info.channelId = "0";
  auto view = std::make_shared<QVRecordPlayView>();
  view->setRecordInfo(info);
  view->Setmyuserid(session);
  app->navigationControllerLogin()->pushViewController(view, true);
  view->StartRemoteRecordVideoPlayInback();
  ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); }));
  // The sound still waiting in the player plays out.
  const size_t mark = platform_test::audioOutputBytes().size();
  ASSERT_TRUE(waitUntil([&] { return platform_test::audioOutputBytes().size() >= mark + 32000; }));
  expectTone(double(tone.size() - 1) * kAacFrameSeconds);

  view->logoutController();
  ASSERT_TRUE(waitUntil([&] { return !view->hasDecoder(); }));
  QVRecordPlayView::setStartDelay(1.0);
  ::pu_logout(session, 0);
}

TEST_F(listen, HeldTalkPtzAndArmingReachTheDevice) {
  start(qvsim::sim_audio_kind::mulaw);
  tap(page->btnSpeak, UIControlEventTouchDown);
  ASSERT_TRUE(waitUntil([&] { return page->hasAudioRecorder(); }));
  ASSERT_TRUE(waitUntil([&] { return sound->talk_frames().size() >= 10; }));
  tap(page->btnSpeak);
  ASSERT_TRUE(waitUntil([&] { return !page->talkHandle() && !page->talkStopping(); }));
  const auto frames = sound->talk_frames();
  void* dec = speex_decoder_init(&speex_nb_mode);
  for (const auto& f : frames) {
    EXPECT_EQ(f.frame_type, 6);
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, f.payload.data(), static_cast<int>(f.payload.size()));
    spx_int16_t out[160];
    EXPECT_EQ(speex_decode_int(dec, &bits, out), 0);
    speex_bits_destroy(&bits);
  }
  speex_decoder_destroy(dec);
  EXPECT_EQ(cam.dev.count_with(qvsim::sim_camera_audio_t::k_talk_stop), 1u);

  page->btnZoomMax->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_TRUE(waitUntil([&] { return sound->ptz_orders().size() >= 3; }));
  const auto orders = sound->ptz_orders();
  EXPECT_EQ(orders[0].command, 9);
  EXPECT_EQ(orders[0].speed, 1);
  EXPECT_EQ(orders[1].command, 6);
  EXPECT_EQ(orders[2].command, 18);

  sound->fail(qvsim::sim_camera_audio_t::k_arm, 5);
  tap(page->btnDefense);
  ASSERT_TRUE(waitUntil(
      [&] { return sound->arm_requests().size() == 1 && page->btnDefense->isEnabled(); }));
  EXPECT_FALSE(page->isArmed());
  sound->fail(qvsim::sim_camera_audio_t::k_arm, 0);
  tap(page->btnDefense);
  ASSERT_TRUE(waitUntil([&] { return page->isArmed(); }));
  EXPECT_EQ(sound->arm_requests(), (std::vector<std::string>{"arm", "arm"}));
}

}  // namespace
}  // namespace app_test
