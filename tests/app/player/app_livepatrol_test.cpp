// Patrol pictures on the live page, on the scripted SDK: the button follows
// the patrol right, ticked items are saved with the next picture as JPEG.
#include <gtest/gtest.h>

#include "app/patrol/qv_patrol_manage_views.h"
#include "platform/media/image.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

// Tests patrol pictures on the live page against the scripted SDK. signIn opens a server session
// and scripts the replies to the patrol-right check and the item list. The tests then open a page,
// tap the patrol button, feed a red clip so the page takes its picture, tick items in the
// collection view and tap save. saves() gathers the bodies of the AddPatrolHistory commands the
// fake received, and element and fromBase64 take fields and the JPEG bytes back out of them, so
// the record sent can be compared with the page's own picture.
std::vector<uint8_t> fromBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  // Each alphabet index adds six bits, and a byte is emitted once eight or more are pending. For
  // "TWE=": T(19) and W(22) give 12 bits, and shifting right by 4 yields 0x4D 'M' with 4 bits
  // left; E(4) makes 10 bits, and shifting right by 2 yields 0x61 'a'. High bits that overflow the
  // 32-bit word are harmless, because only the low byte of each shift is kept.
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    // Every character outside the alphabet is skipped, including '=' and any line breaks.
    if (at == std::string::npos) continue;  // padding
    bits = bits << 6 | static_cast<uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

std::string element(const std::string& body, const std::string& name) {
  // Only the first opening and first closing tag are used. For "<a>xy</a>" and name "a", start is
  // 0 and end is 5, so substr(3, 2) gives "xy".
  const auto start = body.find("<" + name + ">");
  const auto end = body.find("</" + name + ">");
  if (start == std::string::npos || end == std::string::npos) return "(none)";
  return body.substr(start + name.size() + 2, end - start - name.size() - 2);
}

class livepatrol : public LivePageTest {
 protected:
  // The platform session with the patrol right answered `code` and the items.
  void signIn(int code, const std::string& items =
                            "<ShopPatrolItem><ID>3</ID><Name>清洁</Name></ShopPatrolItem>"
                            "<ShopPatrolItem><ID>7</ID><Name>货架</Name></ShopPatrolItem>") {
    void* server = nullptr;
    // The handle the fake's server_login fills in becomes the app's server id. Each test calls
    // signIn before openNode.
    fake->server_login({}, &server, nullptr, 0);
    app->Setmyserverid(server);
    fake->scriptCommonReply("CheckShopPatrolPower",
                            FakeSdk::CommonReply{"\r\n<Code>" + std::to_string(code) + "</Code>"});
    fake->scriptCommonReply("GetPatrolTypes", FakeSdk::CommonReply{"\r\n<r>" + items + "</r>"});
  }
  void feedClip() {
    for (const auto& f : smallClip("color=c=red", 3)) fake->feedVideo(f.key ? 1 : 0, f.bytes);
    h.settle();
  }
  // A failed ASSERT here only returns from this helper, and the test goes on.
  void tick(int64_t i) { ASSERT_TRUE(page->shopRoundCollectionView->touchItem({0, i})); }
  std::vector<std::string> saves() {
    std::vector<std::string> out;
    for (const auto& c : fake->commonCommands())
      if (c.command == "AddPatrolHistory") out.push_back(c.body);
    return out;
  }
  bool listTicksNothing() {
    // Lays out the view first, so visibleItems reflects the current rows.
    page->shopRoundCollectionView->layoutIfNeeded();
    for (auto& [path, cell] : page->shopRoundCollectionView->visibleItems()) {
      auto c = std::dynamic_pointer_cast<QVShopRoundCell>(cell);
      auto bg = c ? std::dynamic_pointer_cast<UIImageView>(c->backgroundView()) : nullptr;
      // Every visible cell must be a QVShopRoundCell showing the normal picture and not be
      // selected. With no visible cells, only the page's empty item list decides the result.
      if (!bg || bg->image()->name() != kPatrolItemNormalPicture || c->isSelected) return false;
    }
    return page->patrolItems().empty();
  }
  bool shown(const std::string& text) { return h.screen().find(text) != std::string::npos; }
};

