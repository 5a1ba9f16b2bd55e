// The alarm list's time texts and row marking against the scripted SDK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/qv_later_pages.h"
#include "app/shell/qv_messages_page.h"
#include "app/shell/session_call.h"
#include "tests/app/alarms/alarm_page_fixture.h"
#include "tests/app/support/bare_buttons.h"
#include "tests/app/support/fake_sdk.h"

namespace app_test {
namespace {

alarm_history_item fakeAlarm(const std::string& id, int state, const std::string& dtime) {
  alarm_history_item a{};
  std::strncpy(a.ID, id.c_str(), sizeof a.ID - 1);
  std::strncpy(a.Content, ("content " + id).c_str(), sizeof a.Content - 1);
  std::strncpy(a.DeviceName, "Gate", sizeof a.DeviceName - 1);
  std::strncpy(a.Dtime, dtime.c_str(), sizeof a.Dtime - 1);
  a.State = state;
  return a;
}

class alarms : public AlarmFakeTest {
 protected:
};

TEST_F(alarms, TheTabButtonsShowTheirPictures) {
  auto page = std::make_shared<QVNotificationViewController>();  // its layout is known
  auto layout = std::make_shared<UIViewController>(kNotificationNib);
  const std::pair<const char*, const char*> buttons[] = {
      {"btnAlarmNoti", "message_button_alarm_nor.png"},
      {"btnSystemNoti", "message_button_system_nor.png"}};
  for (const auto& [name, picture] : buttons) {
    auto button = outlet<UIButton>(*layout->view(), name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_NE(button->currentImage(), nullptr) << name;
    EXPECT_EQ(button->currentImage()->name(), picture);
  }
}

TEST_F(alarms, TimeTexts) {
  using P = QVNotificationViewController;
  struct Case {
    const char* text;
    std::optional<std::string> alarm;   // seconds only
    std::optional<std::string> system;  // with milliseconds
  } const cases[] = {
      {"2024-05-06 08:30:00", "今天 08:30:00", std::nullopt},
      {"2024-05-06T00:00:00", "今天 00:00:00", std::nullopt},
      {"2024-05-06T23:59:59.500", std::nullopt, "今天 23:59:59"},
      {"2024-05-05 23:59:59", "2024-05-05 23:59:59", std::nullopt},
      {"2024-05-07T08:00:00.000", std::nullopt, "2024-05-07 08:00:00"},
      {"2023-05-06 08:30:00", "2023-05-06 08:30:00", std::nullopt},
      {"2024-02-30 08:00:00", std::nullopt, std::nullopt},
      {"2024-05-06 08:61:00", std::nullopt, std::nullopt},
      {"2024-05-06", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"unknown", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(P::convertSystemDateToStandardTimeStr2(c.text), c.alarm);
    EXPECT_EQ(P::convertSystemDateToStandardTimeStr1(c.text), c.system);
  }
  // "Today" follows the clock.
  h.advance(24 * 3600);
  EXPECT_EQ(P::convertSystemDateToStandardTimeStr2("2024-05-07 01:02:03"), "今天 01:02:03");
  EXPECT_EQ(P::convertSystemDateToStandardTimeStr2("2024-05-06 08:30:00"), "2024-05-06 08:30:00");
}

TEST_F(alarms, AnUnparsableTimeShowsNoText) {
  fake->setAlarms({fakeAlarm("a", 0, "2024-05-06 07:00:00"), fakeAlarm("b", 1, "soon")}, 20);
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(page->allAlarmInfoList().size(), 2u);
  EXPECT_EQ(page->allAlarmInfoList()[0]->time, "今天 07:00:00");
  EXPECT_EQ(page->allAlarmInfoList()[1]->time, "");
  EXPECT_EQ(page->allAlarmInfoList()[1]->is_read, 1);
  auto fetches = fake->alarmFetches();
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0],
            (FakeSdk::AlarmFetch{"2024-02-06T10:00:00.000", "2024-05-06T10:00:00.000", 1}));
}

TEST_F(alarms, MarkingARowOutsideTheListDoesNothing) {
  fake->setAlarms({fakeAlarm("a", 0, "2024-05-06 07:00:00")}, 20);
  auto page = host.show(d, kAlarmRight);
  const int counts = fake->count("server_get_alarm_history_unread_count");
  for (int64_t row : {int64_t{-1}, int64_t{1}, int64_t{1000}}) page->HandleAlertInfoRead(row);
  h.settle();
  EXPECT_TRUE(fake->markedRead().empty());
  EXPECT_EQ(fake->count("server_get_alarm_history_unread_count"), counts);
  EXPECT_EQ(page->allAlarmInfoList()[0]->is_read, 0);
  // From another thread the mark lands on the main thread's list.
  performSelectorInBackground("mark", [page] { page->HandleAlertInfoRead(0); });
  h.settle();
  EXPECT_EQ(page->allAlarmInfoList()[0]->is_read, 2);
  EXPECT_EQ(fake->markedRead(), (std::vector<std::string>{"a"}));
}

// The session keeps one alarm page: two fetches at once (a pull-down and a
// load-more) each get the items of their own reply, the second one waiting
// for the first to finish reading.
TEST_F(alarms, TwoFetchesAtOnceEachReadTheirOwnPage) {
  fake->setAlarms(
      {fakeAlarm("a", 0, "2024-05-06 07:00:00"), fakeAlarm("b", 0, "2024-05-06 07:01:00"),
       fakeAlarm("c", 0, "2024-05-06 07:02:00"), fakeAlarm("d", 0, "2024-05-06 07:03:00")},
      2);
  // Whichever fetch counts first takes a second of virtual time to do so.
  fake->script("server_get_alarm_history_count", {0, 1.0});
  using P = QVNotificationViewController;
  std::mutex m;
  std::map<int64_t, std::vector<std::string>> got;
  for (int64_t page : {1, 2}) {
    performSelectorInBackground("fetch", [&m, &got, page] {
      auto list = P::fetchAlarmPage("2024-05-05T10:00:00.000", "2024-05-06T10:00:00.000", page);
      std::vector<std::string> ids;
      for (const auto& a : list.value_or(QVAlarmInfoList{})) ids.push_back(a->alert_id);
      std::lock_guard<std::mutex> l(m);
      got[page] = ids;
    });
  }
  h.settle();
  h.advance(1.0);
  h.advance(1.0);
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(got[1], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got[2], (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(fake->count("server_get_alarm_history"), 2);
}

TEST_F(alarms, TheSignInPageTakesTheInstalledMessagesPage) {
  EXPECT_NE(std::dynamic_pointer_cast<QVTabPage>(makeMessagesPage(5)), nullptr);
  setMessagesPageMaker(makeNotificationPage);
  auto page =
      std::dynamic_pointer_cast<QVNotificationViewController>(makeMessagesPage(kAlarmRight));
  setMessagesPageMaker(nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->deviceActor(), kAlarmRight);
  EXPECT_EQ(page->nibName(), "QVNotificationViewController");
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// How long the scripted platform calls of the tests below take.
constexpr double kSlowCallSeconds = 1.0;

class alarmsession : public AlarmFakeTest {
 protected:
  void SetUp() override {
    AlarmFakeTest::SetUp();
    fake->setAlarms(
        {fakeAlarm("a", 0, "2024-05-06 07:00:00"), fakeAlarm("b", 0, "2024-05-06 07:01:00")}, 20);
    fake->setUnreadCount(2);
  }
  // A re-login on a thread of its own, as the device tab's pull starts one.
  void reloginInBackground() {
    auto app = d;
    performSelectorInBackground("test re-login", [app, signIn = app->signInGeneration()] {
      app->reconnectToServer(signIn);
    });
    h.settle();
  }
};

TEST_F(alarmsession, OpenedDuringAReLoginTheListWaitsForTheNewSession) {
  fake->script("server_login", {0, kSlowCallSeconds});
  reloginInBackground();
  ASSERT_TRUE(d->reloginUnderWay());
  auto page = host.show(d, kAlarmRight, std::string());
  EXPECT_TRUE(fake->alarmFetches().empty()) << "asked with no session";
  h.advance(kSlowCallSeconds);
  h.settle();
  EXPECT_EQ(page->allAlarmInfoList().size(), 2u);
  EXPECT_EQ(host.badge(), std::optional<std::string>(""));
  EXPECT_FALSE(page->btnAlertCount->isHidden());
  EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
}

TEST_F(alarmsession, CallsTheReLoginCutGoOnceMoreOnTheNextSession) {
  struct Case {
    const char* what;
    const char* function;  // the call the re-login cuts
    bool relogin;          // a re-login replaces the session meanwhile
    size_t rows;
    std::optional<std::string> badge;
  } cases[] = {
      {"list, replaced", "server_get_alarm_history", true, 2, std::string()},
      {"count, replaced", "server_get_alarm_history_unread_count", true, 2, std::string()},
      // Nothing is known of the count then: the mark stays as it was.
      {"count, no next session", "server_get_alarm_history_unread_count", false, 2,
       std::string("7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake->script(c.function, {static_cast<int>(kSessionCallCancelled), kSlowCallSeconds});
    auto page = host.show(d, kAlarmRight, std::string("7"));
    if (c.relogin) reloginInBackground();
    h.advance(kSlowCallSeconds);
    h.settle();
    EXPECT_EQ(page->allAlarmInfoList().size(), c.rows);
    EXPECT_EQ(host.badge(), c.badge);
  }
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// The mark-all button and each row's mark button can be seen.
TEST_F(alarms, EveryButtonShowsATitleOrAPicture) {
  fake->setAlarms(
      {fakeAlarm("a", 0, "2024-05-06 07:00:00"), fakeAlarm("b", 1, "2024-05-06 07:01:00")}, 20);
  fake->setUnreadCount(kMarkAllFromUnread);
  auto page = host.show(d, kAlarmRight);
  ASSERT_FALSE(page->flagButton->isHidden());
  EXPECT_EQ(bareButtons(page->view()), std::vector<std::string>{});
  const auto cells = host.alarmCells();
  ASSERT_EQ(cells.size(), 2u);
  for (const auto& cell : cells) EXPECT_EQ(bareButtons(cell), std::vector<std::string>{});
  EXPECT_NE(cells[0]->cellSelectButton->currentTitle(), cells[1]->cellSelectButton->currentTitle())
      << "an unread row and a read one";
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// Answers that come back out of order: the count asked for before a mark
// answers last, the list's first load answers after a pull-down began.
// Two unread alarms, as for the re-login tests.
class alarmorder : public alarmsession {};

TEST_F(alarmorder, ACountAskedBeforeAMarkNeverShowsOverTheOneAfterIt) {
  struct Case {
    const char* what;
    const char* mark;  // the platform call the mark makes
    void (*act)(QVNotificationViewController&);
    std::optional<std::string> title;  // none: the count button is hidden
    std::optional<std::string> badge;
  } const cases[] = {
      {"one row", "server_mark_alarm_history_read",
       [](QVNotificationViewController& p) { p.HandleAlertInfoRead(0); }, std::string("1"),
       std::string()},
      {"all", "server_mark_alarm_history_all_read",
       [](QVNotificationViewController& p) { p.alreadyMarkAllNoti(); }, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto page = host.show(d, kAlarmRight);
    ASSERT_EQ(page->btnAlertCount->currentTitle(), "2");
    const int counts = fake->count("server_get_alarm_history_unread_count");
    // The count asked for at the mark reads 2 at once and answers a second
    // later; the mark lands half a second in, and the count asked for then
    // answers at once.
    fake->script("server_get_alarm_history_unread_count", {0, 0, false, 1.0});
    fake->script(c.mark, {0, 0.5});
    c.act(*page);
    h.settle();
    h.advance(0.5);
    auto shown = [&] {
      return page->btnAlertCount->isHidden()
                 ? std::nullopt
                 : std::optional<std::string>(page->btnAlertCount->currentTitle());
    };
    EXPECT_EQ(shown(), c.title);
    h.advance(0.5);  // the count asked for first answers 2
    h.settle();
    EXPECT_EQ(fake->count("server_get_alarm_history_unread_count"), counts + 2);
    EXPECT_EQ(shown(), c.title);
    EXPECT_EQ(host.badge(), c.badge);
  }
}

TEST_F(alarmorder, APullDownDuringTheFirstLoadListsThePageOnce) {
  fake->script("server_get_alarm_history", {0, 1.0});
  auto page = host.show(d, kAlarmRight);
  ASSERT_TRUE(page->allAlarmInfoList().empty());
  host.pull(page->alarmRefreshHeader);
  h.advance(1.0);
  h.settle();
  EXPECT_EQ(fake->count("server_get_alarm_history"), 2);
  ASSERT_EQ(page->allAlarmInfoList().size(), 2u);
  EXPECT_EQ(page->allAlarmInfoList()[0]->alert_id, "a");
  EXPECT_EQ(page->allAlarmInfoList()[1]->alert_id, "b");
  EXPECT_EQ(page->alarmPageNumber(), 2);
  EXPECT_EQ(page->alarmRefreshHeader->state(), PullToRefreshNormal);
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// Two pages of twenty alarms, as the platform pages them.
class alarmpages : public alarmsession {
 protected:
  void SetUp() override {
    alarmsession::SetUp();
    std::vector<alarm_history_item> list;
    for (int i = 0; i < 40; ++i)
      list.push_back(fakeAlarm("p" + std::to_string(i), 1, "2024-05-06 07:00:00"));
    fake->setAlarms(list, 20);
  }
  static std::vector<std::string> ids(const QVNotificationViewController& page) {
    std::vector<std::string> out;
    for (const auto& a : page.allAlarmInfoList()) out.push_back(a->alert_id);
    return out;
  }
  static std::vector<std::string> expectedIds(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("p" + std::to_string(i));
    return out;
  }
  std::vector<int> pagesFetched() const {
    std::vector<int> out;
    for (const auto& f : fake->alarmFetches()) out.push_back(f.page);
    return out;
  }
};

// Loading more never waits for the platform on the main thread: the page
// comes in the background and is appended once it has arrived.
TEST_F(alarmpages, LoadingMoreFetchesOffTheMainThread) {
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(ids(*page), expectedIds(20));
  fake->script("server_get_alarm_history", {0, kSlowCallSeconds});
  host.pull(page->alarmRefreshFooter);
  EXPECT_EQ(page->alarmRefreshFooter->state(), PullToRefreshLoading);
  EXPECT_EQ(ids(*page), expectedIds(20)) << "appended before it arrived";
  h.advance(kSlowCallSeconds);
  h.settle();
  EXPECT_EQ(ids(*page), expectedIds(40));
  EXPECT_EQ(page->alarmPageNumber(), 3);
  EXPECT_EQ(page->alarmRefreshFooter->state(), PullToRefreshNormal);
  EXPECT_EQ(pagesFetched(), (std::vector<int>{1, 2}));
  const auto onMain = fake->mainThreadCalls();
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), "server_get_alarm_history"), 0);
}

// A pull-up waiting for a re-login, then a pull-down: the list shows the
// first page once, and the next pull-up asks for the second.
TEST_F(alarmpages, APullUpOvertakenByAPullDownIsDropped) {
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(ids(*page), expectedIds(20));
  fake->script("server_login", {0, kSlowCallSeconds});
  reloginInBackground();
  ASSERT_TRUE(d->reloginUnderWay());
  host.pull(page->alarmRefreshFooter);
  host.pull(page->alarmRefreshHeader);
  h.advance(kSlowCallSeconds);
  h.settle();
  EXPECT_EQ(ids(*page), expectedIds(20));
  EXPECT_EQ(page->alarmPageNumber(), 2);
  host.pull(page->alarmRefreshFooter);
  EXPECT_EQ(ids(*page), expectedIds(40));
  EXPECT_EQ(pagesFetched().back(), 2);
  EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
}

}  // namespace
}  // namespace app_test
