// The system dialogs, switch, swipes, check marks, picture picker, sound
// player and picture cache, driven through the harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/audio/av_audio_player.h"
#include "platform/harness/harness.h"
#include "platform/media/image_cache.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/screen.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/table.h"

namespace {

using platform_test::DriveRefused;
using platform_test::Harness;

// Makes a window the size of the main screen and makes it key, so that dialogs and harness taps
// have a window to work in.
std::shared_ptr<UIWindow> keyWindow() {
  auto w = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  w->makeKeyAndVisible();
  return w;
}

// Alert indices are stored as they are, and sheet indices have 100 added, so one list shows which
// kind of dialog answered.
struct Clicks : UIAlertViewDelegate, UIActionSheetDelegate {
  std::vector<int64_t> got;
  void clickedButtonAtIndex(UIAlertView&, int64_t i) override { got.push_back(i); }
  void clickedButtonAtIndex(UIActionSheet&, int64_t i) override { got.push_back(100 + i); }
};

TEST(Dialogs, AlertIndicesAndAnswersByTitle) {
  Harness h;
  auto w = keyWindow();
  auto clicks = std::make_shared<Clicks>();
  struct Case {
    std::string cancel;
    std::vector<std::string> others, buttons;
    std::string answer;
    int64_t index;
  } cases[] = {
      {"取消", {"确定", "稍后"}, {"取消", "确定", "稍后"}, "稍后", 2},
      {"取消", {"确定"}, {"取消", "确定"}, "取消", 0},
      {"", {"好"}, {"好"}, "好", 0},
  };
  // Alert buttons list the cancel title first and then the others. The answer's index is its
  // position in that list, and with no cancel title the cancel index is -1.
  for (auto& c : cases) {
    SCOPED_TRACE(c.answer);
    clicks->got.clear();
    auto a = std::make_shared<UIAlertView>("提示", "sure?", clicks, c.cancel, c.others);
    a->show();
    EXPECT_EQ(a->buttonTitles(), c.buttons);
    EXPECT_EQ(a->cancelButtonIndex(), c.cancel.empty() ? -1 : 0);
    EXPECT_TRUE(a->isVisible());
    a.reset();  // the window keeps it while it shows
    // The alert is answered by tapping its title, even after the test dropped its own pointer.
    h.tap(c.answer);
    EXPECT_EQ(clicks->got, std::vector<int64_t>{c.index});
    EXPECT_TRUE(w->subviews().empty()) << "an answer closes the alert";
  }
  // The harness records every dialog shown, in order: here the three alerts.
  auto rec = platform_test::recordedDialogs();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].kind, "alert");
  EXPECT_EQ(rec[0].title, "提示");
  EXPECT_EQ(rec[0].message, "sure?");
}

TEST(Dialogs, SheetWithCancelAndDestructiveButtons) {
  Harness h;
  auto w = keyWindow();
  auto clicks = std::make_shared<Clicks>();
  struct Case {
    std::string cancel, destructive;
    std::vector<std::string> others, buttons;
    int64_t cancelIndex, destructiveIndex;
  } cases[] = {
      {"取消", "确定", {"其它"}, {"确定", "其它", "取消"}, 2, 0},
      {"取消", "", {}, {"取消"}, 0, -1},
      {"", "删除", {"a"}, {"删除", "a"}, -1, 0},
  };
  // Sheet buttons list the destructive title first, then the others, then cancel last. A missing
  // cancel or destructive title gives an index of -1.
  for (auto& c : cases) {
    SCOPED_TRACE(c.buttons.front());
    clicks->got.clear();
    auto s = UIActionSheet::make("退出?", clicks, c.cancel, c.destructive, c.others);
    s->showInView(w);
    std::vector<std::string> titles;
    for (int64_t i = 0; i < s->numberOfButtons(); ++i) titles.push_back(s->buttonTitleAtIndex(i));
    EXPECT_EQ(titles, c.buttons);
    EXPECT_EQ(s->cancelButtonIndex(), c.cancelIndex);
    EXPECT_EQ(s->destructiveButtonIndex(), c.destructiveIndex);
    h.tap(c.buttons.back());
    // The last title's index is buttons.size() - 1, plus the sheet's offset of 100; in the first
    // case that is 102.
    EXPECT_EQ(clicks->got, std::vector<int64_t>{100 + static_cast<int64_t>(c.buttons.size()) - 1});
    EXPECT_TRUE(w->subviews().empty());
  }
  auto rec = platform_test::recordedDialogs();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].kind, "sheet");
  EXPECT_EQ(rec[0].title, "退出?");
  EXPECT_EQ(rec[0].buttons, (std::vector<std::string>{"确定", "其它", "取消"}));
}

