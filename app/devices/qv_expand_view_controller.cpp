/*
 * Drives the device tab. It builds first-level rows from the app delegate's shared node list into
 * TreeNodes_, and flattens them into displayArray_, where each row is followed by its children
 * when expanded. The table reads displayArray_, or searchArray_ while searching. Rebuilds may run
 * on any thread under _refreshLock, but the result is swapped in on the main thread. A
 * pull-to-refresh sets _reloading, raises the busy shade, starts a time-out and re-logs in off the
 * main thread; refreshAttempt_ and the shade token let the completion, the time-out and a later
 * pull tell each other apart. Row taps unfold a first-level group in place, open a group's device
 * list, show a channel sheet or open the player.
 */
#include "app/devices/qv_expand_view_controller.h"

#include <cstdio>

#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_dev_list_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_lan_device_page.h"
#include "app/shell/qv_pages.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_call.h"
#include "platform/core/log.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "platform/ui/tab_bar.h"

namespace {
// A 640 x 960 screen has this much less height for the table.
constexpr double kShortScreenTableCut = 88;
// The portrait requests made as the page appears: right side up, then up.
constexpr int kPortraitRight = 3;
constexpr int kPortrait = 1;
}  // namespace

QVExpandViewController::QVExpandViewController(std::string nibName)
    : QVDevicePage(std::move(nibName)) {
  // The nib layout is registered once per process, when the first instance is constructed. The LAN
  // button is 88 wide at width - 176, so it fills the second 88-point slot from the right edge.
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib(kExpandViewNib, [](UIViewController&, UIView& root) {
      buildDevicePageLayout(root, "expandTableView");
      auto lan = UIButton::buttonWithType(UIButtonTypeCustom);
      lan->setFrame({root.bounds().width - 176, 0, 88, 44});
      lan->setOutletName("btnLAN");
      lan->setTitle("局域网设备", UIControlStateNormal);
      root.addSubview(lan);
    });
  });
}

QVExpandViewController::~QVExpandViewController() {
  // The observer and the time-out timer each hold only a weak pointer to the page; removing and
  // invalidating them here keeps them from firing after it is gone.
  if (expandToken_) NSNotificationCenter::defaultCenter().removeObserver(expandToken_);
  if (_refreshTimeOut) _refreshTimeOut->invalidate();
}

void QVExpandViewController::viewDidLoad() {
  auto& root = *view();
  clearStatusBar(root);
  expandTableView = outlet<UITableView>(root, "expandTableView");
  if (expandTableView) {
    const auto mode = UIScreen::mainScreen().currentMode();
    // Only a 640 x 960 mode trims the table. For example, a 480-point-high frame becomes 392; any
    // other mode, or no mode, keeps the nib frame.
    if (mode && mode->width == 640 && mode->height == 960) {
      CGRect f = expandTableView->frame();
      f.height -= kShortScreenTableCut;
      expandTableView->setFrame(f);
    }
  }
  takeCommonOutlets(root);
  // shared_from_this requires the page to be owned by a shared_ptr before viewDidLoad runs. The
  // closures below capture only the weak pointer, so the buttons, the observer and the background
  // task never keep the page alive.
  auto self = std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  std::weak_ptr<QVExpandViewController> weak = self;
  // The header is made once and placed one table-height above the content (y = -height), out of
  // view until the table is pulled down past its top.
  if (!refreshHeaderView_ && expandTableView) {
    const CGRect f = expandTableView->bounds();
    refreshHeaderView_ = std::make_shared<PullToRefresh>(CGRect{0, -f.height, f.width, f.height},
                                                         PullToRefreshHeader);
    // The header's delegate is weak as well, so the header does not own the page that owns it.
    refreshHeaderView_->setDelegate(std::weak_ptr<PullToRefreshDelegate>(self));
    expandTableView->addSubview(refreshHeaderView_);
    refreshHeaderView_->refreshLastUpdatedDate();
  }
  if (btnAddDev)
    btnAddDev->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->AddDevUp();
        },
        UIControlEventTouchUpInside);
  btnLAN = outlet<UIButton>(root, "btnLAN");
  if (btnLAN)
    btnLAN->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->videoByLAN();
        },
        UIControlEventTouchUpInside);
  // Each expand/collapse notification redraws the flat list; the token is kept so the destructor
  // can remove the observer.
  expandToken_ = NSNotificationCenter::defaultCenter().addObserver(kProjectTreeNodeExpandClicked,
                                                                   [weak](const NSNotification& n) {
                                                                     if (auto p = weak.lock())
                                                                       p->expandCollapseNode(n);
                                                                   });
  // The unread-alarm count is fetched off the main thread; markMessageBar hands any badge change
  // to setBadge, which applies it on the main thread.
  dispatch_async(dispatch_get_global_queue(0, 0), [weak] {
    if (auto p = weak.lock()) p->markMessageBar();
  });
  reloadTable();
}

