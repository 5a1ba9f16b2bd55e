// The More tab and the pages it opens, on the virtual clock: entries and
// the pages they open, PTZ speed, picture cache, message switch, ring tone,
// log-out, about and the traffic statistics page.
#include <gtest/gtest.h>

#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_record_list_view_controller.h"
#include "app/shell/qv_about_view.h"
#include "app/shell/qv_alarm_choice_controller.h"
#include "app/shell/qv_net_statistics_view.h"
#include "app/shell/qv_setting_controller.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/qv_setting_view_controller.h"
#include "platform/audio/av_audio_player.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/file_writer.h"
#include "platform/media/image_cache.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/screen.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

// Launches the app against the fake SDK with one group holding one device, and leaves a stored
// profile for "alice" with pushes on and the default tone. Uploads are counted through the link
// hook and never sent, so a test can check how many happen.
class SettingsTest : public ShellTest {
 protected:
  void SetUp() override {
    app = launch();
    app->setServerStr("10.0.0.5:8080");
    fake->setTree(group(0, "", {group(10, "G", {device(101, "cam1", "SN1")})}));
    // What an earlier run left: pushes on, the default tone.
    writeNotificationFile(app->notificationFilePath(),
                          {{"alice", NotificationEntry{"alice", "1", "defaultSound", "0"}}});
    settingLinks().uploadNotificationInfo = [this] { ++uploads; };
  }
  // settingLinks is shared by all tests, so clearing it keeps one test's hooks from reaching the
  // next.
  void TearDown() override { settingLinks() = {}; }

  // Signs in through the sign-in page and shows the More tab.
  std::shared_ptr<QVSettingController> more(bool peopleCounting) {
    // The rights come from the patrol service's two answers at sign-in.
    fake->scriptCommonReply(
        "GetPowerValue",
        FakeSdk::CommonReply{"\r\n<GetPowerValueResult>" + std::string(peopleCounting ? "2" : "0") +
                             "</GetPowerValueResult>"});
    // With a GetPowerValueResult of 2 the More list gains the people-counting row at its top; with
    // 0 it starts at the traffic row, as the entries test checks for both.
    fake->scriptCommonReply("CheckShopPatrolPower", FakeSdk::CommonReply{"\r\n<Code>0</Code>"});
    h.type("@textName", "alice");
    h.type("@userPassword", "pw");
    h.tap("登录");
    h.settle();
    h.tap("更多");
    auto t = tabs();
    EXPECT_TRUE(t) << h.screen();
    // A missing tab bar gives nullptr here after the failed check, since a helper that returns a
    // value cannot use ASSERT.
    return t ? std::dynamic_pointer_cast<QVSettingController>(t->selectedViewController())
             : nullptr;
  }
  std::shared_ptr<UITabBarController> tabs() const {
    return std::dynamic_pointer_cast<UITabBarController>(
        app->navigationControllerLogin()->topViewController());
  }
  std::shared_ptr<UIViewController> top() const { return screenPage(*h.window()); }
  template <class Page>
  std::shared_ptr<Page> open(const std::string& entry) {
    more(false);
    h.selectRow(entry);
    auto page = std::dynamic_pointer_cast<Page>(top());
    EXPECT_TRUE(page) << h.screen();
    return page;
  }
  NotificationEntry stored() const {
    auto all = readNotificationFile(app->notificationFilePath());
    // A missing file, or one without an "alice" entry, reads as a default-built entry.
    return all && all->count("alice") ? all->at("alice") : NotificationEntry{};
  }
  bool screenShows(const std::string& s) const { return h.screen().find(s) != std::string::npos; }
  std::string text(const std::string& outlet) const {
    auto l = h.outlet<UILabel>(outlet);
    return l ? l->text() : "<none>";
  }
  // The speed row's picture names.
  std::string images() const {
    auto v = h.outlet<UIImageView>("volumeView");
    auto s = h.outlet<UIImageView>("sliderView");
    // A missing view or image reads as "-", so "volume_up_5.png -" means the slider has no picture
    // yet.
    return (v && v->image() ? v->image()->name() : "-") + " " +
           (s && s->image() ? s->image()->name() : "-");
  }

