/*
 * Holds the behaviour both device pages share: the common layout, the search views and the
 * account-wide search, flat rows, the channel sheet, opening the player, and unbinding. Subclasses
 * supply the table, the node behind a row, and what happens after an unbind answer. An unbind runs
 * from a swipe delete to a confirmation alert, then the server call under a progress overlay, then
 * back to unbindFinished on the main thread. The search state (isSearching_, searchArray_) lives
 * here, and the subclasses' row methods read it.
 */
#include "app/devices/qv_device_page.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstring>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_call.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/strings.h"

namespace {

constexpr const char* kSearchIconNormal = "camera list_search_icon_nor.png";
constexpr const char* kSearchIconPressed = "camera list_search_icon_press.png";

// The case-folded text; false when the bytes are not valid UTF-8.
bool foldedText(const std::string& utf8, icu::UnicodeString* out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t units = 0;
  // The preflight passes a null buffer of size 0, so valid non-empty text reports
  // U_BUFFER_OVERFLOW_ERROR. That code is expected, and only other failures mean the bytes are not
  // valid UTF-8.
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  *out = icu::UnicodeString::fromUTF8(utf8);
  // Both the needle and each name are folded, so "Cam" and "CAM" match each other.
  out->foldCase();
  return true;
}

bool containsFolded(const std::string& text, const icu::UnicodeString& needle) {
  icu::UnicodeString folded;
  return foldedText(text, &folded) && folded.indexOf(needle) >= 0;
}

std::string nodeText(SdkPort& port, void* node, int (SdkPort::*get)(void*, char**)) {
  char* text = nullptr;
  // A null node, a failing getter or a null result all give the empty string. It holds no
  // non-empty needle, so a failed lookup never matches.
  if (!node || (port.*get)(node, &text) != 0 || !text) return "";
  return text;
}

}  // namespace

QVDevicePage::QVDevicePage(std::string nibName) : QVDeviceListPage(std::move(nibName)) {}
QVDevicePage::~QVDevicePage() = default;

// The frames are fixed. A 44-point search strip runs across the top, the add button sits at the
// right edge with the hidden alarm button left of it (on a 320-point root: x 276 and 232), and the
// table fills the rest. takeCommonOutlets looks these views up by their outlet names, so renaming
// one unwires it.
void buildDevicePageLayout(UIView& root, const std::string& tableOutlet) {
  const CGRect b = root.bounds();
  auto search = std::make_shared<UIView>(CGRect{0, 0, b.width, 44});
  search->setOutletName("search");
  root.addSubview(search);
  auto icon = std::make_shared<UIImageView>(CGRect{8, 12, 20, 20});
  icon->setOutletName("imageSearch");
  icon->setImage(UIImage::imageNamed(kSearchIconNormal));
  search->addSubview(icon);
  auto field = std::make_shared<UITextField>(CGRect{32, 7, 200, 30});
  field->setOutletName("textSearch");
  search->addSubview(field);
  auto cancel = UIButton::buttonWithType(UIButtonTypeCustom);
  cancel->setFrame({240, 7, 72, 30});
  cancel->setOutletName("btnCancelSearch");
  cancel->setTitle("取消", UIControlStateNormal);
  search->addSubview(cancel);
  auto add = UIButton::buttonWithType(UIButtonTypeCustom);
  add->setFrame({b.width - 44, 0, 44, 44});
  add->setOutletName("btnAddDev");
  add->setImage(UIImage::imageNamed("camera list_button_add_nor.png"), UIControlStateNormal);
  root.addSubview(add);
  auto alarms = UIButton::buttonWithType(UIButtonTypeCustom);
  alarms->setFrame({b.width - 88, 0, 44, 44});
  alarms->setOutletName("btnAlarmCount");
  alarms->setHidden(true);
  root.addSubview(alarms);
  auto table = std::make_shared<UITableView>(CGRect{0, 44, b.width, b.height - 44});
  table->setOutletName(tableOutlet);
  table->setRowHeight(kDeviceRowHeight);
  root.addSubview(table);
}

void QVDevicePage::clearStatusBar(UIView& root) {
  if (!isIOS7OrLater()) return;
  CGRect b = root.bounds();
  // Lowering the bounds origin by 20 draws the content 20 points lower, below the status bar.
  b.y -= 20;
  root.setBounds(b);
}

