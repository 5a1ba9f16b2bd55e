// Every device page can be left: the group page's back button, the device
// tab's way to the LAN device page and back, and the portrait requests the
// pages make as they appear.
#include <gtest/gtest.h>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_lan_device_page.h"
#include "platform/device/uidevice.h"
#include "tests/app/devices/device_pages_fixture.h"

namespace app_test {
namespace {

class pageback : public DevicePagesTest {
 protected:
  std::shared_ptr<UIViewController> top() {
    return d->navigationControllerLogin()->topViewController();
  }
};

TEST_F(pageback, AGroupPageAndItsSubGroupPageLeadBackToWhereTheyCameFrom) {
  auto tab = showDeviceTab(0);
  tab->textSearch->setText("B grp");
  tab->StartSearchUp();
  platform_test::clearOrientationRequests();
  h.selectRow(tab->expandTableView, 0);
  auto group = std::dynamic_pointer_cast<QVDevListController>(top());
  ASSERT_NE(group, nullptr);
  // Appearing, the page asks for portrait: right side up, then up.
  EXPECT_EQ(platform_test::orientationRequests(), (std::vector<int>{3, 1}));
  EXPECT_TRUE(d->navigationControllerLogin()->isNavigationBarHidden());
  // "Inner" is the first row: a sub-group page, and back from it.
  h.selectRow(group->deviceList, 0);
  auto inner = std::dynamic_pointer_cast<QVDevListController>(top());
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(inner, group);
  h.tap("@btnGoBack");
  EXPECT_EQ(top(), group);
  h.tap("@btnGoBack");
  EXPECT_EQ(top(), tab);
}

TEST_F(pageback, TheDeviceTabOpensTheLanPageAndAsksForPortrait) {
  platform_test::clearOrientationRequests();
  auto tab = showDeviceTab(0);
  EXPECT_EQ(platform_test::orientationRequests(), (std::vector<int>{3, 1}));
  auto lan = std::make_shared<UIViewController>(kLanDevicePageNib);
  setLanDevicePageMaker([lan] { return lan; });
  h.tap("局域网设备");
  EXPECT_EQ(top(), lan);
  setLanDevicePageMaker(nullptr);
}

TEST_F(pageback, RefreshListShowModelShowsTheTableAgain) {
  auto tab = showDeviceTab(0);
  tab->expandTableView->setHidden(true);
  signIn(group(0, "", {online(device(1, "only", "SN-1"))}));
  tab->RefreshExpandDisplayArray();
  h.settle();
  tab->RefreshListShowModel();
  EXPECT_FALSE(tab->expandTableView->isHidden());
  EXPECT_EQ(rowNames(tab->expandTableView), std::vector<std::string>{"only"});
}

TEST_F(pageback, ButtonsWithoutTitlesShowTheirPicturesFromTheStart) {
  // The pages make their layouts known; the layouts alone are looked at.
  auto player = std::make_shared<QVPlayerViewController>(kPlayerNibIphone5);
  auto tab = std::make_shared<QVExpandViewController>();
  auto group = std::make_shared<QVDevListController>();
  const struct {
    const char* nib;
    const char* button;
    const char* picture;
  } rows[] = {
      {kPlayerNibIphone5, "btnRecord", "play page_button_video_nor.png"},
      {kPlayerNibIphone5, "btnSnapshot", "play page_button_photo_nor.png"},
      {kPlayerNibIphone5, "btnDefense", "play page_button_arming_nor.png"},
      {kPlayerNibIphone5, "btnSwitchStream", "play page_button_HD_nor.png"},
      {kExpandViewNib, "btnAddDev", "camera list_button_add_nor.png"},
      {kDevListNib, "btnAddDev", "camera list_button_add_nor.png"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.nib) + " " + r.button);
    auto layout = std::make_shared<UIViewController>(r.nib);
    auto button = outlet<UIButton>(*layout->view(), r.button);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->currentImage(), nullptr);
    EXPECT_EQ(button->currentImage()->name(), r.picture);
  }
}

}  // namespace
}  // namespace app_test