  std::shared_ptr<QVAppDelegate> app;
  int uploads = 0;
};

TEST_F(SettingsTest, EntriesFromTouchedRowToOpenedPage) {
  // Installs the app's own pages so each row opens the page class named in the table below.
  installAppPages();
  struct Entry {
    std::string title, page, nib;
  };
  const std::vector<Entry> all = {
      {"人流量统计", "QVPedestrianCountingController", "QVPedestrianCountingController"},
      {"流量监控", "QVNetStatisticsView", "QVNetStatisticsView"},
      {"录像回放", "QVRecordListViewController", "QVRecordListViewController"},
      {"本地图片", "UIImagePickerController", "UIImagePickerController"},
      {"设置", "QVSettingViewController", "QVSettingViewController"},
      {"关于", "QVAboutView", "QVAboutView"},
  };
  for (bool counting : {true, false}) {
    auto tab = more(counting);
    // With counting all six entries are shown; without it the list starts at index 1, five rows.
    const std::vector<Entry> shown(all.begin() + (counting ? 0 : 1), all.end());
    ASSERT_EQ(tab->settingListArr().size(), shown.size());
    for (size_t row = 0; row < shown.size(); ++row) {
      SCOPED_TRACE(std::to_string(counting) + " row " + std::to_string(row));
      EXPECT_EQ(tab->settingListArr()[row], shown[row].title);
      auto cell = tab->tableView->cellForRowAtIndexPath(
          NSIndexPath::indexPathForRow(static_cast<int64_t>(row), 0));
      ASSERT_TRUE(cell);
      EXPECT_EQ(cellTitle(*cell)->text(), shown[row].title);
      h.selectRow(tab->tableView, static_cast<int64_t>(row));
      // Selecting a row deselects it again, so no row stays highlighted after its page closes.
      EXPECT_FALSE(tab->tableView->indexPathForSelectedRow()) << "deselected";
      auto page = top();
      ASSERT_TRUE(page);
      EXPECT_EQ(pageClassName(*page), shown[row].page);
      EXPECT_EQ(page->nibName(), shown[row].nib);
      if (auto records = std::dynamic_pointer_cast<QVRecordListViewController>(page)) {
        // The record list opened from here shares the More tab's device actor.
        EXPECT_EQ(records->deviceActor(), tab->deviceActor());
      }
      if (auto picker = std::dynamic_pointer_cast<UIImagePickerController>(page)) {
        EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypePhotoLibrary);
        EXPECT_EQ(picker->mediaTypes(), UIImagePickerController::availableMediaTypesForSourceType(
                                            UIImagePickerControllerSourceTypePhotoLibrary));
        EXPECT_TRUE(picker->allowsEditing());
        EXPECT_FALSE(picker->delegate());
        // The picker closes through its own "取消" button; every other page is popped off the
        // navigation stack instead.
        h.tap("取消");
      } else {
        app->navigationControllerLogin()->popViewControllerAnimated(false);
        h.settle();
      }
      EXPECT_EQ(top(), tab);
    }
    // Pops the tab bar back to the sign-in page, so the next more() signs in afresh with the other
    // rights.
    app->navigationControllerLogin()->popViewControllerAnimated(false);
    h.settle();
  }
}

TEST_F(SettingsTest, PickingAPictureOnlyClosesThePicker) {
  auto tab = more(false);
  h.selectRow("本地图片");
  auto picker = std::dynamic_pointer_cast<UIImagePickerController>(top());
  ASSERT_TRUE(picker);
  picker->finishPicking(PlistValue::dictionary(
      {{"UIImagePickerControllerMediaType", PlistValue::string("public.image")}}));
  h.settle();
  EXPECT_EQ(top(), tab);
  // Finishing a pick only dismisses the picker: the stack keeps the sign-in page and the tab bar,
  // two controllers.
  EXPECT_EQ(app->navigationControllerLogin()->viewControllers().size(), 2u);
}

