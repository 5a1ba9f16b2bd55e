// The record device list and the search criteria page.
#include <gtest/gtest.h>

#include "platform/foundation/defaults.h"
#include "tests/app/devices/record_pages_fixture.h"

namespace app_test {
namespace {

// Confirmed criteria as the delegate saw them.
struct Confirmed : QVSelectedRecordDateViewDelegate {
  // Counts confirmations, so a search the page refuses shows up as calls staying at 0; the other
  // fields keep only the latest confirmation's values.
  int calls = 0;
  int fileType = 0, connectMode = 0;
  std::string start, end;
  // Copies the criteria out of the page during the call, so each check reads what that one search
  // passed on.
  void getSelectedRecordInfo(QVSelectedRecordDateView& c) override {
    ++calls;
    fileType = c.fileType();
    connectMode = c.connectMode();
    start = c.startTime();
    end = c.endTime();
  }
};

// Helpers that put the record pages on the signed-in navigation stack and read their rows; each
// show helper settles before returning, so the page has already appeared when the test looks at
// it.
class recdevices : public RecordPagesTest {
 protected:
  // Pushes a device list built from the given rows without animation; the rows are moved into the
  // page.
  std::shared_ptr<QVRecordDeviceListViewController> showList(QVObjNodeList rows) {
    auto page = std::make_shared<QVRecordDeviceListViewController>();
    page->setDevArray(std::move(rows));
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
    return page;
  }
  // Presents the criteria page over whichever page is on top, for the node of the first entry in
  // d->groupData(), which is the map's first key rather than a chosen group.
  std::shared_ptr<QVSelectedRecordDateView> showCriteria(std::shared_ptr<Confirmed> delegate) {
    auto criteria = std::make_shared<QVSelectedRecordDateView>();
    criteria->setDelegate(delegate);
    criteria->setSelectednode(d->groupData().begin()->second->getNodeHandel());
    d->navigationControllerLogin()->topViewController()->presentViewController(criteria, false);
    h.settle();
    return criteria;
  }
  // Reads each visible row's statistics label in row order; every visible cell is cast to
  // QVRecordNodeCell, so a row of another cell type gives a null pointer here.
  std::vector<std::string> statistics(const std::shared_ptr<UITableView>& table) {
    std::vector<std::string> out;
    for (auto& [path, cell] : table->visibleRows())
      out.push_back(std::dynamic_pointer_cast<QVRecordNodeCell>(cell)->statisticsLabel->text());
    return out;
  }
};

// The recorder's channels appear in the tree as 10, 2, 1; the page offers them by channel number
// instead.
TEST_F(recdevices, RecorderChannelsOfferedByNumber) {
  signIn(group(0, "",
               {online(device(1, "nvr", "SN-NVR", kNodeMultiChannelDevice,
                              {channel(1, "ten", 10, true), channel(1, "two", 2, true),
                               channel(1, "one", 1, false)}))}));
  auto page =
      showList(SortArrayFromNode(d->treeRef(), d->groupData().at("0")->getNodeHandel(), true));
  h.selectRow(page->deviceListTableView, 0);
  std::vector<std::string> numbers;
  for (auto& c : page->channelsArray()) numbers.push_back(c.channelIndex);
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "10"}));
  auto s = sheet();
  ASSERT_TRUE(s);
  // Three channel buttons plus the cancel button: "one", the channel passed false, is offered too,
  // first in number order.
  ASSERT_EQ(s->numberOfButtons(), 4);
  EXPECT_EQ(s->buttonTitleAtIndex(0), "one");
  EXPECT_EQ(s->buttonTitleAtIndex(2), "ten");
  EXPECT_EQ(s->buttonTitleAtIndex(3), "取消");
  h.tap("ten");
  auto criteria =
      std::dynamic_pointer_cast<QVSelectedRecordDateView>(page->presentedViewController());
  ASSERT_TRUE(criteria);
  // The criteria page keeps the picked channel's number as text.
  EXPECT_EQ(criteria->channelId(), "10");
}

