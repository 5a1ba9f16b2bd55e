// The sign-in page's account list: opening and closing, choosing an
// account, forgetting one, and editing the user name.
#include <gtest/gtest.h>

#include "app/shell/qv_drop_down.h"
#include "app/shell/qv_pages.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

struct RecordingLogin : QVLoginView {
  RecordingLogin() : QVLoginView("QVLoginView_iPhone5") {}
  std::vector<std::string> calls;
  void SetImageListBgHide(bool v) override {
    calls.push_back(std::string("bg ") + (v ? "hidden" : "shown"));
  }
  void SetCheckboxSelected(bool v) override {
    calls.push_back(std::string("checkbox ") + (v ? "1" : "0"));
  }
  void SetPasswordImageView(bool v) override {
    calls.push_back(std::string("editing ") + (v ? "1" : "0"));
  }
  void slideFrame(bool v) override { calls.push_back(std::string("slide ") + (v ? "up" : "down")); }
};

StoredAccount account(const std::string& user, const std::string& pass, bool remember, double t) {
  return {user, pass, remember, NSDate::dateWithTimeIntervalSince1970(t)};
}

class AccountsTest : public ShellTest {
 protected:
  // Members initialise before this body runs, so the app is already launched here; the password
  // text and ticked checkbox are set first so that a choice visibly replaces both, and the list is
  // built with its open height of 135 though it starts closed at 30.
  AccountsTest() {
    app->navigationControllerLogin()->pushViewController(page, false);
    pass->setText("typed before");
    checkbox->setSelected(true);
    list = QVDropDown::initWithFrame({50, 242, 220, 135}, pass, checkbox);
    page->view()->addSubview(list);
    h.settle();
  }
  // Keys the map by user, so a repeated user keeps only its last entry; the app's dictionary, the
  // profile file and the list all get the same accounts, the list in the order given. The ASSERT
  // ends only this helper, not the test.
  void remember(std::vector<StoredAccount> accounts) {
    std::map<std::string, StoredAccount> m;
    for (auto& a : accounts) m[a.user] = a;
    app->setDicUserProfile(m);
    ASSERT_TRUE(writeUserProfileFile(app->userProfileFilePath(), m));
    list->RefreshUserListInfo(accounts);
  }
  // Null when the table has no cell for that row, as for a row past the end of the list.
  std::shared_ptr<UIButton> deleteButtonOfRow(int64_t row) {
    auto cell = list->mtableView()->cellForRowAtIndexPath({0, row});
    return cell ? outlet<UIButton>(*cell, "deleteButton") : nullptr;
  }

  // Declared first so that launch() runs before the page, fields and list that the constructor
  // body wires into it.
  std::shared_ptr<QVAppDelegate> app = launch();
  std::shared_ptr<RecordingLogin> page = std::make_shared<RecordingLogin>();
  std::shared_ptr<UITextField> pass = std::make_shared<UITextField>(CGRect{50, 300, 220, 30});
  std::shared_ptr<UIButton> checkbox = std::make_shared<UIButton>(CGRect{50, 340, 20, 20});
  std::shared_ptr<QVDropDown> list;
};

// Open height 135 less the 30-high name row leaves the table at y 30 with height 105; closing
// returns the frame to 30, and the page sees its background shown on opening and hidden on
// closing.
TEST_F(AccountsTest, StartsClosedAndOpensWithTheButton) {
  EXPECT_EQ(list->frame(), (CGRect{50, 242, 220, 30}));
  EXPECT_TRUE(list->mtableView()->isHidden());
  EXPECT_EQ(list->textName()->frame(), (CGRect{65, 3, 150, 30}));
  EXPECT_EQ(list->dropButton()->tag(), kDropButtonTag);
  remember({account("alice", "pa", true, 2), account("bob", "", false, 1)});
  h.tap("@dropButton");
  EXPECT_TRUE(list->showList());
  EXPECT_TRUE(list->dropButton()->isSelected());
  EXPECT_EQ(list->frame().height, 135);
  EXPECT_EQ(list->mtableView()->frame(), (CGRect{0, 30, 220, 105}));
  EXPECT_EQ(list->dropButton()->currentImage()->name(), "login_textfield_more_flip.png");
  // Only the last recorded animation is checked: the resize that opening the list started.
  const auto rec = h.animations();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.back().key, "ResizeForKeyBoard");
  EXPECT_EQ(rec.back().curve, UIViewAnimationCurveLinear);
  EXPECT_NE(h.screen().find("label \"bob\""), std::string::npos) << h.screen();
  h.tap("@dropButton");
  EXPECT_FALSE(list->showList());
  EXPECT_EQ(list->frame().height, 30);
  EXPECT_EQ(page->calls, (std::vector<std::string>{"bg shown", "bg hidden"}));
}

