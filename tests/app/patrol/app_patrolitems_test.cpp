// The patrol tab's item management against the scripted SDK.
#include <gtest/gtest.h>

#include "app/patrol/qv_patrol_manage_views.h"
#include "platform/ui/dialogs.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/patrol/patrol_page_fixture.h"

namespace app_test {
namespace {

// Fixture over the patrol tab, driven by the scripted SDK. Its helpers read the collection view's
// cells and the page's item map, where each name maps to a selected flag and an id.
class patrolitems : public PatrolPageTest {
 protected:
  std::shared_ptr<QVShopRoundCell> cell(int64_t i) {
    return std::dynamic_pointer_cast<QVShopRoundCell>(
        page->patrolManageCollectionView->cellForItemAtIndexPath({0, i}));
  }
  // Gives the name of the cell's background image, which tells a ticked cell from a normal one.
  // Gives "(none)" when the cell, its background view or its image is missing.
  std::string background(int64_t i) {
    auto c = cell(i);
    auto bg = c ? std::dynamic_pointer_cast<UIImageView>(c->backgroundView()) : nullptr;
    return bg && bg->image() ? bg->image()->name() : "(none)";
  }
  std::vector<bool> flags() {
    std::vector<bool> out;
    // The flags come in the item map's iteration order, which is also the cell index order the
    // tick() calls use.
    for (const auto& [name, entry] : page->patrolManageItemsDic()) out.push_back(entry.selected);
    return out;
  }
  // The header's edit button turns edit mode on and off, and its title changes between 编辑 and 取消.
  void edit() { h.tap(page->header->editButton); }
  // The list as drawn next.
  std::vector<bool> drawnFlags() {
    page->patrolManageCollectionView->layoutIfNeeded();
    return flags();
  }
  // touchItem returns false when the view takes no tap, as outside edit mode. Here the tap has to
  // be taken.
  void tick(int64_t i) { ASSERT_TRUE(page->patrolManageCollectionView->touchItem({0, i})); }
  static PatrolItemList numbered(int n) {
    PatrolItemList out;
    // Ids start at 1 and names are 项0, 项1 and so on, so numbered(10) gives ten distinct items.
    for (int i = 0; i < n; ++i) out.emplace_back(std::to_string(i + 1), "项" + std::to_string(i));
    return out;
  }
};

TEST_F(patrolitems, ListsTheAccountsItemsUnderTheHeader) {
  showTab({{"3", "清洁"}, {"7", "货架"}});
  // Each name maps to its selected flag, false at first, and its id.
  EXPECT_EQ(page->patrolManageItemsDic(),
            (QVPatrolManageItems{{"清洁", {false, "3"}}, {"货架", {false, "7"}}}));
  ASSERT_NE(cell(1), nullptr);
  EXPECT_EQ(cell(0)->shopRoundItem->text(), "清洁");
  EXPECT_EQ(background(0), kPatrolItemNormalPicture);
  EXPECT_EQ(page->header->editButton->currentTitle(), "编辑");
  // Not editing: the items take no taps.
  EXPECT_FALSE(page->patrolManageCollectionView->touchItem({0, 0}));
}

TEST_F(patrolitems, AddIsRefusedWithTenItemsAndOpensTheFieldWithNine) {
  // Ten items is the limit. With ten, the add button only shows a toast and the field never takes
  // focus.
  showTab(numbered(10));
  h.tap("@addButton");
  EXPECT_EQ(lastToast(), "巡查项已达到最大条数，请删除后再添加！");
  EXPECT_FALSE(page->addPatrolTextField->isFirstResponder());

  // items() scripts the reply the next list request gets, and reconfiguring the view makes that
  // request, so the tab now holds nine items.
  items(numbered(9));
  page->configPatrolManageCollectionView();
  h.settle();
  h.tap("@addButton");
  EXPECT_TRUE(page->addPatrolTextField->isFirstResponder());
  // Above the keyboard, with the page dimmed down to the field.
  h.advance(1);
  const double pageHeight = page->view()->frame().height;
  EXPECT_DOUBLE_EQ(page->addPatrolTextField->frame().y, pageHeight - kKeyboardHeight - 50);
  ASSERT_NE(page->backgroudView, nullptr);
  EXPECT_DOUBLE_EQ(page->backgroudView->frame().height, page->addPatrolTextField->frame().y);
  // Tapping the dimmed area dismisses the keyboard and removes the dimming view. A second later,
  // the field is back at the page's bottom edge.
  h.tap(page->backgroudView);
  EXPECT_FALSE(page->addPatrolTextField->isFirstResponder());
  EXPECT_EQ(page->backgroudView, nullptr);
  h.advance(1);
  EXPECT_DOUBLE_EQ(page->addPatrolTextField->frame().y, pageHeight);
}

TEST_F(patrolitems, NamesFollowTheRules) {
  struct Case {
    std::string typed;
    std::string refusal;  // empty: accepted
    std::string sent;
  };
  // Surrounding spaces are trimmed before the rules apply. Nine letters, or spaces only, get the
  // length refusal, and a hyphen or 一号 gets the character refusal. An inner space is allowed, as
  // 清洁 2 shows, and only an exact match with an existing name is refused.
  const Case cases[] = {
      {"货架清洁", "", "货架清洁"},
      {"a-b", "请输入中文、数字或英文的组合", ""},
      {"abcdefghi", "请输入不多于八个字符，不接受空字符！", ""},
      {"   ", "请输入不多于八个字符，不接受空字符！", ""},
      {" ab ", "", "ab"},
      {"一号", "请输入中文、数字或英文的组合", ""},  // U+4E00 is not taken out
      {"清洁", "已经存在的巡查项，请重新输入", ""},
      {"清洁 2", "", "清洁 2"},  // equal only when the whole name is
  };
  showTab({{"3", "清洁"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Counting the sent bodies before each case shows whether this case sent an add.
    const size_t sentBefore = bodies("AddPatrolType").size();
    h.tap("@addButton");
    ASSERT_TRUE(page->addPatrolTextField->isFirstResponder());
    // For a name that will be accepted, the add reply and the list reply that follows it are
    // scripted before Return is pressed.
    if (c.refusal.empty()) {
      reply("AddPatrolType", "<AddPatrolTypeResponse/>");
      items({{"3", "清洁"}});
    }
    page->addPatrolTextField->setText(c.typed);
    h.pressReturn();
    if (!c.refusal.empty()) {
      EXPECT_EQ(lastToast(), c.refusal);
      // A refused name is cleared, the field keeps focus, and nothing is sent.
      EXPECT_EQ(page->addPatrolTextField->text(), "");
      EXPECT_TRUE(page->addPatrolTextField->isFirstResponder());
      EXPECT_EQ(bodies("AddPatrolType").size(), sentBefore);
      // Focus is dropped by hand, so the next case's tap on add starts from a closed field.
      page->addPatrolTextField->resignFirstResponder();
    } else {
      const auto sent = bodies("AddPatrolType");
      ASSERT_EQ(sent.size(), sentBefore + 1);
      // The trimmed text is what goes into patrolName.
      EXPECT_NE(sent.back().find("<patrolName>" + c.sent + "</patrolName>"), std::string::npos)
          << sent.back();
      EXPECT_EQ(lastToast(), "添加成功");
      EXPECT_FALSE(page->addPatrolTextField->isFirstResponder());
    }
    h.settle();
  }
}

TEST_F(patrolitems, AnAddWithoutAReplyReportsNoRight) {
  showTab({{"3", "清洁"}});
  h.tap("@addButton");
  // nullopt scripts no reply for the add, and the page reports that as the account lacking the
  // right.
  fake->scriptCommonReply("AddPatrolType", std::nullopt);
  items({{"3", "清洁"}});
  page->addPatrolTextField->setText("收银");
  h.pressReturn();
  // GetPatrolTypes has gone out twice: once when the tab was shown and once after the add, even
  // though the add failed.
  EXPECT_EQ(lastToast(), "该账号没有权限执行该操作");
  // The list is asked for again all the same.
  EXPECT_EQ(bodies("GetPatrolTypes").size(), 2u);
}

TEST_F(patrolitems, DeleteSendsTheTickedIdsJoined) {
  showTab({{"3", "清洁"}, {"5", "收银"}, {"7", "货架"}});
  // With nothing ticked, remove only shows a toast and opens no confirmation sheet.
  h.tap("@removeButton");
  EXPECT_EQ(lastToast(), "请选择需要删除的巡查项！");
  EXPECT_TRUE(platform_test::recordedDialogs().empty());

  edit();
  // Edit mode hides the tab bar.
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  tick(2);  // 清洁 (map order: 收银, 清洁, 货架)
  tick(1);
  EXPECT_EQ(background(1), kPatrolItemTickedPicture);
  tick(1);  // a second tap takes it back
  EXPECT_EQ(background(1), kPatrolItemNormalPicture);
  tick(1);
  // Index 2 was tapped once and index 1 three times, so both end up ticked and index 0 stays
  // unticked.
  EXPECT_EQ(flags(), (std::vector<bool>{false, true, true}));
  h.tap("@removeButton");
  auto sheets = platform_test::recordedDialogs();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "确定要删除吗？");
  EXPECT_EQ(sheets[0].buttons, (std::vector<std::string>{"确定", "取消"}));

  // The replies for the delete, the analytics refresh and the list fetch are scripted before
  // confirming. A reply with Code 1 counts as done, while Code 0 in the next test is refused.
  reply("RemovePatrolType", codeReply("RemovePatrolType", 1));
  reply("GetPatrolAnalytics", "<GetPatrolAnalyticsResponse/>");
  items({{"5", "收银"}});
  answerSheet("确定");
  const auto sent = bodies("RemovePatrolType");
  ASSERT_EQ(sent.size(), 1u);
  // The ticked ids are joined with commas in map order: 3 for 清洁, then 7 for 货架.
  EXPECT_NE(sent[0].find("<patrolID>3,7</patrolID>"), std::string::npos) << sent[0];
  EXPECT_EQ(lastToast(), "删除成功");
  EXPECT_EQ(page->patrolManageItemsDic(), (QVPatrolManageItems{{"收银", {false, "5"}}}));
  // A successful delete also refreshes the analytics, which sends GetPatrolAnalytics a second
  // time.
  EXPECT_EQ(bodies("GetPatrolAnalytics").size(), 2u);
}

TEST_F(patrolitems, ARefusedDeleteOrACancelClearsTheTicks) {
  showTab({{"3", "清洁"}, {"7", "货架"}});
  edit();
  tick(0);
  h.tap("@removeButton");
  // Cancelling sends nothing and clears the ticks by the next draw.
  answerSheet("取消");
  EXPECT_EQ(drawnFlags(), (std::vector<bool>{false, false}));
  EXPECT_TRUE(bodies("RemovePatrolType").empty());

  tick(1);
  h.tap("@removeButton");
  // Code 0 is a refusal: the toast reports no right, and the ticks are cleared.
  reply("RemovePatrolType", codeReply("RemovePatrolType", 0));
  answerSheet("确定");
  EXPECT_EQ(lastToast(), "该账号没有权限执行该操作");
  EXPECT_EQ(drawnFlags(), (std::vector<bool>{false, false}));
  // After a refused delete the list is not fetched again, so GetPatrolTypes stays at the request
  // made when the tab was shown.
  EXPECT_EQ(bodies("GetPatrolTypes").size(), 1u);
}

TEST_F(patrolitems, SelectAllAndLeavingEditClearsTheSelection) {
  showTab({{"3", "清洁"}, {"7", "货架"}});
  edit();
  EXPECT_EQ(page->header->editButton->currentTitle(), "取消");
  h.tap("@selectAllButton");
  EXPECT_EQ(flags(), (std::vector<bool>{true, true}));
  EXPECT_EQ(background(0), kPatrolItemTickedPicture);
  EXPECT_EQ(background(1), kPatrolItemTickedPicture);
  tick(0);  // one tap takes a ticked item back
  EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
  // Leaving edit mode unticks every item, restores the normal picture and the tab bar, and makes
  // the items ignore taps again.
  edit();
  EXPECT_EQ(page->header->editButton->currentTitle(), "编辑");
  EXPECT_EQ(background(0), kPatrolItemNormalPicture);
  EXPECT_EQ(drawnFlags(), (std::vector<bool>{false, false}));
  EXPECT_FALSE(tabs->tabBar()->isHidden());
  EXPECT_FALSE(page->patrolManageCollectionView->touchItem({0, 0}));
}

// An add or a delete that went out and got no answer may have been made:
// the toast says the result is unknown, never that the account has no
// right, and the list is asked for again to show what the platform holds.
TEST_F(patrolitems, AnAddOrADeleteNeverAnsweredIsUnknownAndTheListIsAskedAgain) {
  showTab({{"3", "清洁"}, {"7", "货架"}});
  h.tap("@addButton");
  // SDK_ERR_NO_ANSWER: the add went out and nothing came back. The page shows a toast saying the
  // item may have been added, fetches the list again and shows the three items it gets.
  fake->script("server_common_command", {SDK_ERR_NO_ANSWER});
  items({{"3", "清洁"}, {"5", "收银"}, {"7", "货架"}});
  page->addPatrolTextField->setText("收银");
  h.pressReturn();
  // The add is sent once and not retried.
  EXPECT_EQ(bodies("AddPatrolType").size(), 1u);
  EXPECT_EQ(lastToast(), "结果未知,巡查项可能已添加");
  EXPECT_EQ(bodies("GetPatrolTypes").size(), 2u);
  EXPECT_EQ(page->patrolManageItemsDic().size(), 3u);

  edit();
  tick(1);
  h.tap("@removeButton");
  // The delete behaves the same way: it is sent once, the toast says the result is unknown, and a
  // third list fetch replaces the map with the two remaining items.
  fake->script("server_common_command", {SDK_ERR_NO_ANSWER});
  reply("GetPatrolAnalytics", "<GetPatrolAnalyticsResponse/>");
  items({{"3", "清洁"}, {"7", "货架"}});
  answerSheet("确定");
  EXPECT_EQ(bodies("RemovePatrolType").size(), 1u);
  EXPECT_EQ(lastToast(), "结果未知,巡查项可能已删除");
  EXPECT_EQ(bodies("GetPatrolTypes").size(), 3u);
  EXPECT_EQ(page->patrolManageItemsDic(),
            (QVPatrolManageItems{{"清洁", {false, "3"}}, {"货架", {false, "7"}}}));
}

}  // namespace
}  // namespace app_test
