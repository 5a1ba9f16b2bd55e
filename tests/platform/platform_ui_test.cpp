// Views, pages, controls and tables, driven and observed through the
// harness: tree operations, visibility, appearance, the main-thread check,
// taps, row rendering, animations and the screen text.
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/harness/harness.h"
#include "platform/ui/controls.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/screen.h"
#include "platform/ui/table.h"

namespace {

using platform_test::driveDeleteRow;
using platform_test::DriveRefused;
using platform_test::Harness;

// Gives a full-screen window made key and visible, held by a shared pointer so that tests can
// compare window() and superview() results with it; views count as visible on screen only once
// inside such a window.
std::shared_ptr<UIWindow> keyWindow() {
  auto w = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  w->makeKeyAndVisible();
  return w;
}

// Borrows raw pointers to v's subviews in their order, back to front, so a test can check both
// membership and order with one vector comparison; v keeps owning the views.
std::vector<UIView*> kids(const UIView& v) {
  std::vector<UIView*> out;
  for (auto& s : v.subviews()) out.push_back(s.get());
  return out;
}

// A view that builds its subviews in its constructor, as cells do.
struct BuiltInConstructor : UIView {
  // The links are made while the object is still being built, before any shared pointer owns it,
  // so inner cannot yet point back to it; the test below shows these links resolve once the view
  // joins a tree.
  BuiltInConstructor() {
    inner = std::make_shared<UIView>();
    addSubview(inner);
    inner->addSubview(leaf);
  }
  std::shared_ptr<UIView> inner;
  // A default member initializer runs before the constructor body, so leaf already exists when the
  // body puts it under inner.
  std::shared_ptr<UIView> leaf = std::make_shared<UIView>();
};

TEST(ViewTree, ViewsBuiltInAConstructorLinkToItWhenItJoinsATree) {
  Harness h;
  auto w = keyWindow();
  auto built = std::make_shared<BuiltInConstructor>();
  EXPECT_EQ(built->inner->superview(), nullptr);  // nothing owned it yet
  // Adding the built view to the window resolves every link made in its constructor: inner's
  // parent becomes built, leaf's parent stays inner, and leaf reaches the window through both.
  w->addSubview(built);
  EXPECT_EQ(built->inner->superview(), built);
  EXPECT_EQ(built->leaf->superview(), built->inner);
  EXPECT_EQ(built->leaf->window(), w);
  EXPECT_TRUE(built->leaf->isVisibleOnScreen());
}

TEST(ViewTree, AddMovesRemoveFrontAndLookups) {
  Harness h;
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
  auto c = std::make_shared<UIView>(), d = std::make_shared<UIView>();
  a->addSubview(c);
  a->addSubview(d);
  b->addSubview(c);  // moves from a to b
  EXPECT_EQ(kids(*a), std::vector<UIView*>{d.get()});
  EXPECT_EQ(kids(*b), std::vector<UIView*>{c.get()});
  EXPECT_EQ(c->superview(), b);

  // The chain is now b, then c, then a, so b is an ancestor of a and adding b under a would make a
  // cycle.
  c->addSubview(a);
  a->addSubview(b);  // b holds a's ancestor chain already: refused
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(kids(*a), std::vector<UIView*>{d.get()});

  auto e = std::make_shared<UIView>();
  a->addSubview(e);
  // The front is the end of the subviews list: d was added before e, giving d, e; bringing d to
  // the front gives e, d.
  a->bringSubviewToFront(d);
  EXPECT_EQ(kids(*a), (std::vector<UIView*>{e.get(), d.get()}));

  d->setTag(7);
  e->setOutletName("named");
  // Lookups search b's whole subtree, b to c to a to e and d, so views two levels under a's parent
  // are still found; a name nobody set gives null.
  EXPECT_EQ(b->viewWithTag(7), d);
  EXPECT_EQ(b->viewWithOutlet("named"), e);
  EXPECT_EQ(b->viewWithOutlet("missing"), nullptr);

  d->removeFromSuperview();
  EXPECT_EQ(d->superview(), nullptr);
  EXPECT_EQ(kids(*a), std::vector<UIView*>{e.get()});
}

TEST(ViewTree, VisibilityThroughHiddenParentsAndWindow) {
  Harness h;
  auto w = keyWindow();
  auto parent = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  auto child = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  parent->addSubview(child);
  EXPECT_FALSE(child->isVisibleOnScreen()) << "not in a window";
  w->addSubview(parent);
  EXPECT_TRUE(child->isVisibleOnScreen());
  EXPECT_EQ(child->window(), w);
  // Each change must hide the child and each undo must bring it back, and the cases run in turn,
  // so every undo has to restore exactly the state the next case starts from; an alpha of zero
  // counts as hidden.
  struct Case {
    const char* what;
    std::function<void()> change, undo;
  } cases[] = {
      {"hidden parent", [&] { parent->setHidden(true); }, [&] { parent->setHidden(false); }},
      {"transparent parent", [&] { parent->setAlpha(0); }, [&] { parent->setAlpha(1); }},
      {"hidden itself", [&] { child->setHidden(true); }, [&] { child->setHidden(false); }},
      {"hidden window", [&] { w->setHidden(true); }, [&] { w->setHidden(false); }},
  };
  for (auto& c : cases) {
    c.change();
    EXPECT_FALSE(child->isVisibleOnScreen()) << c.what;
    c.undo();
    EXPECT_TRUE(child->isVisibleOnScreen()) << c.what;
  }
}

// Appends each appearance callback, prefixed with the page's name, to one log shared by several
// pages, so a test sees their order across pages; the log is borrowed and must outlive the page.
struct RecordingPage : UIViewController {
  explicit RecordingPage(std::string name, std::vector<std::string>* log)
      : UIViewController(""), name(std::move(name)), log(log) {}
  void viewWillAppear(bool) override { log->push_back(name + " will appear"); }
  void viewDidAppear(bool) override { log->push_back(name + " did appear"); }
  void viewWillDisappear(bool) override { log->push_back(name + " will disappear"); }
  void viewDidDisappear(bool) override { log->push_back(name + " did disappear"); }
  std::string name;
  std::vector<std::string>* log;
};

TEST(Pages, AppearWhenTheirViewEntersAWindow) {
  Harness h;
  std::vector<std::string> log;
  auto w = keyWindow();
  auto root = std::make_shared<RecordingPage>("root", &log);
  auto next = std::make_shared<RecordingPage>("next", &log);
  auto nav = UINavigationController::initWithRootViewController(root);
  auto dialog = std::make_shared<RecordingPage>("dialog", &log);
  // Loading a view alone fires no callback, which the empty log below relies on; the dialog
  // appears only when its view is put straight into the window.
  dialog->view();  // loaded, but not on screen
  EXPECT_TRUE(log.empty());
  w->setRootViewController(nav);
  nav->pushViewController(next, true);
  w->addSubview(dialog->view());
  dialog->view()->removeFromSuperview();
  // Popping reverses the push: next disappears and root appears again, its view going back under
  // the navigation controller's view while next's view is detached.
  nav->popViewControllerAnimated(true);
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "root will appear", "root did appear", "root will disappear", "root did disappear",
                "next will appear", "next did appear", "dialog will appear", "dialog did appear",
                "dialog will disappear", "dialog did disappear", "next will disappear",
                "next did disappear", "root will appear", "root did appear"}));
  EXPECT_EQ(root->view()->superview(), nav->view());
  EXPECT_EQ(next->view()->superview(), nullptr);
}

