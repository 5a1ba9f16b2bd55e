// Press-to-talk on the live page against the scripted SDK, on the virtual
// clock: the one-second hold, the talk session's calls, the Speex frames
// sent per microphone buffer, listening paused during talk, and the
// closing talk's refusals.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/audio/audio_queue.h"
#include "platform/core/clock.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

constexpr uint16_t kMuLaw = 6;

class talk : public LivePageTest {
 protected:
  talk() {
    platform_test::setAudioInputSource(platform_test::AudioSource::tone, 1000);
    openNode("Camera");
    EXPECT_TRUE(page->btnSpeak && page->btnSpeak->isEnabled());
  }
  ~talk() override { platform_test::setAudioInputSource(platform_test::AudioSource::silence); }
  void press() {
    page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchDown);
    h.settle();
  }
  void release() {
    page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchUpInside);
    h.settle();
  }
  bool shows(const std::string& text) const { return h.screen().find(text) != std::string::npos; }
  void listen() {
    page->btnListen->sendActionsForControlEvents(UIControlEventTouchUpInside);
    h.settle();
  }
};

// Decodes one narrow-band Speex frame; false when libspeex refuses it.
bool speexDecodes(const std::vector<uint8_t>& frame) {
  void* dec = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  speex_bits_read_from(&bits, reinterpret_cast<const char*>(frame.data()),
                       static_cast<int>(frame.size()));
  spx_int16_t out[160];
  const int r = speex_decode_int(dec, &bits, out);
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  return r == 0 && !frame.empty();
}

TEST_F(talk, ReleasedAfterSixTenthsOfASecondOpensNothing) {
  press();
  h.advance(0.6);
  release();
  EXPECT_TRUE(shows(kTalkTooShort));
  h.advance(2);
  EXPECT_EQ(fake->count("pu_open_talk"), 0);
  EXPECT_FALSE(page->hasAudioRecorder());
}

// The second has passed, but the main loop has not yet run the press's
// open when the release comes: nothing opens, and the user is told why.
TEST_F(talk, ReleasedAfterTheSecondBeforeTheOpenRanIsTooShort) {
  press();
  h.advance(0.9);
  // The clock passes the open's deadline without a loop turn to run it.
  platform_test::setVirtualNow(SystemClock::now() + 0.2);
  release();
  EXPECT_TRUE(shows(kTalkTooShort));
  h.advance(2);
  EXPECT_EQ(fake->count("pu_open_talk"), 0);
  EXPECT_EQ(page->talkHandle(), nullptr);
  EXPECT_FALSE(page->hasAudioRecorder());
}

TEST_F(talk, TwoQuickPressesNeverOpenTalk) {
  // Both released within the second: the first press's open (due at 1.0 s)
  // must not take the second release's refusal for its own, nor leave the
  // second press's open (due at 1.6 s) to run with the button up.
  press();
  h.advance(0.5);
  release();
  h.advance(0.1);
  press();
  h.advance(0.1);
  release();
  h.advance(3);
  EXPECT_EQ(fake->count("pu_open_talk"), 0);
  EXPECT_EQ(page->talkHandle(), nullptr);
  EXPECT_FALSE(page->hasAudioRecorder());
}

TEST_F(talk, ListeningThatDoesNotStartLeavesNoStreamOpen) {
  fake->script("pu_start_audio", {0x900001});
  listen();
  EXPECT_FALSE(page->isListening());
  EXPECT_TRUE(page->btnListen->isEnabled());
  EXPECT_EQ(fake->count("pu_open_audio"), 1);
  EXPECT_EQ(fake->openAudios(), 0);
  EXPECT_EQ(page->audioHandle(), nullptr);
}

