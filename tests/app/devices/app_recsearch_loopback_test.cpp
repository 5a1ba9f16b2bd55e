// The remote record search list on the real SDK, signed in to the simulated
// platform whose account lists a simulated camera that keeps recordings:
// the order of the found records in both modes, the sessions' logouts and
// a recorder record opening on the playback page.
#include <gtest/gtest.h>

#include "app/devices/qv_remote_record_list.h"
#include "app/player/qv_record_play_view.h"
#include "platform/core/clock.h"
#include "platform/device/reachability.h"
#include "sdk/connection/connection_settings.h"
#include "sim/device/sim_camera.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

constexpr double kWait = kEventWaitSeconds;
constexpr const char* kCameraSn = "QV0000000101";
constexpr const char* kCameraKey = "key-101";
// Frames the simulated camera receives with this code are the record searches; the tests count
// them and read the searched time range from their body.
constexpr uint16_t kRecordQuery = 0x0701;

using files_t = std::vector<qvsim::sim_device_t::record_file_t>;

// The record ends at 23:59:59 on its start day: "2015-01-02 08:00:00" keeps "2015-01-02 " and gets
// end "2015-01-02 23:59:59".
qvsim::sim_device_t::record_file_t rec(const std::string& start, const std::string& name) {
  return {start, start.substr(0, 11) + "23:59:59", name, 1};
}

class recsearch : public LivePlatformTest {
 protected:
  // The clock, reachability and playback timing are set before the base SetUp. The camera's
  // address is stored on the service before the sign-in, so the device entry for kCameraSn points
  // at the local simulated camera.
  void SetUp() override {
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    QVRecordPlayView::setStartDelay(0.01);
    QVRecordPlayView::setRetryBudget(3);
    LivePlatformTest::SetUp();
    // The camera accepts only logins made with the SDK's salt and this camera key.
    cam.dev.check_login(connection_settings().login_salt, kCameraKey);
    std::string error;
    ASSERT_TRUE(cam.start(&error)) << error;
    service.set_device_field(kCameraSn, "URI", "tcp://127.0.0.1:" + std::to_string(cam.dev.port()));
    ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
    d->SaveAllGroupOrDevice();
    d->myexpandViewArrayEx();
    // The tabs page goes on the login navigation first, so the list page is pushed above it and
    // can pop back to it.
    d->navigationControllerLogin()->pushViewController(std::make_shared<UIViewController>("tabs"),
                                                       false);
    h.settle();
  }
  // The playback page is logged out and the test waits until its decoder and remote handle are
  // gone. Only then are the page, the list and the camera released, and the start delay is put
  // back from the 0.01 s that SetUp set.
  void TearDown() override {
    if (view) {
      if (view->navigationController()) view->logoutController();
      runMainLoopUntil([&] { return !view->hasDecoder() && !view->remoteHandle(); }, kWait);
      // The page frees its codecs when it goes, while the SDK is still there.
      if (d->myTopViewController() == view) d->setMyTopViewController(nullptr);
      view.reset();
    }
    page.reset();
    h.settle();
    cam.stop();
    QVRecordPlayView::setStartDelay(1.0);
    LivePlatformTest::TearDown();
    platform_test::setReachability("auto");
  }

  // Pushes the list for the camera and waits for its search to end.
  void search(int mode) {
    // A fresh list page is built for each search: channel "0", all of January 2015, file type 7,
    // and the given connect mode.
    page = std::make_shared<QVRemoteRecordListViewController>();
    page->setChannelId("0");
    page->setStartTime("2015-01-01 00:00:00");
    page->setEndTime("2015-01-31 00:00:00");
    page->setFileType(7);
    page->setConnectMode(mode);
    page->setNodeHandle(d->deviceData().at(kCameraSn)->getNodeHandel());
    d->navigationControllerLogin()->pushViewController(page, false);
    page->startSearchFileList();
    // The activity view is hidden only when the search has ended, with or without records.
    ASSERT_TRUE(runMainLoopUntil([&] { return page->activityView->isHidden(); }, kWait));
  }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> out;
    for (auto& r : page->fileList()) out.push_back(r.fileName);
    return out;
  }
  std::vector<std::string> rowTexts() const {
    std::vector<std::string> out;
    // The cell texts are returned in table order, so they match fileNames() row by row.
    for (auto& [path, cell] : page->fileListTableView->visibleRows())
      out.push_back(cell->textLabel()->text());
    return out;
  }

  qvsim::sim_camera_t cam{2, [] {
                            qvsim::sim_camera_spec_t s;
                            s.name = "Front door";
                            s.sn = kCameraSn;
                            return s;
                          }()};
  std::shared_ptr<QVRemoteRecordListViewController> page;
  std::shared_ptr<QVRecordPlayView> view;
};

// The records are given out of order (b, c, a), and the list holds them by start time, newest
// first: c, then b, then a. One query on one session tags every record with that session, channel
// "0" and type 0.
TEST_F(recsearch, DeviceModeListsNewestFirst) {
  cam.dev.set_records(
      0, {rec("2015-01-02 08:00:00", "/rec/b.264"), rec("2015-01-03 09:00:00", "/rec/c.264"),
          rec("2015-01-01 07:00:00", "/rec/a.264")});
  search(kConnectModeDevice);
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"/rec/c.264", "/rec/b.264", "/rec/a.264"}));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"2015-01-03 09:00:00", "2015-01-02 08:00:00",
                                                  "2015-01-01 07:00:00"}));
  ASSERT_EQ(cam.dev.count_with(kRecordQuery), 1u);
  const std::string body = cam.dev.frames_with(kRecordQuery)[0].body;
  EXPECT_NE(body.find("2015-01-01 00:00:00"), std::string::npos) << body;
  EXPECT_NE(body.find("2015-01-31 00:00:00"), std::string::npos) << body;
  ASSERT_EQ(page->sessions().size(), 1u);
  for (auto& r : page->fileList()) {
    EXPECT_EQ(r.userId, page->sessions()[0]);
    EXPECT_EQ(r.channelId, "0");
    EXPECT_EQ(r.deviceRecordType, 0u);
  }
}