TEST(Dialogs, AGoneDelegateIsSkipped) {
  Harness h;
  auto w = keyWindow();
  auto clicks = std::make_shared<Clicks>();
  auto a = std::make_shared<UIAlertView>("t", "m", clicks, "取消", std::vector<std::string>{});
  a->show();
  // With the delegate gone, answering still closes the alert without calling it. The alert can be
  // shown again and dismissed in code.
  clicks.reset();
  h.tap("取消");
  EXPECT_FALSE(a->isVisible());
  a->show();
  a->dismissWithClickedButtonIndex(0, true);
  EXPECT_FALSE(a->isVisible());
}

TEST(Switch, ATapFlipsItAndReportsAValueChange) {
  Harness h;
  auto w = keyWindow();
  auto sw = std::make_shared<UISwitch>(CGRect{0, 0, 20, 20});
  sw->setOutletName("sw");
  std::vector<bool> seen;
  int touchUps = 0;
  sw->addTarget([&](UIControl& c) { seen.push_back(static_cast<UISwitch&>(c).isOn()); },
                UIControlEventValueChanged);
  sw->addTarget([&](UIControl&) { ++touchUps; }, UIControlEventTouchUpInside);
  w->addSubview(sw);
  // Each tap flips the switch and reports the new state as a value change. No touch-up-inside is
  // reported, and setting the switch in code reports nothing.
  h.tap("@sw");
  h.tap("@sw");
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(touchUps, 0);
  sw->setOn(true);
  EXPECT_EQ(seen.size(), 2u) << "setting it in code reports nothing";
  EXPECT_NE(h.screen().find("switch @sw on"), std::string::npos) << h.screen();
  sw->setEnabled(false);
  // A disabled switch refuses the tap and keeps its state.
  EXPECT_THROW(h.tap("@sw"), DriveRefused);
  EXPECT_TRUE(sw->isOn());
}

TEST(Swipes, TheFirstRecogniserOfTheDirectionUpTheTreeTakesIt) {
  Harness h;
  auto w = keyWindow();
  auto outer = std::make_shared<UIView>(CGRect{0, 0, 320, 100});
  auto inner = std::make_shared<UIImageView>(CGRect{0, 0, 50, 50});
  inner->setOutletName("inner");
  outer->setOutletName("outer");
  outer->addSubview(inner);
  w->addSubview(outer);
  std::vector<std::string> got;
  auto add = [&](const std::shared_ptr<UIView>& v, UISwipeGestureRecognizerDirection d,
                 std::string name) {
    auto g = std::make_shared<UISwipeGestureRecognizer>(
        [&got, name](UIGestureRecognizer&) { got.push_back(name); });
    g->setDirection(d);
    v->addGestureRecognizer(g);
    return g;
  };
  add(outer, UISwipeGestureRecognizerDirectionLeft, "outer-left");
  auto innerLeft = add(inner, UISwipeGestureRecognizerDirectionLeft, "inner-left");
  add(outer, UISwipeGestureRecognizerDirectionRight, "outer-right");
  EXPECT_EQ(innerLeft->view(), inner);
  // A left swipe on inner is taken by inner's own left recogniser. Inner has no right recogniser,
  // so the right swipe goes up to outer. With inner-left disabled, the third swipe also goes up,
  // to outer-left.
  h.swipe("left", "@inner");
  h.swipe("right", "@inner");
  innerLeft->setEnabled(false);
  h.swipe("left", "@inner");
  EXPECT_EQ(got, (std::vector<std::string>{"inner-left", "outer-right", "outer-left"}));
  // A direction with no recogniser, an unknown direction name, and a hidden view are all refused.
  EXPECT_THROW(h.swipe("up", "@inner"), DriveRefused);
  EXPECT_THROW(h.swipe("sideways", "@inner"), DriveRefused);
  outer->setHidden(true);
  EXPECT_THROW(h.swipe("left", "@inner"), DriveRefused);
}