// Must run after the view is built and after setDeviceActor, because the add button's visibility
// reads deviceActor_ here. It also must run after the subclass can answer table().
void QVDevicePage::takeCommonOutlets(UIView& root) {
  search = root.viewWithOutlet("search");
  textSearch = outlet<UITextField>(root, "textSearch");
  imageSearch = outlet<UIImageView>(root, "imageSearch");
  btnCancelSearch = outlet<UIButton>(root, "btnCancelSearch");
  btnAddDev = outlet<UIButton>(root, "btnAddDev");
  btnAlarmCount = outlet<UIButton>(root, "btnAlarmCount");
  auto self = std::static_pointer_cast<QVDevicePage>(shared_from_this());
  std::weak_ptr<QVDevicePage> weak = self;
  if (textSearch) {
    textSearch->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
    textSearch->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->StartSearchDown();
        },
        UIControlEventEditingDidBegin);
  }
  if (btnCancelSearch) {
    btnCancelSearch->setHidden(true);
    btnCancelSearch->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->CancelSearch();
        },
        UIControlEventTouchUpInside);
  }
  // The button shows only when bit 23 of the actor is set; for example, 1<<23 = 8388608 shows it
  // and 0 hides it.
  if (btnAddDev) btnAddDev->setHidden(!hasRight(deviceActor_, kRightAddDevice));
  if (btnAlarmCount) btnAlarmCount->setTag(203);
  if (auto t = table()) {
    t->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
    t->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
    t->setRowHeight(kDeviceRowHeight);
  }
}

void QVDevicePage::reloadTable() {
  if (auto t = table()) t->reloadData();
}

