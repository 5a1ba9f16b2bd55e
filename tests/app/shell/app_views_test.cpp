// The common dialog in its layouts, the Wi-Fi form with its two lists, the
// busy shade and the transient messages.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/qv_alert_view.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/ui/progress_overlay.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

// Records each delegate callback as a (dialog tag, button index) pair in call order, so a test can
// compare the whole sequence of answers at once.
struct Answers : QVAlertViewDelegate {
  std::vector<std::pair<int64_t, int64_t>> got;  // (dialog tag, index)
  void clickedButtonAtIndex(QVAlertView& a, int64_t index) override {
    got.emplace_back(a.tag(), index);
  }
};

// Fixture that launches the app for each test and gives helpers to put a dialog on the window and
// query its outlets by name through the harness h.
class ViewsTest : public ShellTest {
 protected:
  // Builds a dialog with the fixed texts "Title", "Message", "OK", "Cancel" and "Other", which the
  // tables below expect. It lets the caller set a delegate, tag or flags through before, ahead of
  // adding the dialog to the window. It then settles so that layout has run before the test
  // inspects it.
  std::shared_ptr<QVAlertView> show(int64_t type, bool portrait = true,
                                    std::function<void(QVAlertView&)> before = {}) {
    auto a =
        std::make_shared<QVAlertView>(type, "Title", "Message", "OK", "Cancel", "Other", portrait);
    if (before) before(*a);
    app->window()->addSubview(a->view());
    h.settle();
    return a;
  }
  // An outlet counts as visible only when the harness finds it and it is on screen; a missing
  // outlet reads as not visible, so a hidden list may name outlets a layout lacks.
  bool visible(const std::string& outlet_name) {
    auto v = h.outlet<UIView>(outlet_name);
    return v && v->isVisibleOnScreen();
  }
  std::string labelText(const std::string& outlet_name) {
    auto l = h.outlet<UILabel>(outlet_name);
    return l ? l->text() : "<none>";
  }
  // Launched as the fixture is constructed, before each test body runs.
  std::shared_ptr<QVAppDelegate> app = launch();
};

// The screen mode is set before each dialog is built, because the interface file is chosen at
// construction.
TEST_F(ViewsTest, InterfaceFileByTypeScreenAndOrientation) {
  struct Case {
    std::optional<UIScreenMode> screen;
    int64_t type;
    bool portrait;
    const char* nib;
  } cases[] = {
      {UIScreenMode{640, 1136}, 1, true, "QVAlertViewPortraitIphone5"},
      {UIScreenMode{640, 1136}, 0, false, "QVAlertViewLanscapeIphone5"},
      {UIScreenMode{640, 960}, 2, true, "QVAlertViewPortraitIphone4"},
      {UIScreenMode{750, 1334}, 4, false, "QVAlertViewLanscapeIphone4"},
      {std::nullopt, 1, true, "QVAlertViewPortraitIphone4"},
      {UIScreenMode{640, 960}, 3, false, "QVAlertSetDevWifiLoginView"},
  };
  // Per the table, a 640x1136 screen picks the Iphone5 files, while 640x960, 750x1334 and no
  // screen mode all pick the Iphone4 ones; type 3 picks the Wi-Fi form whatever the screen and
  // orientation.
  for (auto& c : cases) {
    h.setScreen(c.screen);
    QVAlertView a(c.type, "", "", "", "", "", c.portrait);
    EXPECT_EQ(a.nibName(), c.nib);
  }
}

