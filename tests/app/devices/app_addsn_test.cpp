// Adding a device by serial number: the input rules, the bind, rename and
// result dialog, the late answer of a bind sent and the time-out of one
// never sent, the list
// choice that refreshes the device tab, and the menu's ring on returning to
// the foreground.
#include <gtest/gtest.h>

#include "app/shell/qv_login_view.h"
#include "platform/harness/harness.h"
#include "tests/app/devices/add_device_fixture.h"

namespace app_test {
namespace {

constexpr const char* kSn = "QV00000000201";
constexpr const char* kKey = "bind-Pa55";

class addsn : public AddDevicePagesTest {
 protected:
  void SetUp() override {
    AddDevicePagesTest::SetUp();
    page = openPage<QVAddDevbySN>("@btnSn");
    ASSERT_TRUE(page);
  }
  void fill(const std::string& sn, const std::string& key, const std::string& name) {
    page->textSN->setText(sn);
    page->textKey->setText(key);
    page->textName->setText(name);
  }
  std::string message() const { return page->alarmLabel->text(); }
  // Hands the page to `held` alone, and an add of "Porch" that keeps no
  // hold on it, so the page can go once `held` lets it.
  std::function<void()> addWithoutAHold(std::shared_ptr<QVAddDevAttemptPage>& held) {
    held = std::move(page);
    std::weak_ptr<QVAddDevbySN> weak = std::static_pointer_cast<QVAddDevbySN>(held);
    return [this, weak] {
      auto p = weak.lock();
      ASSERT_TRUE(p);
      p->textSN->setText(kSn);
      p->textKey->setText(kKey);
      p->textName->setText("Porch");
      h.tap(p->btnAddDev);
    };
  }
  std::shared_ptr<QVAddDevbySN> page;
};

TEST_F(addsn, MenuPushesTheTitledPageAndHidesTheBar) {
  EXPECT_EQ(page->title(), "SN添加");
  EXPECT_EQ(page->nibName(), "QVAddDevbySN");
  EXPECT_TRUE(page->navigationController()->isNavigationBarHidden());
  EXPECT_EQ(d->myTopViewController(), page);
  EXPECT_TRUE(d->isStopRotation());
  EXPECT_EQ(page->btnAlarmCount->tag(), 203);
}

TEST_F(addsn, InputTable) {
  const std::string thirteenCjk = "一二三四五六七八九十百千万";
  struct Case {
    std::string sn, key, name;
    std::string shown;    // the message line after the tap
    std::string boundSn;  // "" = no bind
  } cases[] = {
      {" " + std::string(kSn) + " ", kKey, "Porch", "", kSn},
      {"\tQV0000000020\t", kKey, "Porch", kSnLengthWrong, ""},  // 12 characters
      {"QV000000002011", kKey, "Porch", kSnLengthWrong, ""},    // 14 characters
      {"QV0000 000201", kKey, "Porch", "", "QV0000 000201"},    // only the length counts
      {thirteenCjk, kKey, "Porch", "", thirteenCjk},
      {"", kKey, "Porch", kSnLengthWrong, ""},
      {kSn, " \t ", "Porch", kKeyMissing, ""},
      {kSn, kKey, "  ", kNameMissing, ""},
      {kSn, "", "", kKeyMissing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn + "|" + c.key + "|" + c.name);
    const size_t before = fake->binds().size();
    fill(c.sn, c.key, c.name);
    h.tap(page->btnAddDev);
    EXPECT_EQ(message(), c.shown);
    EXPECT_EQ(page->alarmLabel->textColor(), UIColor::redColor());
    if (c.boundSn.empty()) {
      EXPECT_EQ(fake->binds().size(), before);
      EXPECT_EQ(dialogText(page), "");
      continue;
    }
    ASSERT_EQ(fake->binds().size(), before + 1);
    EXPECT_EQ(fake->binds().back(), (FakeSdk::BindCall{c.boundSn, trimSpacesAndTabs(c.key)}));
    EXPECT_EQ(dialogText(page), kAddDevSucceeded);
    h.tap(kAddDevContinue);
  }
}

TEST_F(addsn, SuccessRenamesWithTheTypedName) {
  fake->setBoundDeviceId(345);
  fill(kSn, kKey, " Porch ");
  h.tap(page->btnAddDev);
  EXPECT_EQ(fake->binds(), (std::vector<FakeSdk::BindCall>{{kSn, kKey}}));
  EXPECT_EQ(fake->renames(), (std::vector<FakeSdk::RenameCall>{{345, "Porch"}}));
  EXPECT_EQ(dialogText(page), kAddDevSucceeded);
  EXPECT_EQ(page->resultAlert()->btnOk->currentTitle(), kAddDevContinue);
  EXPECT_EQ(page->resultAlert()->btnCancel->currentTitle(), kAddDevToList);
  EXPECT_FALSE(shadeShown());
  EXPECT_FALSE(page->isAdding());
  // "继续添加" leaves the user on the page.
  h.tap(kAddDevContinue);
  EXPECT_EQ(dialogText(page), "");
  EXPECT_EQ(page->navigationController()->topViewController(), page);
  EXPECT_TRUE(menuShown());
}

TEST_F(addsn, RefusalShowsTheFailureAndRenamesNothing) {
  fake->script("server_bind_device", {0x700036});
  fill(kSn, "wrong", "Porch");
  h.tap(page->btnAddDev);
  EXPECT_EQ(dialogText(page), kAddDevFailed);
  EXPECT_TRUE(fake->renames().empty());
  EXPECT_FALSE(shadeShown());
}

TEST_F(addsn, TheBusyShadeStaysUntilTheAnswer) {
  fake->script("server_bind_device", {0, kAddDevBySnTimeOutSeconds - 0.1});
  fill(kSn, kKey, "Porch");
  h.tap(page->btnAddDev);
  EXPECT_TRUE(shadeShown());
  EXPECT_EQ(d->shadeView()->shadeLab()->text(), kAddDevBusy);
  EXPECT_TRUE(page->isAdding());
  h.advance(kAddDevBySnTimeOutSeconds - 0.1);
  EXPECT_FALSE(shadeShown());
  EXPECT_EQ(dialogText(page), kAddDevSucceeded);
  EXPECT_EQ(message(), "");
}

TEST_F(addsn, AnAnswerAfterTheTimeOutOfABindSentIsShown) {
  lateBindAnswersAreShown(
      page, kAddDevBySnTimeOutSeconds,
      [&] {
        fill(kSn, kKey, "Porch");
        h.tap(page->btnAddDev);
      },
      [&] { return message(); });
}

TEST_F(addsn, ABindWhoseTimeOutCameBeforeItsThreadBeganIsNeverSent) {
  bindNotBegunByItsTimeOutIsNeverSent(
      page, "addDevInBackgroundThread", kAddDevBySnTimeOutSeconds,
      [&] {
        fill(kSn, kKey, "Porch");
        h.tap(page->btnAddDev);
      },
      [&] { return message(); }, kAddDevTimedOut);
}

TEST_F(addsn, AnUnansweredBindIsNeverAFailure) {
  unansweredBindIsNeverAFailure(
      page,
      [&] {
        fill(kSn, kKey, "Porch");
        h.tap(page->btnAddDev);
      },
      [&] { return message(); });
}

TEST_F(addsn, LeavingDuringABindTakesTheShadeAndTheAddCompletes) {
  std::shared_ptr<QVAddDevAttemptPage> held;
  auto add = addWithoutAHold(held);
  leavingDuringABindTakesTheShadeAndTheAddCompletes(held, add);
}

// The page going 3 s into a held bind takes its own shade, but a shade
// someone else set since is theirs and stays.
TEST_F(addsn, LeavingTakesOnlyItsOwnShade) {
  constexpr const char* kOther = "正在刷新设备列表...";
  const struct {
    bool otherSince;
    bool shadeAfter;
  } rows[] = {{true, true}, {false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.otherSince ? "another shade since" : "its own shade");
    ASSERT_TRUE(page);
    std::shared_ptr<QVAddDevAttemptPage> held;
    auto add = addWithoutAHold(held);
    fake->script("server_bind_device", {0, 25});
    add();
    h.advance(3);
    if (r.otherSince) d->SetMyShadeView(kOther);
    held.reset();
    h.tap("@btnBack");
    h.settle();
    EXPECT_EQ(shadeShown(), r.shadeAfter);
    if (r.shadeAfter) {
      EXPECT_EQ(d->shadeView()->shadeLab()->text(), kOther);
    }
    h.advance(22);
    EXPECT_EQ(shadeShown(), r.shadeAfter);
    d->RemoveMyShadeView();
    // The menu is on top again: the next row's page.
    h.tap("@btnSn");
    page = std::dynamic_pointer_cast<QVAddDevbySN>(
        menuPage->navigationController()->topViewController());
  }
}

TEST_F(addsn, ListChoiceRefreshesTheDeviceTabThenCloses) {
  fake->setBoundDeviceId(345);
  fill(kSn, kKey, "Porch");
  h.tap(page->btnAddDev);
  ASSERT_EQ(dialogText(page), kAddDevSucceeded);
  ASSERT_EQ(rowNamesOfTab().size(), 7u);
  fake->setTree(accountTreeWithPorch());
  const int logins = fake->count("server_login");
  h.tap(kAddDevToList);
  EXPECT_EQ(fake->count("server_login"), logins + 1);
  EXPECT_FALSE(menuShown());
  const auto rows = rowNamesOfTab();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Porch"), rows.end());
  EXPECT_EQ(tab->view()->window(), d->window());
}

TEST_F(addsn, ListChoiceClosesWithoutARefreshWhenTheSignInFails) {
  fill(kSn, kKey, "Porch");
  h.tap(page->btnAddDev);
  fake->setTree(accountTreeWithPorch());
  fake->script("server_login", {0x700036});
  h.tap(kAddDevToList);
  EXPECT_FALSE(menuShown());
  EXPECT_EQ(rowNamesOfTab().size(), 7u);
}

TEST_F(addsn, NameFieldLiftsThePage) {
  const double y = page->view()->frame().y;
  page->textName->becomeFirstResponder();
  EXPECT_EQ(page->view()->frame().y, y - 70);
  EXPECT_EQ(page->imageName->image()->name(), kFieldBoxPressed);
  page->textSN->becomeFirstResponder();
  EXPECT_EQ(page->view()->frame().y, y);
  EXPECT_EQ(page->imageName->image()->name(), kFieldBoxNormal);
  EXPECT_EQ(page->imageSN->image()->name(), kFieldBoxPressed);
}

// The menu's ring turns again when the app returns to the foreground with
// the menu on top, and the traffic timer starts even when signed out.
class addmenu : public ShellTest {};

TEST_F(addmenu, ForegroundRestartsTheRingEvenSignedOut) {
  auto d = launch();
  ASSERT_FALSE(d->Getmyserverid());
  auto login = d->navigationControllerLogin()->topViewController();
  auto menu = QVAddDevView::presentFrom(login);
  h.settle();
  EXPECT_EQ(d->myTopViewController(), menu);
  h.enterBackground();
  EXPECT_FALSE(d->netStatisticsTimerRunning());
  platform_test::clearRecordedAnimations();
  h.enterForeground();
  EXPECT_TRUE(d->netStatisticsTimerRunning());
  const auto rec = h.animations();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].outlet, "HaloImageView");
  EXPECT_EQ(rec[0].key, "rotationAnimation");
  EXPECT_EQ(rec[0].keyPath, "transform.rotation.z");
  EXPECT_FLOAT_EQ(rec[0].toValue, 6.2831855f);
  EXPECT_EQ(rec[0].duration, 2.0);
  EXPECT_EQ(rec[0].repeatCount, 2000.0);
  EXPECT_TRUE(rec[0].cumulative);