void QVExpandViewController::viewWillAppear(bool) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  auto nav = app->navigationControllerLogin();
  if (nav) {
    app->setMyTopViewController(nav->topViewController());
    nav->setNavigationBarHidden(true);
  }
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto own = navigationController()) own->setNavigationBarHidden(true);
  app->setIsStopRotation(true);
  // Rotation is stopped app-wide before the two portrait requests, and
  // shouldAutorotateToInterfaceOrientation returns false, so the tab stays in portrait.
  UIDevice::currentDevice().setOrientation(kPortraitRight);
  UIDevice::currentDevice().setOrientation(kPortrait);
  // When a pushed device is waiting, its player is opened after kAutoPlayDelaySeconds (0.5 s); the
  // weak capture drops the call if the page has gone by then.
  if (app->autoPlay()) {
    std::weak_ptr<QVExpandViewController> weak =
        std::static_pointer_cast<QVExpandViewController>(shared_from_this());
    performSelectorAfterDelay(kAutoPlayDelaySeconds, [weak] {
      if (auto p = weak.lock()) p->AutoPlayInterface();
    });
  }
}

// ---- rows

QVTreeViewNodeList QVExpandViewController::fillNodesArray(const QVObjNodeList& firstLevel) {
  // Rows are sorted into three buckets, so the result is all groups, then online devices, then
  // offline ones, each sorted by name. For example, [camB offline, G1 group, camA online, camC
  // online] comes out as G1, camA, camC, camB.
  QVTreeViewNodeList groups, online, offline;
  for (const auto& h : firstLevel) {
    // Null entries in the shared list are skipped, not turned into empty rows.
    if (!h) continue;
    SdkPort& port = portOf(*h);
    void* node = h->getNodeHandel();
    auto row = std::make_shared<QVTreeViewNode>();
    row->setNodeLevel(static_cast<uint64_t>(h->getNodeLeve()));
    row->setNodeObjectName(QVNodeDisplayName(port, node, "NULL"));
    row->setQvobjNode(h);
    // Only groups get children, and only one level deep. Each child becomes a level-2 row wrapping
    // a new QVObjNode on the same tree, whatever the child's own type.
    if (QVNodeType(port, node) == kNodeGroup) {
      row->setIsGroup(true);
      QVTreeViewNodeList children;
      int count = 0;
      // A failing count query counts as no children. A child whose lookup fails or yields null is
      // skipped, so a group can show fewer rows than its count.
      if (port.node_get_children_count(node, &count) != 0) count = 0;
      for (int i = 0; i < count; ++i) {
        void* child = nullptr;
        if (port.node_get_child_at(node, i, &child) != 0 || !child) continue;
        auto obj = std::make_shared<QVObjNode>(h->tree());
        obj->setNodeHandel(child);
        obj->setNodeLevel(2);
        auto c = std::make_shared<QVTreeViewNode>();
        c->setNodeLevel(2);
        c->setNodeObjectName(QVNodeDisplayName(port, child, "NULL"));
        c->setQvobjNode(std::move(obj));
        children.push_back(std::move(c));
      }
      row->setNodeChildren(std::move(children));
      groups.push_back(std::move(row));
    } else {
      (QVNodeIsOnline(port, node) ? online : offline).push_back(std::move(row));
    }
  }
  QVSortRowsByName(groups);
  QVSortRowsByName(online);
  QVSortRowsByName(offline);
  groups.insert(groups.end(), online.begin(), online.end());
  groups.insert(groups.end(), offline.begin(), offline.end());
  return groups;
}

