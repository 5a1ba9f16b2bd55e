/*
 * Runs the recording-search device list, a table over devArray_. A group pushes another list of
 * its sorted children. A single-channel device goes straight to the record-date criteria page, and
 * a multi-channel one goes there through a channel action sheet. QVRecordChannelChoice keeps the
 * recorder and its channels between showing the sheet and the sheet's answer, so choose has to run
 * before answer. The criteria page reports back through getSelectedRecordInfo, which starts the
 * remote record search.
 */
#include "app/devices/qv_record_device_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/devices/qv_device_page.h"
#include "app/devices/qv_remote_record_list.h"
#include "app/devices/qv_the_project_cell.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/device/uidevice.h"

namespace {

constexpr int kPortraitRight = 3;
constexpr int kPortrait = 1;

void deviceListLayout(UIViewController&, UIView& root) {
  // The layout is fixed at 320 x 568, with the table starting at 64, under the back-button row.
  root.setFrame({0, 0, 320, 568});
  addOutlet<UIButton>(root, "btnGoBack", {5, 25, 60, 34})->setTitle("返回", UIControlStateNormal);
  addOutlet<UITableView>(root, "deviceListTableView", {0, 64, 320, 504});
}

}  // namespace

void recordToast(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

void recordPageLoaded(UIView& root) {
  // A 20-point black strip covers the top. On iOS 7 or later the bounds origin moves to -20, so
  // the content is drawn 20 points lower.
  auto strip = std::make_shared<UIView>(CGRect{0, 0, 320, 20});
  strip->setBackgroundColor(UIColor::blackColor());
  root.addSubview(strip);
  if (isIOS7OrLater()) {
    CGRect b = root.bounds();
    b.y -= 20;
    root.setBounds(b);
  }
}

void recordPageAppearing(UIViewController& page) {
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->setIsStopRotation(true);
  if (auto nav = page.navigationController()) nav->setNavigationBarHidden(true);
  // The same pair of portrait requests as the device tab, made after rotation is stopped app-wide.
  UIDevice::currentDevice().setOrientation(kPortraitRight);
  UIDevice::currentDevice().setOrientation(kPortrait);
}

bool QVRecordChannelChoice::choose(UIViewController& page,
                                   std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
                                   std::weak_ptr<UIActionSheetDelegate> sheetDelegate,
                                   SdkPort& port, void* node, const std::string& sheetTitle) {
  const int type = QVNodeType(port, node);
  // Returning false for anything but the two device types leaves groups to the caller. True means
  // handled, and includes the offline toast.
  if (type != kNodeDevice && type != kNodeMultiChannelDevice) return false;
  if (!QVNodeIsOnline(port, node)) {
    recordToast("设备不在线");
    return true;
  }
  if (type == kNodeDevice) {
    // A single-channel device always uses channel "0".
    presentRecordCriteria(page, std::move(delegate), "0", node);
    return true;
  }
  // These fields are read by answer; a second choose before the answer overwrites them.
  recorder_ = node;
  channels_ = QVRecorderChannels(port, node);
  auto sheet = std::make_shared<UIActionSheet>(sheetTitle, std::move(sheetDelegate));
  for (auto& c : channels_) sheet->addButtonWithTitle(c.channelName);
  // Cancel is added last, so the channel buttons keep indices 0 to n-1, matching channels_ for
  // answer.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->showInView(page.view());
  return true;
}

void QVRecordChannelChoice::answer(UIViewController& page,
                                   std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
                                   UIActionSheet& sheet, int64_t index) {
  // Cancel, destructive, negative or out-of-range indices do nothing.
  if (index == sheet.cancelButtonIndex() || index == sheet.destructiveButtonIndex() || index < 0 ||
      index >= static_cast<int64_t>(channels_.size()))
    return;
  presentRecordCriteria(page, std::move(delegate),
                        channels_[static_cast<size_t>(index)].channelIndex, recorder_);
}

std::vector<QVChannelObject> QVRecorderChannels(SdkPort& port, void* recorder) {
  std::vector<std::pair<int32_t, QVChannelObject>> numbered;
  int count = 0;
  // A failing count query counts as no channels. Children whose lookup or channel detail fails are
  // skipped.
  if (port.node_get_children_count(recorder, &count) != 0) count = 0;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    void* record = nullptr;
    if (port.node_get_child_at(recorder, i, &child) != 0 || !child) continue;
    if (port.node_get_channel_detail(child, &record) != 0 || !record) continue;
    QVChannelDetail detail;
    // The detail is copied byte for byte into a QVChannelDetail, and a null name becomes "".
    std::memcpy(&detail, record, sizeof detail);
    QVChannelObject c;
    c.channelIndex = std::to_string(detail.number);
    c.channelName = detail.name ? detail.name : "";
    numbered.emplace_back(detail.number, std::move(c));
  }
  // Channels are ordered by number, and the stable sort keeps equal numbers in child order. For
  // example, numbers 3, 1, 2 give channel ids "1", "2", "3".
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QVChannelObject> out;
  for (auto& [n, c] : numbered) out.push_back(std::move(c));
  return out;
}

