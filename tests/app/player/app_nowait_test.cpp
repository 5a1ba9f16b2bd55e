// The live page's main-thread calls never wait for a worker that is in the
// middle of a long step: a frame's decode (the display loop holds its lock
// across it), a frame written to the recording, or the close's device calls.
// Each case stalls the worker inside that step and makes the call while it
// is stalled; the call must come back before the test lets the worker go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/audio_queue.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

// Far past what a main-thread call that waits for nothing takes, even in a
// sanitizer build on a loaded machine.
constexpr auto kStallBound = std::chrono::seconds(90);
// How long a worker may take to reach the stalled step.
constexpr auto kReachBound = std::chrono::seconds(120);

// A worker held inside one call until the test lets it go; it goes on by
// itself after kStallBound, and then the case fails: the main thread's call
// did not come back while the worker was held.
class Stall {
 public:
  std::function<void()> hook() {
    return [this] {
      std::unique_lock<std::mutex> l(m_);
      entered_ = true;
      cv_.notify_all();
      outlasted_ = !cv_.wait_for(l, kStallBound, [this] { return released_; });
    };
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, kReachBound, [this] { return entered_; });
  }
  // Lets the worker go; true when it was still held, i.e. the call made
  // meanwhile came back without it.
  bool release() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    cv_.notify_all();
    return entered_ && !outlasted_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false, outlasted_ = false;
};

class nowait : public LivePageTest {
 protected:
  static const std::vector<qvtest::camera_frame>& clip() { return smallClip("testsrc2", 2); }
  // Feeds one frame from a thread of its own, as the SDK's worker does.
  void feedOneFrame() {
    feeder_ = std::thread([this] { fake->feedVideo(1, clip().front().bytes); });
  }
  void joinFeeder() {
    if (feeder_.joinable()) feeder_.join();
  }
  ~nowait() override { joinFeeder(); }
  std::thread feeder_;
};

TEST_F(nowait, CallsDoNotWaitForAFrameBeingDecoded) {
  using Count = std::function<int(const std::string&)>;
  const struct {
    const char* call;
    std::function<void(QVPlayerViewController&, FakeSdk&)> make;
    // Given the page, the fake and the count of a call since the case began.
    std::function<void(QVPlayerViewController&, FakeSdk&, const Count&)> check;
  } cases[] = {
      {"the back tap",
       [](QVPlayerViewController& p, FakeSdk&) {
         p.btnGoBack->sendActionsForControlEvents(UIControlEventTouchUpInside);
       },
       [](QVPlayerViewController& p, FakeSdk& f, const Count&) {
         EXPECT_TRUE(p.isLeft());
         EXPECT_EQ(f.openVideos(), 0);
         EXPECT_EQ(f.openDeviceSessions(), 0);
       }},
      {"leaving the foreground",
       [](QVPlayerViewController& p, FakeSdk&) { p.PlayerStopBackground(); },
       [](QVPlayerViewController& p, FakeSdk& f, const Count&) {
         EXPECT_TRUE(p.isLeft());
         EXPECT_EQ(f.openDeviceSessions(), 0);
       }},
      {"the record button",
       [](QVPlayerViewController& p, FakeSdk&) {
         p.btnRecord->sendActionsForControlEvents(UIControlEventTouchUpInside);
       },
       [](QVPlayerViewController& p, FakeSdk&, const Count& since) {
         EXPECT_TRUE(p.isRecording());
         EXPECT_EQ(since("local_record_open"), 1);
         p.recordButn();
       }},
      {"the page appearing (a connect)",
       [](QVPlayerViewController& p, FakeSdk& f) {
         // This attempt gets no stream, so the first stays the page's one.
         f.script("pu_open_video", {0x00b0000b});
         p.viewDidAppear(false);
       },
       [](QVPlayerViewController&, FakeSdk&, const Count& since) {
         // The second attempt logged in and asked for video.
         EXPECT_EQ(since("pu_login"), 2);
         EXPECT_EQ(since("pu_open_video"), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const size_t mark = fake->calls().size();
    const Count since = [&](const std::string& name) {
      const auto calls = fake->calls();
      return static_cast<int>(
          std::count(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end(), name));
    };
    openLan(lanRecord());
    ASSERT_TRUE(page->hasDevInfo());
    Stall stall;
    fake->onNextCall("video_decoder_decode", stall.hook());
    feedOneFrame();
    ASSERT_TRUE(stall.waitEntered()) << "the display loop never decoded the frame";
    c.make(*page, *fake);
    EXPECT_TRUE(stall.release()) << c.call << " waited for the frame's decode";
    joinFeeder();
    h.settle();
    c.check(*page, *fake, since);
    h.advance(kPostAlertMessageSeconds);  // a message shown runs out
    closeNow();
    app->navigationControllerLogin()->popToRootViewControllerAnimated(false);
    h.settle();
    page.reset();
  }
}

TEST_F(nowait, BackTapDoesNotWaitForAFrameBeingWritten) {
  openLan(lanRecord());
  h.tap("@btnRecord");
  ASSERT_TRUE(page->isRecording());
  Stall stall;
  fake->onNextCall("local_record_write", stall.hook());
  feedOneFrame();
  ASSERT_TRUE(stall.waitEntered()) << "the frame was never written";
  page->btnGoBack->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_FALSE(page->isRecording());
  EXPECT_TRUE(stall.release()) << "the back tap waited for the frame being written";
  joinFeeder();
  h.settle();
  // The file is closed once, after the write it met.
  EXPECT_EQ(fake->count("local_record_close"), 1);
  EXPECT_EQ(fake->liveRecords(), 0);
  EXPECT_EQ(fake->openVideos(), 0);
}

TEST_F(nowait, TalkOpenDoesNotWaitForTheCloseOfTheTalk) {
  platform_test::setAudioInputSource(platform_test::AudioSource::tone, 1000);
  openNode("Camera");
  page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchDown);
  h.advance(1);
  ASSERT_NE(page->talkHandle(), nullptr);
  ASSERT_TRUE(page->hasAudioRecorder());
  // The release's close holds the talk lock while it closes the talk.
  Stall stall;
  fake->onNextCall("pu_close_talk", stall.hook());
  page->btnSpeak->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_TRUE(stall.waitEntered()) << "the release never closed the talk";
  // A press's open coming due meanwhile (its timer, on the main thread).
  page->speakButnDownAction();
  EXPECT_TRUE(stall.release()) << "the talk open waited for the talk's close";
  h.settle();
  EXPECT_EQ(fake->count("pu_open_talk"), 2);
  EXPECT_NE(page->talkHandle(), nullptr);
  platform_test::setAudioInputSource(platform_test::AudioSource::silence);
}

}  // namespace
}  // namespace app_test