// For each type, the table lists the outlets that must show, those that must hide, and the
// expected texts. For example, type 0 puts the title in updateTitel and the message in textView;
// type 1 puts the message in AlertTitel; type 2 puts the title in labelModify and shows textField.
TEST_F(ViewsTest, LayoutTable) {
  struct Case {
    int64_t type;
    std::vector<const char*> shown, hidden;
    std::string updateTitel, AlertTitel, labelModify, textView, ok, cancel;
  } cases[] = {
      {0,
       {"imageupdate", "updateTitel", "textView", "btnOk", "btnCancel"},
       {"imagealert", "imageline", "labelModify", "AlertTitel", "textField"},
       "Title",
       "",
       "",
       "Message",
       "OK",
       "Cancel"},
      {1,
       {"imagealert", "AlertTitel", "btnOk", "btnCancel"},
       {"imageupdate", "imageline", "labelModify", "updateTitel", "textView", "textField"},
       "",
       "Message",
       "",
       "",
       "OK",
       "Cancel"},
      {2,
       {"imagealert", "imageline", "labelModify", "textField", "btnOk"},
       {"imageupdate", "updateTitel", "textView", "AlertTitel"},
       "",
       "",
       "Title",
       "",
       "OK",
       "Cancel"},
      {3,
       {"TextSSID", "TextwifiPass", "LabwifiName", "BtnPassSecure", "btnAuthmode", "btnEncryptype",
        "btnOk", "btnCancel"},
       {},
       "<none>",
       "<none>",
       "<none>",
       "",
       "OK",
       "Cancel"},
      {4,
       {"imageupdate", "updateTitel", "imagealert", "imageline", "labelModify", "AlertTitel",
        "textView", "textField", "btnOk", "btnCancel"},
       {},
       "",
       "",
       "",
       "",
       "",
       ""},
  };
  // Each dialog is removed at the end of its case so that the next case's dialog is the only one
  // on the window.
  for (auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    auto a = show(c.type);
    for (auto* o : c.shown) EXPECT_TRUE(visible(o)) << o;
    for (auto* o : c.hidden) EXPECT_FALSE(visible(o)) << o;
    EXPECT_EQ(labelText("updateTitel"), c.updateTitel);
    EXPECT_EQ(labelText("AlertTitel"), c.AlertTitel);
    EXPECT_EQ(labelText("labelModify"), c.labelModify);
    // textView may be null in some layouts; null is compared as the empty string.
    EXPECT_EQ(a->textView ? a->textView->text() : "", c.textView);
    EXPECT_EQ(a->btnOk->currentTitle(), c.ok);
    EXPECT_EQ(a->btnCancel->currentTitle(), c.cancel);
    // Button tags are the indexes passed to the delegate: OK is 0 and Cancel 1 in every type.
    EXPECT_EQ(a->btnOk->tag(), 0);
    EXPECT_EQ(a->btnCancel->tag(), 1);
    // Only the type 0 layout is checked for a red title colour.
    if (c.type == 0) {
      EXPECT_EQ(a->updateTitel->textColor(), UIColor::redColor());
    }
    // On iOS 7 and later the view clears the status bar.
    EXPECT_EQ(a->view()->bounds().y, -20);
    a->view()->removeFromSuperview();
  }
}

// A tap by title ("OK") and a tap by outlet ("@btnCancel") both reach the delegate with the
// dialog's tag.
TEST_F(ViewsTest, IndexesAndNoDelegate) {
  auto answers = std::make_shared<Answers>();
  auto a = show(1, true, [&](QVAlertView& d) {
    d.setQVAlertDelegate(answers);
    d.setTag(7);
  });
  h.tap("OK");
  h.tap("@btnCancel");
  EXPECT_EQ(answers->got, (std::vector<std::pair<int64_t, int64_t>>{{7, 0}, {7, 1}}));
  EXPECT_NE(a->view()->superview(), nullptr) << "the dialog never removes itself";

  auto lone = show(1);
  h.tap("@btnOk");
  EXPECT_EQ(lone->view()->superview(), app->window()) << "nobody is told, nothing happens";
  // Still two answers: the second dialog has no delegate, and the first dialog's delegate is not
  // told of taps on it.
  EXPECT_EQ(answers->got.size(), 2u);
  // GetQVAlertViewTitel returns the title given at construction.
  EXPECT_EQ(lone->GetQVAlertViewTitel(), "Title");
}

