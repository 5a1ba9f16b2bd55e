// Recording and playback on the real SDK against a simulated camera on
// loopback, on the real clock: the live page records the camera's stream
// into a file that plays back with its frames, and a recording kept on the
// device opens, pauses, resumes and seeks on the playback page.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "app/player/qv_record_play_view.h"
#include "app/shell/live_sdk_port.h"
#include "platform/core/clock.h"
#include "sim/device/sim_camera.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

constexpr double kWait = kEventWaitSeconds;
constexpr uint16_t kPlaybackOpen = 0x0702;
constexpr uint16_t kPlaybackPause = 0x0707;
constexpr uint16_t kPlaybackResume = 0x0708;

class record : public ::testing::Test {
 protected:
  record() : h(liveOptions()), cam(2, qvsim::sim_camera_spec_t{}) {
    setSdkPort(std::make_shared<LiveSdkPort>());
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    QVRecordPlayView::setStartDelay(0.01);
    QVRecordPlayView::setRetryBudget(3);
    app = h.launch<QVAppDelegate>();
    std::string error;
    started = cam.start(&error);
    EXPECT_TRUE(started) << error;
  }
  ~record() override {
    if (view) {
      view->logoutController();
      EXPECT_TRUE(runMainLoopUntil([&] { return !view->hasDecoder(); }, kWait))
          << "the playback page's leaving did not end";
      view.reset();
    }
    if (page) {
      performSelectorInBackground("test close", [p = page] { p->CloseAllForLogOutDev(); });
      EXPECT_TRUE(runMainLoopUntil([&] { return page->loginCount() == 0; }, kWait))
          << "the live page's close did not end";
    }
    if (session) ::pu_logout(session, 0);
    cam.stop();
    QVRecordPlayView::setStartDelay(1.0);
    platform_test::setReachability("auto");
    page.reset();
    settleOrFail(h);
    setSdkPort(nullptr);
  }

  platform_test::Harness h;
  qvsim::sim_camera_t cam;
  bool started = false;
  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<QVPlayerViewController> page;
  std::shared_ptr<QVRecordPlayView> view;
  void* session = nullptr;
};

// Remote records on the playback page, against the same camera.
class playback : public record {};

std::atomic<int> g_video_frames{0};
void countVideo(void*, _PLAYBACK_FRAME* f) {
  if (f && (f->type == 0 || f->type == 1) && f->length > 0) ++g_video_frames;
}

TEST_F(record, CameraRecordingPlaysBackWithItsFrames) {
  ASSERT_TRUE(started);
  page = std::make_shared<QVPlayerViewController>();
  page->setChannelID(0);
  page->setVideoByLanArray(PlistValue::array(
      {PlistValue::string(cam.spec.sn), PlistValue::string("127.0.0.1"),
       PlistValue::string(std::to_string(cam.dev.port())), PlistValue::string("Loop camera"),
       PlistValue::integer(1), PlistValue::string("")}));
  app->navigationControllerLogin()->pushViewController(page, true);
  ASSERT_TRUE(runMainLoopUntil([&] { return page->hasDevInfo(); }, kWait));
  page->recordButn();
  ASSERT_TRUE(page->isRecording());
  ASSERT_TRUE(runMainLoopUntil([&] { return page->recordSeconds() >= 1; }, kWait));
  page->recordButn();
  ASSERT_FALSE(page->isRecording());
  const std::string path = page->recordPath();

  _LOCAL_RECORD_PARAM io;
  std::memset(&io, 0, sizeof io);
  std::snprintf(io.file_name, sizeof io.file_name, "%s", path.c_str());
  void* playback = nullptr;
  ASSERT_EQ(::local_playback_open(&io, &playback, 2), 0);
  EXPECT_EQ(+io.video_width, 352u);
  EXPECT_EQ(+io.video_height, 288u);
  EXPECT_STREQ(io.device_name, "sim camera");
  EXPECT_GE(+io.time_cost, 1000u);
  g_video_frames = 0;
  ASSERT_EQ(::local_playback_set_callback(playback, &countVideo, nullptr), 0);
  ASSERT_EQ(::local_playback_start(playback), 0);
  // 25 pictures a second were recorded for at least a second.
  EXPECT_TRUE(runMainLoopUntil([] { return g_video_frames.load() >= 20; }, kWait));
  ::local_playback_close(playback);

  // The live page is left first: one page draws video at a time.
  performSelectorInBackground("test close", [p = page] { p->CloseAllForLogOutDev(); });
  ASSERT_TRUE(runMainLoopUntil(
      [&] { return page->loginCount() == 0 && !page->display()->IsRunning.load(); }, kWait));
  h.settle();
  // The page stays under the playback page; leaving playback shows it and
  // it connects again, so the fixture's end closes it once more.

  // The playback page plays the file to its end.
  view = std::make_shared<QVRecordPlayView>();
  view->setVideoName(path.substr(path.rfind('/') + 1));
  view->setIsLocalVideo(true);
  app->navigationControllerLogin()->pushViewController(view, true);
  view->StartLocalRecordVideoPlayInback();
  ASSERT_TRUE(runMainLoopUntil([&] { return view->isReplayRecord(); }, kWait));
  EXPECT_EQ(view->myPlaySlider->maximumValue(), static_cast<double>(io.time_cost / 1000));
  EXPECT_FALSE(view->btnRecordStart->isHidden());
}