TEST_F(talk, HeldOneAndAHalfSecondsSendsOneSpeexFramePerBuffer) {
  press();
  h.advance(0.999);
  EXPECT_EQ(fake->count("pu_open_talk"), 0);
  h.advance(0.001);
  EXPECT_EQ(callsOf({"pu_open_talk", "pu_start_talk"}),
            (std::vector<std::string>{"pu_open_talk", "pu_start_talk"}));
  EXPECT_TRUE(page->hasAudioRecorder());
  EXPECT_FALSE(page->mySpeakImageView->isHidden());
  h.advance(0.5);
  release();
  EXPECT_EQ(
      callsOf({"pu_open_talk", "pu_start_talk", "pu_stop_talk", "pu_close_talk"}),
      (std::vector<std::string>{"pu_open_talk", "pu_start_talk", "pu_stop_talk", "pu_close_talk"}));
  ASSERT_EQ(fake->talkOpens().size(), 1u);
  const auto open = fake->talkOpens()[0];
  EXPECT_EQ(open.channel, 0);
  EXPECT_EQ(open.audioType, 2);
  EXPECT_EQ(open.sampleRate, 8000);
  EXPECT_EQ(open.audioChannel, 1);
  const auto frames = fake->talkFrames();
  // 0.5 s of 20 ms buffers.
  EXPECT_EQ(frames.size(), 25u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.frameType, kMuLaw);
    EXPECT_EQ(f.time, 0u);
    EXPECT_FALSE(f.closedTalk);
    EXPECT_TRUE(speexDecodes(f.bytes));
  }
  EXPECT_FALSE(page->hasAudioRecorder());
  EXPECT_EQ(fake->openTalks(), 0);
  h.advance(1);
  EXPECT_EQ(fake->talkFrames().size(), frames.size());  // the microphone is off
  EXPECT_TRUE(page->mySpeakImageView->isHidden());
}

TEST_F(talk, ListeningIsPausedDuringTalkAndRestored) {
  listen();
  EXPECT_TRUE(page->isListening());
  EXPECT_EQ(fake->runningAudios(), 1);
  press();
  h.advance(1.0);
  EXPECT_FALSE(page->isListening());
  EXPECT_EQ(fake->openAudios(), 0);
  h.advance(0.5);
  release();
  EXPECT_TRUE(page->isListening());
  EXPECT_EQ(fake->runningAudios(), 1);
  EXPECT_EQ(fake->count("pu_open_audio"), 2);
}

TEST_F(talk, PressWhileStoppingShowsTheMessageAndDisablesTalk) {
  fake->script("pu_stop_talk", {0, 1.0});  // the device takes a second
  press();
  h.advance(1.5);
  page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();  // the close waits in the stop request
  EXPECT_TRUE(page->talkStopping());
  press();
  EXPECT_TRUE(shows(kTalkStopping));
  EXPECT_FALSE(page->btnSpeak->isEnabled());
  h.advance(1.0);
  EXPECT_FALSE(page->talkStopping());
  EXPECT_TRUE(page->btnSpeak->isEnabled());  // the stop answered
}

TEST_F(talk, FailedStopStillSilencesTheMicrophoneBeforeTheClose) {
  fake->script("pu_stop_talk", {0x900104});
  press();
  h.advance(1.2);
  release();
  EXPECT_FALSE(page->hasAudioRecorder());
  EXPECT_EQ(fake->openTalks(), 0);
  const size_t sent = fake->talkFrames().size();
  h.advance(1);
  EXPECT_EQ(fake->talkFrames().size(), sent);
  for (const auto& f : fake->talkFrames()) EXPECT_FALSE(f.closedTalk);
}

TEST_F(talk, OpenFailureShowsTheMessage) {
  fake->script("pu_open_talk", {0x900001});
  press();
  h.advance(1.0);
  EXPECT_TRUE(shows(kTalkOpenFailed));
  EXPECT_FALSE(page->hasAudioRecorder());
  release();
}