TEST_F(livepatrol, TheButtonFollowsTheRightAndNeverShowsOnLan) {
  signIn(1);
  openNode("Camera");
  EXPECT_FALSE(page->btnShopRound->isHidden());
  EXPECT_EQ(page->btnShopRound->currentTitle(), "巡店");
  // Maps each item name to its ID from the scripted <ShopPatrolItem> list.
  EXPECT_EQ(page->allPatrolItems(), (QVPatrolItemMap{{"清洁", "3"}, {"货架", "7"}}));
  page->toggleControlBarHidden();  // bars away: the button goes with them
  EXPECT_TRUE(page->btnShopRound->isHidden());
  page->toggleControlBarHidden();
  EXPECT_FALSE(page->btnShopRound->isHidden());
  // Closes the page so the next signIn's replies reach a fresh page.
  closeNow();

  signIn(0);
  openNode("Camera");
  // Code 0 hides the button, and the item list is never added to the view tree.
  EXPECT_TRUE(page->btnShopRound->isHidden());
  EXPECT_TRUE(page->isHiddenShopRoundBtn());
  EXPECT_EQ(page->shopRoundCollectionView->superview(), nullptr);
  for (int i = 0; i < 2; ++i) {
    page->toggleControlBarHidden();
    EXPECT_TRUE(page->btnShopRound->isHidden());
  }
  closeNow();

  signIn(1);
  openLan(lanRecord());
  EXPECT_TRUE(page->btnShopRound->isHidden());
  for (int i = 0; i < 2; ++i) {
    page->toggleControlBarHidden();
    EXPECT_TRUE(page->btnShopRound->isHidden());
  }
}

TEST_F(livepatrol, SavesTheTickedIdsWithTheStreamsPictureAsJpeg) {
  signIn(1);
  openNode("Camera");
  h.tap("@btnShopRound");
  EXPECT_TRUE(page->isClickingShopRound());
  EXPECT_FALSE(page->shopRoundCollectionView->isHidden());
  ASSERT_NE(page->paintView->layer().animationForKey("snapshotCurlUp"), nullptr);
  // No picture of this take yet: the save is refused.
  EXPECT_FALSE(page->saveShopRoundBtn->isEnabled());
  // Calling save directly while the button is disabled still sends nothing.
  page->saveShopRound();
  EXPECT_FALSE(page->saveShopRoundBtn->isHidden());
  EXPECT_TRUE(saves().empty());

  // The clip's first picture becomes the take and ends the taking state.
  feedClip();
  EXPECT_FALSE(page->isClickingShopRound());
  ASSERT_TRUE(page->saveShopRoundBtn->isEnabled());
  ASSERT_FALSE(page->patrolImageData().empty());
  tick(0);  // 清洁, id 3
  tick(1);  // 货架, id 7
  EXPECT_EQ(page->patrolItems(), (std::vector<std::string>{"清洁", "货架"}));
  fake->scriptCommonReply(
      "AddPatrolHistory",
      FakeSdk::CommonReply{"\r\n<AddPatrolHistoryResult>1</AddPatrolHistoryResult>"});
  h.tap("@saveShopRoundBtn");
  const auto sent = saves();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(element(sent[0], "deviceID"), "guid-20");
  EXPECT_EQ(element(sent[0], "deviceName"), "Camera");
  // IDs are joined with commas in the order the items were ticked.
  EXPECT_EQ(element(sent[0], "patrolTypeIDs"), "3,7");
  const std::string created = element(sent[0], "createTime");
  // A 19-character stamp with 'T' at index 10 matches the form YYYY-MM-DDTHH:MM:SS.
  ASSERT_EQ(created.size(), 19u);
  EXPECT_EQ(created[10], 'T');
  const auto jpeg = fromBase64(element(sent[0], "imageFile"));
  EXPECT_EQ(jpeg, page->patrolImageData());
  int w = 0, hgt = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(platform_test::readJpeg(jpeg, &w, &hgt, &rgb));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(hgt, 48);
  // The middle pixel of the 64x48 picture sits at (24*64+32)*3 = 4704 in the RGB bytes.
  const uint8_t* mid = &rgb[(static_cast<size_t>(hgt / 2) * w + w / 2) * 3];
  EXPECT_GT(mid[0], 180);
  EXPECT_LT(mid[1], 80);
  EXPECT_LT(mid[2], 80);
  EXPECT_TRUE(shown("保存成功。")) << h.screen();
  EXPECT_TRUE(page->saveShopRoundBtn->isHidden());
  EXPECT_TRUE(listTicksNothing());
  // No bitmap made for the picture is still held by the fake.
  EXPECT_EQ(fake->liveBitmaps(), 0);
  // Lets the message run out before teardown.
  h.advance(kPostAlertMessageSeconds);
}

