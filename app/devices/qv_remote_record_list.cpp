/*
 * Searches a device or recorder channel for recordings, shows their start times, and opens the
 * player for a picked one. `pushRemoteRecordSearch` copies the criteria into a new page, pushes it
 * and starts the search. The search logs in and queries on a background thread, then hands the
 * records and sessions back on the main thread. Sessions gathered by a page are logged out when it
 * is destroyed, or at once if the page is gone before results arrive. Each record keeps its
 * session, so the player can use it.
 */
#include "app/devices/qv_remote_record_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "app/devices/qv_record_device_list.h"
#include "app/player/qv_record_play_view.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/device/uidevice.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {

// Authentication type 0, connect type 4, every path.
constexpr int kSearchConnectParam[3] = {0, 4, 7};
constexpr int kSearchModeList = 1;
constexpr double kRowHeight = 49;

void remoteListLayout(UIViewController&, UIView& root) {
  root.setFrame({0, 0, 320, 568});
  addOutlet<UIButton>(root, "btnGoBack", {5, 25, 60, 34})->setTitle("返回", UIControlStateNormal);
  addOutlet<UITableView>(root, "fileListTableView", {0, 64, 320, 504});
  addOutlet<UIView>(root, "activityView", {140, 264, 40, 40});
}

template <size_t N>
std::string fieldText(const char (&field)[N]) {
  // `strnlen` bounds the read to the array, so a field that fills its array with no terminator
  // yields N characters.
  return std::string(field, strnlen(field, N));
}

template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  // Truncates to leave room for the terminator. With N = 20 and 25 characters of text, 19 are
  // copied and `field[19]` becomes '\0'.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// `rfind` anchored at 0 is a prefix test.
bool startsWithNvs(const std::string& name) { return name.rfind(kNvsRecordPrefix, 0) == 0; }

}  // namespace

void logoutRecordSessions(std::vector<void*> sessions) {
  // An empty list or a missing SDK port logs nothing out.
  if (sessions.empty()) return;
  auto port = sdkPort();
  if (!port) return;
  // The list is copied into the closure, so the caller's vector can be moved from or destroyed.
  performSelectorInBackground("record-logout", [port, sessions] {
    for (void* s : sessions) port->pu_logout(s, 0);
  });
}

QVRemoteRecordListViewController::QVRemoteRecordListViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once,
                 [] { UIViewController::registerNib(kRemoteRecordListNib, remoteListLayout); });
}

QVRemoteRecordListViewController::~QVRemoteRecordListViewController() {
  // The page is gone: nothing can play on these sessions any more.
  logoutRecordSessions(std::move(sessions_));
}

void QVRemoteRecordListViewController::viewDidLoad() {
  auto& root = *view();
  recordPageLoaded(root);
  fileList_.clear();
  fileListTableView = outlet<UITableView>(root, "fileListTableView");
  activityView = root.viewWithOutlet("activityView");
  btnGoBack = outlet<UIButton>(root, "btnGoBack");
  auto self = std::static_pointer_cast<QVRemoteRecordListViewController>(shared_from_this());
  fileListTableView->setDataSource(self);
  fileListTableView->setDelegate(self);
  fileListTableView->setRowHeight(kRowHeight);
  std::weak_ptr<QVRemoteRecordListViewController> weak = self;
  btnGoBack->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->goBackAct();
      },
      UIControlEventTouchUpInside);
}

void QVRemoteRecordListViewController::viewWillAppear(bool) { recordPageAppearing(*this); }

void QVRemoteRecordListViewController::goBackAct() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::vector<QVRecordVideoObject> QVRemoteRecordListViewController::loadRecords(
    SdkPort& port, const Criteria& c, std::vector<void*>& sessions) {
  std::vector<QVRecordVideoObject> out;
  void* session = nullptr;
  // A failed login returns no records and no session.
  if (port.pu_login_by_node(c.node, kSearchConnectParam, &session) != 0 || !session) return out;
  // The session is recorded before the query opens, so it is still logged out later if the query
  // fails.
  sessions.push_back(session);
  pu_record_query_param param{};
  param.channel = static_cast<int>(intValue(c.channelId));
  param.record_type = c.fileType;
  // Passed as is to the SDK's query.
  param.search_mode = kSearchModeList;
  copyField(param.start_time, c.startTime);
  copyField(param.end_time, c.endTime);
  void* query = nullptr;
  if (port.pu_open_record_query(session, &param, &query) != 0 || !query) return out;
  for (;;) {
    pu_record_item item{};
    // Anything but a record ends the list, so a failing link cannot spin.
    if (port.pu_get_record_item(query, &item) != 0) break;
    QVRecordVideoObject r;
    r.startTime = fieldText(item.start_time);
    r.endTime = fieldText(item.end_time);
    r.fileName = fieldText(item.file_name);
    // Each record keeps its session and channel so the player can play it without a new login.
    r.channelId = c.channelId;
    r.userId = session;
    r.deviceRecordType = startsWithNvs(r.fileName) ? 1 : 0;
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.startTime > b.startTime; });
  // Runs only when the query opened. A failed open returns earlier with no query to close.
  port.pu_close_record_query(query, 0);
  return out;
}