TEST(Pages, ModalPresentationTakesTheWindowPlaceAndGivesItBack) {
  Harness h;
  std::vector<std::string> log;
  auto w = keyWindow();
  auto root = std::make_shared<RecordingPage>("root", &log);
  auto nav = UINavigationController::initWithRootViewController(root);
  w->setRootViewController(nav);
  auto overlay = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  w->addSubview(overlay);
  auto first = std::make_shared<RecordingPage>("first", &log);
  auto second = std::make_shared<RecordingPage>("second", &log);
  auto modalNav = UINavigationController::initWithRootViewController(first);
  // Drops the root's appearance from setRootViewController so the log holds only what presenting
  // and dismissing cause.
  log.clear();
  root->presentViewController(modalNav, true);
  EXPECT_EQ(nav->presentedViewController(), modalNav);
  EXPECT_EQ(modalNav->presentingViewController(), nav);
  // The presented view takes the window's first place, where nav's view was, so the overlay added
  // later stays in front of it.
  EXPECT_EQ(kids(*w), (std::vector<UIView*>{modalNav->view().get(), overlay.get()}));
  EXPECT_EQ(screenPage(*w), first);
  modalNav->pushViewController(second, true);
  bool done = false;
  // The dismissal is asked of second, a page pushed inside the presented stack, yet it ends the
  // whole presentation; done is already set when the call returns, even though it was animated.
  second->dismissViewControllerAnimated(true, [&done] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(kids(*w), (std::vector<UIView*>{nav->view().get(), overlay.get()}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "root will disappear", "root did disappear", "first will appear",
                     "first did appear", "first will disappear", "first did disappear",
                     "second will appear", "second did appear", "second will disappear",
                     "second did disappear", "root will appear", "root did appear"}));
  // Nothing presented: a dismissal only completes.
  done = false;
  root->dismissViewControllerAnimated(false, [&done] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(kids(*w).front(), nav->view().get());
}

TEST(MainThreadDeathTest, ViewsRefuseOtherThreads) {
  // With the threadsafe style, googletest re-runs the test binary and this test up to the death
  // statement, rather than forking a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Harness h;
  auto v = std::make_shared<UIView>();
  v->setHidden(true);  // the main thread may
  // The child must die inside the other thread before join returns; the second statement shows
  // that even a label made and used wholly on another thread is refused.
  EXPECT_DEATH(std::thread([v] { v->setHidden(false); }).join(), "used off the main thread");
  EXPECT_DEATH(std::thread([] { UILabel().setText("x"); }).join(), "used off the main thread");
}

TEST(Drive, TapRefusesHiddenDisabledAndOffWindowControls) {
  Harness h;
  auto w = keyWindow();
  auto box = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  w->addSubview(box);
  auto button = std::make_shared<UIButton>(CGRect{0, 0, 50, 20});
  button->setOutletName("go");
  button->setTitle("Go", UIControlStateNormal);
  int taps = 0;
  button->addTarget([&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
  box->addSubview(button);
  auto label = std::make_shared<UILabel>();
  label->setOutletName("caption");
  box->addSubview(label);

  // An at-sign selects a control by its outlet name, plain text by its shown title; both reach the
  // same button here, hence two taps.
  h.tap("@go");
  h.tap("Go");
  EXPECT_EQ(taps, 2);
  struct Case {
    const char* what;
    std::function<void()> change, undo;
  } cases[] = {
      {"hidden", [&] { button->setHidden(true); }, [&] { button->setHidden(false); }},
      {"hidden parent", [&] { box->setHidden(true); }, [&] { box->setHidden(false); }},
      {"disabled", [&] { button->setEnabled(false); }, [&] { button->setEnabled(true); }},
      {"off the window", [&] { box->removeFromSuperview(); }, [&] { w->addSubview(box); }},
  };
  for (auto& c : cases) {
    c.change();
    EXPECT_THROW(h.tap(button), DriveRefused) << c.what;
    c.undo();
  }
  // Refusals never reach the target, so the count stays at two; the final tap succeeds again,
  // which shows every undo above restored the button.
  EXPECT_THROW(h.tap("@caption"), DriveRefused) << "a label is no control";
  EXPECT_THROW(h.tap("@nothing"), DriveRefused);
  EXPECT_EQ(taps, 2);
  h.tap(button);
  EXPECT_EQ(taps, 3);
}

// Records each row the table asks a cell for and each selection; cells are reused through the
// "row" identifier, a new one made only when none is waiting, and rows can change between reloads.
struct CountingSource : UITableViewDataSource, UITableViewDelegate {
  int64_t rows = 100;
  std::vector<int64_t> asked;
  std::vector<int64_t> selected;
  int64_t numberOfRowsInSection(UITableView&, int64_t) override { return rows; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
    asked.push_back(p.row);
    auto cell = t.dequeueReusableCellWithIdentifier("row");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
    cell->textLabel()->setText("Row " + std::to_string(p.row));
    return cell;
  }
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath p) override { selected.push_back(p.row); }
};

TEST(Tables, RowsAreAskedForOnlyWhenRendered) {
  Harness h;
  auto w = keyWindow();
  auto source = std::make_shared<CountingSource>();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 100});
  table->setRowHeight(40);
  table->setDataSource(source);
  table->setDelegate(source);
  table->setHidden(true);
  w->addSubview(table);
  h.settle();
  h.screen();
  EXPECT_TRUE(source->asked.empty()) << "a hidden table renders nothing";

  table->setHidden(false);
  EXPECT_TRUE(source->asked.empty()) << "nothing rendered yet";
  h.screen();
  // With rows 40 points high, rows start at 0, 40, 80 and 120; the first three start inside the
  // 100-point table, row 2 only partly fitting, while row 3 starts outside and is not asked for.
  EXPECT_EQ(source->asked, (std::vector<int64_t>{0, 1, 2})) << "rows starting inside 100 points";
  h.screen();
  EXPECT_EQ(source->asked.size(), 3u) << "rendered rows are kept";

  h.selectRow("Row 1");
  EXPECT_EQ(source->selected, std::vector<int64_t>{1});
  // Row 50 was never rendered, so selecting it, by index or by its text, is refused rather than
  // asking the source for it.
  EXPECT_THROW(h.selectRow(table, 50), DriveRefused) << "row 50 is not on screen";
  EXPECT_THROW(h.selectRow("Row 50"), DriveRefused);

  source->asked.clear();
  source->rows = 2;
  table->reloadData();
  table->setFrame({0, 0, 320, 400});
  EXPECT_TRUE(source->asked.empty());
  // Asking for one cell lays out the rows of the reloaded, taller table, so the source sees rows 0
  // and 1 in order; row 1 sits at 1 × 40 = 40 points, and row 2 is past the two rows, giving null.
  auto cell = table->cellForRowAtIndexPath({0, 1});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(source->asked, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(cell->frame(), (CGRect{0, 40, 320, 40}));
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 2}), nullptr);
}

