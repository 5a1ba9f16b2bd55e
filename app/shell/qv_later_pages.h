// Pages and shared state the sign-in page hands over to, in the form they
// have until their own pages are built: each page is empty, with the calls
// the sign-in page makes on it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_obj_node.h"
#include "platform/ui/view.h"

// The tab pages keep what they are given.
class QVTabPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  void setDeviceActor(int64_t actor) { deviceActor_ = actor; }
  int64_t deviceActor() const { return deviceActor_; }

 private:
  int64_t deviceActor_ = 0;
};

// Pages the More tab opens. The people-counting page stands here only
// until the app installs the real one.
namespace later_pages {
class QVPedestrianCountingController : public UIViewController {
 public:
  using UIViewController::UIViewController;
};
}  // namespace later_pages