TEST_F(talk, CloseEndsTalkAndMicrophone) {
  press();
  h.advance(1.1);
  EXPECT_TRUE(page->hasAudioRecorder());
  closeNow();
  EXPECT_FALSE(page->hasAudioRecorder());
  EXPECT_EQ(fake->openTalks(), 0);
  EXPECT_EQ(fake->count("pu_stop_talk"), 0);  // the close sends no stop
  page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// A close that runs while the talk is being opened (the open is on a
// main-loop timer, the close on a thread of its own) finds no handle yet:
// the open closes what it opened and starts no microphone.
TEST_F(talk, ACloseDuringTheOpenLeavesNothingOpen) {
  fake->onNextTalkOpened([this] { page->CloseAllForLogOutDev(); });
  press();
  h.advance(1.1);
  EXPECT_EQ(fake->count("pu_open_talk"), 1);
  EXPECT_FALSE(page->hasAudioRecorder());
  EXPECT_EQ(page->talkHandle(), nullptr);
  EXPECT_EQ(fake->openTalks(), 0);
  release();
}

// A close that comes while the microphone starts (after the open's result
// was found current, before the recorder runs) is seen by the look after
// the start: the microphone is stopped again and sends nothing.
TEST_F(talk, ACloseWhileTheMicrophoneStartsLeavesNoMicrophoneRunning) {
  std::atomic<bool> closed{false};
  // The main thread is held at the microphone's start while the page
  // closes on a thread of its own.
  QVPlayerViewController::beforeMicrophoneStartForTests = [&] {
    struct gate_t {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    auto gate = std::make_shared<gate_t>();
    performSelectorInBackground("test close", [gate, p = page] {
      p->CloseAllForLogOutDev();
      std::lock_guard<std::mutex> l(gate->m);
      gate->done = true;
      gate->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(gate->m);
    closed = gate->cv.wait_for(l, std::chrono::milliseconds(kEventWaitMs), [&] { return gate->done; });
  };
  press();
  h.advance(1.1);
  QVPlayerViewController::beforeMicrophoneStartForTests = nullptr;
  ASSERT_TRUE(closed.load()) << "the close did not end while the microphone's start waited";
  EXPECT_EQ(fake->count("pu_start_talk"), 1);
  EXPECT_FALSE(page->hasAudioRecorder());
  EXPECT_EQ(page->talkHandle(), nullptr);
  EXPECT_EQ(fake->openTalks(), 0);
  h.advance(0.5);
  EXPECT_EQ(fake->count("pu_send_talk_data"), 0);
  release();
}

// A device that does not answer the talk open: the open waits on its own
// thread while the main loop goes on, and shows nothing until it returns.
TEST_F(talk, TheMainLoopTurnsWhileTheOpenWaitsForTheDevice) {
  fake->script("pu_open_talk", {0, 60.0});
  press();
  h.advance(1.0);
  ASSERT_EQ(fake->count("pu_open_talk"), 1);
  bool turned = false;
  performSelectorAfterDelay(0.5, [&] { turned = true; });
  h.advance(0.5);
  EXPECT_TRUE(turned);
  EXPECT_EQ(fake->openTalks(), 0);  // still opening
  EXPECT_EQ(fake->count("pu_start_talk"), 0);
  EXPECT_TRUE(page->mySpeakImageView->isHidden());
  EXPECT_FALSE(shows(kTalkOpenFailed));
  h.advance(60);
  EXPECT_EQ(fake->openTalks(), 1);
  EXPECT_TRUE(page->hasAudioRecorder());
  EXPECT_FALSE(page->mySpeakImageView->isHidden());
  for (const auto& c : fake->mainThreadCalls()) EXPECT_EQ(c.find("_talk"), std::string::npos) << c;
  release();
  EXPECT_EQ(fake->openTalks(), 0);
}

class talk_overtaken : public talk {
 protected:
  // Something happens while the device takes 5 s to answer the open: what
  // the open returns is closed, and neither the microphone nor the hint
  // starts.
  void duringTheOpen(const std::function<void()>& what) {
    fake->script("pu_open_talk", {0, 5.0});
    press();
    h.advance(1.0);
    ASSERT_EQ(fake->count("pu_open_talk"), 1);
    what();
    h.advance(5);
    EXPECT_EQ(fake->count("pu_open_talk"), 1);
    EXPECT_EQ(fake->count("pu_close_talk"), 1);
    EXPECT_EQ(fake->count("pu_start_talk"), 0);
    EXPECT_EQ(fake->openTalks(), 0);
    EXPECT_EQ(page->talkHandle(), nullptr);
    EXPECT_FALSE(page->hasAudioRecorder());
    EXPECT_TRUE(page->mySpeakImageView->isHidden());
  }
};

TEST_F(talk_overtaken, AReleaseDuringTheOpenClosesWhatItReturns) {
  duringTheOpen([this] { release(); });
  EXPECT_FALSE(shows(kTalkTooShort));
}

TEST_F(talk_overtaken, ASecondPressDuringTheOpenOpensNothing) {
  duringTheOpen([this] {
    release();
    press();
    h.advance(1.5);
    release();
  });
}

}  // namespace
}  // namespace app_test