TEST_F(playback, DeviceRecordOpensPausesResumesAndSeeks) {
  ASSERT_TRUE(started);
  ASSERT_EQ(::pu_login("127.0.0.1", cam.dev.port(), cam.spec.sn.c_str(), "guest", "", 0, &session),
            0);
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"64\" Height=\"48\"/>"
      "<Audio Format=\"5\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>90</ContinuousTime>"
      "</Message>";
  uint64_t at = 40000;
  for (const auto& f : smallClip("color=c=red", 6)) {
    qvsim::media_frame_t m;
    m.media_type = 3;
    m.frame_type = f.key ? 1 : 0;
    m.timestamp = at;
    m.payload.assign(f.bytes.begin(), f.bytes.end());
    script.frames.push_back(m);
    if (f.kind == qvtest::camera_frame_kind::picture) at += 1000;
  }
  script.first_burst = 4;
  cam.dev.set_playback(script);

  QVRecordVideoObject info;
  info.fileName = "/rec/a.264";
  info.channelId = "0";
  view = std::make_shared<QVRecordPlayView>();
  view->setRecordInfo(info);
  view->Setmyuserid(session);
  app->navigationControllerLogin()->pushViewController(view, true);
  view->StartRemoteRecordVideoPlayInback();
  ASSERT_TRUE(runMainLoopUntil([&] { return view->isRunning(); }, kWait));
  EXPECT_EQ(view->labTotal_timecost->text(), "00:01:30");
  ASSERT_TRUE(view->audioPlayer());
  EXPECT_EQ(view->audioPlayer()->dataFormat().mSampleRate, 8000);

  view->stopRecordPlayAction();
  ASSERT_TRUE(
      runMainLoopUntil([&] { return cam.dev.count_with(kPlaybackPause) == 1; }, kWait));
  ASSERT_TRUE(runMainLoopUntil([&] { return view->isStopPlay(); }, kWait));
  view->startRecordPlayAction();
  ASSERT_TRUE(
      runMainLoopUntil([&] { return cam.dev.count_with(kPlaybackResume) == 1; }, kWait));
  // The rest of the record follows, then the device's end mark.
  ASSERT_TRUE(runMainLoopUntil([&] { return view->isReplayRecord(); }, kWait));
  EXPECT_GE(QVRecordPlayView::positionSeconds(), 3u);
  EXPECT_EQ(view->labCur_timecost->text(), "00:01:30");
  EXPECT_FALSE(view->btnRecordStart->isHidden());

  // A seek once the record has ended does nothing (it is closed); the play
  // button opens it again from its start, and a drag then reopens it.
  view->startRecordPlayAction();
  ASSERT_TRUE(
      runMainLoopUntil([&] { return cam.dev.count_with(kPlaybackOpen) == 2; }, kWait));
  EXPECT_NE(cam.dev.frames_with(kPlaybackOpen)[1].body.find("<PlayTime>0</PlayTime>"),
            std::string::npos);
  ASSERT_TRUE(runMainLoopUntil([&] { return view->remoteHandle() != nullptr; }, kWait));
  view->myPlaySlider->userDrag(30);
  ASSERT_TRUE(
      runMainLoopUntil([&] { return cam.dev.count_with(kPlaybackOpen) == 3; }, kWait));
  EXPECT_NE(cam.dev.frames_with(kPlaybackOpen)[2].body.find("<PlayTime>30</PlayTime>"),
            std::string::npos);
  EXPECT_TRUE(runMainLoopUntil([&] { return view->remoteHandle() != nullptr; }, kWait));
}