// setEnableOK(false) before display disables OK and greys its title, and the harness refuses a tap
// on a disabled button by throwing DriveRefused. setEnableBtnOK(true) re-enables OK and turns it
// black. Only that one enabled tap reaches the delegate, with the default tag 0.
TEST_F(ViewsTest, EnableFlagsGreyAndDisable) {
  auto answers = std::make_shared<Answers>();
  auto a = show(1, true, [&](QVAlertView& d) {
    d.setQVAlertDelegate(answers);
    d.setEnableOK(false);
  });
  EXPECT_FALSE(a->btnOk->isEnabled());
  EXPECT_EQ(a->btnOk->titleColorForState(UIControlStateNormal), UIColor::grayColor());
  EXPECT_TRUE(a->btnCancel->isEnabled());
  EXPECT_THROW(h.tap("@btnOk"), platform_test::DriveRefused);
  a->setEnableBtnOK(true);
  EXPECT_TRUE(a->btnOk->isEnabled());
  EXPECT_EQ(a->btnOk->titleColorForState(UIControlStateNormal), UIColor::blackColor());
  h.tap("@btnOk");
  a->setEnableBtnCancel(false);
  EXPECT_THROW(h.tap("@btnCancel"), platform_test::DriveRefused);
  EXPECT_EQ(answers->got, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
}

// Texts of the rows the list's table shows, in order; an empty vector when the list is null, that
// is, closed.
std::vector<std::string> rowsOf(const std::shared_ptr<QVuiDropDown>& d) {
  std::vector<std::string> out;
  if (!d) return out;
  for (auto& [path, cell] : d->table()->visibleRows()) out.push_back(cell->textLabel()->text());
  return out;
}

// The first press creates the auth-mode list with tag 1 and full height, and the second press
// clears it. The closed list shrinks to height 0 at once but stays in the view tree until
// kDropDownAnimationSeconds pass. Choosing a row sets the button title and closes the list the
// same way.
TEST_F(ViewsTest, WifiFormListsOpenCloseAndChoose) {
  auto a = show(3, true, [](QVAlertView& d) { d.setMywifiname("Home"); });
  EXPECT_EQ(a->TextSSID->text(), "Home");

  h.tap("@btnAuthmode");
  ASSERT_TRUE(a->dropDownAuthmode);
  EXPECT_EQ(a->dropDownAuthmode->tag(), 1);
  EXPECT_EQ(a->dropDownAuthmode->frame().height, kAuthModeListHeight);
  EXPECT_EQ(rowsOf(a->dropDownAuthmode), (std::vector<std::string>{"OPEN", "WAP-PSK", "WAP2-PSK"}));
  auto first = a->dropDownAuthmode;
  h.tap("@btnAuthmode");
  EXPECT_FALSE(a->dropDownAuthmode) << "a second press closes the list";
  EXPECT_EQ(first->frame().height, 0);
  h.advance(kDropDownAnimationSeconds);
  EXPECT_EQ(first->superview(), nullptr) << "a closed list leaves the screen";

  h.tap("@btnAuthmode");
  h.selectRow("WAP2-PSK");
  EXPECT_EQ(a->btnAuthmode->titleForState(UIControlStateNormal), "WAP2-PSK");
  EXPECT_FALSE(a->dropDownAuthmode);
  h.advance(kDropDownAnimationSeconds);
  EXPECT_EQ(h.screen().find("dropdown"), std::string::npos) << h.screen();
}

// Both lists can be open at once. Choosing in the cipher list (tag 2) closes only that list; the
// auth-mode list keeps its three rows, is still on screen a second later and keeps the title
// "OPEN".
TEST_F(ViewsTest, WifiFormListsAreIndependent) {
  auto a = show(3);
  h.tap("@btnAuthmode");
  h.tap("@btnEncryptype");
  ASSERT_TRUE(a->dropDownAuthmode);
  ASSERT_TRUE(a->dropDownEncryptype);
  EXPECT_EQ(a->dropDownEncryptype->tag(), 2);
  EXPECT_EQ(a->dropDownEncryptype->frame().height, kCipherListHeight);
  EXPECT_EQ(rowsOf(a->dropDownEncryptype), (std::vector<std::string>{"TKIP", "AES"}));
  h.selectRow("AES");
  EXPECT_EQ(a->btnEncryptype->titleForState(UIControlStateNormal), "AES");
  EXPECT_FALSE(a->dropDownEncryptype);
  ASSERT_TRUE(a->dropDownAuthmode) << "the other list stays open";
  h.advance(1);
  EXPECT_EQ(rowsOf(a->dropDownAuthmode).size(), 3u);
  EXPECT_NE(a->dropDownAuthmode->superview(), nullptr);
  EXPECT_EQ(a->btnAuthmode->titleForState(UIControlStateNormal), "OPEN");
}

// Each press of BtnPassSecure flips secure entry and the selected state in opposite directions.
// Starting secure and unselected, three presses give (false, true), (true, false), (false, true).
TEST_F(ViewsTest, PasswordToggleStartsHidden) {
  auto a = show(3);
  EXPECT_TRUE(a->passSecure());
  EXPECT_TRUE(a->TextwifiPass->isSecureTextEntry());
  const bool expect[][2] = {{false, true}, {true, false}, {false, true}};  // secure, selected
  for (auto& e : expect) {
    h.tap("@BtnPassSecure");
    EXPECT_EQ(a->TextwifiPass->isSecureTextEntry(), e[0]);
    EXPECT_EQ(a->passSecure(), e[0]);
    EXPECT_EQ(a->BtnPassSecure->isSelected(), e[1]);
  }
}

// Typing in the password field slides the form up by an amount set by screen and orientation. In
// orientation 1 it moves 70 points on 640x1136 and 140 points on 640x960 or 750x1334; in
// orientations 2 to 4 it does not move. Pressing Return restores the starting frame.
TEST_F(ViewsTest, WifiFormSlidesByScreenAndOrientation) {
  struct Case {
    UIScreenMode screen;
    int orientation;
    double dy, dx;
  } cases[] = {
      {{640, 1136}, 1, -70, 0}, {{640, 960}, 1, -140, 0}, {{750, 1334}, 1, -140, 0},
      {{640, 1136}, 2, 0, 0},   {{640, 1136}, 3, 0, 0},   {{640, 960}, 4, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.height) + " orientation " + std::to_string(c.orientation));
    h.setScreen(c.screen);
    UIApplication::sharedApplication().setStatusBarOrientation(c.orientation);
    auto a = show(3);
    const CGRect start = a->view()->frame();
    // Recorded animations are cleared after display, so only the two slides, up and back, are
    // counted.
    platform_test::clearRecordedAnimations();
    h.type("@TextwifiPass", "secret");
    EXPECT_EQ(a->view()->frame().y, start.y + c.dy);
    EXPECT_EQ(a->view()->frame().x, start.x + c.dx);
    h.pressReturn();
    EXPECT_EQ(a->view()->frame(), start);
    const auto rec = h.animations();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].key, "anim");
    EXPECT_EQ(rec[0].duration, kAlertSlideSeconds);
    EXPECT_TRUE(rec[0].fromCurrentState);
    a->view()->removeFromSuperview();
  }
}