// Two rows, with a check mark on row 1; every call builds a new cell.
struct Rows : UITableViewDataSource {
  int64_t numberOfRowsInSection(UITableView&, int64_t) override { return 2; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath p) override {
    auto c = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "c");
    c->textLabel()->setText(p.row ? "b" : "a");
    if (p.row == 1) c->setAccessoryType(UITableViewCellAccessoryCheckmark);
    return c;
  }
};

TEST(Tables, CheckMarksShowAndDeselectingForgetsTheRow) {
  Harness h;
  auto w = keyWindow();
  auto rows = std::make_shared<Rows>();
  auto t = std::make_shared<UITableView>(CGRect{0, 0, 320, 200});
  t->setDataSource(rows);
  w->addSubview(t);
  // The screen dump prints the checked cell followed by its label, indented on the next line.
  EXPECT_NE(h.screen().find("cell checked\n    label \"b\""), std::string::npos) << h.screen();
  h.selectRow("a");
  ASSERT_TRUE(t->indexPathForSelectedRow());
  // Deselecting row 1, which is not selected, leaves row 0 selected; deselecting row 0 clears the
  // selection.
  t->deselectRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0), false);
  EXPECT_TRUE(t->indexPathForSelectedRow()) << "another row stays selected";
  t->deselectRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0), true);
  EXPECT_FALSE(t->indexPathForSelectedRow());
}

TEST(TabPages, ItemsAreTappedByTitleAndPagesActThroughTheirControllers) {
  Harness h;
  auto w = keyWindow();
  auto nav = UINavigationController::initWithRootViewController(
      std::make_shared<UIViewController>("Root"));
  w->setRootViewController(nav);
  auto a = std::make_shared<UIViewController>("A");
  auto b = std::make_shared<UIViewController>("B");
  a->setTabBarItem(std::make_shared<UITabBarItem>("甲", nullptr, 1));
  b->setTabBarItem(std::make_shared<UITabBarItem>("乙", nullptr, 2));
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers({a, b});
  nav->pushViewController(tabs, false);
  h.settle();
  // A label with an item's title does not hide the item.
  auto label = std::make_shared<UILabel>(CGRect{0, 0, 50, 20});
  label->setText("乙");
  a->view()->addSubview(label);
  h.tap("乙");
  EXPECT_EQ(tabs->selectedViewController(), b);
  // The tab page reaches the navigation controller through the tab bar controller it sits in.
  EXPECT_EQ(b->navigationController(), nav);
  auto modal = std::make_shared<UIViewController>("Modal");
  b->presentViewController(modal, true);
  h.settle();
  EXPECT_EQ(screenPage(*w), modal);
  // A presentation made from page B is recorded on nav.
  EXPECT_EQ(nav->presentedViewController(), modal);
  modal->dismissViewControllerAnimated(true);
  h.settle();
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  // The tab bar lists the titles and marks the selected one with *.
  EXPECT_NE(h.screen().find("tabs 甲 | 乙*"), std::string::npos) << h.screen();
  EXPECT_THROW(h.tap("丙"), DriveRefused);
}

struct PickerAnswers : UIImagePickerControllerDelegate {
  int finished = 0, cancelled = 0;
  void didFinishPickingMediaWithInfo(UIImagePickerController&, const PlistValue&) override {
    ++finished;
  }
  void imagePickerControllerDidCancel(UIImagePickerController&) override { ++cancelled; }
};

