// The device pages against the scripted SDK: a signed-in delegate with a
// small account, pages pushed on the shared navigation controller, and the
// players the pages open.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/qv_dev_list_controller.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/devices/qv_player_opening.h"
#include "app/shell/qv_device_tab_maker.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {

// First level: groups "B grp" [cam2 online, "Inner" group [deep online], cam1 offline], "A grp"
// [nvr online with channels 3 and 5, cam3 offline], "Zoo" group; devices "zeta" online, "北门"
// online, "alpha" offline, "dead nvr" offline recorder.
inline FakeNodeSpec accountTree() {
  return group(
      0, "",
      {
          group(10, "B grp",
                {online(device(102, "cam2", "SN-CAM2")),
                 group(12, "Inner", {online(device(121, "deep", "SN-DEEP"))}),
                 device(101, "cam1", "SN-CAM1")}),
          group(11, "A grp",
                {online(device(111, "nvr", "SN-NVR", kNodeMultiChannelDevice,
                               {channel(111, "Gate", 5, true), channel(111, "Hall", 3, false)})),
                 device(112, "cam3", "SN-CAM3")}),
          group(13, "Zoo"),
          online(device(201, "zeta", "SN-ZETA")),
          online(device(202, "北门", "SN-NORTH")),
          device(203, "alpha", "SN-ALPHA"),
          device(204, "dead nvr", "SN-DEAD", kNodeMultiChannelDevice),
      });
}

class DevicePagesTest : public ShellTest {
 protected:
  void SetUp() override {
    platform_test::resetProjectCellColours();
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("demo");
    d->setLoginPass("pw");
    signIn(accountTree());
    // The device pages live above the sign-in page, as under the tab bar:
    // popping back to the sign-in page itself would end the session.
    d->navigationControllerLogin()->pushViewController(std::make_shared<UIViewController>("tabs"),
                                                       false);
    h.settle();
    setPlayerFactory([this](const QVPlayerOpening& o) {
      opened.push_back(o);
      return std::make_shared<UIViewController>(o.nibName);
    });
  }
  void TearDown() override {
    setPlayerFactory(nullptr);
    setDeviceTabMaker(nullptr);
  }

  void signIn(const FakeNodeSpec& tree) {
    fake->setTree(tree);
    ASSERT_TRUE(d->signInToServer());
    d->SaveAllGroupOrDevice();
    d->myexpandViewArrayEx();
  }

  std::shared_ptr<QVExpandViewController> showDeviceTab(int64_t actor) {
    auto page = std::make_shared<QVExpandViewController>();
    page->setDeviceActor(actor);
    page->RefreshExpandDisplayArray();
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
    return page;
  }

  // The names of the table's rendered rows.
  static std::vector<std::string> rowNames(const std::shared_ptr<UITableView>& table) {
    std::vector<std::string> out;
    for (auto& [path, cell] : table->visibleRows())
      if (auto c = std::dynamic_pointer_cast<QVTheProjectCell>(cell))
        out.push_back(c->cellLabel->text());
    return out;
  }
  static std::vector<std::string> nodeNames(SdkPort& port, const QVObjNodeList& list) {
    std::vector<std::string> out;
    for (auto& n : list) out.push_back(QVNodeDisplayName(port, n->getNodeHandel(), "NULL"));
    return out;
  }

  // The messages of transient overlays now on the window.
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (auto& v : d->window()->subviews())
      if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(v))
        out.push_back(o->detailsLabelText().empty() ? o->labelText() : o->detailsLabelText());
    return out;
  }
  std::shared_ptr<UIActionSheet> sheet() const {
    for (auto& v : d->window()->subviews())
      if (auto s = std::dynamic_pointer_cast<UIActionSheet>(v)) return s;
    return nullptr;
  }

  std::shared_ptr<QVAppDelegate> d;
  std::vector<QVPlayerOpening> opened;
};

constexpr int64_t kAllRights = (int64_t{1} << 11) | (int64_t{1} << 22) | (int64_t{1} << 23);

}  // namespace app_test