// The argument is ignored: the rows are always rebuilt from the app delegate's expandViewArray, or
// from an empty list when there is no delegate.
void QVExpandViewController::RefreshExpandDisplayArray(const QVObjNodeList&) {
  std::weak_ptr<QVExpandViewController> weak =
      std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  // The new rows replace TreeNodes_ and displayArray_ is rebuilt from them together, so the flat
  // list never mixes old and new rows. The weak lock drops the swap if the page has gone.
  auto swap = [weak](QVTreeViewNodeList rows) {
    auto p = weak.lock();
    if (!p) return;
    p->TreeNodes_ = std::move(rows);
    p->displayArray_.clear();
    p->fillDisplayArray();
    p->reloadTable();
  };
  // On the main thread the lock covers both the build and the swap. From another thread it covers
  // only the build, and the swap is queued to the main thread after the lock is released.
  std::lock_guard<std::mutex> l(_refreshLock);
  auto app = QVAppDelegate::sharedAppDelegate();
  auto rows = fillNodesArray(app ? app->expandViewArray() : QVObjNodeList{});
  // The table reads the rows on the main thread only: they are swapped in
  // there, in the order the rebuilds finished.
  if (NSThread::isMainThread()) {
    swap(std::move(rows));
    return;
  }
  // The rows travel in a shared holder, so the queued closure carries a pointer rather than a copy
  // of the list, and moves the rows out when it runs.
  auto holder = std::make_shared<QVTreeViewNodeList>(std::move(rows));
  performSelectorOnMainThread([swap, holder] { swap(std::move(*holder)); }, false);
}

// Children are appended right after their parent and are not themselves expanded, so the flat list
// is at most two levels deep.
void QVExpandViewController::fillNodeWithChildrenArray(const QVTreeViewNodeList& rows) {
  displayArray_.insert(displayArray_.end(), rows.begin(), rows.end());
}

// Both callers clear displayArray_ first, because this method only appends. For example,
// TreeNodes_ [G1 expanded with a and b, camA] gives G1, a, b, camA.
void QVExpandViewController::fillDisplayArray() {
  for (const auto& row : TreeNodes_) {
    displayArray_.push_back(row);
    if (row->isExpanded()) fillNodeWithChildrenArray(row->nodeChildren());
  }
}

// The notification's contents are not read: any expand or collapse rebuilds the whole flat list
// from the rows' current isExpanded flags.
void QVExpandViewController::expandCollapseNode(const NSNotification&) {
  displayArray_.clear();
  fillDisplayArray();
  reloadTable();
}

// The count and rowNode switch on isSearching_ in the same way, so row indices always refer to the
// same list.
int64_t QVExpandViewController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(isSearching_ ? searchArray_.size() : displayArray_.size());
}

// A negative or past-the-end row gives null. searchArray_ holds nodes directly, while
// displayArray_ holds tree rows that wrap them.
std::shared_ptr<QVObjNode> QVExpandViewController::rowNode(int64_t row) const {
  const size_t r = static_cast<size_t>(row);
  if (row < 0) return nullptr;
  if (isSearching_) return r < searchArray_.size() ? searchArray_[r] : nullptr;
  return r < displayArray_.size() ? displayArray_[r]->qvobjNode() : nullptr;
}