TEST_F(SettingsTest, SpeedStaysWithinItsRange) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  // With no stored speed this is a first visit, and the page stores 5.
  defaults.removeObjectForKey(kPTZSpeedKey);
  open<QVSettingViewController>("设置");
  EXPECT_EQ(defaults.integerForKey(kPTZSpeedKey), 5) << "a first visit stores 5";
  EXPECT_EQ(images(), "volume_up_5.png -");
  // Right raises the speed by 1 and left lowers it; the slider picture follows its parity,
  // slider_01 for even and slider_02 for odd, and at 10 a further right changes neither the speed
  // nor the pictures.
  struct Step {
    const char* direction;
    int64_t speed;
    const char* images;
  } steps[] = {
      {"right", 6, "volume_up_6.png slider_01.png"},
      {"right", 7, "volume_up_7.png slider_02.png"},
      {"left", 6, "volume_up_6.png slider_01.png"},
      {"right", 7, "volume_up_7.png slider_02.png"},
      {"right", 8, "volume_up_8.png slider_01.png"},
      {"right", 9, "volume_up_9.png slider_02.png"},
      {"right", 10, "volume_up_10.png slider_01.png"},
      {"right", 10, "volume_up_10.png slider_01.png"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.direction) + " " + std::to_string(s.speed));
    h.swipe(s.direction, "@sliderView");
    EXPECT_EQ(defaults.integerForKey(kPTZSpeedKey), s.speed);
    EXPECT_EQ(images(), s.images);
  }
  // At 0 a left swipe changes nothing, pictures included.
  defaults.setObject(kPTZSpeedKey, PlistValue::integer(1));
  // A swipe on the volume view works as one on the slider: from 1 it lands on 0, even, so
  // slider_01.
  h.swipe("left", "@volumeView");
  EXPECT_EQ(images(), "volume_up_0.png slider_01.png");
  h.swipe("left", "@volumeView");
  EXPECT_EQ(defaults.integerForKey(kPTZSpeedKey), 0);
  EXPECT_EQ(images(), "volume_up_0.png slider_01.png");
}

// The swipe hands the speed to the defaults' writer: it returns while the
// save is held, a read at once gives the new speed, and the file has the
// last speed once the save is let go. No save runs on the main thread.
TEST_F(SettingsTest, ASwipeDoesNotWaitForTheDisk) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setObject(kPTZSpeedKey, PlistValue::integer(5));
  open<QVSettingViewController>("设置");
  // The preferences file the defaults write to, under the test's own root.
  const std::string file = h.root() + "/Library/Preferences/com.example.qvclient.plist";
  // Waits for earlier writes, so the baseline read below sees 5.
  platform_test::waitFileWriterIdle(file);
  auto onDisk = [&] {
    return NSPropertyListSerialization::propertyListWithContentsOfFile(file)[kPTZSpeedKey]
        .asInteger();
  };
  ASSERT_EQ(onDisk(), 5);
  // Holds every write under that folder until release, counting the writes held and any made on
  // the main thread.
  HeldWrites held("/Library/Preferences/");
  h.swipe("right", "@sliderView");
  EXPECT_EQ(held.onMain(), 0) << "the swipe saved on the main thread";
  EXPECT_EQ(held.holding(), 1) << "the swipe returned while its save was held";
  EXPECT_EQ(defaults.integerForKey(kPTZSpeedKey), 6);
  h.swipe("right", "@sliderView");
  EXPECT_EQ(defaults.integerForKey(kPTZSpeedKey), 7);
  // Both swipes changed only the value in memory; the file still has the speed from before the
  // hold.
  EXPECT_EQ(onDisk(), 5) << "nothing was written yet";
  held.release();
  platform_test::waitFileWriterIdle(file);
  EXPECT_EQ(held.onMain(), 0);
  // Once let go, the queued saves end with 7, the last speed, and none ran on the main thread.
  EXPECT_EQ(onDisk(), 7);
}

