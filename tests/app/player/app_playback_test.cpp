// The record playback page on the scripted SDK and the real clock: a local
// recording made by the SDK's writer plays to its end; remote records open,
// pause, resume, seek, end and fail as the device answers; leaving ends
// everything; the application's resigning closes the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/player/qv_record_play_view.h"
#include "app/player/qv_time_manager.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/foundation/files.h"
#include "platform/harness/road.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/held_display.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/player/player_support.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/app/support/spin_wait.h"

namespace app_test {
namespace {

constexpr double kWaitSeconds = kEventWaitSeconds;
constexpr double kShortStartDelay = 0.01;

class playback : public LivePageTest {
 protected:
  playback() {
    platform_test::useRealClock();
    QVRecordPlayView::setStartDelay(kShortStartDelay);
    QVRecordPlayView::setRetryBudget(3);
  }
  ~playback() override {
    if (view) {
      if (!left_) {
        view->logoutController();
        waitUntil([&] { return !view->isRunning() && !view->hasDecoder(); });
      }
      waitUntil([] { return false; }, 0.05);
      view.reset();
    }
    QVRecordPlayView::setStartDelay(1.0);
  }

  bool waitUntil(const std::function<bool()>& done, double seconds = kWaitSeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      while (NSRunLoop::mainRunLoop().runOnce()) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  static const std::vector<qvtest::camera_frame>& clip() { return smallClip("testsrc2", 6); }

  // A recording of the clip, one picture each 200 ms with G.711 sound at
  // `sample` Hz, written by the SDK's writer into the recordings folder.
  std::string writeRecording(const std::string& name, uint32_t sample) {
    NSFileManager::defaultManager().createDirectoryAtPath(app->localVideoPath(), true);
    _LOCAL_RECORD_PARAM p;
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.file_name, sizeof p.file_name, "%s/%s", app->localVideoPath().c_str(),
                  name.c_str());
    p.video_fmt = 1;
    p.video_fps = 5;
    p.video_width = 64;
    p.video_height = 48;
    p.audio_fmt = 5;
    p.audio_channel = 1;
    p.audio_sample = sample;
    void* rec = nullptr;
    EXPECT_EQ(::local_record_open(&p, &rec), 0);
    uint64_t at = 0;
    auto write = [&](uint16_t type, const std::vector<uint8_t>& payload) {
      std::vector<uint8_t> bytes(sizeof(_FRAME_INFO), 0);
      _FRAME_INFO info{};
      info.frame_type = type;
      info.timestamp = at;
      std::memcpy(bytes.data(), &info, sizeof info);
      bytes.insert(bytes.end(), payload.begin(), payload.end());
      _FRAME_DATA f{};
      f.info = info;
      f.len = static_cast<uint32_t>(bytes.size());
      f.data = bytes.data();
      uint32_t secs = 0;
      ::local_record_write(rec, &f, &secs);
    };
    for (const auto& f : clip()) {
      write(f.key ? 1 : 0, f.bytes);
      if (f.kind == qvtest::camera_frame_kind::picture) {
        write(5, std::vector<uint8_t>(160, 0xD5));
        at += 200;
      }
    }
    EXPECT_EQ(::local_record_close(rec), 0);
    return name;
  }

  std::shared_ptr<QVRecordPlayView> pushLocal(const std::string& name) {
    view = std::make_shared<QVRecordPlayView>();
    view->setVideoName(name);
    view->setIsLocalVideo(true);
    app->navigationControllerLogin()->pushViewController(view, true);
    view->StartLocalRecordVideoPlayInback();
    return view;
  }
  std::shared_ptr<QVRecordPlayView> pushRemote(const std::string& file, uint64_t nvs = 0) {
    void* session = nullptr;
    fake->pu_login("127.0.0.1", 8000, "SIM0002", "u", "p", 0, &session);
    QVRecordVideoObject info;
    info.fileName = file;
    info.channelId = "2";
    info.userId = session;
    info.deviceRecordType = nvs;
    view = std::make_shared<QVRecordPlayView>();
    view->setRecordInfo(info);
    view->Setmyuserid(session);
    view->setIsLocalVideo(false);
    app->navigationControllerLogin()->pushViewController(view, true);
    view->StartRemoteRecordVideoPlayInback();
    return view;
  }
  // Feeds the clip's pictures 1 s apart from `from` ms on; the frames fed.
  size_t feedRemote(uint64_t from, size_t pictures = 100) {
    uint64_t at = from;
    size_t n = 0, fed = 0;
    for (const auto& f : clip()) {
      fake->feedPlayback(f.key ? 1 : 0, at, f.bytes);
      ++fed;
      if (f.kind == qvtest::camera_frame_kind::picture) {
        at += 1000;
        if (++n == pictures) break;
      }
    }
    return fed;
  }
  bool playShown() const {
    return !view->btnRecordStart->isHidden() && view->btnRecordStop->isHidden();
  }

