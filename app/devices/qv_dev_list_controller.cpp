/*
 * Shows a group's direct children as flat rows, switching the same table over to the account-wide
 * search results while a search runs. A tap on a group pushes a new list of that group's children
 * with the same rights mask. A tap on a recorder opens the channel sheet, and a tap on an online
 * device opens the player. Buttons reach the page through weak pointers, so a tap after the page
 * is gone does nothing. After an unbind answer, the rows are pruned or a toast is shown, and then
 * the account is refreshed.
 */
#include "app/devices/qv_dev_list_controller.h"

#include <algorithm>

#include "app/devices/qv_add_dev_view.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {
// The search bar starts scrolled out of sight.
constexpr double kSearchBarHeight = 44;
// The portrait requests made as the page appears: right side up, then up.
constexpr int kPortraitRight = 3;
constexpr int kPortrait = 1;
}  // namespace

QVDevListController::QVDevListController(std::string nibName) : QVDevicePage(std::move(nibName)) {
  // Unlike the base page's default, this page also matches devices by their address text.
  searchAddress_ = true;
  // Each group tap creates a new list page, but the layout builder is registered only once per
  // process under this nib name.
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib(kDevListNib, [](UIViewController&, UIView& root) {
      buildDevicePageLayout(root, "deviceList");
      auto title = std::make_shared<UILabel>(CGRect{60, 0, 200, 44});
      title->setOutletName("labelTitel");
      root.addSubview(title);
      // The device tab hides the navigation bar: the page brings its own way back.
      auto back = UIButton::buttonWithType(UIButtonTypeCustom);
      back->setFrame({0, 0, 60, 44});
      back->setOutletName("btnGoBack");
      back->setTitle("返回", UIControlStateNormal);
      root.addSubview(back);
    });
  });
}

void QVDevListController::viewDidLoad() {
  auto& root = *view();
  clearStatusBar(root);
  // Outlets missing from the layout come back null, and every later use checks for that.
  deviceList = outlet<UITableView>(root, "deviceList");
  labelTitel = outlet<UILabel>(root, "labelTitel");
  if (labelTitel) labelTitel->setText(title_);
  // Runs after deviceList is taken, because takeCommonOutlets wires the table through table(),
  // which returns deviceList.
  takeCommonOutlets(root);
  std::weak_ptr<QVDevListController> weak =
      std::static_pointer_cast<QVDevListController>(shared_from_this());
  btnGoBack = outlet<UIButton>(root, "btnGoBack");
  if (btnGoBack)
    btnGoBack->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->BtnGoBackUp();
        },
        UIControlEventTouchUpInside);
  if (btnAddDev) {
    btnAddDev->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->BtnAddDevUp();
        },
        UIControlEventTouchUpInside);
  }
  if (deviceList) {
    CGRect b = deviceList->bounds();
    // Moving the bounds origin down by 44 points shifts the table's content 44 points up.
    b.y += kSearchBarHeight;
    deviceList->setBounds(b);
  }
  reloadTable();
}

void QVDevListController::viewWillAppear(bool) {
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->setIsStopRotation(true);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  // The other portrait value is requested first and plain portrait last, so the page ends on plain
  // portrait.
  UIDevice::currentDevice().setOrientation(kPortraitRight);
  UIDevice::currentDevice().setOrientation(kPortrait);
}

void QVDevListController::BtnAddDevUp() { QVAddDevView::presentFrom(shared_from_this()); }

void QVDevListController::BtnGoBackUp() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// The argument is ignored: the rows come from devArray_ set by initDevArray, or from the search
// results.
void QVDevListController::RefreshExpandDisplayArray(const QVObjNodeList&) {
  std::weak_ptr<QVDevListController> weak =
      std::static_pointer_cast<QVDevListController>(shared_from_this());
  auto reload = [weak] {
    auto p = weak.lock();
    if (!p) return;
    { std::lock_guard<std::mutex> l(p->refreshLock); }
    p->reloadTable();
  };
  // On the main thread the reload runs at once; from any other thread it is queued without
  // waiting.
  if (NSThread::isMainThread())
    reload();
  else
    performSelectorOnMainThread(reload, false);
}

int64_t QVDevListController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(isSearching_ ? searchArray_.size() : devArray_.size());
}

std::shared_ptr<QVObjNode> QVDevListController::rowNode(int64_t row) const {
  const auto& list = isSearching_ ? searchArray_ : devArray_;
  // An out-of-range row gives null, which flatRowCell draws with the fallback name "ipcamera".
  if (row < 0 || static_cast<size_t>(row) >= list.size()) return nullptr;
  return list[static_cast<size_t>(row)];
}

std::shared_ptr<UITableViewCell> QVDevListController::cellForRowAtIndexPath(UITableView& table,
                                                                            NSIndexPath path) {
  return flatRowCell(table, rowNode(path.row), "ipcamera");
}

void QVDevListController::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  if (isSearching_ && textSearch) textSearch->resignFirstResponder();
  auto node = rowNode(path.row);
  if (!node) return;
  SdkPort& port = portOf(*node);
  void* handle = node->getNodeHandel();
  switch (QVNodeType(port, handle)) {
    // The child page gets its rows sorted with sub-groups first, then online devices, then offline
    // ones, plus this page's rights and a visible back button.
    case kNodeGroup: {
      auto page = std::make_shared<QVDevListController>();
      page->initDevArray(SortArrayFromNode(node->tree(), handle, true));
      page->setDeviceActor(deviceActor_);
      page->setHiddenBackButton(false);
      if (auto nav = navigationController()) nav->pushViewController(page, true);
      break;
    }
    case kNodeMultiChannelDevice:
      showChannelSheet(node);
      break;
    case kNodeDevice:
      // An online device opens channel 0 on this page's navigation controller, with its list index
      // and an orientation reset; an offline one only gets the toast.
      if (QVNodeIsOnline(port, handle))
        openPlayer(node, 0, navigationController(), true, true);
      else
        toast("设备不在线");
      break;
    default:
      break;
  }
}

void QVDevListController::unbindFinished(const std::shared_ptr<QVObjNode>& node, int result) {
  // Removal compares node pointers, so only the very node that was unbound leaves devArray_ and
  // searchArray_; an equal node built elsewhere stays.
  if (result == 0) {
    // Only a device the platform let go of leaves the page.
    auto drop = [&](QVObjNodeList& list) {
      list.erase(std::remove(list.begin(), list.end(), node), list.end());
    };
    drop(devArray_);
    drop(searchArray_);
    reloadTable();
  } else if (result == SDK_ERR_NO_ANSWER) {
    // The platform may have let it go: the list refreshed below tells.
    toast(kUnbindUnknown);
  } else {
    toast("删除失败");
  }
  // The refresh runs after all three outcomes, so an unanswered unbind is settled by the reloaded
  // list.
  refreshDeviceList();
}