TEST_F(SettingsTest, ASecondVisitKeepsTheStoredSpeed) {
  // A stored 9 survives the visit, not replaced by the first-visit 5, and the slider still has no
  // picture.
  NSUserDefaults::standardUserDefaults().setObject(kPTZSpeedKey, PlistValue::integer(9));
  open<QVSettingViewController>("设置");
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kPTZSpeedKey), 9);
  EXPECT_EQ(images(), "volume_up_9.png -");
}

TEST_F(SettingsTest, CacheSizeAndClearing) {
  // 1048576 + 524288 = 1572864 bytes, one and a half times 1048576, so the row shows 1.50M.
  ImageCache::sharedImageCache().storeImageData("http://pictures/1.jpg",
                                                std::vector<uint8_t>(1048576 + 524288, 7));
  auto page = open<QVSettingViewController>("设置");
  EXPECT_TRUE(screenShows("label \"1.50M\"")) << h.screen();
  h.selectRow("清空图片缓存");
  auto dialogs = platform_test::recordedDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "提示");
  EXPECT_EQ(dialogs[0].message, "确定清空图片缓存吗?");
  EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"取消", "确定"}));
  h.tap("取消");
  EXPECT_FALSE(screenShows("alert")) << "either button closes it";
  // After "取消" the cache and its label are as they were.
  EXPECT_EQ(ImageCache::sharedImageCache().getSize(), 1572864u);
  EXPECT_TRUE(screenShows("label \"1.50M\""));
  h.selectRow("清空图片缓存");
  h.tap("确定");
  // Confirming empties both the disk store and the memory copy, and the reloaded table shows
  // 0.00M.
  EXPECT_EQ(ImageCache::sharedImageCache().getSize(), 0u);
  EXPECT_FALSE(ImageCache::sharedImageCache().hasImageInMemory("http://pictures/1.jpg"));
  EXPECT_TRUE(screenShows("label \"0.00M\"")) << "the table was reloaded\n" << h.screen();
  EXPECT_EQ(page->sizeOfCache(), "0.00M");
}

TEST_F(SettingsTest, MessageSwitchOffStoresAndUploadsAndLocksTheRingTone) {
  open<QVSettingViewController>("设置");
  auto sw = h.outlet<UISwitch>("switchNotification");
  ASSERT_TRUE(sw);
  // On because the profile written in SetUp has pushes "1".
  EXPECT_TRUE(sw->isOn());
  h.tap("@switchNotification");
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(stored().pushes, "0");
  EXPECT_EQ(app->ArrayNotiProfile()->pushes, "0");
  // Turning it off writes "0" to the file and to the delegate's profile in memory, and uploads
  // once.
  EXPECT_EQ(uploads, 1);
  auto settings = top();
  h.selectRow("个性推送铃音");
  // With pushes off the ring-tone row shows an overlay and opens nothing.
  EXPECT_EQ(top(), settings) << "nothing opens";
  EXPECT_TRUE(screenShows("overlay \"请先打开推送\"")) << h.screen();
  // On again: the ring-tone page opens.
  h.tap("@switchNotification");
  EXPECT_EQ(stored().pushes, "1");
  EXPECT_EQ(uploads, 2);
  h.selectRow("个性推送铃音");
  EXPECT_TRUE(std::dynamic_pointer_cast<QVAlarmChoiceController>(top())) << h.screen();
}

TEST_F(SettingsTest, AProfileWithoutFourItemsLeavesTheSwitchOff) {
  more(false);
  // Clearing the delegate's profile before the settings page opens makes it read as pushes off:
  // the switch is off and the ring-tone row is blocked.
  app->setArrayNotiProfile(std::nullopt);
  h.selectRow("设置");
  EXPECT_FALSE(h.outlet<UISwitch>("switchNotification")->isOn());
  h.selectRow("个性推送铃音");
  EXPECT_TRUE(screenShows("overlay \"请先打开推送\""));
}