TEST_F(livepatrol, ASecondTickTakesTheItemBackAndNothingTickedIsNotSaved) {
  signIn(1);
  openNode("Camera");
  h.tap("@btnShopRound");
  feedClip();
  tick(1);
  // Ticking the same item again removes it, so the list ends empty.
  tick(1);
  EXPECT_TRUE(page->patrolItems().empty());
  h.tap("@saveShopRoundBtn");
  EXPECT_TRUE(shown("请先选择巡查项")) << h.screen();
  EXPECT_TRUE(saves().empty());
  h.advance(kPostAlertMessageSeconds);
}

TEST_F(livepatrol, ACancelClearsTheTicksAndTheTake) {
  signIn(1);
  openNode("Camera");
  h.tap("@btnShopRound");
  tick(0);
  h.tap("@cancelShopRoundBtn");
  EXPECT_FALSE(page->isClickingShopRound());
  EXPECT_TRUE(page->shopRoundCollectionView->isHidden());
  EXPECT_TRUE(listTicksNothing());
  feedClip();  // no picture is wanted any more
  EXPECT_TRUE(page->patrolImageData().empty());
}

TEST_F(livepatrol, AFailedUploadSaysSoAndClearsTheTicks) {
  signIn(1);
  openNode("Camera");
  h.tap("@btnShopRound");
  feedClip();
  tick(0);
  // No reply at all is reported as a failure, not as an unknown result.
  fake->scriptCommonReply("AddPatrolHistory", std::nullopt);
  h.tap("@saveShopRoundBtn");
  EXPECT_EQ(element(saves().at(0), "patrolTypeIDs"), "3");
  EXPECT_TRUE(shown("保存失败，请重新尝试")) << h.screen();
  EXPECT_TRUE(listTicksNothing());
  h.advance(kPostAlertMessageSeconds);
}

TEST_F(livepatrol, WithoutItemsNothingIsSent) {
  // An empty item list gives the "no items" message instead of a send.
  signIn(1, "");
  openNode("Camera");
  h.tap("@btnShopRound");
  feedClip();
  h.tap("@saveShopRoundBtn");
  EXPECT_TRUE(shown("没有可选的巡查项")) << h.screen();
  EXPECT_TRUE(saves().empty());
  h.advance(kPostAlertMessageSeconds);
}

// A record that went out and got no answer may have been saved: the page
// says the result is unknown, never that the save failed, and sends it once.
TEST_F(livepatrol, ASaveSentAndNeverAnsweredIsUnknown) {
  signIn(1);
  openNode("Camera");
  h.tap("@btnShopRound");
  feedClip();
  tick(0);
  // The command goes out but gets no answer; saves() still counts it once.
  fake->script("server_common_command", {SDK_ERR_NO_ANSWER});
  h.tap("@saveShopRoundBtn");
  EXPECT_EQ(saves().size(), 1u);
  EXPECT_TRUE(shown("结果未知,记录可能已保存")) << h.screen();
  EXPECT_FALSE(shown("保存失败")) << h.screen();
  EXPECT_TRUE(listTicksNothing());
  h.advance(kPostAlertMessageSeconds);
}

}  // namespace
}  // namespace app_test