// Tapping the background resigns the field's first responder without clearing its text.
TEST_F(ViewsTest, BackgroundTapEndsEditing) {
  auto a = show(3);
  h.type("@TextSSID", "Office");
  EXPECT_TRUE(a->TextSSID->isFirstResponder());
  h.tap("@background");
  EXPECT_FALSE(a->TextSSID->isFirstResponder());
  EXPECT_EQ(a->TextSSID->text(), "Office");
}

// Showing the shade places it last among the window's subviews, with the given text, and starts
// one repeating rotation on loadRoundImgView. Labels and the animation can be set from a worker
// thread, and BeginAnnimation records a second animation. Removing the shade detaches its view and
// empties its label.
TEST_F(ViewsTest, ShadeSpinsAndTakesTextsFromAnyThread) {
  auto shade = app->shadeView();
  ASSERT_TRUE(shade);
  platform_test::clearRecordedAnimations();
  app->SetMyShadeView("正在登录");
  h.settle();
  EXPECT_EQ(shade->view()->superview(), app->window());
  EXPECT_EQ(app->window()->subviews().back(), shade->view()) << "on top of everything";
  EXPECT_EQ(shade->shadeLab()->text(), "正在登录");
  auto rec = h.animations();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].outlet, "loadRoundImgView");
  EXPECT_EQ(rec[0].key, "rotationAnimation");
  EXPECT_EQ(rec[0].keyPath, "transform.rotation.z");
  EXPECT_FLOAT_EQ(static_cast<float>(rec[0].toValue), 6.2831855f);
  EXPECT_EQ(rec[0].duration, 1.5);
  EXPECT_EQ(rec[0].repeatCount, 1000);
  EXPECT_TRUE(rec[0].cumulative);

  // Texts set from the worker are checked only after h.settle has run the main loop.
  performSelectorInBackground("worker", [shade] {
    shade->SetLabel("50%");
    shade->SetProgressLabel("3/6");
    shade->BeginAnnimation();
  });
  h.settle();
  EXPECT_EQ(shade->shadeLab()->text(), "50%");
  EXPECT_EQ(shade->progressLab()->text(), "3/6");
  EXPECT_EQ(h.animations().size(), 2u);
  EXPECT_NE(h.screen().find("label @shadeLab \"50%\""), std::string::npos) << h.screen();

  app->RemoveMyShadeView();
  h.settle();
  EXPECT_EQ(shade->view()->superview(), nullptr);
  EXPECT_EQ(shade->shadeLab()->text(), "");
}

// Counts ProgressOverlay views anywhere under v, depth first, nested ones included.
int overlaysIn(const UIView& v) {
  int n = 0;
  for (auto& s : v.subviews())
    n += (std::dynamic_pointer_cast<ProgressOverlay>(s) ? 1 : 0) + overlaysIn(*s);
  return n;
}

TEST_F(ViewsTest, AToastFromABackgroundThreadStaysOneSecond) {
  performSelectorInBackground("worker", [d = app] { d->ShowPostAlertMessage("已保存"); });
  h.settle();
  EXPECT_NE(h.screen().find("overlay \"已保存\""), std::string::npos) << h.screen();
  h.advance(0.9);
  EXPECT_EQ(overlaysIn(*app->window()), 1);
  h.advance(0.2);
  EXPECT_EQ(overlaysIn(*app->window()), 0);

  auto page = app->navigationControllerLogin()->topViewController();
  app->ShowPostAlertMessage("打开视频失败", page->view());
  h.settle();
  EXPECT_EQ(overlaysIn(*page->view()), 1);
  h.advance(1);
  EXPECT_EQ(overlaysIn(*page->view()), 0);
}

}  // namespace
}  // namespace app_test