QVRemoteRecordListViewController::Found QVRemoteRecordListViewController::searchFileList(
    SdkPort& port, const Criteria& c) {
  Found found;
  if (c.connectMode == kConnectModeDevice) {
    found.records = loadRecords(port, c, found.sessions);
  } else if (c.connectMode == kConnectModeRecorder) {
    // Both lists come from the same criteria and their sessions collect in `found.sessions`.
    auto all = loadRecords(port, c, found.sessions);
    auto device = loadRecords(port, c, found.sessions);
    all.insert(all.end(), device.begin(), device.end());
    // Moves records of type 1 ahead of the rest, keeping each group's order.
    std::stable_partition(all.begin(), all.end(),
                          [](const auto& r) { return r.deviceRecordType == 1; });
    std::set<std::string> seen;
    // A set of seen names keeps the first record for each file name, so after the partition a type
    // 1 record wins over a same-named other one.
    for (auto& r : all)
      if (seen.insert(r.fileName).second) found.records.push_back(std::move(r));
  }
  // For any other connect mode, the result is empty with no sessions.
  return found;
}

void QVRemoteRecordListViewController::startSearchFileList() {
  // The criteria are copied by value so the background closure does not read the page's fields.
  Criteria c{channelId_, startTime_, endTime_, fileType_, nodeHandle_, connectMode_};
  // Without a node or with another mode nothing is searched and the
  // spinner stays.
  if (!c.node || (c.connectMode != kConnectModeDevice && c.connectMode != kConnectModeRecorder))
    return;
  auto port = sdkPort();
  if (!port) return;
  std::weak_ptr<QVRemoteRecordListViewController> weak =
      std::static_pointer_cast<QVRemoteRecordListViewController>(shared_from_this());
  // Only a weak pointer crosses threads, so the search does not keep the page alive.
  performSelectorInBackground("record-search", [weak, port, c] {
    auto found = std::make_shared<Found>(searchFileList(*port, c));
    performSelectorOnMainThread(
        [weak, found] {
          auto page = weak.lock();
          if (!page) {
            // The page went during the search: its results go too.
            logoutRecordSessions(std::move(found->sessions));
            return;
          }
          // Appends rather than replaces, so the sessions from every search stay owned until the
          // page is destroyed.
          page->sessions_.insert(page->sessions_.end(), found->sessions.begin(),
                                 found->sessions.end());
          page->fileList_ = std::move(found->records);
          if (page->fileListTableView) page->fileListTableView->reloadData();
          if (page->activityView) page->activityView->setHidden(true);
        },
        false);
  });
}

int64_t QVRemoteRecordListViewController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(fileList_.size());
}

std::shared_ptr<UITableViewCell> QVRemoteRecordListViewController::cellForRowAtIndexPath(
    UITableView& table, NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("DeviceListTableViewCell");
  if (!cell)
    cell =
        std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "DeviceListTableViewCell");
  // Rows out of range get a blank cell.
  if (path.row < 0 || static_cast<size_t>(path.row) >= fileList_.size()) return cell;
  cell->textLabel()->setText(fileList_[static_cast<size_t>(path.row)].startTime);
  cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(14));
  cell->imageView()->setImage(UIImage::imageNamed("camera list_list_camera_icon_online.png"));
  return cell;
}

void QVRemoteRecordListViewController::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= fileList_.size()) return;
  const auto& record = fileList_[static_cast<size_t>(path.row)];
  auto page = std::make_shared<QVRecordPlayView>();
  // The player gets the session the record was found on.
  page->Setmyuserid(record.userId);
  page->setRecordInfo(record);
  page->setIsLocalVideo(false);
  auto nav = navigationController();
  if (!nav) return;
  // The page is pushed before playback is started.
  nav->pushViewController(page, true);
  page->StartRemoteRecordVideoPlayInback();
}

void pushRemoteRecordSearch(UIViewController& presenter, QVSelectedRecordDateView& criteria) {
  auto page = std::make_shared<QVRemoteRecordListViewController>();
  page->setChannelId(criteria.channelId());
  page->setStartTime(criteria.startTime());
  page->setEndTime(criteria.endTime());
  page->setNodeHandle(criteria.selectednode());
  page->setFileType(criteria.fileType());
  page->setConnectMode(criteria.connectMode());
  // Without a navigation controller, the page is released when this returns, and the background
  // search then finds it gone and logs out its sessions.
  if (auto nav = presenter.navigationController()) nav->pushViewController(page, true);
  page->startSearchFileList();
  // The criteria page is dismissed only after the search has been started.
  criteria.dismissViewControllerAnimated(true);
}