// Recorder mode runs two queries on two sessions, and the simulated camera answers both with the
// same four files. Each file is still listed once. The /nvs files come first, newest first (y on
// the 4th, x on the 1st), then the /rec files (c on the 3rd, b on the 2nd).
TEST_F(recsearch, RecorderModeListsEachFileOnceRecorderFilesFirst) {
  cam.dev.set_records(
      0, {rec("2015-01-02 08:00:00", "/rec/b.264"), rec("2015-01-01 08:00:00", "/nvs/x.264"),
          rec("2015-01-03 08:00:00", "/rec/c.264"), rec("2015-01-04 08:00:00", "/nvs/y.264")});
  search(kConnectModeRecorder);
  EXPECT_EQ(fileNames(),
            (std::vector<std::string>{"/nvs/y.264", "/nvs/x.264", "/rec/c.264", "/rec/b.264"}));
  EXPECT_EQ(cam.dev.count_with(kRecordQuery), 2u);
  ASSERT_EQ(page->sessions().size(), 2u);
  EXPECT_EQ(cam.dev.logins().size(), 2u);
  // The first query's records are the ones kept.
  for (auto& r : page->fileList()) EXPECT_EQ(r.userId, page->sessions()[0]);
  // The first row is a /nvs file and has type 1; the third is a /rec file and has type 0.
  EXPECT_EQ(page->fileList()[0].deviceRecordType, 1u);
  EXPECT_EQ(page->fileList()[2].deviceRecordType, 0u);
}

TEST_F(recsearch, NoRecordGivesAnEmptyTable) {
  cam.dev.set_records(0, {});
  search(kConnectModeDevice);
  EXPECT_TRUE(page->fileList().empty());
  EXPECT_TRUE(page->fileListTableView->visibleRows().empty());
  EXPECT_TRUE(page->activityView->isHidden());
}

TEST_F(recsearch, SessionsLoggedOutWhenThePageGoesNotWhenPlaybackOpens) {
  cam.dev.set_records(0, {rec("2015-01-04 08:00:00", "/nvs/y.264")});
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"64\" Height=\"48\"/>"
      "<Audio Format=\"5\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>90</ContinuousTime>"
      "</Message>";
  cam.dev.set_playback(script);
  search(kConnectModeRecorder);
  // The two connections are the two search sessions of recorder mode.
  ASSERT_EQ(cam.dev.connections(), 2);
  // Touched directly: the harness's selection waits for threads to rest, and
  // the playback's do not while it plays.
  ASSERT_TRUE(page->fileListTableView->touchRow({0, 0}));
  view = std::dynamic_pointer_cast<QVRecordPlayView>(
      d->navigationControllerLogin()->topViewController());
  ASSERT_TRUE(view);
  // A recorder's file plays as half an hour.
  ASSERT_TRUE(
      runMainLoopUntil([&] { return view->labTotal_timecost->text() == "00:30:00"; }, kWait))
      << view->labTotal_timecost->text();
  // Neither search session closes while the playback plays.
  EXPECT_FALSE(cam.dev.wait_closed(2, 200));
  EXPECT_FALSE(cam.dev.wait_closed(1, 200));

  view->logoutController();
  ASSERT_TRUE(
      runMainLoopUntil([&] { return !view->remoteHandle() && !view->hasDecoder(); }, kWait));
  // Leaving the playback page brings the list back, its sessions open.
  ASSERT_EQ(d->navigationControllerLogin()->topViewController(), page);
  EXPECT_FALSE(cam.dev.wait_closed(1, 200));
  page->goBackAct();
  page.reset();
  EXPECT_TRUE(runMainLoopUntil(
      [&] { return cam.dev.wait_closed(1, 0) && cam.dev.wait_closed(2, 0); }, kWait));
}

// The camera holds its login answer until release_logins(). The page is popped and dropped while
// its search is still waiting on the login.
TEST_F(recsearch, SearchForAPageThatWentLogsItsSessionsOut) {
  cam.dev.set_records(0, {rec("2015-01-04 08:00:00", "/rec/y.264")});
  qvsim::sim_device_t::login_answer_t held;
  held.body = "<Message><Ver>2.0</Ver></Message>";
  held.held = true;
  cam.dev.answer_login(held);
  page = std::make_shared<QVRemoteRecordListViewController>();
  page->setChannelId("0");
  page->setFileType(1);
  page->setConnectMode(kConnectModeDevice);
  page->setNodeHandle(d->deviceData().at(kCameraSn)->getNodeHandel());
  d->navigationControllerLogin()->pushViewController(page, false);
  page->startSearchFileList();
  // The test waits until the login has reached the camera, so the page goes while the login is in
  // flight.
  ASSERT_TRUE(cam.dev.wait_logins(1, kEventWaitMs)) << "the device saw no login";
  d->navigationControllerLogin()->popViewControllerAnimated(false);
  page.reset();
  cam.dev.release_logins();
  // Once the held login is answered, the session that belongs to the gone page is closed.
  EXPECT_TRUE(runMainLoopUntil([&] { return cam.dev.wait_closed(1, 0); }, kWait));
}

}  // namespace
}  // namespace app_test