  std::shared_ptr<QVRecordPlayView> view;
  bool left_ = false;
};

TEST_F(playback, TimeTextTable) {
  const struct {
    uint32_t s;
    const char* text;
  } cases[] = {{0, "00:00:00"},    {59, "00:00:59"},    {3599, "00:59:59"},   {3600, "01:00:00"},
               {3660, "01:01:00"}, {36000, "10:00:00"}, {360000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(QVTimeManager::SecondConvertTime(c.s), c.text) << c.s;
}

TEST_F(playback, AudioKindTable) {
  const struct {
    int format, decode;
    uint32_t local, remote;
    int channels;
  } cases[] = {{0, 320, 320, 320, 1}, {1, 0, 200, 200, 1},    {2, 320, 200, 200, 1},
               {3, 0, 200, 320, 1},   {4, 4096, 320, 320, 2}, {5, 640, 160, 160, 1},
               {6, 640, 160, 160, 1}, {9, 0, 200, 200, 1}};
  for (const auto& c : cases) {
    const auto k = QVPlaybackAudioKindOf(c.format);
    EXPECT_EQ(k.decodeBytes, c.decode) << c.format;
    EXPECT_EQ(k.primingLocal, c.local) << c.format;
    EXPECT_EQ(k.primingRemote, c.remote) << c.format;
    EXPECT_EQ(k.channels, c.channels) << c.format;
  }
}

TEST_F(playback, LocalRecordingPlaysToItsEnd) {
  pushLocal(writeRecording("a.qvv", 8000));
  ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); })) << "never ended";
  EXPECT_EQ(view->myPlaySlider->maximumValue(), 1);  // 1000 ms recorded
  EXPECT_FALSE(view->myPlaySlider->isEnabled());
  EXPECT_EQ(view->labTotal_timecost->text(), "00:00:01");
  EXPECT_EQ(view->labCur_timecost->text(), "00:00:01");
  EXPECT_TRUE(playShown());
  EXPECT_GT(fake->count("video_decoder_decode"), 0);
  ASSERT_TRUE(view->audioPlayer());
  EXPECT_EQ(view->audioPlayer()->dataFormat().mSampleRate, 8000);
  // The ended loop closed the playback.
  EXPECT_TRUE(waitUntil([&] { return fake->count("local_playback_close") == 1; }));
  EXPECT_FALSE(view->localHandle());
  EXPECT_FALSE(view->isRunning());

  // The play button plays the file again from its start.
  view->startRecordPlayAction();
  EXPECT_FALSE(playShown());
  ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); }));
  EXPECT_EQ(fake->count("local_playback_open"), 2);
}

TEST_F(playback, LocalRecordingAt16000HzPlaysWithoutSound) {
  pushLocal(writeRecording("b.qvv", 16000));
  ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); }));
  EXPECT_FALSE(view->audioPlayer());
}

TEST_F(playback, LocalFileThatCannotOpenKeepsTheCover) {
  pushLocal("missing.qvv");
  ASSERT_TRUE(waitUntil([&] { return fake->count("local_playback_open") == 1; }));
  waitUntil([] { return false; }, 0.05);
  EXPECT_FALSE(view->isRunning());
  EXPECT_FALSE(view->coverView->isHidden());
  EXPECT_FALSE(view->localHandle());
}