TEST_F(recdevices, RowsWithStatisticsAndNames) {
  signIn(group(0, "",
               {group(1, "G",
                      {online(device(2, "nvr", "SN-NVR", kNodeMultiChannelDevice,
                                     {channel(2, "c1", 1, true), channel(2, "c2", 2, true),
                                      channel(2, "c3", 3, false), channel(2, "c4", 4, false)})),
                       online(device(3, "cam", "SN-CAM"))}),
                device(4, "", "SN-NONAME"), online(device(5, "on", "SN-ON"))}));
  auto page =
      showList(SortArrayFromNode(d->treeRef(), d->groupData().at("0")->getNodeHandel(), true));
  // Sub-groups, then online, then offline devices.
  EXPECT_EQ(texts(page->deviceListTableView), (std::vector<std::string>{"G", "on", "ipcamera"}));
  // G holds two devices, both online, and shows [2/2]; plain devices show no statistics, while the
  // recorder inside G shows [2/4] for its two channels passed true out of four.
  EXPECT_EQ(statistics(page->deviceListTableView), (std::vector<std::string>{"[2/2]", "", ""}));
  // Row 2 is the unnamed offline device, shown under the name "ipcamera"; selecting it only shows
  // a toast.
  h.selectRow(page->deviceListTableView, 2);
  EXPECT_EQ(lastToast(), "设备不在线");
  // Selecting the group pushes a new list of its own devices; "cam" and "nvr" are both online, so
  // they appear in name order.
  h.selectRow(page->deviceListTableView, 0);
  auto inner = std::dynamic_pointer_cast<QVRecordDeviceListViewController>(topPage());
  ASSERT_NE(inner, page);
  EXPECT_EQ(texts(inner->deviceListTableView), (std::vector<std::string>{"cam", "nvr"}));
  EXPECT_EQ(statistics(inner->deviceListTableView), (std::vector<std::string>{"", "[2/4]"}));
}

TEST_F(recdevices, CriteriaDefaultsAndRefusals) {
  auto delegate = std::make_shared<Confirmed>();
  auto c = showCriteria(delegate);
  NSDateFormatter f;
  f.setDateFormat("yyyy-MM-dd HH:mm:ss");
  const NSDate now = NSDate::date();
  // The end time defaults to now and the start to seven days before it, both formatted to the
  // second.
  EXPECT_EQ(c->endTimeButton->titleForState(UIControlStateNormal), f.stringFromDate(now));
  EXPECT_EQ(c->startTimeButton->titleForState(UIControlStateNormal),
            f.stringFromDate(now.dateByAddingTimeInterval(-7 * 24 * 3600)));
  // Manual, alarm and timed recordings start selected; recorder mode starts off.
  for (auto& b : {c->handleButton, c->alarmButton, c->timerButton}) EXPECT_TRUE(b->isSelected());
  EXPECT_FALSE(c->nvsRecordButton->isSelected());

  // Start equal to end is refused.
  c->startTimeButton->setTitle(c->endTimeButton->titleForState(UIControlStateNormal),
                               UIControlStateNormal);
  // A refused search only shows a toast; the delegate is not called.
  c->searchPressed();
  EXPECT_EQ(lastToast(), "开始时间必须小于结束时间");
  EXPECT_EQ(delegate->calls, 0);
  c->startTimeButton->setTitle("2015-01-01 00:00:00", UIControlStateNormal);
  // Each of the three type buttons starts selected, so one tap on each leaves no type chosen.
  for (auto& b : {c->handleButton, c->alarmButton, c->timerButton}) h.tap(b);
  c->searchPressed();
  EXPECT_EQ(lastToast(), "请选择至少一种录像类型");
  EXPECT_EQ(delegate->calls, 0);

  // The type passed on adds up the chosen kinds: manual alone gives 1, alarm with timed gives 6,
  // and all three give 7 = 1 + 6.
  struct Case {
    bool manual, alarm, timed;
    int type;
  };
  for (const Case k :
       {Case{true, false, false, 1}, Case{false, true, true, 6}, Case{true, true, true, 7}}) {
    c->handleButton->setSelected(k.manual);
    c->alarmButton->setSelected(k.alarm);
    c->timerButton->setSelected(k.timed);
    c->searchPressed();
    EXPECT_EQ(delegate->fileType, k.type);
  }
  // All three searches reached the delegate, and each kept the start time set above.
  EXPECT_EQ(delegate->calls, 3);
  EXPECT_EQ(delegate->start, "2015-01-01 00:00:00");
  EXPECT_EQ(delegate->connectMode, kConnectModeDevice);
  // With recorder mode off, the connect mode is the device one and "3" is saved under
  // kRemoteRecordModeKey.
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(kRemoteRecordModeKey), "3");
}