TEST_F(SettingsTest, RingToneChoiceMarksOneRowStoresItAndUploadsOnLeaving) {
  open<QVSettingViewController>("设置");
  h.selectRow("个性推送铃音");
  auto page = std::dynamic_pointer_cast<QVAlarmChoiceController>(top());
  ASSERT_TRUE(page);
  // Opening loads the current tone into a prepared player but does not play it.
  ASSERT_TRUE(page->audioPlayer()) << "the current tone is loaded";
  EXPECT_TRUE(page->audioPlayer()->isPrepared());
  EXPECT_TRUE(platform_test::playedSounds().empty()) << "but not played";
  // Titles of the visible rows that carry a checkmark; after each choice exactly one is expected.
  auto checked = [&] {
    std::vector<std::string> out;
    for (auto& [path, cell] : page->tableView->visibleRows())
      if (cell->accessoryType() == UITableViewCellAccessoryCheckmark)
        out.push_back(cellTitle(*cell)->text());
    return out;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{"defaultSound"});
  h.selectRow("doorbell");
  EXPECT_EQ(checked(), std::vector<std::string>{"doorbell"});
  // A choice is stored at once with pushes still "1", plays the bundle's .mp3 of that name, and
  // does not upload yet.
  EXPECT_EQ(stored().sound, "doorbell");
  EXPECT_EQ(stored().pushes, "1");
  ASSERT_EQ(platform_test::playedSounds().size(), 1u);
  EXPECT_EQ(platform_test::playedSounds()[0], h.bundle() + "/doorbell.mp3");
  EXPECT_TRUE(screenShows("cell checked\n")) << h.screen();
  EXPECT_EQ(uploads, 0);
  h.tap("@btnBack");
  EXPECT_TRUE(std::dynamic_pointer_cast<QVSettingViewController>(top()));
  // The upload runs only when the page is left through its back button.
  EXPECT_EQ(uploads, 1) << "leaving the page uploads";
}

TEST_F(SettingsTest, ATonelessFileGivesNoPreviewButIsStored) {
  // A tone list whose "missing" entry gives no player: choosing it plays nothing, yet the name is
  // still stored.
  h.writeBundleFile("soundsFile.plist",
                    NSPropertyListSerialization::dataWithPropertyList(
                        PlistValue::dictionary({{"defaultSound", PlistValue::boolean(false)},
                                                {"missing", PlistValue::boolean(false)}})));
  open<QVSettingViewController>("设置");
  h.selectRow("个性推送铃音");
  auto page = std::dynamic_pointer_cast<QVAlarmChoiceController>(top());
  ASSERT_TRUE(page);
  h.selectRow("missing");
  EXPECT_FALSE(page->audioPlayer());
  EXPECT_TRUE(platform_test::playedSounds().empty());
  EXPECT_EQ(stored().sound, "missing");
}

TEST_F(SettingsTest, PasswordRowOpensThePageHandedOver) {
  std::shared_ptr<UIViewController> made;
  // The password row opens whatever this hook makes, and the test checks it is that very object.
  settingLinks().makePasswordPage = [&] {
    made = std::make_shared<UIViewController>("QVPasswordModidyController");
    return made;
  };
  open<QVSettingViewController>("设置");
  h.selectRow("修改密码");
  EXPECT_EQ(top(), made);
}