TEST_F(playback, RemoteOpensPausesResumesSeeksAndEnds) {
  fake->setPlaybackAnswer(120, 5, 16000);
  pushRemote("/rec/a.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  ASSERT_EQ(fake->playbackOpens().size(), 1u);
  const auto open = fake->playbackOpens()[0];
  EXPECT_EQ(open.channel, 2);
  EXPECT_EQ(open.playMode, 1);
  EXPECT_EQ(open.fileName, "/rec/a.264");
  EXPECT_EQ(open.playTime, 0);
  EXPECT_EQ(view->myPlaySlider->maximumValue(), 120);
  EXPECT_TRUE(view->myPlaySlider->isEnabled());
  EXPECT_EQ(view->labTotal_timecost->text(), "00:02:00");
  // Remote sound plays at the rate the opening reports.
  ASSERT_TRUE(view->audioPlayer());
  EXPECT_EQ(view->audioPlayer()->dataFormat().mSampleRate, 16000);

  feedRemote(50000, 3);  // positions from the first frame: 0, 1, 2
  ASSERT_TRUE(waitUntil([&] { return view->labCur_timecost->text() == "00:00:02"; }));
  EXPECT_EQ(QVRecordPlayView::positionSeconds(), 2u);

  view->stopRecordPlayAction();
  ASSERT_TRUE(waitUntil([&] { return fake->count("pu_pause_playback") == 1; }));
  EXPECT_TRUE(view->isStopPlay());
  EXPECT_TRUE(playShown());
  view->startRecordPlayAction();
  ASSERT_TRUE(waitUntil([&] { return fake->count("pu_resume_playback") == 1; }));
  EXPECT_FALSE(view->isStopPlay());
  EXPECT_FALSE(playShown());

  // A drag to 60 s reopens the record there; the loop goes on.
  view->myPlaySlider->userDrag(60);
  EXPECT_FALSE(view->coverView->isHidden());  // until the next picture
  ASSERT_TRUE(waitUntil([&] { return fake->playbackOpens().size() == 2 && view->remoteHandle(); }));
  EXPECT_EQ(fake->playbackOpens()[1].playTime, 60);
  EXPECT_EQ(fake->count("pu_close_playback"), 1);
  EXPECT_EQ(fake->openPlaybacks(), 1);

  // The device's end mark ends the playback. The handle is let go before
  // the close call on the page's worker returns: wait for both.
  fake->feedPlayback(0, 0, {}, true);
  ASSERT_TRUE(waitUntil([&] {
    return view->isReplayRecord() && !view->remoteHandle() && fake->openPlaybacks() == 0;
  }));
  EXPECT_EQ(fake->count("pu_close_playback"), 2);
  EXPECT_TRUE(playShown());
  EXPECT_EQ(view->labCur_timecost->text(), "00:02:00");
}

TEST_F(playback, NvsRecordShowsHalfAnHour) {
  fake->setPlaybackAnswer(7, 5, 8000);
  pushRemote("/nvs/ch1/a.264", 1);
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  EXPECT_EQ(view->labTotal_timecost->text(), "00:30:00");
  EXPECT_EQ(view->myPlaySlider->maximumValue(), 1800);
}

TEST_F(playback, PositionAtTheTotalEnds) {
  fake->setPlaybackAnswer(2, 5, 8000);
  pushRemote("/rec/b.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  feedRemote(1000);  // 0, 1, 2, ... seconds
  ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); }));
  EXPECT_TRUE(playShown());
  EXPECT_EQ(view->labCur_timecost->text(), "00:00:02");
}

// A device that sends faster than the pictures are shown: the playback
// ends only once every frame that came has been taken from the ring and
// shown, whether the position reaches the total or the device's end mark
// ends a recorder's half-hour record.
TEST_F(playback, EndComesAfterTheFramesInTheRingAreShown) {
  const struct {
    const char* file;
    uint64_t recordType;
    bool endMark;
    const char* shownAtEnd;
  } cases[] = {{"/rec/fast.264", 0, false, "00:00:04"}, {"/nvs/fast.264", 1, true, "00:30:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (view) {
      view->logoutController();
      ASSERT_TRUE(waitUntil([&] { return !view->hasDecoder(); }));
      view.reset();
    }
    fake->setPlaybackAnswer(4, 5, 8000);
    pushRemote(c.file, c.recordType);
    ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
    const int decodedBefore = fake->count("video_decoder_decode");
    // Five pictures at 0 to 4 s, all at once.
    const size_t fed = feedRemote(1000, 5);
    if (c.endMark) fake->feedPlayback(0, 0, {}, true);
    ASSERT_TRUE(waitUntil([&] { return view->isReplayRecord(); }));
    EXPECT_EQ(fake->count("video_decoder_decode") - decodedBefore, static_cast<int>(fed));
    EXPECT_EQ(QVRecordPlayView::positionSeconds(), 4u);
    EXPECT_EQ(view->labCur_timecost->text(), c.shownAtEnd);
    EXPECT_TRUE(playShown());
  }
}