std::shared_ptr<UITableViewCell> QVExpandViewController::cellForRowAtIndexPath(UITableView& table,
                                                                               NSIndexPath path) {
  // Search results use the flat row cell; the project cell below serves only the tree view.
  if (isSearching_) {
    auto node = rowNode(path.row);
    return flatRowCell(table, node, "NULL");
  }
  auto cell = std::dynamic_pointer_cast<QVTheProjectCell>(
      table.dequeueReusableCellWithIdentifier(kProjectCellReuseId));
  if (!cell) cell = std::make_shared<QVTheProjectCell>();
  // During a pull-to-refresh the cell is shown as it was.
  if (_reloading) return cell;
  const size_t r = static_cast<size_t>(path.row);
  // An out-of-range row gets the dequeued or new cell unfilled.
  if (path.row < 0 || r >= displayArray_.size()) return cell;
  const auto& row = displayArray_[r];
  cell->setTreeNode(row);
  const auto& obj = row->qvobjNode();
  // A row without a node still gets its texts set, using the default port, a null handle and
  // "NULL" as the fallback name.
  SdkPort& port = obj ? portOf(*obj) : sdk();
  void* handle = obj ? obj->getNodeHandel() : nullptr;
  cell->cellLabel->setText(QVNodeDisplayName(port, handle, "NULL"));
  cell->statistics->setText(GetNodeGroupStatistics(port, handle));
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  cell->drawRect();
  return cell;
}

void QVExpandViewController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // Tapping a search result first dismisses the search keyboard.
  if (isSearching_ && textSearch) textSearch->resignFirstResponder();
  auto node = rowNode(path.row);
  if (!node) return;
  SdkPort& port = portOf(*node);
  void* handle = node->getNodeHandel();
  const int type = QVNodeType(port, handle);
  const int level = node->getNodeLeve();
  auto nav = app->navigationControllerLogin();
  // From search, the pushed list is titled with the group's name. From a level-2 row it is
  // untitled and given the node through setMynode. Both push the group's devices, sorted from its
  // handle.
  auto openGroup = [&](bool titled) {
    auto page = std::make_shared<QVDevListController>();
    if (titled) page->setTitle(QVNodeDisplayName(port, handle, "NULL"));
    page->setDeviceActor(deviceActor_);
    page->initDevArray(SortArrayFromNode(node->tree(), handle, false));
    page->setHiddenBackButton(false);
    if (!titled) page->setMynode(node);
    if (nav) nav->pushViewController(page, true);
  };
  // This check comes first, so a group found by search opens its list at any level; the in-place
  // unfold below applies only to the tree view.
  if (isSearching_ && type == kNodeGroup) {
    openGroup(true);
    return;
  }
  if (level == 1 && type == kNodeGroup && !isSearching_) {
    // The cell is given the row before toggling, because a reused cell may still hold another row.
    // Indexing displayArray_ is in range here, since rowNode already found this row outside
    // search.
    auto cell = std::dynamic_pointer_cast<QVTheProjectCell>(table.cellForRowAtIndexPath(path));
    if (!cell) return;
    cell->setTreeNode(displayArray_[static_cast<size_t>(path.row)]);
    cell->ExpandOrCloseList();
    return;
  }
  // A level-2 group opens its own device list instead of unfolding, because the display holds only
  // two levels.
  if (level == 2 && type == kNodeGroup) {
    openGroup(false);
    return;
  }
  // A multi-channel device shows its channel sheet. A plain device opens on channel 0 only when
  // online. Other types do nothing.
  if (type == kNodeMultiChannelDevice) {
    showChannelSheet(node);
  } else if (type == kNodeDevice) {
    if (QVNodeIsOnline(port, handle))
      openPlayer(node, 0, nav, true, false);
    else
      toast("设备不在线");
  }
}

// ---- unbinding

void QVExpandViewController::unbindFinished(const std::shared_ptr<QVObjNode>&, int) {
  // The list shows what the platform now holds, whatever the answer.
  refreshDeviceList();
}

// ---- pull-to-refresh