// Bob is stored without remember, so choosing him empties the "typed before" password and unticks
// the checkbox; the current-user file then holds bob with an empty password.
TEST_F(AccountsTest, ChoosingAnAccountWithoutRememberGivesAnEmptyPassword) {
  remember({account("alice", "pa", true, 2), account("bob", "", false, 1)});
  h.tap("@dropButton");
  page->calls.clear();
  h.selectRow("bob");
  EXPECT_EQ(list->textName()->text(), "bob");
  EXPECT_EQ(pass->text(), "");
  EXPECT_FALSE(checkbox->isSelected());
  EXPECT_FALSE(list->showList());
  EXPECT_EQ(page->calls, (std::vector<std::string>{"checkbox 0", "bg hidden"}));
  auto current = readCurUserFile(app->curUserFilePath());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->user, "bob");
  EXPECT_EQ(current->password, "");
  EXPECT_FALSE(current->remember);

  // Choosing a remembered account afterwards brings its password and the ticked checkbox back.
  h.tap("@dropButton");
  h.selectRow("alice");
  EXPECT_EQ(pass->text(), "pa");
  EXPECT_TRUE(checkbox->isSelected());
  EXPECT_EQ(readCurUserFile(app->curUserFilePath())->user, "alice");
}

// The choice hands the account to the file's writer: it returns while the
// write is held, a read at once gives the new account, and the file has it
// once the write is let go. No write runs on the main thread.
TEST_F(AccountsTest, ChoosingAnAccountDoesNotWaitForTheDisk) {
  remember({account("alice", "pa", true, 2), account("bob", "pb", true, 1)});
  const std::string file = app->curUserFilePath();
  // Seeds the file with alice and waits for the writer to go idle, so onDisk reads a settled file
  // before any write is held.
  writeCurUserFile(file, account("alice", "pa", true, 2));
  platform_test::waitFileWriterIdle(file);
  auto onDisk = [&] {
    auto a = storedAccountFrom(NSPropertyListSerialization::propertyListWithContentsOfFile(file));
    return a ? a->user : std::string("none");
  };
  ASSERT_EQ(onDisk(), "alice");
  HeldWrites held(file);
  h.tap("@dropButton");
  h.selectRow("bob");
  EXPECT_EQ(held.onMain(), 0) << "the choice wrote on the main thread";
  EXPECT_EQ(held.holding(), 1) << "the choice returned while its write was held";
  EXPECT_EQ(readCurUserFile(file)->user, "bob");
  EXPECT_EQ(onDisk(), "alice") << "nothing was written yet";
  held.release();
  platform_test::waitFileWriterIdle(file);
  EXPECT_EQ(held.onMain(), 0);
  EXPECT_EQ(onDisk(), "bob");
}

// A choice still queued and then the account forgotten: the file does not
// bring the forgotten account back.
TEST_F(AccountsTest, ForgettingTheAccountJustChosenRemovesItAfterItsWrite) {
  remember({account("alice", "pa", true, 2), account("bob", "pb", true, 1)});
  const std::string file = app->curUserFilePath();
  {
    HeldWrites held(file);
    h.tap("@dropButton");
    h.selectRow("bob");
    ASSERT_EQ(held.holding(), 1);
    h.tap("@dropButton");
    // Row 1 is bob, the account just chosen; the read already gives nothing while bob's write is
    // still held.
    h.tap(deleteButtonOfRow(1));
    EXPECT_FALSE(readCurUserFile(file));
  }
  platform_test::waitFileWriterIdle(file);
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(file));
  EXPECT_FALSE(readCurUserFile(file));
}