// A picture being drawn (the page's drawing lock held) does not hold up
// the SDK thread that hands over frames: it also feeds the sound.
TEST_F(playback, FramesAreTakenWhileAPictureIsDrawn) {
  fake->setPlaybackAnswer(4, 5, 8000);
  pushRemote("/rec/a.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning() && view->videoBuffer(); }));
  std::atomic<bool> handed{false};
  std::thread sdkThread;
  {
    std::lock_guard<std::mutex> drawing(view->recordVideoLock);
    sdkThread = std::thread([&] {
      feedRemote(1000, 1);
      handed = true;
    });
    EXPECT_TRUE(waitUntil([&] { return handed.load(); }));
    EXPECT_GT(view->videoBuffer()->count(), 0);
  }
  sdkThread.join();
}

// A step another thread is held in until the test lets it go: a device
// that has not answered, a draw under way. Bounded, so that a thread that
// waits for it fails the test instead of hanging it.
struct HeldStep {
  std::atomic<bool> entered{false}, released{false}, timedOut{false};
  void hold() {
    entered = true;
    if (!spinUntil([this] { return released.load(); }, kWaitSeconds)) timedOut = true;
  }
  // Without turning the main loop.
  bool awaitEntered() {
    return spinUntil([this] { return entered.load(); }, kWaitSeconds);
  }
};

// What the main thread does on the page while a pause waits for the
// device's answer: the opening's answer taken over, or a seek. Neither
// waits for the pause (whose lock is held across the device's answer), and
// no playback call waits for the device on the main thread.
TEST_F(playback, MainThreadStepsNeverWaitForADeviceAnswer) {
  enum class step { openAnswered, seek };
  for (const step row : {step::openAnswered, step::seek}) {
    SCOPED_TRACE(row == step::openAnswered ? "the opening's answer" : "a seek");
    if (view) {
      view->logoutController();
      ASSERT_TRUE(waitUntil([&] { return !view->hasDecoder() && !view->isRunning(); }));
      view.reset();
    }
    fake->setPlaybackAnswer(600, 5, 8000);
    pushRemote("/rec/held.264");
    if (row == step::openAnswered) {
      // The handle is open; its answer waits for the main loop's next turn.
      ASSERT_TRUE(spinUntil([&] { return view->remoteHandle() != nullptr; }, kWaitSeconds));
    } else {
      ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
    }
    // Shared with the pause's thread, which may still be leaving it.
    auto device = std::make_shared<HeldStep>();
    fake->onNextCall("pu_pause_playback", [device] { device->hold(); });
    view->stopRecordPlayAction();
    ASSERT_TRUE(device->awaitEntered());
    const size_t opensBefore = fake->playbackOpens().size();
    if (row == step::openAnswered) {
      EXPECT_TRUE(waitUntil([&] { return view->isRunning(); }));
    } else {
      view->myPlaySlider->userDrag(60);
    }
    // Only now does the device answer the pause.
    device->released = true;
    EXPECT_FALSE(device->timedOut.load()) << "the main thread waited for the device's answer";
    if (row == step::seek) {
      ASSERT_TRUE(waitUntil([&] { return fake->playbackOpens().size() == opensBefore + 1; }));
      EXPECT_EQ(fake->playbackOpens().back().playTime, 60);
    }
    for (const auto& c : fake->mainThreadCalls())
      EXPECT_EQ(c.find("_playback"), std::string::npos) << c << " on the main thread";
  }
}

// A page opened while another thread is inside a draw (another page's
// display loop) does not wait for that draw: the main thread makes no GL
// context, whose making waits for every draw under way. The page's own
// loop makes it at its first picture, which shows once the draw is done.
TEST_F(playback, OpeningWaitsForNoOtherThreadsDraw) {
  QV_SKIP_WITHOUT_GL();
  HeldStep draw;
  std::atomic<bool> mainWaited{false};
  platform_test::setEAGLExclusiveWaitHook([&] {
    if (!NSThread::isMainThread()) return;
    mainWaited = true;
    draw.released = true;  // the draw ends, so the waiting main thread goes on
  });
  std::thread drawer([&] {
    auto context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    {
      EAGLCurrentScope current(context.get());
      if (current.ok()) draw.hold();
    }
    context.reset();
    EAGLReleaseThread();
  });
  // However the test ends: the drawer let go and joined, and the hook,
  // which refers to this test's locals, gone.
  struct end_t {
    HeldStep& draw;
    std::thread& drawer;
    ~end_t() {
      draw.released = true;
      if (drawer.joinable()) drawer.join();
      platform_test::setEAGLExclusiveWaitHook(nullptr);
    }
  } end{draw, drawer};
  ASSERT_TRUE(draw.awaitEntered());
  fake->setPlaybackAnswer(600, 5, 8000);
  pushRemote("/rec/beside.264");
  EXPECT_TRUE(waitUntil([&] { return view->isRunning(); }));
  feedRemote(1000, 1);
  EXPECT_FALSE(mainWaited.load()) << "the page's open waited for another thread's draw";
  draw.released = true;
  drawer.join();
  feedRemote(2000, 2);
  // Read as a copy: the loop may present meanwhile.
  EXPECT_TRUE(waitUntil([&] { return !view->paintView->eaglLayer().contentsCopy().empty(); }));
  EXPECT_FALSE(draw.timedOut.load());
}

TEST_F(playback, RetryBudgetTable) {
  // {failures scripted, opens expected, message shown, budget left}
  const struct {
    int failures;
    size_t opens;
    bool message;
    int budgetAfter;
  } cases[] = {
      {5, 4, true, 0},  // the first failing opening: four tries, then the message
      {1, 1, true, 0},  // the budget is spent for the program's life
  };
  size_t opened = 0;
  for (const auto& c : cases) {
    for (int i = 0; i < c.failures; ++i) fake->script("pu_open_playback", {0x900105});
    if (view) {
      view->logoutController();
      waitUntil([&] { return !view->hasDecoder(); });
      view.reset();
    }
    pushRemote("/rec/c.264");
    ASSERT_TRUE(waitUntil([&] { return fake->playbackOpens().size() == opened + c.opens; }));
    if (c.message) {
      ASSERT_TRUE(waitUntil([&] {
        return h.screen().find(kRemoteOpenFailed) != std::string::npos;
      })) << "no message after the last failed opening\n"
          << h.screen();
    }
    waitUntil([] { return false; }, 0.05);
    opened += c.opens;
    EXPECT_EQ(fake->playbackOpens().size(), opened);
    EXPECT_EQ(h.screen().find(kRemoteOpenFailed) != std::string::npos, c.message) << h.screen();
    EXPECT_EQ(QVRecordPlayView::retryBudget(), c.budgetAfter);
    EXPECT_FALSE(view->isRunning());
  }
}

TEST_F(playback, StartFailureCloses) {
  fake->script("pu_start_playback", {0x900104});
  fake->setPlaybackAnswer(60, 5, 8000);
  pushRemote("/rec/d.264");
  ASSERT_TRUE(waitUntil([&] { return fake->count("pu_close_playback") == 1; }));
  EXPECT_FALSE(view->remoteHandle());
  EXPECT_FALSE(view->isRunning());
  EXPECT_EQ(fake->openPlaybacks(), 0);
}

TEST_F(playback, LeavingMidPlayEndsEverything) {
  fake->setPlaybackAnswer(600, 5, 8000);
  pushRemote("/rec/e.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  std::atomic<bool> stop{false};
  std::thread device([&] {
    uint64_t at = 0;
    while (!stop.load())
      for (const auto& f : clip()) fake->feedPlayback(f.key ? 1 : 0, at += 100, f.bytes);
  });
  waitUntil([&] { return fake->count("video_decoder_decode") > 3; });
  view->BtnGoBack();
  left_ = true;
  EXPECT_TRUE(waitUntil([&] { return !view->hasDecoder(); }));
  stop = true;
  device.join();
  EXPECT_FALSE(view->isRunning());
  EXPECT_FALSE(view->remoteHandle());
  EXPECT_FALSE(view->videoBuffer());
  EXPECT_EQ(fake->openPlaybacks(), 0);
  EXPECT_EQ(QVRecordPlayView::totalSeconds(), 0u);
  // Nothing reaches the page any more.
  EXPECT_EQ(fake->feedPlayback(0, 0, {1, 2, 3}), 0);
  EXPECT_NE(app->navigationControllerLogin()->topViewController(), view);
}

// A picture whose top eighth is white and the rest blue, as the camera
// sends it, and its first picture as the SDK's decoder gives it.
struct bandedClip {
  std::vector<qvtest::camera_frame> frames;
  int width = 64, height = 48;
  std::vector<uint8_t> luma;  // of the first picture, rows packed
};
const bandedClip& whiteBandClip() {
  static bandedClip c = [] {
    bandedClip b;
    qvtest::h264_stream_spec spec;
    spec.width = b.width;
    spec.height = b.height;
    spec.frames = 3;
    spec.source = "color=c=blue";
    spec.filter = "drawbox=x=0:y=0:w=iw:h=ih/8:color=white:t=fill";
    std::string error;
    const auto stream = qvtest::make_h264_stream(spec, &error);
    EXPECT_FALSE(stream.empty()) << error;
    b.frames = qvtest::camera_frames(stream);
    void* dec = nullptr;
    EXPECT_EQ(::video_decoder_create(1, &dec), 0);
    for (const auto& f : b.frames) {
      void* yuv = nullptr;
      if (::video_decoder_decode(dec, f.bytes.data(), static_cast<int>(f.bytes.size()), &yuv) !=
              0 ||
          !yuv)
        continue;
      yuv_planes p{};
      ::yuv_get_planes(yuv, &p);
      for (int r = 0; r < p.height; ++r)
        b.luma.insert(b.luma.end(), p.y + r * p.y_stride, p.y + r * p.y_stride + p.width);
      ::yuv_release(yuv);
      break;
    }
    ::video_decoder_destroy(dec);
    return b;
  }();
  return c;
}

// The picture the playback page shows, as a road's picture step saves it,
// is the decoded frame stretched over the whole view: its top rows are the
// frame's top rows, and every part of it matches the frame's brightness.
TEST_F(playback, SavedPictureShowsTheWholeDecodedFrame) {
  QV_SKIP_WITHOUT_GL();
  const bandedClip& clip = whiteBandClip();
  ASSERT_EQ(clip.luma.size(), static_cast<size_t>(clip.width * clip.height));
  fake->setPlaybackAnswer(600, 5, 8000);
  pushRemote("/rec/band.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  ASSERT_TRUE(view->paintView);
  for (const auto& f : clip.frames) fake->feedPlayback(f.key ? 1 : 0, 1000, f.bytes);
  ASSERT_TRUE(waitUntil([&] { return view->coverView->isHidden(); }));
  // The picture step's own reading of the screen.
  auto window = UIWindow::keyWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitUntil([&] { return !platform_test::screenVideoPicture(*window).empty(); }));
  const EAGLPixels shown = platform_test::screenVideoPicture(*window);
  EXPECT_EQ(shown.width, view->paintView->backingWidth());
  EXPECT_EQ(shown.height, view->paintView->backingHeight());
  EXPECT_EQ(view->paintView->viewportHeight(), shown.height);

  auto frameLuma = [&](int x, int y) {
    x = std::clamp(x, 0, clip.width - 1);
    y = std::clamp(y, 0, clip.height - 1);
    return static_cast<int>(clip.luma[static_cast<size_t>(y) * clip.width + x]);
  };
  int checked = 0, checkedTop = 0;
  const int step = 12;
  for (int y = step / 2; y < shown.height; y += step)
    for (int x = step / 2; x < shown.width; x += step) {
      const int sx = x * clip.width / shown.width, sy = y * clip.height / shown.height;
      // The renderer's last column blends with the row padding beside it.
      if (sx >= clip.width - 1) continue;
      // Points beside an edge of the picture depend on the scaling's filter.
      int lo = 255, hi = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          lo = std::min(lo, frameLuma(sx + dx, sy + dy));
          hi = std::max(hi, frameLuma(sx + dx, sy + dy));
        }
      if (hi - lo > 16) continue;
      const uint8_t* px = shown.at(x, y);
      const int luma = (299 * px[0] + 587 * px[1] + 114 * px[2]) / 1000;
      // Video's luma range (16..235) against the shown full range.
      const int want = std::clamp((frameLuma(sx, sy) - 16) * 255 / 219, 0, 255);
      ASSERT_NEAR(luma, want, 40) << "at (" << x << "," << y << ") from (" << sx << "," << sy
                                  << ")";
      ++checked;
      if (sy < clip.height / 8) ++checkedTop;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(checkedTop, 100);  // the white band at the top is there
}

TEST_F(playback, ResignActiveClosesThePlayback) {
  fake->setPlaybackAnswer(600, 5, 8000);
  pushRemote("/rec/f.264");
  ASSERT_TRUE(waitUntil([&] { return view->isRunning(); }));
  ASSERT_EQ(app->myTopViewController(), view);
  UIApplication::sharedApplication().delegate()->applicationWillResignActive(
      UIApplication::sharedApplication());
  left_ = true;
  EXPECT_TRUE(waitUntil([&] { return !view->hasDecoder() && !view->isRunning(); }));
  EXPECT_EQ(fake->openPlaybacks(), 0);
  EXPECT_NE(app->navigationControllerLogin()->topViewController(), view);
}

// The GL display is initialised once per process, so this runs in a child.
class playback_displayDeathTest : public playback {
 protected:
  std::string pageBesideTheLoad();
  std::string replayBesideTheLoad();
  // Feeds a red clip's pictures 1 s apart from `from` ms on and waits until
  // the last one has been drawn (its position shown); false when it was not.
  bool feedRedAndWait(uint64_t from) {
    const auto& red = smallClip("color=c=red", 3);
    uint64_t at = from;
    for (const auto& f : red) {
      fake->feedPlayback(f.key ? 1 : 0, at, f.bytes);
      if (f.kind == qvtest::camera_frame_kind::picture) at += 1000;
    }
    const double last = static_cast<double>((at - 1000) / 1000);
    return waitUntil([&] { return view->myPlaySlider->value() == last; });
  }
};

// A playback page opened after the launch gave up waiting for the GL
// driver, while it still loads: the page has its picture view at once, the
// recording's pictures show nothing until the driver has loaded, and from
// then on they show. "" or what went wrong.
std::string playback_displayDeathTest::pageBesideTheLoad() {
  std::string fault = HeldDisplay::hold(/*give_up=*/true);
  if (!fault.empty()) return fault;
  fake->setPlaybackAnswer(600, 5, 8000);
  pushRemote("/rec/red.264");
  if (!waitUntil([&] { return view->isRunning(); })) return "the playback did not start";
  auto paint = view->paintView;
  if (!paint) return "the page has no picture view";
  if (!feedRedAndWait(0)) return "the pictures before the load were not drawn";
  if (!view->coverView->isHidden()) return "no picture reached the view";
  if (paint->eaglLayer().presentCount() != 0) return "a picture shown before the driver loaded";
  fault = HeldDisplay::release();
  if (!fault.empty()) return fault;
  const auto red = [&paint]() -> std::string {
    const EAGLPixels px = paint->eaglLayer().contentsCopy();
    if (px.empty()) return "no picture once the driver loaded";
    if (px.width != paint->backingWidth()) return "not drawn for the view's frame buffer";
    const uint8_t* p = px.at(px.width / 2, px.height / 2);
    if (!(p[0] > 200 && p[1] < 60 && p[2] < 60)) return "the picture is not the recording's red";
    return "";
  };
  // The last picture before the load shows once the driver has loaded,
  // with no picture after it: a playback that ended meanwhile shows it.
  if (!waitUntil([&] { return !paint->eaglLayer().contentsCopy().empty(); }))
    return "the last picture before the load never showed";
  fault = red();
  if (!fault.empty()) return fault;
  if (!feedRedAndWait(3000)) return "the pictures after the load were not drawn";
  return red();
}

TEST_F(playback_displayDeathTest, APageOpenedWhileTheDriverLoadsShowsThePictureOnceItHasLoaded) {
  expectHeldChildEndsCleanly([this] { return pageBesideTheLoad(); });
}

// A recording that played to its end while the driver loads keeps its last
// picture for the load's end; the play button plays it again at once, not
// after the load. "" or what went wrong.
std::string playback_displayDeathTest::replayBesideTheLoad() {
  std::string fault = HeldDisplay::hold(/*give_up=*/true);
  if (!fault.empty()) return fault;
  pushLocal(writeRecording("a.qvv", 8000));
  if (!waitUntil([&] { return view->isReplayRecord(); })) return "the recording never ended";
  if (!view->paintView || !view->paintView->holdsPicture())
    return "no picture kept for the load's end";
  view->startRecordPlayAction();
  if (!waitUntil([&] { return fake->count("local_playback_open") == 2; }))
    return "the replay waited for the driver's load";
  if (!waitUntil([&] { return view->isReplayRecord(); })) return "the replay never ended";
  return HeldDisplay::release();
}

TEST_F(playback_displayDeathTest, AReplayDuringTheLoadDoesNotWaitForIt) {
  expectHeldChildEndsCleanly([this] { return replayBesideTheLoad(); });
}

}  // namespace
}  // namespace app_test