TEST(ImagePicker, ClosesItselfWithoutADelegateAndLeavesItToOne) {
  Harness h;
  auto w = keyWindow();
  auto root = std::make_shared<UIViewController>("Root");
  w->setRootViewController(root);
  // The photo library is available and the camera is not, and the camera offers no media types.
  EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(
      UIImagePickerControllerSourceTypePhotoLibrary));
  EXPECT_FALSE(
      UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
  EXPECT_TRUE(UIImagePickerController::availableMediaTypesForSourceType(
                  UIImagePickerControllerSourceTypeCamera)
                  .empty());
  // Without a delegate, both cancelling and finishing close the picker and bring back root.
  for (bool cancel : {true, false}) {
    auto p = std::make_shared<UIImagePickerController>();
    root->presentViewController(p, true);
    h.settle();
    EXPECT_EQ(screenPage(*w), p);
    if (cancel)
      h.tap("取消");
    else
      p->finishPicking(PlistValue::dictionary());
    h.settle();
    EXPECT_EQ(screenPage(*w), root);
  }
  auto answers = std::make_shared<PickerAnswers>();
  auto p = std::make_shared<UIImagePickerController>();
  p->setDelegate(answers);
  root->presentViewController(p, true);
  h.settle();
  h.tap("取消");
  // With a delegate, each answer is reported once and the picker stays on screen.
  p->finishPicking(PlistValue::dictionary());
  EXPECT_EQ(answers->cancelled, 1);
  EXPECT_EQ(answers->finished, 1);
  EXPECT_EQ(screenPage(*w), p) << "the delegate closes it";
}

TEST(AudioPlayer, RecordsWhatPlaysAndRefusesMissingFiles) {
  Harness h;
  const std::string path = h.root() + "/tone.mp3";
  // A file holding only "ID3" is enough to make a player. A successful make clears the stale error
  // text.
  std::ofstream(path) << "ID3";
  std::string error = "stale";
  auto p = AVAudioPlayer::initWithContentsOfURL(path, &error);
  ASSERT_TRUE(p);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(p->prepareToPlay());
  EXPECT_TRUE(platform_test::playedSounds().empty());
  p->play();
  EXPECT_EQ(platform_test::playedSounds(), std::vector<std::string>{path});
  // An empty path and a missing file both fail with a message. An empty file fails too, even when
  // no error pointer is passed.
  for (const std::string& bad : {std::string(), h.root() + "/none.mp3"}) {
    std::string e;
    EXPECT_FALSE(AVAudioPlayer::initWithContentsOfURL(bad, &e));
    EXPECT_FALSE(e.empty());
  }
  std::ofstream(h.root() + "/empty.mp3");
  EXPECT_FALSE(AVAudioPlayer::initWithContentsOfURL(h.root() + "/empty.mp3", nullptr));
}

TEST(ImageCacheTest, SizeAndClearing) {
  Harness h;
  auto& cache = ImageCache::sharedImageCache();
  EXPECT_EQ(cache.getSize(), 0u);
  EXPECT_EQ(cache.diskCachePath().rfind(h.root(), 0), 0u) << "inside the app's home";
  cache.storeImageData("http://a/1.png", std::vector<uint8_t>(1000, 1));
  cache.storeImageData("../../escape", std::vector<uint8_t>(24, 1));
  cache.storeImageData("http://a/1.png", std::vector<uint8_t>(2000, 1));  // replaced
  // The replaced 1000 bytes do not count: 2000 + 24 = 2024.
  EXPECT_EQ(cache.getSize(), 2024u);
  // The key "../../escape" writes no file outside the app's home.
  EXPECT_FALSE(std::filesystem::exists(h.root() + "/escape"));
  cache.clearMemory();
  EXPECT_FALSE(cache.hasImageInMemory("http://a/1.png"));
  EXPECT_EQ(cache.getSize(), 2024u) << "the disk part stays";
  // After clearDisk, the size drops to 0.
  cache.clearDisk();
  EXPECT_EQ(cache.getSize(), 0u);
}

}  // namespace