void QVExpandViewController::QVreloadTableViewDataSource() {
  auto app = QVAppDelegate::sharedAppDelegate();
  // While _reloading is set, tree cells come back unchanged and the header reports that it is
  // loading.
  _reloading = true;
  if (app) shadeToken_ = app->SetMyShadeView("正在刷新设备列表...");
  // The timer is started only when none is running, so a second pull keeps the first pull's
  // deadline.
  RefreshListTimeOut();
  // The attempt number and shade token are copied now, so the completion ends only this pull and
  // removes only this pull's shade, even if a later pull changes both fields.
  const uint64_t attempt = ++refreshAttempt_;
  const uint64_t shade = shadeToken_;
  // The navigation stack is read here, on the main thread.
  int loginPages = 0;
  // One reconnect try is made for each login page on the stack. For example, two QVLoginView pages
  // give two tries; none gives no reconnect, and the completion is posted straight away.
  if (auto nav = app ? app->navigationControllerLogin() : nullptr)
    for (auto& page : nav->viewControllers())
      if (std::dynamic_pointer_cast<QVLoginView>(page)) ++loginPages;
  // The re-logins belong to the sign-in of the pull: a sign-out meanwhile
  // ends them.
  const uint64_t signIn = app ? app->signInGeneration() : 0;
  std::weak_ptr<QVExpandViewController> weak =
      std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  performSelectorInBackground("doInBackground", [weak, attempt, shade, loginPages, signIn] {
    auto app = QVAppDelegate::sharedAppDelegate();
    for (int i = 0; app && i < loginPages; ++i) {
      // A failed reconnect just moves on to the next try; only a successful one saves and re-reads
      // the groups and devices.
      if (!app->reconnectToServer(signIn)) continue;
      app->SaveAllGroupOrDevice();
      app->myexpandViewArrayEx();
    }
    performSelectorOnMainThread(
        [weak, attempt, shade] {
          auto p = weak.lock();
          // The tab gone: its shade goes with it.
          if (!p) {
            if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shade);
            return;
          }
          // Ended by the time-out, or a later refresh is under way.
          if (attempt != p->refreshAttempt_ || !p->_refreshTimeOut) return;
          // The pull is not ended here: the shade and the timer stay up until the list's own
          // refresh has finished.
          p->QVdoneLoadingTableViewData();
        },
        true);
  });
}

void QVExpandViewController::RefreshListTimeOut() {
  // A running timer is kept as it is; otherwise the pull is given up after
  // kRefreshListTimeOutSeconds (1500 s).
  if (_refreshTimeOut) return;
  std::weak_ptr<QVExpandViewController> weak =
      std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  _refreshTimeOut = NSTimer::scheduledTimerWithTimeInterval(
      kRefreshListTimeOutSeconds,
      [weak] {
        if (auto p = weak.lock()) p->RefreshListTimeOutAction();
      },
      false);
}

void QVExpandViewController::RefreshListTimeOutAction() {
  if (_refreshTimeOut) _refreshTimeOut->invalidate();
  _refreshTimeOut.reset();
  // Bumping the attempt number makes both pending completions, the background one and the list
  // refresh one, see an older attempt and do nothing.
  ++refreshAttempt_;
  _reloading = false;
  auto app = QVAppDelegate::sharedAppDelegate();
  // Only its own: a shade another page set since is that page's.
  if (app) app->RemoveMyShadeView(shadeToken_);
  if (refreshHeaderView_) refreshHeaderView_->dataSourceDidFinishedLoading();
  reloadTable();
  toast("刷新设备列表超时");
}

void QVExpandViewController::QVdoneLoadingTableViewData() {
  // The list's own re-login follows the pull's: the shade stays until it
  // has ended, so the app never looks signed in while it has no session.
  // The time-out keeps running until then too.
  const uint64_t attempt = refreshAttempt_;
  const uint64_t shade = shadeToken_;
  std::weak_ptr<QVExpandViewController> weak =
      std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  refreshDeviceList([weak, attempt, shade] {
    auto p = weak.lock();
    if (!p) {
      if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shade);
      return;
    }
    // An attempt that has been overtaken leaves the timer, the flag, the shade and the header as
    // they are.
    if (attempt != p->refreshAttempt_) return;
    if (p->_refreshTimeOut) p->_refreshTimeOut->invalidate();
    p->_refreshTimeOut.reset();
    p->_reloading = false;
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shade);
    if (p->refreshHeaderView_) p->refreshHeaderView_->dataSourceDidFinishedLoading();
    // Rows swapped in while the pull was under way were not drawn.
    p->reloadTable();
  });
}