  // Another page on top: no ring.
  d->setMyTopViewController(std::make_shared<UIViewController>("Other"));
  platform_test::clearRecordedAnimations();
  h.enterForeground();
  EXPECT_TRUE(h.animations().empty());
}

TEST_F(addmenu, BackClosesTheMenu) {
  auto d = launch();
  auto menu = QVAddDevView::presentFrom(d->navigationControllerLogin()->topViewController());
  h.settle();
  EXPECT_TRUE(d->navigationControllerLogin()->presentedViewController());
  h.tap("@btnBack");
  EXPECT_FALSE(d->navigationControllerLogin()->presentedViewController());
}

TEST_F(addsn, ABindNotBegunWhenThePageGoesIsNeverSent) {
  bindNotBegunWhenThePageGoesIsNeverSent<QVAddDevbySN>(
      page, "@btnSn", "addDevInBackgroundThread", kAddDevBySnTimeOutSeconds, [&](QVAddDevbySN& p) {
        p.textSN->setText(kSn);
        p.textKey->setText(kKey);
        p.textName->setText("Porch");
        h.tap(p.btnAddDev);
      });
}

// An add's completion (the rename and the lists' refresh) belongs to the
// sign-in its bind was made in: answered after another account signed in,
// nothing of it goes out on that account's session and no dialog shows.
TEST_F(addsn, ABindAnsweredAfterAnotherSignInCompletesNothingThere) {
  const struct {
    const char* what;
    int result;
    bool otherAccount;  // another account signed in before the answer
    size_t renames;
    const char* dialog;
  } rows[] = {
      {"bound, the same sign-in", 0, false, 1, kAddDevSucceeded},
      {"bound, another account", 0, true, 0, ""},
      {"unanswered, another account", SDK_ERR_NO_ANSWER, true, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A sign-in of the account, its tab and the page anew.
    d->navigationControllerLogin()->dismissViewControllerAnimated(false);
    h.settle();
    d->setLoginUserName("demo");
    signIn(accountTreeUnderPlatformName());
    page = openPage<QVAddDevbySN>("@btnSn");
    ASSERT_TRUE(page);
    fake->setBoundDeviceId(345);
    fake->script("server_bind_device", {r.result, kLateBind});
    fill(kSn, kKey, "Porch");
    h.tap(page->btnAddDev);
    if (r.otherAccount) {
      d->setLoginUserName("other");
      ASSERT_TRUE(d->signInToServer());
    }
    h.settle();
    const size_t renames = fake->renames().size();
    const int groups = fake->count("server_get_group_list");
    h.advance(kLateBind);
    h.settle();
    EXPECT_EQ(fake->renames().size() - renames, r.renames);
    if (r.otherAccount) {
      EXPECT_EQ(fake->count("server_get_group_list"), groups);
    }
    EXPECT_EQ(dialogText(page), r.dialog);
    EXPECT_FALSE(page->isAdding());
  }
}

}  // namespace
}  // namespace app_test
