// The live page's sound and controls on the real SDK against a simulated
// camera on loopback, on the real clock: the device's µ-law and AAC tones
// come out of the speaker at 1 kHz, listening goes off and on again; held
// talk sends Speex frames of type 6; a PTZ tap and arming reach the device.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <chrono>
#include <thread>

#include "app/shell/live_sdk_port.h"
#include "platform/audio/audio_queue.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "sim/device/sim_camera.h"
#include "sim/device/sim_camera_audio.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/platform/audio_goertzel.h"

namespace app_test {
namespace {

constexpr double kLoopbackWaitSeconds = 15;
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
    if (page) {
      performSelectorInBackground("test close", [p = page] { p->CloseAllForLogOutDev(); });
      waitUntil([] { return false; }, 0.5);
    }
    if (sound) sound->stop();
    cam.stop();
    platform_test::setReachability("auto");
    platform_test::setAudioOutputSink(platform_test::AudioSink::null);
    platform_test::setAudioInputSource(platform_test::AudioSource::silence);
    page.reset();
    h.settle();
    setSdkPort(nullptr);
  }
  bool waitUntil(const std::function<bool()>& done, double seconds = kLoopbackWaitSeconds) {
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

TEST_F(listen, AacStreamOpensATwoChannelPlayerFedWithTheDecodedTone) {
  start(qvsim::sim_audio_kind::aac);
  tap(page->btnListen);
  ASSERT_TRUE(waitUntil([&] { return page->isListening(); }));
  const auto s = heard(2 * kHalfSecondBytes);
  EXPECT_EQ(platform_test::audioOutputChannels(), 2u);
  // The decoder hands out mono PCM: the tone's samples arrive whole and in
  // order, two to a stereo frame.
  EXPECT_TRUE(audio_test::dominant(s, 1000, 8000));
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
  EXPECT_EQ(cam.dev.frames_with(qvsim::sim_camera_audio_t::k_talk_stop).size(), 1u);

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
