/*
 * Runs the recordings page's two tables over one frame, showing one at a time. The local table
 * lists the app's recording files, newest names first, and plays or deletes them. The remote table
 * flattens a tree built from the app's expanded nodes: groups carry their children, and each
 * expanded group's children follow it. Picking a device or recorder goes through `choice_`, and
 * the criteria it produces come back in `getSelectedRecordInfo`. An expand notification,
 * registered in `viewDidLoad` and removed on back or destruction, rebuilds the visible rows from
 * `treeNodes_`.
 */
#include "app/devices/qv_record_list_view_controller.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/devices/qv_device_page.h"
#include "app/devices/qv_remote_record_list.h"
#include "app/devices/qv_the_project_cell.h"
#include "app/player/qv_record_play_view.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/log.h"
#include "platform/device/uidevice.h"

namespace {

// Orientation value handed to `UIDevice` each time the page appears.
constexpr int kPortrait = 1;
// Segment indices follow the title order in `recordListLayout`: the first title is 0 and the
// second is 1.
constexpr int64_t kLocalSegment = 0;
constexpr int64_t kRemoteSegment = 1;

// Both tables get the same frame, so `segAction` and `viewDidLoad` must keep exactly one of them
// unhidden.
void recordListLayout(UIViewController&, UIView& root) {
  root.setFrame({0, 0, 320, 568});
  addOutlet<UIButton>(root, "btnBack", {5, 25, 60, 34})->setTitle("返回", UIControlStateNormal);
  auto seg = std::make_shared<UISegmentedControl>(CGRect{80, 25, 160, 30},
                                                  std::vector<std::string>{"本地", "远程"});
  seg->setOutletName("segControl");
  root.addSubview(seg);
  addOutlet<UITableView>(root, "localRecordTableView", {0, 64, 320, 504});
  addOutlet<UITableView>(root, "remoteNodeListTableView", {0, 64, 320, 504});
}

// Falls back to the text "NULL" when the SDK gives no name.
std::shared_ptr<QVTreeViewNode> displayNode(const std::shared_ptr<QVObjNode>& obj, uint64_t level) {
  auto node = std::make_shared<QVTreeViewNode>();
  node->setNodeLevel(level);
  node->setNodeObjectName(QVNodeDisplayName(portOf(*obj), obj->getNodeHandel(), "NULL"));
  node->setQvobjNode(obj);
  return node;
}

}  // namespace

QVRecordListViewController::QVRecordListViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  // The layout is registered once per process, however many pages are built.
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kRecordListNib, recordListLayout); });
}

QVRecordListViewController::~QVRecordListViewController() { removeObserver(); }

// Resetting the token to 0 makes a second call a no-op, so the back button and the destructor can
// both call this.
void QVRecordListViewController::removeObserver() {
  if (observer_) NSNotificationCenter::defaultCenter().removeObserver(observer_);
  observer_ = 0;
}

void QVRecordListViewController::viewDidLoad() {
  auto& root = *view();
  recordPageLoaded(root);
  segControl = outlet<UISegmentedControl>(root, "segControl");
  localRecordTableView = outlet<UITableView>(root, "localRecordTableView");
  remoteNodeListTableView = outlet<UITableView>(root, "remoteNodeListTableView");
  btnBack = outlet<UIButton>(root, "btnBack");
  // Requires the page to be owned by a `shared_ptr`. The tables keep `self` as source and
  // delegate, but the button and notification closures hold only `weak`, so they never keep the
  // page alive.
  auto self = std::static_pointer_cast<QVRecordListViewController>(shared_from_this());
  std::weak_ptr<QVRecordListViewController> weak = self;
  // One source serves both tables, and `isLocal` tells them apart by address.
  for (auto& t : {localRecordTableView, remoteNodeListTableView}) {
    t->setDataSource(self);
    t->setDelegate(self);
  }
  segControl->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->segAction();
      },
      UIControlEventValueChanged);
  btnBack->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->btnGoBack();
      },
      UIControlEventTouchUpInside);

  localRecordTableView->setHidden(false);
  initLoadLocalData();
  localRecordTableView->reloadData();
  remoteNodeListTableView->setHidden(true);
  // `fillNodesArray` clears `treeNodes_` again, so this clear only matters when no app delegate
  // exists.
  treeNodes_.clear();
  remoteNodeList_.clear();
  initRemoteNodeData();
  remoteNodeListTableView->reloadData();
  // Drops any earlier registration so a reloaded view does not receive each expand notification
  // twice.
  removeObserver();
  observer_ = NSNotificationCenter::defaultCenter().addObserver(kRecordTreeNodeExpandClicked,
                                                                [weak](const NSNotification& note) {
                                                                  if (auto p = weak.lock())
                                                                    p->expandAndCloseList(note);
                                                                });
}

void QVRecordListViewController::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    app->setIsStopRotation(true);
    app->setMyTopViewController(shared_from_this());
  }
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  UIDevice::currentDevice().setOrientation(kPortrait);
  // Only the remote rows are redrawn here. The local file list is read once, in `viewDidLoad`.
  if (remoteNodeListTableView) remoteNodeListTableView->reloadData();
}