TEST_F(SettingsTest, LogOut) {
  auto tab = more(false);
  // Both flags are set first so that the log-out can be seen clearing them.
  app->setAutoLogin(true);
  app->setAutoPlay(true);
  // The sign-in marked the profile as signed in.
  EXPECT_EQ(stored().signedIn, "1");
  h.tap("@btnLogout");
  auto dialogs = platform_test::recordedDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "sheet");
  EXPECT_EQ(dialogs[0].title, "确认注销?注销后将接收不到报警信息，并需要重新登录");
  EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"确定", "取消"}));
  h.tap("取消");
  // Cancel keeps the More tab selected and auto-login on.
  EXPECT_EQ(tabs()->selectedViewController(), tab);
  EXPECT_TRUE(app->autoLogin());
  h.tap("@btnLogout");
  // The profile is written in a later turn, under the shade.
  std::string shadeAtUpload;
  bool shadeShownAtUpload = false;
  // Swapped in after the second tap so it records the shade's text and whether the shade is in a
  // window when the upload runs.
  settingLinks().uploadNotificationInfo = [&] {
    ++uploads;
    shadeAtUpload = app->shadeView()->shadeLab()->text();
    shadeShownAtUpload = app->shadeView()->view()->window() != nullptr;
  };
  // Runs the tap without settling, so its immediate effects can be checked before the later turn
  // runs.
  platform_test::driveTap(h.find("确定"), "确定");
  EXPECT_FALSE(app->autoLogin());
  EXPECT_FALSE(app->autoPlay());
  // Right after the tap the flags are cleared but the profile still says signed in; that write
  // waits for the later turn.
  EXPECT_EQ(stored().signedIn, "1");
  h.settle();
  EXPECT_EQ(shadeAtUpload, "正在注销...");
  EXPECT_TRUE(shadeShownAtUpload);
  // After settling the profile says "0" on file and in memory, one upload ran, the shade is gone,
  // and the sign-in page is back with the session ended and one platform logout made.
  EXPECT_EQ(stored().signedIn, "0");
  EXPECT_EQ(app->ArrayNotiProfile()->signedIn, "0");
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(app->shadeView()->view()->window(), nullptr);
  EXPECT_EQ(pageClassName(*top()), "QVLoginView") << h.screen();
  EXPECT_EQ(app->Getmyserverid(), nullptr) << "the sign-in page ended the session";
  EXPECT_EQ(fake->count("server_logout"), 1);
}

TEST_F(SettingsTest, AboutTextsAndTheHotLine) {
  auto page = open<QVAboutView>("关于");
  auto info = AppInfomationManager::sharedAppInfo();
  EXPECT_EQ(text("labVersion"), "Version : " + info->bundleCurVersion());
  EXPECT_EQ(text("labappname"), info->bundleCurName());
  EXPECT_NE(text("labcopyright").find("示例视讯科技有限公司"), std::string::npos);
  EXPECT_NE(text("labcompany").find("Example Video Technology Co., Ltd."), std::string::npos);
  EXPECT_EQ(page->btnAlarmCount->tag(), kAlarmCountButtonTag);
  EXPECT_EQ(app->myTopViewController(), page);
  // Opening About stops rotation, hides the navigation bar and leaves the device orientation at 1.
  EXPECT_TRUE(app->isStopRotation());
  EXPECT_TRUE(app->navigationControllerLogin()->isNavigationBarHidden());
  EXPECT_EQ(UIDevice::currentDevice().orientation(), 1);
  h.tap("@btnAlarmCount");
  EXPECT_TRUE(h.openedURLs().empty()) << "the alarm-count button does nothing";
  EXPECT_EQ(top(), page);
  h.tap("@btnTelephone");
  // Only the telephone button opens a URL, a tel: link to the hot line.
  EXPECT_EQ(h.openedURLs(), std::vector<std::string>{"tel:400-000-0000"});
  h.tap("@btnBack");
  EXPECT_TRUE(std::dynamic_pointer_cast<QVSettingController>(top()));
}

