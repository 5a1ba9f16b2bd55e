// The add-device pages against the scripted SDK: the device tab presents
// the menu, and the menu pushes the page a test asks for.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/devices/qv_add_dev_by_code.h"
#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_add_dev_view.h"
#include "sdk/interface/sdk_result_codes.h"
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
  static constexpr double kLateBind = 2;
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
  // Binds answered `kLateBind` s after the page's time-out, a success and a
  // refusal: the bind was sent, so the page keeps its shade and shows the
  // answer, never its time-out (`hint`: the page's message line). `add`
  // starts an attempt with the page's fields filled.
  void lateBindAnswersAreShown(const std::shared_ptr<QVAddDevAttemptPage>& page, double timeOut,
                               const std::function<void()>& add,
                               const std::function<std::string()>& hint) {
    const struct {
      int result;
      const char* dialog;
      size_t renamed;
    } rows[] = {{0, kAddDevSucceeded, 1}, {0x700036, kAddDevFailed, 0}};
    for (const auto& r : rows) {
      SCOPED_TRACE(r.dialog);
      fake->script("server_bind_device", {r.result, timeOut + kLateBind});
      const int sent = fake->count("server_bind_device");
      const size_t renames = fake->renames().size();
      add();
      h.advance(timeOut);
      EXPECT_EQ(fake->count("server_bind_device"), sent + 1);
      EXPECT_TRUE(shadeShown());
      EXPECT_EQ(d->shadeView()->shadeLab()->text(), kAddDevBusy);
      EXPECT_TRUE(page->isAdding());
      EXPECT_EQ(hint(), "");
      EXPECT_EQ(dialogText(page), "");
      h.advance(kLateBind);
      EXPECT_FALSE(shadeShown());
      EXPECT_FALSE(page->isAdding());
      EXPECT_EQ(dialogText(page), r.dialog);
      EXPECT_EQ(fake->renames().size(), renames + r.renamed);
      EXPECT_EQ(hint(), "");
      h.tap(kAddDevContinue);
    }
  }
  // A bind whose thread begins only after the page's time-out (its start
  // held by the loader) is never sent: the page said it timed out
  // (`timedOut` on its message line).
  void bindNotBegunByItsTimeOutIsNeverSent(const std::shared_ptr<QVAddDevAttemptPage>& page,
                                           const std::string& thread, double timeOut,
                                           const std::function<void()>& add,
                                           const std::function<std::string()>& hint,
                                           const std::string& timedOut) {
    HeldStart held(thread);
    add();
    EXPECT_TRUE(shadeShown());
    h.advance(timeOut);
    EXPECT_EQ(held.held(), 1);
    EXPECT_EQ(hint(), timedOut);
    EXPECT_FALSE(shadeShown());
    EXPECT_FALSE(page->isAdding());
    held.release();
    h.settle();
    h.advance(timeOut + kLateBind);
    EXPECT_EQ(fake->count("server_bind_device"), 0);
    EXPECT_EQ(dialogText(page), "");
    EXPECT_EQ(hint(), timedOut);
  }
  // A bind whose thread has not begun when the page goes is never sent: the
  // page left by its back button (still held elsewhere), or destroyed with
  // the menu closed over it. Its shade goes with it, and nothing is shown
  // or renamed. `page`: the page open now, opened again from the menu's
  // `button`; `add` starts an attempt on it with its fields filled.
  template <class Page>
  void bindNotBegunWhenThePageGoesIsNeverSent(std::shared_ptr<Page>& page,
                                              const std::string& button, const std::string& thread,
                                              double timeOut,
                                              const std::function<void(Page&)>& add) {
    for (const bool back : {true, false}) {
      SCOPED_TRACE(back ? "left by its back button" : "destroyed with the menu closed over it");
      if (!page) {
        h.tap(button);
        page =
            std::dynamic_pointer_cast<Page>(menuPage->navigationController()->topViewController());
      }
      ASSERT_TRUE(page);
      const size_t renames = fake->renames().size();
      HeldStart held(thread);
      add(*page);
      EXPECT_TRUE(shadeShown());
      // Left by its back button, it is still held here: leaving is enough.
      std::shared_ptr<Page> kept = back ? page : nullptr;
      std::weak_ptr<Page> left = std::exchange(page, nullptr);
      if (back)
        h.tap("@btnBack");
      else
        d->navigationControllerLogin()->dismissViewControllerAnimated(false);
      h.settle();
      if (!back) {
        EXPECT_TRUE(left.expired()) << "the page outlived the menu";
      }
      EXPECT_FALSE(shadeShown());
      EXPECT_EQ(held.held(), 1);
      held.release();
      h.settle();
      h.advance(timeOut + kLateBind);
      EXPECT_EQ(fake->count("server_bind_device"), 0);
      EXPECT_EQ(fake->renames().size(), renames);
      EXPECT_FALSE(shadeShown());
      const std::string screen = h.screen();
      EXPECT_EQ(screen.find(kAddDevSucceeded), std::string::npos);
      EXPECT_EQ(screen.find(kAddDevFailed), std::string::npos);
    }
  }
  // A bind sent and never answered: the platform may have bound the device.
  // The dialog says the result is unknown, never that the add failed, and
  // the tab shows what the platform lists without a pull: the device under
  // the name the user typed when it is listed, nothing renamed when not.
  void unansweredBindIsNeverAFailure(const std::shared_ptr<QVAddDevAttemptPage>& page,
                                     const std::function<void()>& add,
                                     const std::function<std::string()>& hint) {
    const struct {
      bool listed;
      std::vector<FakeSdk::RenameCall> renames;
    } rows[] = {{false, {}}, {true, {{345, "Porch"}}}};
    for (const auto& r : rows) {
      SCOPED_TRACE(r.listed ? "listed" : "not listed");
      fake->setTree(r.listed ? accountTreeUnderPlatformName() : accountTree());
      fake->script("server_bind_device", {SDK_ERR_NO_ANSWER, 1});
      add();
      EXPECT_TRUE(shadeShown());
      h.advance(1);
      EXPECT_FALSE(shadeShown());
      EXPECT_EQ(dialogText(page), "结果未知,设备可能已添加");
      EXPECT_EQ(hint(), "");
      EXPECT_EQ(fake->renames(), r.renames);
      const auto rows = rowNamesOfTab();
      EXPECT_EQ(rows.size(), r.listed ? 8u : 7u);
      EXPECT_EQ(std::count(rows.begin(), rows.end(), "Porch"), r.listed ? 1 : 0);
      EXPECT_EQ(std::count(rows.begin(), rows.end(), "IPC-201"), 0);
      h.tap(kAddDevContinue);
    }
  }
  // The page left 3 s into a bind held 25 s: its shade goes with it (the
  // tab is not left under "正在添加设备..."), and the bind's success then
  // still renames the device and shows it on the tab, with no dialog.
  void leavingDuringABindTakesTheShadeAndTheAddCompletes(std::shared_ptr<QVAddDevAttemptPage>& page,
                                                         const std::function<void()>& add) {
    fake->setBoundDeviceId(345);
    fake->setTree(accountTreeUnderPlatformName());
    fake->script("server_bind_device", {0, 25});
    add();
    h.advance(3);
    EXPECT_TRUE(shadeShown());
    std::weak_ptr<QVAddDevAttemptPage> left = page;
    page.reset();
    h.tap("@btnBack");
    h.tap("@btnBack");
    EXPECT_FALSE(menuShown());
    EXPECT_FALSE(shadeShown());
    EXPECT_EQ(rowNamesOfTab().size(), 7u);
    h.advance(22);
    EXPECT_FALSE(shadeShown());
    EXPECT_EQ(fake->binds().size(), 1u);
    EXPECT_EQ(fake->renames(), (std::vector<FakeSdk::RenameCall>{{345, "Porch"}}));
    const auto rows = rowNamesOfTab();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Porch"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "IPC-201"), 0);
    EXPECT_EQ(h.screen().find(kAddDevSucceeded), std::string::npos);
    if (auto p = left.lock()) {
      EXPECT_EQ(dialogText(p), "");
    }
  }
  // The account's tree with the device bound under the platform's own name.
  static FakeNodeSpec accountTreeUnderPlatformName() {
    FakeNodeSpec t = accountTree();
    t.children.push_back(online(device(345, "IPC-201", "QV00000000201")));
    return t;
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