// What a road's delete step does: the row showing the text swiped and its
// Delete tapped, refused where the row offers none or is not on screen.
struct DeletableSource : CountingSource {
  std::vector<int64_t> deleted;
  // Row 0 offers no editing style, so a delete step on it must be refused; every other row offers
  // Delete.
  UITableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, NSIndexPath p) override {
    return p.row == 0 ? UITableViewCellEditingStyleNone : UITableViewCellEditingStyleDelete;
  }
  void commitEditingStyle(UITableView&, UITableViewCellEditingStyle style, NSIndexPath p) override {
    // Only a committed delete is recorded, so the list shows exactly which delete steps got
    // through.
    if (style == UITableViewCellEditingStyleDelete) deleted.push_back(p.row);
  }
};

TEST(Tables, ARoadDeletesTheRowShowingItsText) {
  Harness h;
  auto w = keyWindow();
  auto source = std::make_shared<DeletableSource>();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 100});
  table->setRowHeight(40);
  table->setDataSource(source);
  table->setDelegate(source);
  w->addSubview(table);
  h.settle();
  h.screen();
  // The step finds the row by the text it shows under the window; rows 0 to 2 were rendered by the
  // screen call above.
  driveDeleteRow(*w, "Row 2");
  EXPECT_EQ(source->deleted, std::vector<int64_t>{2});
  EXPECT_THROW(driveDeleteRow(*w, "Row 0"), DriveRefused) << "the row offers no Delete";
  EXPECT_THROW(driveDeleteRow(*w, "Row 50"), DriveRefused) << "not on screen";
  table->setHidden(true);
  EXPECT_THROW(driveDeleteRow(*w, "Row 1"), DriveRefused) << "the table is hidden";
  // None of the three refusals reaches commitEditingStyle, so only row 2's delete is recorded.
  EXPECT_EQ(source->deleted, std::vector<int64_t>{2});
}