class StatisticsTest : public SettingsTest {
 protected:
  // Day, week and month in order, each as cellular then Wi-Fi.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const char* l : {"labDayflow3G", "labDayflowWifi", "labWeekflow3G", "labWeekflowWifi",
                          "labMonthflow3G", "labMonthflowWifi"})
      out.push_back(text(l));
    return out;
  }
  // The app's 5 s count, at once.
  void count(uint32_t wifi, uint32_t cell) {
    counters->add(wifi, cell);
    app->QVnetStatisticsTimeInterval5s();
  }
};

TEST_F(StatisticsTest, LabelsRefreshEveryThreeSeconds) {
  auto page = open<QVNetStatisticsView>("流量监控");
  EXPECT_EQ(labels(), std::vector<std::string>(6, "0B"));
  EXPECT_TRUE(page->refreshTimerRunning());
  EXPECT_EQ(page->btnAlarmCount->tag(), kAlarmCountButtonTag);
  count(2048, 100);
  // The page reads the totals only on its own refresh timer.
  EXPECT_EQ(labels()[1], "0B") << "the page has not looked yet";
  h.advance(kStatisticsRefreshSeconds);
  // 2048 Wi-Fi bytes show as 2.0KB and 100 cellular bytes as 100B, in the day, week and month
  // alike.
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"100B", "2.0KB", "100B", "2.0KB", "100B", "2.0KB"}));
  count(1024, 0);
  // Half a second short of the period the label is unchanged; at the full period the added 1024
  // shows, 2048 + 1024 as 3.0KB.
  h.advance(kStatisticsRefreshSeconds - 0.5);
  EXPECT_EQ(labels()[1], "2.0KB");
  h.advance(0.5);
  EXPECT_EQ(labels()[1], "3.0KB");
  h.tap("@btnBack");
  // Leaving the page stops its refresh timer.
  EXPECT_FALSE(page->refreshTimerRunning());
  EXPECT_TRUE(std::dynamic_pointer_cast<QVSettingController>(top()));
}

TEST_F(StatisticsTest, ClearingShowsZeroAtOnceAndZeroesTheMonth) {
  more(false);
  // Counted before the page opens, so its first look already shows 4096 as 4.0KB in the month's
  // Wi-Fi label.
  count(4096, 1000);
  h.selectRow("流量监控");
  EXPECT_EQ(labels()[5], "4.0KB");
  h.tap("@btnClean");
  EXPECT_TRUE(screenShows("确定要清空网络统计数据?")) << h.screen();
  h.tap("取消");
  EXPECT_EQ(labels()[5], "4.0KB");
  EXPECT_FALSE(screenShows("确定要清空网络统计数据?"));
  h.tap("@btnClean");
  h.tap("确定");
  EXPECT_FALSE(screenShows("确定要清空网络统计数据?"));
  EXPECT_EQ(labels(), std::vector<std::string>(6, "0B"));
  // Clearing zeroes the sums but keeps the rows, and the delegate's month total stays stale until
  // its next 5 s step.
  EXPECT_EQ(app->dbManager()->SumFlowOfWifimonth(2015, 1), 0);
  EXPECT_EQ(app->dbManager()->lastNetStatistics().year, 2015) << "the rows are kept";
  EXPECT_EQ(app->GetmymonthNetFlowWifi(), 4096u) << "the month follows at the next count";
  app->QVnetStatisticsTimeInterval5s();
  EXPECT_EQ(app->GetmymonthNetFlowWifi(), 0u);
}

// Below 1024 bytes the text is a plain byte count, megabytes take two decimals and gigabytes
// three; 2147483647 rounds up to 2.000GB, and totals at or past 2147483648 still read as positive.
TEST(StatisticsText, TotalsAbove2GiBStayPositive) {
  struct Case {
    uint64_t total;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1048576, "1.00MB"},
      {2147483647ull, "2.000GB"},
      {2147483648ull, "2.000GB"},
      {3ull << 30, "3.000GB"},
      {5ull << 32, "20.000GB"},
      {UINT64_MAX, "8589934592.000GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(statisticsText(c.total), c.text) << c.total;
}

}  // namespace
}  // namespace app_test