void QVDevicePage::toast(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

// ---- search

void QVDevicePage::resetSearch() {
  // The key lists are cleared before the app is checked, so without an app the search sees no
  // keys.
  auto app = QVAppDelegate::sharedAppDelegate();
  GroupKeys.clear();
  keys.clear();
  if (!app) return;
  // Only keys are kept; handleSearchForTerm looks each one up again in fresh copies of the maps.
  for (auto& [k, v] : app->groupData()) GroupKeys.push_back(k);
  for (auto& [k, v] : app->deviceData()) keys.push_back(k);
}

void QVDevicePage::handleSearchForTerm(const std::optional<std::string>& text) {
  resetSearch();
  searchArray_.clear();
  icu::UnicodeString needle;
  auto app = QVAppDelegate::sharedAppDelegate();
  // An empty text is contained in no name.
  if (!app || !text || text->empty() || !foldedText(*text, &needle)) {
    reloadTable();
    return;
  }
  const QVObjNodeMap groups = app->groupData();
  const QVObjNodeMap devices = app->deviceData();
  QVObjNodeList online, offline;
  for (const auto& k : GroupKeys) {
    auto it = groups.find(k);
    // A key missing from the current map, or mapped to null, is skipped.
    if (it == groups.end() || !it->second) continue;
    SdkPort& port = portOf(*it->second);
    void* node = it->second->getNodeHandel();
    if (containsFolded(nodeText(port, node, &SdkPort::node_get_name), needle))
      searchArray_.push_back(it->second);
  }
  for (const auto& k : keys) {
    auto it = devices.find(k);
    if (it == devices.end() || !it->second) continue;
    SdkPort& port = portOf(*it->second);
    void* node = it->second->getNodeHandel();
    bool match = containsFolded(nodeText(port, node, &SdkPort::node_get_name), needle) ||
                 containsFolded(nodeText(port, node, &SdkPort::node_get_sn), needle);
    // The address is fetched only when name and serial both failed, and only on pages that set
    // searchAddress_.
    if (!match && searchAddress_)
      match = containsFolded(nodeText(port, node, &SdkPort::node_get_address), needle);
    if (match) (QVNodeIsOnline(port, node) ? online : offline).push_back(it->second);
  }
  // The results put matching groups first in key order, then online devices, then offline ones;
  // for example, [offline A, group G, online B] is shown as G, B, A.
  searchArray_.insert(searchArray_.end(), online.begin(), online.end());
  searchArray_.insert(searchArray_.end(), offline.begin(), offline.end());
  reloadTable();
}

void QVDevicePage::StartSearchDown() {
  if (btnCancelSearch) btnCancelSearch->setHidden(false);
  if (imageSearch) imageSearch->setImage(UIImage::imageNamed(kSearchIconPressed));
}

void QVDevicePage::StartSearchUp() {
  if (imageSearch) imageSearch->setImage(UIImage::imageNamed(kSearchIconNormal));
  if (textSearch) textSearch->resignFirstResponder();
  // isSearching_ is set before the search runs, so the table shows searchArray_ even when the
  // result is empty.
  isSearching_ = true;
  handleSearchForTerm(textSearch ? std::optional<std::string>(textSearch->text()) : std::nullopt);
}

// Goes back to the page's own rows and clears the field, the results and the pressed icon.
void QVDevicePage::CancelSearch() {
  isSearching_ = false;
  resetSearch();
  if (textSearch) {
    textSearch->setText("");
    textSearch->resignFirstResponder();
  }
  searchArray_.clear();
  reloadTable();
  if (btnCancelSearch) btnCancelSearch->setHidden(true);
  if (imageSearch) imageSearch->setImage(UIImage::imageNamed(kSearchIconNormal));
}

void QVDevicePage::textFieldDidBeginEditing(UITextField&) {
  isSearching_ = true;
  // Results are cleared as soon as editing begins, so the table is empty until a search is run.
  searchArray_.clear();
  reloadTable();
  if (btnCancelSearch) btnCancelSearch->setHidden(false);
}

bool QVDevicePage::textFieldShouldReturn(UITextField& field) {
  // isSearching_ was already set when editing began, so the results show at once.
  handleSearchForTerm(field.text());
  field.resignFirstResponder();
  return true;
}

// ---- rows

std::shared_ptr<UITableViewCell> QVDevicePage::flatRowCell(UITableView& table,
                                                           const std::shared_ptr<QVObjNode>& node,
                                                           const std::string& fallbackName) {
  auto cell = std::dynamic_pointer_cast<QVTheProjectCell>(
      table.dequeueReusableCellWithIdentifier(kProjectCellReuseId));
  // A cell is reused when the table has one under kProjectCellReuseId, and built new otherwise.
  if (!cell) cell = std::make_shared<QVTheProjectCell>();
  auto row = std::make_shared<QVTreeViewNode>();
  row->setNodeLevel(1);
  row->setQvobjNode(node);
  // A null node falls back to the default port and a null handle; the fallback name is still
  // passed for the display name.
  SdkPort& port = node ? portOf(*node) : sdk();
  void* handle = node ? node->getNodeHandel() : nullptr;
  row->setNodeObjectName(QVNodeDisplayName(port, handle, fallbackName));
  cell->setTreeNode(row);
  cell->cellLabel->setText(row->nodeObjectName());
  cell->statistics->setText(GetNodeGroupStatistics(port, handle));
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  cell->drawRect();
  return cell;
}

UITableViewCellEditingStyle QVDevicePage::editingStyleForRowAtIndexPath(UITableView&,
                                                                        NSIndexPath path) {
  // Rows can be deleted only when bit 11 of the actor is set, so every row is locked otherwise;
  // groups are never deletable.
  if (!hasRight(deviceActor_, kRightUnbindDevice)) return UITableViewCellEditingStyleNone;
  auto node = rowNode(path.row);
  if (!node || QVNodeType(portOf(*node), node->getNodeHandel()) == kNodeGroup)
    return UITableViewCellEditingStyleNone;
  return UITableViewCellEditingStyleDelete;
}

void QVDevicePage::commitEditingStyle(UITableView&, UITableViewCellEditingStyle style,
                                      NSIndexPath path) {
  if (style != UITableViewCellEditingStyleDelete) return;
  // A row that no longer maps to a node is ignored.
  if (auto node = rowNode(path.row)) confirmUnbind(node);
}

// ---- channel sheet and player

void QVDevicePage::showChannelSheet(const std::shared_ptr<QVObjNode>& device) {
  if (!device) return;
  SdkPort& port = portOf(*device);
  void* handle = device->getNodeHandel();
  if (!QVNodeIsOnline(port, handle)) {
    toast("设备不在线");
    return;
  }
  auto self = std::static_pointer_cast<QVDevicePage>(shared_from_this());
  auto sheet = std::make_shared<UIActionSheet>(QVNodeDisplayName(port, handle, "NULL"),
                                               std::weak_ptr<UIActionSheetDelegate>(self));
  // The device and the channel numbers are kept until a sheet button is tapped. Children whose
  // record cannot be read are skipped, so button i maps to sheetChannels_[i], not to child i.
  sheetDevice_ = device;
  sheetChannels_.clear();
  int count = 0;
  // When the child count cannot be read, the sheet offers only the cancel button.
  if (port.node_get_children_count(handle, &count) != 0) count = 0;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    void* record = nullptr;
    if (port.node_get_child_at(handle, i, &child) != 0 || !child) continue;
    if (port.node_get_channel_detail(child, &record) != 0 || !record) continue;
    QVChannelDetail detail;
    std::memcpy(&detail, record, sizeof detail);
    sheet->addButtonWithTitle(detail.name ? detail.name : "");
    sheetChannels_.push_back(detail.number);
  }
  // Cancel is added last, so its index equals the number of channel buttons; with 3 channels it is
  // 3, past the end of sheetChannels_.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->showInView(view());
}

