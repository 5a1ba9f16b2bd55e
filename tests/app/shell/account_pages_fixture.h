// The account pages shown before sign-in, presented from the sign-in page
// of a launched app whose platform address and service address differ.
#pragma once
#include <string>

#include "platform/ui/screen.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {

constexpr const char* kServiceAddress = "svc.example.com:9090";
constexpr const char* kPlatformAddress = "plat.example.com:8443";

// The label's text when it shows, "" when it is hidden or missing.
inline std::string shownText(const platform_test::Harness& h, const std::string& outlet) {
  auto l = h.outlet<UILabel>(outlet);
  return l && !l->isHidden() ? l->text() : "";
}
inline bool isRed(const platform_test::Harness& h, const std::string& outlet) {
  auto l = h.outlet<UILabel>(outlet);
  return l && l->textColor() == UIColor::redColor();
}

class AccountPagesTest : public ShellTest {
 protected:
  // Presents `root` in a new navigation controller over the sign-in page.
  template <class Page>
  std::shared_ptr<Page> present() {
    h.setInfo("OMEServiceUrl", PlistValue::string(kServiceAddress));
    app = launch();
    app->setServerStr(kPlatformAddress);
    auto page = std::make_shared<Page>();
    modal = UINavigationController::initWithRootViewController(page);
    app->navigationControllerLogin()->presentViewController(modal, true);
    h.settle();
    return page;
  }
  std::shared_ptr<UIViewController> top() const {
    return h.window() ? screenPage(*h.window()) : nullptr;
  }
  bool presented() const {
    return app->navigationControllerLogin()->presentedViewController() != nullptr;
  }
  bool shadeShown() const {
    return app->shadeView()->isViewLoaded() && app->shadeView()->view()->window() != nullptr;
  }
  std::string text(const std::string& outlet) const {
    auto l = h.outlet<UILabel>(outlet);
    return l ? l->text() : "<none>";
  }
  std::string shown(const std::string& outlet) const { return shownText(h, outlet); }
  bool red(const std::string& outlet) const { return isRed(h, outlet); }
  bool screenShows(const std::string& s) const { return h.screen().find(s) != std::string::npos; }

  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<UINavigationController> modal;
};

}  // namespace app_test