// A user leaving one record while the device still sends it and opening
// the next on the same session, on a device of either header version:
// the second record opens and plays.
TEST(playbackAgain, SecondRecordOpensAfterLeavingTheFirstMidStream) {
  for (int version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    platform_test::Harness h(liveOptions());
    setSdkPort(std::make_shared<LiveSdkPort>());
    platform_test::useRealClock();
    QVRecordPlayView::setStartDelay(0.01);
    QVRecordPlayView::setRetryBudget(0);
    auto app = h.launch<QVAppDelegate>();
    qvsim::sim_camera_t cam(version, qvsim::sim_camera_spec_t{});
    std::string error;
    ASSERT_TRUE(cam.start(&error)) << error;
    void* session = nullptr;
    ASSERT_EQ(
        ::pu_login("127.0.0.1", cam.dev.port(), cam.spec.sn.c_str(), "guest", "", 0, &session), 0);
    qvsim::sim_device_t::playback_script_t script;
    script.open_body =
        "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"64\" Height=\"48\"/>"
        "<Audio Format=\"5\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>20</ContinuousTime>"
        "</Message>";
    uint64_t at = 1000;
    for (int loop = 0; loop < 20; ++loop)
      for (const auto& f : smallClip("testsrc2", 25)) {
        qvsim::media_frame_t m;
        m.media_type = 3;
        m.frame_type = f.key ? 1 : 0;
        m.timestamp = at;
        m.payload.assign(f.bytes.begin(), f.bytes.end());
        script.frames.push_back(m);
        if (f.kind == qvtest::camera_frame_kind::picture) at += 40;
      }
    script.paced = true;
    cam.dev.set_playback(script);
    QVRecordVideoObject info;
    info.fileName = "/rec/a.264";
    info.channelId = "0";
    for (int record = 0; record < 2; ++record) {
      auto view = std::make_shared<QVRecordPlayView>();
      view->setRecordInfo(info);
      view->Setmyuserid(session);
      app->navigationControllerLogin()->pushViewController(view, true);
      view->StartRemoteRecordVideoPlayInback();
      ASSERT_TRUE(runMainLoopUntil([&] { return view->coverView->isHidden(); }, kWait))
          << "record " << record << ": " << h.screen();
      // Left while the frames still come.
      view->BtnGoBack();
      ASSERT_TRUE(runMainLoopUntil([&] { return !view->hasDecoder(); }, kWait));
    }
    EXPECT_EQ(cam.dev.count_with(kPlaybackOpen), 2u);
    EXPECT_EQ(h.screen().find(kRemoteOpenFailed), std::string::npos);
    ::pu_logout(session, 0);
    cam.stop();
    QVRecordPlayView::setStartDelay(1.0);
    QVRecordPlayView::setRetryBudget(3);
    h.settle();
    setSdkPort(nullptr);
  }
}

}  // namespace
}  // namespace app_test