TEST(Animations, CompleteAfterTheirDurationOnTheVirtualClock) {
  Harness h;
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  v->setOutletName("box");
  bool done = false;
  UIView::animateWithDuration(
      0.5,
      [&] {
        v->setFrame({0, 0, 10, 80});
      },
      [&](bool finished) { done = finished; });
  // The block's changes land at once; only the completion waits on the harness clock.
  EXPECT_EQ(v->frame().height, 80) << "changes apply at once";
  h.advance(0.49);
  EXPECT_FALSE(done);
  // 0.49 + 0.02 = 0.51 seconds passes the 0.5-second duration, so the completion runs, with
  // finished true.
  h.advance(0.02);
  EXPECT_TRUE(done);

  UIView::beginAnimations("lift");
  UIView::setAnimationDuration(0.3);
  UIView::setAnimationCurve(UIViewAnimationCurveLinear);
  v->setAlpha(0.5);
  UIView::commitAnimations();
  // A layer animation is added under its key and stays found by that key; its record carries the
  // outlet of the view whose layer holds it.
  auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  spin.toValue = 3;
  spin.duration = 2;
  spin.repeatCount = 4;
  v->layer().addAnimation(spin, "spin");
  ASSERT_NE(v->layer().animationForKey("spin"), nullptr);
  // Records follow the order the animations started: the block, the begin/commit pair named
  // "lift", then the layer animation.
  const auto rec = h.animations();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].duration, 0.5);
  EXPECT_EQ(rec[1].key, "lift");
  EXPECT_EQ(rec[1].duration, 0.3);
  EXPECT_EQ(rec[1].curve, UIViewAnimationCurveLinear);
  EXPECT_EQ(rec[2].outlet, "box");
  EXPECT_EQ(rec[2].keyPath, "transform.rotation.z");
  EXPECT_EQ(rec[2].toValue, 3);
  EXPECT_EQ(rec[2].repeatCount, 4);
}