void QVDevicePage::clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) {
  // The stored device is released on every tap, including cancel.
  auto device = std::move(sheetDevice_);
  sheetDevice_.reset();
  if (index == sheet.cancelButtonIndex() || index < 0 ||
      index >= static_cast<int64_t>(sheetChannels_.size()))
    return;
  auto app = QVAppDelegate::sharedAppDelegate();
  // The sheet's player goes on the sign-in navigation controller rather than this page's, with the
  // list index and no orientation reset.
  openPlayer(device, sheetChannels_[static_cast<size_t>(index)],
             app ? app->navigationControllerLogin() : nullptr, true, false);
}

int64_t devCurindexOf(const QVObjNode& node) {
  auto app = QVAppDelegate::sharedAppDelegate();
  int id = -1;
  // The id becomes a string key into the app's index map; a missing app, a failed id or a missing
  // key all give 0, the same as position 0.
  if (!app || portOf(node).node_get_id(node.getNodeHandel(), &id) != 0) return 0;
  const auto index = app->DictCurDevAtindex();
  auto it = index.find(std::to_string(id));
  return it == index.end() ? 0 : intValue(it->second);
}

void QVDevicePage::openPlayer(const std::shared_ptr<QVObjNode>& device, int64_t channel,
                              const std::shared_ptr<UINavigationController>& nav, bool withIndex,
                              bool resetOrientation) {
  // A null device or navigation controller opens nothing.
  if (!device || !nav) return;
  QVPlayerOpening o;
  o.node = device;
  o.channel = channel;
  if (withIndex) o.devCurindex = devCurindexOf(*device);
  o.deviceActor = deviceActor_;
  o.resetOrientation = resetOrientation;
  // makePlayerPage goes through the factory set by installAppPages; a null page is not pushed.
  if (auto page = makePlayerPage(o)) nav->pushViewController(page, true);
}

// ---- unbinding

void QVDevicePage::confirmUnbind(const std::shared_ptr<QVObjNode>& node) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app || !app->window()) return;
  // The node waits in pendingDelete_ until the alert answers.
  pendingDelete_ = node;
  deleteAlert_ = std::make_shared<QVAlertView>(QVAlertView::kMessage, "", "是否删除该设备?", "确定",
                                               "取消", "", true);
  deleteAlert_->setQVAlertDelegate(std::static_pointer_cast<QVDevicePage>(shared_from_this()));
  app->window()->addSubview(deleteAlert_->view());
}

void QVDevicePage::clickedButtonAtIndex(QVAlertView& alert, int64_t index) {
  // Answers from other alerts are ignored. Both the alert and the node are taken out before
  // anything else, so a second answer finds nothing to act on.
  if (&alert != deleteAlert_.get()) return;
  auto keep = std::move(deleteAlert_);
  deleteAlert_.reset();
  keep->view()->removeFromSuperview();
  auto node = std::move(pendingDelete_);
  pendingDelete_.reset();
  // Only index 0 goes on to unbind; any other index just dismisses.
  if (index == 0 && node) unbindDevice(node);
}