// ---- unread alarms, auto-play, add

void QVExpandViewController::setBadge(std::optional<std::string> badge) {
  std::weak_ptr<QVExpandViewController> weak =
      std::static_pointer_cast<QVExpandViewController>(shared_from_this());
  performSelectorOnMainThread(
      [weak, badge] {
        auto p = weak.lock();
        auto tabs = p ? p->tabBarController() : nullptr;
        if (!tabs) return;
        const auto& pages = tabs->viewControllers();
        // A tab bar with fewer pages than kMessagesTabIndex + 1 is left alone. For example, with a
        // single page, index 1 is skipped.
        if (kMessagesTabIndex >= static_cast<int64_t>(pages.size())) return;
        if (auto item = pages[static_cast<size_t>(kMessagesTabIndex)]->tabBarItem())
          item->setBadgeValue(badge);
      },
      false);
}

void QVExpandViewController::markMessageBar() {
  // Without the right to read alarms, the badge is cleared.
  if (!hasRight(deviceActor_, kRightReadAlarms)) {
    setBadge(std::nullopt);
    return;
  }
  auto app = QVAppDelegate::sharedAppDelegate();
  auto port = sdkPort();
  if (!app || !port) return;
  int n = 0;
  // A failed count query leaves the badge as it was.
  if (callOnSession([&](void* server) {
        return port->server_get_alarm_history_unread_count(server, &n);
      }) != 0)
    return;
  // One or more unread alarms set a plain mark. A count of zero never clears the badge on this
  // path.
  if (n >= 1) setBadge(std::string());
}

void QVExpandViewController::RefreshBtnAlarmCount(int count) {
  if (!btnAlarmCount) return;
  // A count of 0 hides the button; any other count is shown as its number, for example 7 as "7".
  if (count == 0) {
    btnAlarmCount->setHidden(true);
    return;
  }
  btnAlarmCount->setHidden(false);
  btnAlarmCount->setTitle(std::to_string(count), UIControlStateNormal);
}

void QVExpandViewController::AutoPlayInterface() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  const TreeRef tree = app->treeRef();
  const std::string sn = app->autoPlayDevice();
  void* node = nullptr;
  // No tree, or a failed lookup by the stored serial, leaves node null.
  if (tree && tree->port().tree_find_device_by_sn(tree->handle(), sn.c_str(), &node) != 0)
    node = nullptr;
  // A device that cannot be found clears the auto-play flag, so the next appearance does not try
  // again.
  if (!node) {
    app->setAutoPlay(false);
    toast("推送报警设备不在此账号下");
    return;
  }
  auto obj = std::make_shared<QVObjNode>(tree);
  obj->setNodeHandel(node);
  // The flag and the serial are cleared before the player opens, so the device opens only once.
  // The page's own navigation controller is preferred, with the login one as fallback.
  app->setAutoPlay(false);
  app->setAutoPlayDevice("");
  auto nav = navigationController();
  openPlayer(obj, 0, nav ? nav : app->navigationControllerLogin(), false, false);
}

void QVExpandViewController::AddDevUp() { QVAddDevView::presentFrom(shared_from_this()); }

void QVExpandViewController::videoByLAN() {
  auto nav = navigationController();
  // A page without a navigation controller of its own pushes on the login one instead.
  if (!nav)
    if (auto app = QVAppDelegate::sharedAppDelegate()) nav = app->navigationControllerLogin();
  if (nav) nav->pushViewController(makeLanDevicePage(), true);
}

void QVExpandViewController::RefreshListShowModel() {
  if (expandTableView) expandTableView->setHidden(false);
  reloadTable();
}