// Each delete button's tag is 1000 plus its row, so row 1 carries 1001; bob is the current user
// and has a notification entry.
TEST_F(AccountsTest, DeletingTheSecondOfThree) {
  remember({account("alice", "pa", true, 3), account("bob", "pb", true, 2),
            account("carol", "", false, 1)});
  writeCurUserFile(app->curUserFilePath(), account("bob", "pb", true, 2));
  ASSERT_TRUE(writeNotificationFile(app->notificationFilePath(),
                                    {{"bob", {"bob", "1", "defaultSound", "1"}}}));
  h.tap("@dropButton");
  auto del = deleteButtonOfRow(1);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->tag(), 1001);
  h.tap(del);

  std::vector<std::string> users;
  for (auto& a : list->tableArray()) users.push_back(a.user);
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(app->DicUserProfile().count("bob"), 0u);
  EXPECT_EQ(app->DicUserProfile().size(), 2u);
  auto stored = readUserProfileFile(app->userProfileFilePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count("bob"), 0u);
  EXPECT_EQ(stored->size(), 2u);
  // Deleting also closes the list.
  EXPECT_FALSE(list->showList());
  // The forgotten account does not come back as the current one.
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(app->curUserFilePath()));
  // Only the account list and the current-user file lose bob; his notification entry stays.
  EXPECT_EQ(readNotificationFile(app->notificationFilePath())->count("bob"), 1u);

  // After reopening, carol has moved up to row 1 with tag 1001, and no row 2 exists any more.
  h.tap("@dropButton");
  EXPECT_EQ(deleteButtonOfRow(1)->tag(), 1001) << "rows are numbered afresh";
  EXPECT_EQ(list->mtableView()->cellForRowAtIndexPath({0, 2}), nullptr);
}

// Deleting a user who is not the current one leaves the current-user file as it was.
TEST_F(AccountsTest, DeletingAnotherUserKeepsTheCurrentOne) {
  remember({account("alice", "pa", true, 2), account("bob", "pb", true, 1)});
  writeCurUserFile(app->curUserFilePath(), account("alice", "pa", true, 2));
  h.tap("@dropButton");
  h.tap(deleteButtonOfRow(1));
  EXPECT_EQ(readCurUserFile(app->curUserFilePath())->user, "alice");
}

// With one row only tag 1000 names a row, so 999, 1001, 1500 and -5 each fall outside it; after
// the list is emptied, 1000 falls outside too, and the profile file still holds its one account.
TEST_F(AccountsTest, RowsOutsideTheListAndAnEmptyListDoNothing) {
  remember({account("alice", "pa", true, 2)});
  UIButton stray;
  for (int64_t tag : {999, 1001, 1500, -5}) {
    stray.setTag(tag);
    list->DeleteUser(stray);
  }
  EXPECT_EQ(list->tableArray().size(), 1u);
  EXPECT_EQ(readUserProfileFile(app->userProfileFilePath())->size(), 1u);
  list->RefreshUserListInfo({});
  stray.setTag(1000);
  list->DeleteUser(stray);
  EXPECT_EQ(readUserProfileFile(app->userProfileFilePath())->size(), 1u);
}

// Typing into the name field closes the open list, and the page hears editing begin, its
// background hidden and the form slid up, in that order; pressing return ends editing and slides
// the form back down.
TEST_F(AccountsTest, EditingTheUserNameClosesTheListAndMovesTheForm) {
  remember({account("alice", "pa", true, 2)});
  h.tap("@dropButton");
  page->calls.clear();
  h.type("@textName", "dave");
  EXPECT_FALSE(list->showList());
  EXPECT_EQ(page->calls, (std::vector<std::string>{"editing 1", "bg hidden", "slide up"}));
  page->calls.clear();
  h.pressReturn();
  EXPECT_FALSE(list->textName()->isFirstResponder());
  EXPECT_EQ(page->calls, (std::vector<std::string>{"editing 0", "slide down"}));
}

}  // namespace
}  // namespace app_test