void presentRecordCriteria(UIViewController& presenter,
                           std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
                           const std::string& channelId, void* node) {
  auto criteria = std::make_shared<QVSelectedRecordDateView>();
  criteria->setDelegate(std::move(delegate));
  criteria->setChannelId(channelId);
  criteria->setSelectednode(node);
  presenter.presentViewController(criteria, true);
}

std::shared_ptr<UITableViewCell> recordNodeCell(UITableView& table,
                                                std::shared_ptr<QVTreeViewNode> node) {
  auto cell = std::dynamic_pointer_cast<QVRecordNodeCell>(
      table.dequeueReusableCellWithIdentifier(kRecordNodeCellReuseId));
  if (!cell) cell = std::make_shared<QVRecordNodeCell>();
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  cell->setTreeNode(node);
  // A null node gives an empty label and empty statistics.
  cell->cellLabel->setText(node ? node->nodeObjectName() : "");
  std::string stats;
  if (node && node->qvobjNode())
    stats = GetNodeGroupStatistics(portOf(*node->qvobjNode()), node->qvobjNode()->getNodeHandel());
  cell->statisticsLabel->setText(stats);
  cell->setProjectCell();
  return cell;
}

QVRecordDeviceListViewController::QVRecordDeviceListViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once,
                 [] { UIViewController::registerNib(kRecordDeviceListNib, deviceListLayout); });
}

void QVRecordDeviceListViewController::viewDidLoad() {
  auto& root = *view();
  recordPageLoaded(root);
  deviceListTableView = outlet<UITableView>(root, "deviceListTableView");
  btnGoBack = outlet<UIButton>(root, "btnGoBack");
  auto self = std::static_pointer_cast<QVRecordDeviceListViewController>(shared_from_this());
  // The page is its own data source and delegate; the back button's closure captures it weakly.
  deviceListTableView->setDataSource(self);
  deviceListTableView->setDelegate(self);
  std::weak_ptr<QVRecordDeviceListViewController> weak = self;
  btnGoBack->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->goBackAction();
      },
      UIControlEventTouchUpInside);
}

void QVRecordDeviceListViewController::viewWillAppear(bool) { recordPageAppearing(*this); }

void QVRecordDeviceListViewController::goBackAction() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

int64_t QVRecordDeviceListViewController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(devArray_.size());
}

double QVRecordDeviceListViewController::heightForRowAtIndexPath(UITableView&, NSIndexPath) {
  return kDeviceRowHeight;
}

std::shared_ptr<UITableViewCell> QVRecordDeviceListViewController::cellForRowAtIndexPath(
    UITableView& table, NSIndexPath path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= devArray_.size())
    return recordNodeCell(table, nullptr);
  const auto& obj = devArray_[static_cast<size_t>(path.row)];
  // A level-1, collapsed tree row is built on each call, with "ipcamera" as the fallback name.
  auto node = std::make_shared<QVTreeViewNode>();
  node->setNodeLevel(1);
  node->setNodeObjectName(QVNodeDisplayName(portOf(*obj), obj->getNodeHandel(), "ipcamera"));
  node->setQvobjNode(obj);
  node->setIsExpanded(false);
  return recordNodeCell(table, node);
}

void QVRecordDeviceListViewController::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= devArray_.size()) return;
  const auto obj = devArray_[static_cast<size_t>(path.row)];
  SdkPort& port = portOf(*obj);
  void* handle = obj->getNodeHandel();
  auto self = std::static_pointer_cast<QVRecordDeviceListViewController>(shared_from_this());
  // Devices are handled by choice_; only groups reach the switch, which pushes a new list of the
  // group's sorted children. Other types are ignored.
  if (choice_.choose(*this, self, self, port, handle, "")) return;
  switch (QVNodeType(port, handle)) {
    case kNodeGroup: {
      auto page = std::make_shared<QVRecordDeviceListViewController>();
      page->setDevArray(SortArrayFromNode(obj->tree(), handle, true));
      page->setNode(handle);
      if (auto nav = navigationController()) nav->pushViewController(page, true);
      break;
    }
    default:
      break;
  }
}

void QVRecordDeviceListViewController::clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) {
  auto self = std::static_pointer_cast<QVRecordDeviceListViewController>(shared_from_this());
  // The sheet's answer goes to the same choice_ that showed it, which holds the channels for the
  // index.
  choice_.answer(*this, self, sheet, index);
}

void QVRecordDeviceListViewController::getSelectedRecordInfo(QVSelectedRecordDateView& criteria) {
  pushRemoteRecordSearch(*this, criteria);
}