TEST_F(recdevices, PickerSetsTheTimeButtons) {
  auto c = showCriteria(std::make_shared<Confirmed>());
  h.tap(c->endTimeButton);
  // Tapping the end button records it as the one the picker will set; the panel appears only once
  // kDatePanelDelaySeconds have passed.
  EXPECT_EQ(c->dateBtnTag(), kEndTimeTag);
  EXPECT_TRUE(c->datePickerView->isHidden());
  h.advance(kDatePanelDelaySeconds);
  EXPECT_FALSE(c->datePickerView->isHidden());
  NSDateFormatter f;
  f.setDateFormat("yyyy-MM-dd HH:mm:ss");
  const NSDate earlier = NSDate::date().dateByAddingTimeInterval(-3600);
  c->datePicker->setDate(earlier);
  // Done writes the picked date, to the second, into the end button's title, and the panel hides
  // after the same delay.
  h.tap(c->pickerDoneButton);
  EXPECT_EQ(c->endTimeButton->titleForState(UIControlStateNormal), f.stringFromDate(earlier));
  h.advance(kDatePanelDelaySeconds);
  EXPECT_TRUE(c->datePickerView->isHidden());
  // The picker offers nothing later than now.
  c->datePicker->setDate(NSDate::date().dateByAddingTimeInterval(3600));
  ASSERT_TRUE(c->datePicker->maximumDate());
  // A date later than the maximum is clamped to it, and that maximum is earlier than the time read
  // just after.
  EXPECT_EQ(c->datePicker->date(), *c->datePicker->maximumDate());
  EXPECT_LT(c->datePicker->date().timeIntervalSince1970(), NSDate::date().timeIntervalSince1970());
}

TEST_F(recdevices, RecorderModeKeptAcrossLaunches) {
  auto delegate = std::make_shared<Confirmed>();
  auto c = showCriteria(delegate);
  h.tap(c->nvsRecordButton);
  c->searchPressed();
  // Turning recorder mode on switches the connect mode and saves "7", which the new launch below
  // reads back.
  EXPECT_EQ(delegate->connectMode, kConnectModeRecorder);
  c->dismissViewControllerAnimated(false);
  h.settle();

  // A fresh launch replaces d, so the pages are pushed and the account signed in again before the
  // criteria page is shown.
  d = launch();
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(kRemoteRecordModeKey), "7");
  // A plain "tabs" page is pushed so that showCriteria has a top page to present over.
  d->navigationControllerLogin()->pushViewController(std::make_shared<UIViewController>("tabs"),
                                                     false);
  h.settle();
  signIn(accountTree());
  auto again = showCriteria(delegate);
  // The new page starts in recorder mode from the saved value; turning it off saves "3" again.
  EXPECT_TRUE(again->nvsRecordButton->isSelected());
  h.tap(again->nvsRecordButton);
  again->searchPressed();
  EXPECT_EQ(delegate->connectMode, kConnectModeDevice);
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(kRemoteRecordModeKey), "3");
}

}  // namespace
}  // namespace app_test