struct FormPage : UIViewController {
  // The nib name passed here is bound by registerNib in the test to a builder that fills the root
  // view when the view loads; the screen shows both the class and that name.
  FormPage() : UIViewController("FormPageFile") {}
};

struct Dialog : UIViewController {
  Dialog() : UIViewController("DialogFile") {}
};

TEST(Screen, GoldenWithADialogAndAnOverlay) {
  Harness h;
  UIViewController::registerNib("FormPageFile", [](UIViewController&, UIView& root) {
    auto title = std::make_shared<UILabel>(CGRect{0, 0, 320, 30});
    title->setOutletName("title");
    title->setText("Sign in");
    root.addSubview(title);
    auto user = std::make_shared<UITextField>(CGRect{0, 40, 320, 30});
    user->setOutletName("user");
    user->setPlaceholder("user name");
    root.addSubview(user);
    auto pass = std::make_shared<UITextField>(CGRect{0, 80, 320, 30});
    pass->setOutletName("pass");
    pass->setSecureTextEntry(true);
    pass->setText("secret");
    root.addSubview(pass);
    auto logo = std::make_shared<UIImageView>(CGRect{0, 120, 40, 40});
    logo->setImage(UIImage::imageNamed("logo.png"));
    root.addSubview(logo);
    auto gone = std::make_shared<UILabel>();
    gone->setText("not shown");
    gone->setHidden(true);
    root.addSubview(gone);
  });
  UIViewController::registerNib("DialogFile", [](UIViewController&, UIView& root) {
    auto msg = std::make_shared<UILabel>();
    msg->setOutletName("message");
    msg->setText("Delete \"Camera 1\"?");
    root.addSubview(msg);
    auto ok = std::make_shared<UIButton>();
    ok->setOutletName("ok");
    ok->setTitle("确定", UIControlStateNormal);
    ok->setEnabled(false);
    root.addSubview(ok);
    auto cancel = std::make_shared<UIButton>();
    cancel->setOutletName("cancel");
    cancel->setTitle("取消", UIControlStateNormal);
    cancel->setSelected(true);
    root.addSubview(cancel);
  });
  auto w = keyWindow();
  auto nav = UINavigationController::initWithRootViewController(std::make_shared<FormPage>());
  w->setRootViewController(nav);
  auto dialog = std::make_shared<Dialog>();
  // The dialog's view goes straight into the window above the navigation controller's view, so the
  // screen lists it as a second page after the form.
  w->addSubview(dialog->view());
  auto overlay = ProgressOverlay::initWithView(w);
  overlay->setMode(ProgressOverlayModeText);
  overlay->setDetailsLabelText("Saved");
  // Hiding will also remove the overlay from its superview, which the end of the test checks.
  overlay->setRemoveFromSuperViewOnHide(true);
  w->addSubview(overlay);
  // The assertions below treat the task's two-second sleep as passing on the harness clock: at 1.5
  // seconds the overlay still shows, after one more second it has gone.
  overlay->showWhileExecuting([] { NSThread::sleepForTimeInterval(2); }, false);
  h.type("@user", "demo");
  h.advance(1.5);
  // The header gives the clock and the shown page; a field being typed into is marked editing, the
  // secure field is masked, views with no outlet show none, and the hidden label is left out.
  EXPECT_EQ(h.screen(),
            "[1.5s] FormPage (FormPageFile)\n"
            "page FormPage (FormPageFile)\n"
            "  label @title \"Sign in\"\n"
            "  field @user \"demo\" editing\n"
            "  field @pass \"******\" secure\n"
            "  image [logo.png]\n"
            "page Dialog (DialogFile)\n"
            "  label @message \"Delete \\\"Camera 1\\\"?\"\n"
            "  button @ok \"确定\" disabled\n"
            "  button @cancel \"取消\" selected\n"
            "overlay \"Saved\"\n");
  h.advance(1);
  EXPECT_EQ(overlay->superview(), nullptr) << "the overlay goes when its task has ended";
  // Once removed, the overlay leaves no line in the screen text.
  EXPECT_EQ(h.screen().find("overlay"), std::string::npos);
}

}  // namespace