void QVRecordListViewController::btnGoBack() {
  // Unregisters before popping so no expand notification reaches a page that is leaving.
  removeObserver();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- local recordings

std::vector<std::string> QVRecordListViewController::localFileList(const std::string& extension,
                                                                   const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  // With the error code overload, a missing or unreadable folder yields no entries instead of
  // throwing, and the list comes back empty.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto& p = e.path();
    // The comparison is exact and case-sensitive, and only the bare file name is kept.
    if (p.extension() == "." + extension) names.push_back(p.filename().string());
  }
  // Sorts descending by name text, for example "c.qvv", "b.qvv", "a.qvv".
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

void QVRecordListViewController::initLoadLocalData() {
  auto app = QVAppDelegate::sharedAppDelegate();
  // Without an app delegate there is no folder to read, so the local list is empty.
  localRecordList_ = app ? localFileList(kLocalRecordExtension, app->localVideoPath())
                         : std::vector<std::string>{};
}

// ---- remote tree

void QVRecordListViewController::initRemoteNodeData() {
  remoteNodeList_.clear();
  // The tree must be built before the display list, which reads `treeNodes_`.
  fillNodesArray();
  fillDisplayArray();
}

void QVRecordListViewController::fillNodesArray() {
  treeNodes_.clear();
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  QVTreeViewNodeList groups, online, offline;
  for (const auto& obj : app->expandViewArray()) {
    if (!obj) continue;
    SdkPort& port = portOf(*obj);
    void* handle = obj->getNodeHandel();
    auto node = displayNode(obj, static_cast<uint64_t>(obj->getNodeLeve()));
    if (QVNodeType(port, handle) == kNodeGroup) {
      node->setIsGroup(true);
      QVTreeViewNodeList children;
      int count = 0;
      // A failing count is read as no children, so the group shows with nothing under it.
      if (port.node_get_children_count(handle, &count) != 0) count = 0;
      for (int i = 0; i < count; ++i) {
        void* child = nullptr;
        // A child the SDK cannot hand back is skipped, and later indices still load.
        if (port.node_get_child_at(handle, i, &child) != 0 || !child) continue;
        // Children share the parent's tree and get level 2, which `didSelectRowAtIndexPath` uses
        // to open a sub-group as its own device list.
        auto childObj = std::make_shared<QVObjNode>(obj->tree());
        childObj->setNodeHandel(child);
        childObj->setNodeLevel(2);
        children.push_back(displayNode(childObj, 2));
      }
      node->setNodeChildren(std::move(children));
      groups.push_back(std::move(node));
    } else {
      (QVNodeIsOnline(port, handle) ? online : offline).push_back(std::move(node));
    }
  }
  // Each part is sorted on its own before the parts are joined, so every group comes before every
  // online device, and every online device comes before every offline one.
  for (auto* part : {&groups, &online, &offline}) {
    QVSortRowsByName(*part);
    treeNodes_.insert(treeNodes_.end(), part->begin(), part->end());
  }
}

void QVRecordListViewController::fillNodeWithChildrenArray(const QVTreeViewNodeList& nodes) {
  remoteNodeList_.insert(remoteNodeList_.end(), nodes.begin(), nodes.end());
}

// Appends without clearing, so callers clear `remoteNodeList_` first. Only one level of children
// is unfolded.
void QVRecordListViewController::fillDisplayArray() {
  for (const auto& node : treeNodes_) {
    remoteNodeList_.push_back(node);
    if (node->isExpanded()) fillNodeWithChildrenArray(node->nodeChildren());
  }
}

// The notification's payload is ignored: the expanded flags on the nodes in `treeNodes_` already
// hold the new state, and nothing is fetched again from the SDK.
void QVRecordListViewController::expandAndCloseList(const NSNotification&) {
  remoteNodeList_.clear();
  fillDisplayArray();
  if (remoteNodeListTableView) remoteNodeListTableView->reloadData();
}

void QVRecordListViewController::segAction() {
  if (segControl->selectedSegmentIndex() == kRemoteSegment) {
    // Tests a single bit of the rights value: 0x6 & 0x4 is nonzero, so the tab opens, while 0x3 &
    // 0x4 is 0, so the toast shows.
    if (!(deviceActor_ & kRightRemoteRecords)) {
      recordToast("没有权限");
      return;
    }
    localRecordTableView->setHidden(true);
    remoteNodeListTableView->setHidden(false);
    remoteNodeListTableView->reloadData();
  } else if (segControl->selectedSegmentIndex() == kLocalSegment) {
    localRecordTableView->setHidden(false);
    remoteNodeListTableView->setHidden(true);
    localRecordTableView->reloadData();
  }
}

// ---- tables

int64_t QVRecordListViewController::numberOfRowsInSection(UITableView& table, int64_t) {
  return static_cast<int64_t>(isLocal(table) ? localRecordList_.size() : remoteNodeList_.size());
}

double QVRecordListViewController::heightForRowAtIndexPath(UITableView&, NSIndexPath) {
  return kDeviceRowHeight;
}

std::shared_ptr<UITableViewCell> QVRecordListViewController::cellForRowAtIndexPath(
    UITableView& table, NSIndexPath path) {
  // A negative row becomes a huge unsigned value and fails the bounds checks below.
  const auto row = static_cast<size_t>(path.row);
  if (!isLocal(table))
    return recordNodeCell(table, row < remoteNodeList_.size() ? remoteNodeList_[row] : nullptr);
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  cell->textLabel()->setFont(UIFont::systemFontOfSize(14));
  if (row < localRecordList_.size()) {
    cell->textLabel()->setText(localRecordList_[row]);
    // Logs the name each time the row is drawn.
    NSLog("fileName:%s", localRecordList_[row].c_str());
  }
  return cell;
}

UITableViewCellEditingStyle QVRecordListViewController::editingStyleForRowAtIndexPath(
    UITableView& table, NSIndexPath) {
  // Only the local table offers swipe-to-delete.
  return isLocal(table) ? UITableViewCellEditingStyleDelete : UITableViewCellEditingStyleNone;
}

void QVRecordListViewController::commitEditingStyle(UITableView& table,
                                                    UITableViewCellEditingStyle style,
                                                    NSIndexPath path) {
  if (!isLocal(table) || style != UITableViewCellEditingStyleDelete) return;
  const auto row = static_cast<size_t>(path.row);
  auto app = QVAppDelegate::sharedAppDelegate();
  // A row that has no file behind it in the list, or a missing app delegate, leaves everything
  // unchanged.
  if (!app || row >= localRecordList_.size()) return;
  namespace fs = std::filesystem;
  // The path is rebuilt from the folder `localFileList` read and the bare name stored for the row.
  const fs::path file = app->localVideoPath() + "/" + localRecordList_[row];
  std::error_code ec;
  // A single entry only: a folder that happens to carry the extension is
  // not emptied.
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    fs::remove(file, ec);
    if (ec) {
      // The recording is still there: its row stays.
      recordToast("删除失败");
      return;
    }
  }
  // The row goes only after the entry is removed or was already absent, so the list keeps matching
  // the folder.
  localRecordList_.erase(localRecordList_.begin() + static_cast<std::ptrdiff_t>(row));
  table.reloadData();
}