void QVDevicePage::unbindDevice(const std::shared_ptr<QVObjNode>& node) {
  auto app = QVAppDelegate::sharedAppDelegate();
  // The overlay covers the app window when there is an app, and the page's view otherwise; it
  // removes itself when hidden.
  auto host = app ? std::static_pointer_cast<UIView>(app->window()) : view();
  auto overlay = ProgressOverlay::initWithView(host);
  host->addSubview(overlay);
  overlay->setLabelText("正在删除设备");
  overlay->setRemoveFromSuperViewOnHide(true);
  std::weak_ptr<QVDevicePage> weak = std::static_pointer_cast<QVDevicePage>(shared_from_this());
  std::weak_ptr<ProgressOverlay> weakOverlay = overlay;
  overlay->showWhileExecuting(
      [weak, weakOverlay, held = std::make_shared<std::shared_ptr<QVObjNode>>(node)] {
        // The node goes back to the main thread, so its tree is never let go of here.
        auto node = std::move(*held);
        SdkPort& port = portOf(*node);
        int id = -1;
        port.node_get_id(node->getNodeHandel(), &id);
        const int rc =
            callOnSession([&](void* server) { return port.server_unbind_device(server, id); });
        performSelectorOnMainThread(
            [weak, weakOverlay, node = std::move(node), rc] {
              if (auto page = weak.lock()) page->unbindFinished(node, rc);
              // On success the label changes to the success text, and the one-second sleep that
              // follows keeps the overlay up long enough to read it.
              if (auto o = weakOverlay.lock(); o && rc == 0) o->setLabelText("删除成功");
            },
            true);
        if (rc == 0) NSThread::sleepForTimeInterval(kUnbindSuccessSeconds);
      },
      true);
}

void QVDevicePage::refreshDeviceList(std::function<void()> done) {
  std::weak_ptr<QVDevicePage> weak = std::static_pointer_cast<QVDevicePage>(shared_from_this());
  // The re-login belongs to the sign-in of the tap: a sign-out meanwhile
  // ends it.
  auto tapped = QVAppDelegate::sharedAppDelegate();
  const uint64_t signIn = tapped ? tapped->signInGeneration() : 0;
  performSelectorInBackground("refreshDeviceList", [weak, done = std::move(done), signIn] {
    auto app = QVAppDelegate::sharedAppDelegate();
    if (app && app->reconnectToServer(signIn)) {
      // Only after a successful reconnect is the shared mirror saved and rebuilt and the page's
      // rows reloaded.
      app->SaveAllGroupOrDevice();
      app->myexpandViewArrayEx();
      if (auto page = weak.lock()) {
        page->RefreshExpandDisplayArray();
        // The page goes on the main thread, behind the rows it was given.
        performSelectorOnMainThread([page = std::move(page)] {}, false);
      }
    }
    // done runs whether or not the reconnect succeeded.
    if (done) performSelectorOnMainThread(done, false);
  });
}

QVObjNodeList SortArrayFromNode(const TreeRef& tree, void* node, bool regrouped) {
  QVObjNodeList groups, online, offline;
  // A null node gives no rows, and a null tree falls back to the default port.
  if (!node) return {};
  SdkPort& port = tree ? tree->port() : sdk();
  int count = 0;
  if (port.node_get_children_count(node, &count) != 0) count = 0;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    if (port.node_get_child_at(node, i, &child) != 0 || !child) continue;
    auto n = std::make_shared<QVObjNode>(tree);
    n->setNodeHandel(child);
    n->setNodeLevel(1);
    // When regrouped is false every child goes into groups, so the order stays the tree order.
    // When true, [offline D, group G, online E] becomes G, E, D.
    if (!regrouped)
      groups.push_back(std::move(n));
    else if (QVNodeType(port, child) == kNodeGroup)
      groups.push_back(std::move(n));
    else
      (QVNodeIsOnline(port, child) ? online : offline).push_back(std::move(n));
  }
  groups.insert(groups.end(), online.begin(), online.end());
  groups.insert(groups.end(), offline.begin(), offline.end());
  return groups;
}
