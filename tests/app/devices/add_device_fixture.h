// The add-device pages against the scripted SDK: the device tab presents
// the menu, and the menu pushes the page a test asks for.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/devices/qv_add_dev_by_code.h"
#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_add_dev_view.h"
#include "tests/app/devices/device_pages_fixture.h"

namespace app_test {

// The account after a device was added: the fixture's tree with "Porch"
// (online) beside its other first-level devices.
inline FakeNodeSpec accountTreeWithPorch() {
  FakeNodeSpec t = accountTree();
  t.children.push_back(online(device(345, "Porch", "QV00000000201")));
  return t;
}

class AddDevicePagesTest : public DevicePagesTest {
 protected:
  // Opens the menu from the device tab, then the page behind `button`.
  template <class Page>
  std::shared_ptr<Page> openPage(const std::string& button) {
    tab = showDeviceTab(kAllRights);
    h.tap(tab->btnAddDev);
    auto menuNav = std::dynamic_pointer_cast<UINavigationController>(
        d->navigationControllerLogin()->presentedViewController());
    if (!menuNav) {
      ADD_FAILURE() << "no menu presented";
      return nullptr;
    }
    menuPage = std::dynamic_pointer_cast<QVAddDevView>(menuNav->topViewController());
    h.tap(button);
    auto page = std::dynamic_pointer_cast<Page>(menuNav->topViewController());
    EXPECT_TRUE(page) << button;
    return page;
  }
  bool menuShown() const {
    return static_cast<bool>(d->navigationControllerLogin()->presentedViewController());
  }
  bool shadeShown() const { return d->shadeView()->view()->superview() != nullptr; }
  // The result dialog's message, "" when none is shown.
  static std::string dialogText(const std::shared_ptr<QVAddDevAttemptPage>& page) {
    auto a = page->resultAlert();
    if (!a || !a->view()->superview()) return "";
    return a->AlertTitel ? a->AlertTitel->text() : "(no message)";
  }
  std::vector<std::string> rowNamesOfTab() const {
    std::vector<std::string> out;
    for (auto& r : tab->displayArray()) out.push_back(r->nodeObjectName());
    return out;
  }

  std::shared_ptr<QVExpandViewController> tab;
  std::shared_ptr<QVAddDevView> menuPage;
};

}  // namespace app_test