void QVRecordListViewController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  const auto row = static_cast<size_t>(path.row);
  if (isLocal(table)) {
    if (row >= localRecordList_.size()) return;
    auto page = std::make_shared<QVRecordPlayView>();
    page->setVideoName(localRecordList_[row]);
    page->setIsLocalVideo(true);
    auto nav = navigationController();
    // Without a navigation controller, the player page is dropped before playback starts.
    if (!nav) return;
    nav->pushViewController(page, true);
    page->StartLocalRecordVideoPlayInback();
    return;
  }
  if (row >= remoteNodeList_.size()) return;
  const auto node = remoteNodeList_[row];
  const auto obj = node->qvobjNode();
  if (!obj) return;
  SdkPort& port = portOf(*obj);
  void* handle = obj->getNodeHandel();
  auto self = std::static_pointer_cast<QVRecordListViewController>(shared_from_this());
  // `choose` handles devices and recorders and returns true for them. Only other node types fall
  // through to the group handling below.
  if (choice_.choose(*this, self, self, port, handle, QVNodeDisplayName(port, handle, "NULL")))
    return;
  switch (QVNodeType(port, handle)) {
    case kNodeGroup:
      // A level 2 group is a child built in `fillNodesArray`. It opens its own device list on the
      // app's login navigation controller, not on this page's.
      if (obj->getNodeLeve() == 2) {
        auto page = std::make_shared<QVRecordDeviceListViewController>();
        page->setNode(handle);
        // Tree order here: the group's rows are not regrouped.
        page->setDevArray(SortArrayFromNode(obj->tree(), handle, false));
        auto app = QVAppDelegate::sharedAppDelegate();
        if (app && app->navigationControllerLogin())
          app->navigationControllerLogin()->pushViewController(page, true);
      } else if (obj->getNodeLeve() == 1) {
        // Prefers letting the visible cell toggle and post the notification, which rebuilds the
        // rows through `expandAndCloseList`. If the row's cell is not this node's, the node is
        // toggled here instead, so the flag flips exactly once on either path.
        auto cell = std::dynamic_pointer_cast<QVRecordNodeCell>(table.cellForRowAtIndexPath(path));
        if (cell && cell->treeNode() == node) {
          cell->expandOrCloseList();
        } else {
          node->setIsExpanded(!node->isExpanded());
          expandAndCloseList(NSNotification{});
        }
      }
      break;
    default:
      break;
  }
}

void QVRecordListViewController::clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) {
  auto self = std::static_pointer_cast<QVRecordListViewController>(shared_from_this());
  // `choice_` still holds the recorder and channels that `choose` stored when it opened the sheet.
  choice_.answer(*this, self, sheet, index);
}

void QVRecordListViewController::getSelectedRecordInfo(QVSelectedRecordDateView& criteria) {
  // The confirmed criteria open the remote results page, which starts its search at once.
  pushRemoteRecordSearch(*this, criteria);
}
