// Local recording of the live page on the scripted SDK: the file's path and
// description, the button and the blinking indicator, a failed open, and a
// close that meets frames being written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/player/qv_player_capture.h"
#include "platform/foundation/files.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

// 2014-12-31 and 2014-12-29, 10:00:00 in the harness's zone (UTC+8).
constexpr double kNewYearsEve = 1419991200;
constexpr double kDecember29 = 1419818400;

class record : public LivePageTest {
 protected:
  _LOCAL_RECORD_PARAM lastParam() const {
    _LOCAL_RECORD_PARAM p;
    std::memset(&p, 0, sizeof p);
    const auto all = fake->recordParams();
    if (!all.empty()) std::memcpy(&p, all.back().data(), sizeof p);
    return p;
  }
  static const std::vector<qvtest::camera_frame>& clip() { return smallClip("testsrc2", 6); }
  bool indicatorShown() const {
    return !page->labelRecordTime->isHidden() && !page->recordDotView->isHidden();
  }
};

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_F(record, FileNameTable) {
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "摄像";  // 6 bytes each pair
  const struct {
    double when;
    std::string name;
    std::string want;
  } cases[] = {
      // The calendar year, also in the week that belongs to the next year.
      {kNewYearsEve, "Camera", "/d/2014-12-31_10:00:00_Camera.qvv"},
      {kDecember29, "Camera", "/d/2014-12-29_10:00:00_Camera.qvv"},
      {kDecember29, "NULL", "/d/2014-12-29_10:00:00_NULL.qvv"},
      {kDecember29, "Hall camera", "/d/2014-12-29_10:00:00_Hall camera.qvv"},
      {kDecember29, "a/../b", "/d/2014-12-29_10:00:00_a_.._b.qvv"},
      {kDecember29, "tab\there\n", "/d/2014-12-29_10:00:00_tab_here_.qvv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QVLocalRecordPath("/d", NSDate::dateWithTimeIntervalSince1970(c.when), c.name),
              c.want)
        << c.name;

  const std::string cut =
      QVLocalRecordPath("/d", NSDate::dateWithTimeIntervalSince1970(kDecember29), longName);
  EXPECT_LE(cut.size(), kRecordPathMaxBytes);
  EXPECT_GT(cut.size(), kRecordPathMaxBytes - 4);  // cut by less than one character
  EXPECT_EQ(cut.substr(cut.size() - 4), ".qvv");
  EXPECT_EQ(cut.rfind("/d/2014-12-29_10:00:00_摄像", 0), 0u);
  EXPECT_TRUE(validUtf8(cut));
}

TEST_F(record, FieldsWithoutAndWithListening) {
  _OPEN_VIDEO_RES video{};
  video.encoding = 1;
  video.fps = 25;
  video.image_width = 352;
  video.image_height = 288;
  auto p = QVLocalRecordParam("/d/x.qvv", video, std::nullopt, "SN01", "Hall");
  EXPECT_STREQ(p.file_name, "/d/x.qvv");
  EXPECT_EQ(+p.video_fmt, 1);
  EXPECT_EQ(+p.video_fps, 25u);
  EXPECT_EQ(+p.video_width, 352u);
  EXPECT_EQ(+p.video_height, 288u);
  EXPECT_EQ(+p.audio_fmt, 0);
  EXPECT_EQ(+p.audio_channel, 0u);
  EXPECT_EQ(+p.audio_sample, 0u);
  EXPECT_STREQ(p.device_sn, "SN01");
  EXPECT_STREQ(p.device_name, "Hall");
  EXPECT_EQ(+p.record_type, 0);
  EXPECT_EQ(+p.ver, 0u);
  EXPECT_EQ(+p.time_cost, 0u);

  _OPEN_AUDIO_RES audio{0, 5, 8000, 1};
  p = QVLocalRecordParam("/d/x.qvv", video, audio, std::string(100, 's'), std::string(100, 'n'));
  EXPECT_EQ(+p.audio_fmt, 5);
  EXPECT_EQ(+p.audio_channel, 1u);
  EXPECT_EQ(+p.audio_sample, 8000u);
  EXPECT_EQ(std::strlen(p.device_sn), sizeof p.device_sn - 1);  // cut and terminated
  EXPECT_EQ(std::strlen(p.device_name), sizeof p.device_name - 1);
}

TEST_F(record, PageNamesTheFileByLanNameNodeNameOrNull) {
  openLan(lanRecord());
  h.tap("@btnRecord");
  EXPECT_EQ(page->recordPath(), app->localVideoPath() + "/2015-01-01_10:00:00_Hall camera.qvv");
  h.tap("@btnRecord");
  closeNow();
  page.reset();

  openNode("Camera");
  page->btnRecord->setEnabled(true);  // the rights decide elsewhere
  h.tap("@btnRecord");
  EXPECT_EQ(page->recordPath(), app->localVideoPath() + "/2015-01-01_10:00:00_Camera.qvv");
  h.tap("@btnRecord");
  // A node without a name.
  fake->script("node_get_name", {0x1000003});
  h.advance(1);
  h.tap("@btnRecord");
  EXPECT_EQ(page->recordPath(), app->localVideoPath() + "/2015-01-01_10:00:01_NULL.qvv");
  h.tap("@btnRecord");
}

TEST_F(record, RecordsFramesWithIndicatorUntilStopped) {
  openLan(lanRecord());
  h.tap("@btnRecord");
  ASSERT_TRUE(page->isRecording());
  EXPECT_TRUE(page->btnRecord->isSelected());
  EXPECT_TRUE(indicatorShown());
  EXPECT_EQ(fake->count("pu_request_video"), 1);
  const _LOCAL_RECORD_PARAM p = lastParam();
  EXPECT_EQ(std::string(p.file_name), page->recordPath());
  EXPECT_EQ(+p.video_width, 352u);
  EXPECT_EQ(+p.video_height, 288u);
  EXPECT_EQ(+p.video_fps, 25u);
  EXPECT_EQ(+p.audio_fmt, 0);  // not listening
  EXPECT_EQ(+p.audio_sample, 0u);
  EXPECT_STREQ(p.device_name, "Fake camera");

  uint64_t at = 0;
  for (const auto& f : clip()) {
    fake->feedVideoAt(f.key ? 1 : 0, at, f.bytes);
    if (f.kind == qvtest::camera_frame_kind::picture) at += 400;
  }
  h.settle();
  // The dot blinks every half second; the label follows the writer.
  h.advance(0.5);
  EXPECT_TRUE(page->recordDotView->image());
  EXPECT_EQ(page->recordSeconds(), 2u);
  EXPECT_EQ(page->labelRecordTime->text(), "00:00:02");
  h.advance(0.5);
  EXPECT_FALSE(page->recordDotView->image());

  h.tap("@btnRecord");
  EXPECT_FALSE(page->isRecording());
  EXPECT_FALSE(page->btnRecord->isSelected());
  EXPECT_TRUE(page->labelRecordTime->isHidden());
  EXPECT_TRUE(page->recordDotView->isHidden());
  EXPECT_EQ(page->labelRecordTime->text(), "00:00:00");
  EXPECT_EQ(fake->liveRecords(), 0);

  // The file plays back with the frames written.
  _LOCAL_RECORD_PARAM io;
  std::memset(&io, 0, sizeof io);
  std::snprintf(io.file_name, sizeof io.file_name, "%s", page->recordPath().c_str());
  void* playback = nullptr;
  ASSERT_EQ(::local_playback_open(&io, &playback, 2), 0);
  EXPECT_EQ(+io.video_width, 352u);
  EXPECT_EQ(+io.time_cost, 2000u);
  ::local_playback_close(playback);

  // Frames after the stop go nowhere.
  for (const auto& f : clip()) fake->feedVideo(f.key ? 1 : 0, f.bytes);
  h.settle();
  EXPECT_EQ(fake->count("local_record_close"), 1);
}

TEST_F(record, ListeningAudioIsKept) {
  openLan(lanRecord());
  page->setListeningAudio(_OPEN_AUDIO_RES{0, 6, 8000, 1});
  h.tap("@btnRecord");
  const _LOCAL_RECORD_PARAM p = lastParam();
  EXPECT_EQ(+p.audio_fmt, 6);
  EXPECT_EQ(+p.audio_channel, 1u);
  EXPECT_EQ(+p.audio_sample, 8000u);
  h.tap("@btnRecord");
}

TEST_F(record, FailedOpenStaysOff) {
  openLan(lanRecord());
  fake->script("local_record_open", {0x00b0000b});
  h.tap("@btnRecord");
  EXPECT_FALSE(page->isRecording());
  EXPECT_FALSE(page->btnRecord->isSelected());
  EXPECT_TRUE(page->labelRecordTime->isHidden());
  EXPECT_TRUE(page->recordDotView->isHidden());
  EXPECT_NE(h.screen().find("录像失败"), std::string::npos) << h.screen();
  EXPECT_EQ(fake->count("pu_request_video"), 0);
  // No indicator timer runs.
  h.advance(1);
  EXPECT_TRUE(page->recordDotView->isHidden());
  for (const auto& f : clip()) fake->feedVideo(f.key ? 1 : 0, f.bytes);
  h.settle();
  EXPECT_EQ(fake->liveRecords(), 0);
  // The next press tries again.
  h.tap("@btnRecord");
  EXPECT_TRUE(page->isRecording());
  h.tap("@btnRecord");
  h.advance(kPostAlertMessageSeconds);  // the message runs out
}

TEST_F(record, CloseDuringWritesIsClean) {
  openLan(lanRecord());
  std::atomic<bool> stop{false};
  std::thread sdkThread([&] {
    while (!stop.load())
      for (const auto& f : clip()) fake->feedVideo(f.key ? 1 : 0, f.bytes);
  });
  for (int round = 0; round < 5; ++round) {
    page->recordButn();
    EXPECT_TRUE(page->isRecording());
    if (round % 2 == 0) {
      page->recordButn();
      continue;
    }
    // The page's close ends the recording on its own thread.
    std::atomic<bool> closed{false};
    performSelectorInBackground("close", [p = page, &closed] {
      p->stopRecordingIfOn();
      closed = true;
    });
    // Frames keep the display loop busy: the main loop runs until the close
    // has ended and its button change has been shown.
    while (!closed.load() || page->btnRecord->isSelected()) NSRunLoop::mainRunLoop().runOnce();
  }
  stop = true;
  sdkThread.join();
  // The page is closed before settling: its display loop would otherwise
  // first show every frame of its full ring, paced, which takes longer than
  // a settle may wait on a loaded machine.
  closeNow();
  EXPECT_FALSE(page->isRecording());
  EXPECT_EQ(fake->liveRecords(), 0);
  EXPECT_EQ(fake->count("local_record_close"), 5);
}

TEST_F(record, PageCloseEndsTheRecording) {
  openLan(lanRecord());
  h.tap("@btnRecord");
  ASSERT_TRUE(page->isRecording());
  closeNow();
  EXPECT_FALSE(page->isRecording());
  EXPECT_FALSE(page->btnRecord->isSelected());
  EXPECT_TRUE(page->labelRecordTime->isHidden());
  EXPECT_EQ(fake->liveRecords(), 0);
  // Closed before the stream.
  const auto order = callsOf({"local_record_close", "pu_stop_video"});
  EXPECT_EQ(order, (std::vector<std::string>{"local_record_close", "pu_stop_video"}));
}

}  // namespace
}  // namespace app_test
