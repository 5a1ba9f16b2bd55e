/*
 * Runs the messages tab: an alarm table and a system-message table, switched by two tab buttons
 * and laid out in code by a nib builder registered once. Alarm pages are fetched from the SDK port
 * on background queues and applied on the main queue only while their generation number still
 * matches, so a refresh voids replies meant for the older list; system pages use the same scheme.
 * Marking read changes is_read locally first, then tells the server in the background and asks for
 * the unread count again. Pull-down headers restart a list; footers load its next page.
 */
#include "app/alarms/qv_notification_view_controller.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "app/shell/sdk_port.h"
#include "app/shell/session_call.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/date_formatter.h"
#include "platform/media/image_loader.h"
#include "platform/ui/tab_bar.h"
#include "sdk/interface/account_records.h"

namespace {
constexpr double kStatusStripHeight = 20;
constexpr double kTabButtonHeight = 44;
constexpr double kFlagButtonHeight = 36;
// The alarm table with the mark-all button hidden.
constexpr double kUpTableY = 8;
constexpr double kUpTableHeight = 468;
constexpr const char* kReadBackground = "message_list_press.png";
constexpr const char* kUnreadBackground = "message_list_nor.png";
constexpr const char* kPicturePlaceholder = "message_list_torvakyun_bg.png";
constexpr const char* kMarkAllReadTitle = "全部标为已读";
constexpr const char* kRowMarkReadTitle = "标为已读";
constexpr const char* kRowReadTitle = "已读";
constexpr const char* kSystemCellReuseId = "Cell";
constexpr double kSystemTextSize = 16;
const UIColor kDarkGrey = UIColor::colorWithRed(1.0 / 3, 1.0 / 3, 1.0 / 3, 1);

// The session keeps one alarm page: a pull-down and a load-more fetching at
// once would read each other's items. Fetch-and-read sequences take turns,
// so a page's items all come from its own reply; a thread waiting for its
// turn is parked, as for any other wait on another thread.
std::atomic<bool> g_alarmFetching{false};

// Scoped turn. The constructor loops on exchange(true) until it wins the flag, parking between
// tries, and the destructor clears the flag and wakes parked threads.
class AlarmFetchTurn {
 public:
  AlarmFetchTurn() {
    while (g_alarmFetching.exchange(true)) parkThreadUntil([] { return !g_alarmFetching.load(); });
  }
  ~AlarmFetchTurn() {
    g_alarmFetching.store(false);
    wakeParkedThreads();
  }
  AlarmFetchTurn(const AlarmFetchTurn&) = delete;
  AlarmFetchTurn& operator=(const AlarmFetchTurn&) = delete;
};

// Frames derive from the root's bounds. On a 320-wide root each tab button is 160 wide, the count
// badge sits at x 124, and the list holder starts at y 44 with height bounds.height minus 44.
void buildNotificationLayout(UIView& root) {
  const CGRect b = root.bounds();
  const double half = b.width / 2;
  auto tabButton = [&](const char* outlet, double x, const char* picture) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame({x, 0, half, kTabButtonHeight});
    button->setOutletName(outlet);
    button->setImage(UIImage::imageNamed(picture), UIControlStateNormal);
    root.addSubview(button);
  };
  tabButton("btnAlarmNoti", 0, "message_button_alarm_nor.png");
  tabButton("btnSystemNoti", half, "message_button_system_nor.png");
  auto line = [&](const char* outlet, double x) {
    auto image = std::make_shared<UIImageView>(CGRect{x, kTabButtonHeight - 2, half, 2});
    image->setOutletName(outlet);
    root.addSubview(image);
  };
  line("leftLineImg", 0);
  line("rightLineImg", half);
  auto count = UIButton::buttonWithType(UIButtonTypeCustom);
  count->setFrame({half - 36, 6, 30, 30});
  count->setOutletName("btnAlertCount");
  count->setHidden(true);
  root.addSubview(count);
  const double listHeight = b.height - kTabButtonHeight;
  auto holder = std::make_shared<UIView>(CGRect{0, kTabButtonHeight, b.width, listHeight});
  holder->setOutletName("alarmTableViewBgView");
  root.addSubview(holder);
  auto flag = UIButton::buttonWithType(UIButtonTypeCustom);
  flag->setFrame({b.width - 110, 4, 100, kFlagButtonHeight - 8});
  flag->setOutletName("flagButton");
  flag->setTitle(kMarkAllReadTitle, UIControlStateNormal);
  flag->setHidden(true);
  holder->addSubview(flag);
  // The alarm table starts below the 36-point flag-button strip inside the holder. The system
  // table sits directly on the root, in the same place as the holder.
  auto alarms = std::make_shared<UITableView>(
      CGRect{0, kFlagButtonHeight, b.width, listHeight - kFlagButtonHeight});
  alarms->setOutletName("alarmInfoTableView");
  holder->addSubview(alarms);
  auto system = std::make_shared<UITableView>(CGRect{0, kTabButtonHeight, b.width, listHeight});
  system->setOutletName("systemInfoTableView");
  root.addSubview(system);
}

// Keeps the shared port alive in hold for the caller's scope while handing out a raw pointer.
// Returns null when there is no port.
SdkPort* portOrNull(std::shared_ptr<SdkPort>& hold) {
  hold = sdkPort();
  return hold.get();
}

// The field may lack a terminating zero. strnlen stops at size, so a completely filled field of
// size 16 yields all 16 characters.
std::string fixedText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

std::optional<std::string> displayTime(const std::string& text, const char* pattern) {
  std::string t = text;
  // Only the first T becomes a space, turning a date-T-time text into the pattern's
  // space-separated form.
  if (auto at = t.find('T'); at != std::string::npos) t[at] = ' ';
  NSDateFormatter in;
  in.setDateFormat(pattern);
  const auto date = in.dateFromString(t);
  if (!date) return std::nullopt;
  NSDateFormatter day;
  day.setDateFormat("yyyy-MM-dd");
  NSDateFormatter out;
  // Days are compared as yyyy-MM-dd text. An alarm from today shows 今天 plus the time; any other
  // day shows its full date.
  out.setDateFormat(day.stringFromDate(*date) == day.stringFromDate(NSDate::date())
                        ? "今天 HH:mm:ss"
                        : "yyyy-MM-dd HH:mm:ss");
  return out.stringFromDate(*date);
}
}  // namespace

QVNotificationViewController::QVNotificationViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  // The nib builder is registered once per process, however many pages are constructed.
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib(
        kNotificationNib, [](UIViewController&, UIView& root) { buildNotificationLayout(root); });
  });
}

std::shared_ptr<QVNotificationViewController> QVNotificationViewController::self() {
  // Requires the page to be owned by a shared_ptr. Called during construction, shared_from_this
  // throws bad_weak_ptr.
  return std::static_pointer_cast<QVNotificationViewController>(shared_from_this());
}

std::weak_ptr<QVNotificationViewController> QVNotificationViewController::weakSelf() {
  return self();
}

// ---- loading

void QVNotificationViewController::viewDidLoad() {
  auto& root = *view();
  const CGRect b = root.bounds();
  // A black strip above the view's top edge, at y −20, backs the status bar.
  auto strip =
      std::make_shared<UIView>(CGRect{0, -kStatusStripHeight, b.width, kStatusStripHeight});
  strip->setBackgroundColor(UIColor::blackColor());
  root.addSubview(strip);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  // Moving the bounds origin up 20 shifts the content down 20 points, so the strip at y −20
  // becomes visible at the top.
  if (isIOS7OrLater()) {
    CGRect moved = root.bounds();
    moved.y -= kStatusStripHeight;
    root.setBounds(moved);
  }
  alarmInfoTableView = outlet<UITableView>(root, "alarmInfoTableView");
  systemInfoTableView = outlet<UITableView>(root, "systemInfoTableView");
  alarmTableViewBgView = root.viewWithOutlet("alarmTableViewBgView");
  btnAlarmNoti = outlet<UIButton>(root, "btnAlarmNoti");
  btnSystemNoti = outlet<UIButton>(root, "btnSystemNoti");
  btnAlertCount = outlet<UIButton>(root, "btnAlertCount");
  flagButton = outlet<UIButton>(root, "flagButton");
  leftLineImg = outlet<UIImageView>(root, "leftLineImg");
  rightLineImg = outlet<UIImageView>(root, "rightLineImg");
  // If any required outlet is missing, the page stays unwired: no data source, no refresh views
  // and no fetches.
  if (!alarmInfoTableView || !systemInfoTableView || !alarmTableViewBgView || !btnAlarmNoti ||
      !btnSystemNoti || !btnAlertCount || !flagButton)
    return;
  systemInfoTableView->setHidden(true);
  // The saved frames are the two positions slideFrame switches between. The up frame starts at y 8
  // with height 468, for when the mark-all button is hidden.
  flagButtonFrame_ = flagButton->frame();
  downAlarmTableFrame_ = alarmInfoTableView->frame();
  upAlarmTableFrame_ = {0, kUpTableY, alarmTableViewBgView->frame().width, kUpTableHeight};

  auto me = self();
  std::weak_ptr<QVNotificationViewController> weak = me;
  // Both tables share the controller as data source and delegate. The row methods tell them apart
  // by comparing the table's address.
  for (auto& table : {alarmInfoTableView, systemInfoTableView}) {
    table->setDataSource(std::weak_ptr<UITableViewDataSource>(me));
    table->setDelegate(std::weak_ptr<UITableViewDelegate>(me));
  }
  alarmRefreshHeader = addRefreshView(alarmInfoTableView, PullToRefreshHeader);
  alarmRefreshFooter = addRefreshView(alarmInfoTableView, PullToRefreshFooter);
  systemRefreshHeader = addRefreshView(systemInfoTableView, PullToRefreshHeader);
  systemRefreshFooter = addRefreshView(systemInfoTableView, PullToRefreshFooter);
  zoom_ = std::make_shared<MediaZoom>(std::weak_ptr<MediaZoomDelegate>(me));

  // Button actions hold only a weak pointer, so the buttons never keep the page alive; a touch
  // after the page is gone does nothing.
  auto action = [weak](void (QVNotificationViewController::*fn)()) {
    return [weak, fn](UIControl&) {
      if (auto p = weak.lock()) ((*p).*fn)();
    };
  };
  btnAlarmNoti->addTarget(action(&QVNotificationViewController::btnAlarmInfoSelected),
                          UIControlEventTouchUpInside);
  btnSystemNoti->addTarget(action(&QVNotificationViewController::btnSystemInfoSelected),
                           UIControlEventTouchUpInside);
  flagButton->addTarget(action(&QVNotificationViewController::alreadyMarkAllNoti),
                        UIControlEventTouchUpInside);

  // Starts on the alarm tab and asks for the first page of both lists at once.
  isShowAlarmTableAndImageAndButton(true);
  initAlarmDate();
  initAlarmInfo();
  initSystemInfo();
  isAlarmRefreshing_ = false;
}

void QVNotificationViewController::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->setMyTopViewController(self());
}

std::shared_ptr<PullToRefresh> QVNotificationViewController::addRefreshView(
    const std::shared_ptr<UITableView>& table, PullToRefreshPosition position) {
  const CGRect f = table->bounds();
  // A header sits one table height above the content and a footer one table height below its top;
  // a 468-high table puts them at y −468 and 468.
  const double y = position == PullToRefreshHeader ? -f.height : f.height;
  auto view = std::make_shared<PullToRefresh>(CGRect{0, y, f.width, f.height}, position);
  view->setDelegate(std::weak_ptr<PullToRefreshDelegate>(self()));
  table->addSubview(view);
  view->refreshLastUpdatedDate();
  return view;
}

void QVNotificationViewController::endRefreshing(const std::shared_ptr<PullToRefresh>& view) {
  // Only a view in the loading state is told that loading finished. For an idle or null view this
  // does nothing.
  if (view && view->state() == PullToRefreshLoading) view->dataSourceDidFinishedLoading();
}

// ---- tab buttons

void QVNotificationViewController::btnAlarmInfoSelected() {
  // Switching to alarms takes a new range ending now and reloads from page 1.
  isShowAlarmTableAndImageAndButton(true);
  initAlarmDate();
  initAlarmInfo();
}

void QVNotificationViewController::btnSystemInfoSelected() {
  isShowAlarmTableAndImageAndButton(false);
  initSystemInfo();
}

// Each tab button is disabled while its own tab shows, so tapping the current tab does nothing.
// The line images are optional outlets.
void QVNotificationViewController::isShowAlarmTableAndImageAndButton(bool alarms) {
  NSAssertMainThread("QVNotificationViewController");
  btnAlarmNoti->setEnabled(!alarms);
  btnSystemNoti->setEnabled(alarms);
  alarmTableViewBgView->setHidden(!alarms);
  if (leftLineImg) leftLineImg->setHidden(!alarms);
  systemInfoTableView->setHidden(alarms);
  if (rightLineImg) rightLineImg->setHidden(alarms);
}

// ---- alarms

void QVNotificationViewController::initAlarmDate() {
  const NSDate now = NSDate::date();
  // The range is the last kAlarmRangeSeconds ending now, each end written as date, T, then time
  // with milliseconds (yyyy-MM-ddTHH:mm:ss.SSS).
  const NSDate start = now.dateByAddingTimeInterval(-kAlarmRangeSeconds);
  NSDateFormatter day, time;
  day.setDateFormat("yyyy-MM-dd");
  time.setDateFormat("HH:mm:ss.SSS");
  startDateString_ = day.stringFromDate(start) + "T" + time.stringFromDate(start);
  endDateString_ = day.stringFromDate(now) + "T" + time.stringFromDate(now);
}

void QVNotificationViewController::initAlarmInfo() {
  NSAssertMainThread("QVNotificationViewController");
  endRefreshing(alarmRefreshFooter);
  // Without the read-alarms right, the list is left as it is, the table moves up with no mark-all
  // button, a notice is shown and any pull-down ends.
  if (!(deviceActor_ & kReadAlarmsRightValue)) {
    flagButton->setHidden(true);
    alarmInfoTableView->setFrame(upAlarmTableFrame_);
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(kNoAlarmRightText);
    endRefreshing(alarmRefreshHeader);
    return;
  }
  allAlarmInfoList_.clear();
  alarmPageNumber_ = 1;
  // The new generation voids every alarm page still in flight from before, both first pages and
  // load-more pages.
  const uint64_t generation = ++alarmListGeneration_;
  std::weak_ptr<QVNotificationViewController> weak = self();
  // fetch copies the range strings, so a later initAlarmDate does not change a request already
  // made.
  auto fetch = [weak, start = startDateString_, end = endDateString_, generation] {
    dispatch_async(dispatch_get_global_queue(0, 0), [weak, start, end, generation] {
      auto page = fetchAlarmPage(start, end, 1);
      dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page), generation] {
        auto p = weak.lock();
        // A later refresh's first page replaces this one.
        if (!p || generation != p->alarmListGeneration_) return;
        // The first page replaces whatever the list came to hold meanwhile
        // (a page added while it was being fetched).
        p->allAlarmInfoList_.clear();
        p->alarmPageNumber_ = 1;
        p->alarmFirstPageArrived(page);
      });
    });
  };
  // A pull-down already shows its own spinner, so the loading overlay is skipped.
  if (isAlarmRefreshing_) {
    fetch();
    return;
  }
  alarmHUD_ = ProgressOverlay::initWithView(alarmTableViewBgView);
  alarmTableViewBgView->addSubview(alarmHUD_);
  alarmHUD_->setLabelText(kLoadingAlarmsText);
  alarmHUD_->setRemoveFromSuperViewOnHide(true);
  // The overlay's work only starts the fetch, so it shows briefly.
  alarmHUD_->showWhileExecuting(fetch, true);
}

void QVNotificationViewController::alarmFirstPageArrived(std::optional<QVAlarmInfoList> page) {
  // A failed first page leaves the list empty and the page number at 1. The unread count is asked
  // for either way.
  const bool ok = page.has_value();
  if (ok) allAlarmInfoList_.insert(allAlarmInfoList_.end(), page->begin(), page->end());
  setAlarmCountInBackground();
  if (ok) ++alarmPageNumber_;
  singlePageAlarmInfoList_ = ok ? std::move(*page) : QVAlarmInfoList{};
  endRefreshing(alarmRefreshHeader);
  alarmInfoTableView->reloadData();
}

std::optional<QVAlarmInfoList> QVNotificationViewController::getAlarmInfoList(int64_t page) const {
  return fetchAlarmPage(startDateString_, endDateString_, page);
}

std::optional<QVAlarmInfoList> QVNotificationViewController::fetchAlarmPage(
    const std::string& start, const std::string& end, int64_t page) {
  std::shared_ptr<SdkPort> hold;
  SdkPort* port = portOrNull(hold);
  if (!port) return std::nullopt;
  std::optional<QVAlarmInfoList> out;
  // The whole page again on the next session when a re-login ended the
  // one it was asked on.
  callOnSession([&](void* server) {
    // The turn is taken inside the lambda, so each attempt, including a retry on a new session,
    // holds its own turn from the request to the last item.
    const AlarmFetchTurn turn;
    int rc =
        port->server_get_alarm_history(server, start.c_str(), end.c_str(), static_cast<int>(page));
    // out is set only when every step succeeds, so a failing attempt yields nullopt unless a retry
    // succeeds.
    if (rc != 0) return rc;
    int count = 0;
    rc = port->server_get_alarm_history_count(server, &count);
    if (rc != 0) return rc;
    QVAlarmInfoList list;
    for (int i = 0; i < count; ++i) {
      alarm_history_item item{};
      // An item that cannot be read is skipped, so a page can hold fewer than count entries.
      if (port->server_get_alarm_history_item(server, i, &item) != 0) continue;
      auto a = std::make_shared<QVAlarmInfo>();
      a->alert_id = fixedText(item.ID, sizeof item.ID);
      a->alarmImageUrl = fixedText(item.ImageUrl, sizeof item.ImageUrl);
      a->content = fixedText(item.Content, sizeof item.Content);
      a->sn = fixedText(item.SN, sizeof item.SN);
      a->name = fixedText(item.DeviceName, sizeof item.DeviceName);
      // State is copied unchanged; the cells treat any nonzero value as read.
      a->is_read = item.State;
      // A Dtime that does not parse leaves the time text empty.
      a->time = convertSystemDateToStandardTimeStr2(fixedText(item.Dtime, sizeof item.Dtime))
                    .value_or(std::string());
      list.push_back(std::move(a));
    }
    out = std::move(list);
    return 0;
  });
  return out;
}

void QVNotificationViewController::loadOtherPageAlarmInfo() {
  NSAssertMainThread("QVNotificationViewController");
  endRefreshing(alarmRefreshHeader);
  // Fetched in the background (where a re-login under way is waited for)
  // and appended on the main thread, only to the list it was asked for and
  // only after the pages before it.
  std::weak_ptr<QVNotificationViewController> weak = self();
  // Generation and page number are captured now and checked on return. The page is appended only
  // if no refresh happened and no other load-more appended first; two pulls both asking for page 3
  // append it once.
  const uint64_t generation = alarmListGeneration_;
  const int64_t number = alarmPageNumber_;
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, start = startDateString_,
                                                   end = endDateString_, number, generation] {
    auto page = fetchAlarmPage(start, end, number);
    dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page), number, generation] {
      auto p = weak.lock();
      // A page of a list a refresh has since replaced (which ended the
      // footer's refreshing itself).
      if (!p || generation != p->alarmListGeneration_) return;
      if (number == p->alarmPageNumber_) p->appendAlarmPage(page);
      endRefreshing(p->alarmRefreshFooter);
      p->alarmInfoTableView->reloadData();
    });
  });
}

void QVNotificationViewController::appendAlarmPage(std::optional<QVAlarmInfoList> page) {
  // A failed page keeps its number, so the next pull asks for it again.
  if (!page) return;
  allAlarmInfoList_.insert(allAlarmInfoList_.end(), page->begin(), page->end());
  singlePageAlarmInfoList_ = std::move(*page);
  ++alarmPageNumber_;
}

void QVNotificationViewController::alreadyMarkAllNoti() {
  NSAssertMainThread("QVNotificationViewController");
  // Every loaded alarm is marked read locally before the server is told, so the rows change at
  // once even if the call fails.
  for (auto& a : allAlarmInfoList_) a->is_read = kAlarmMarkedRead;
  alarmInfoTableView->reloadData();
  std::weak_ptr<QVNotificationViewController> weak = self();
  // The server call runs in the background and asks for the count again only when it returns 0.
  // The count is also asked for right away below.
  performSelectorInBackground("mark all alarms read", [weak] {
    std::shared_ptr<SdkPort> hold;
    SdkPort* port = portOrNull(hold);
    if (!port || callOnSession([port](void* server) {
                   return port->server_mark_alarm_history_all_read(server);
                 }) != 0)
      return;
    if (auto p = weak.lock()) p->setAlarmCountInBackground();
  });
  setAlarmCountInBackground();
}

void QVNotificationViewController::HandleAlertInfoRead(int64_t row) {
  if (!NSThread::isMainThread()) {
    // The list belongs to the main thread.
    std::weak_ptr<QVNotificationViewController> weak = self();
    performSelectorOnMainThread(
        [weak, row] {
          if (auto p = weak.lock()) p->HandleAlertInfoRead(row);
        },
        false);
    return;
  }
  // row comes from a cell or picture tag. A stale or out-of-range row does nothing.
  if (allAlarmInfoList_.empty()) return;
  if (row < 0 || row >= static_cast<int64_t>(allAlarmInfoList_.size())) return;
  auto& alarm = *allAlarmInfoList_[static_cast<size_t>(row)];
  // Only an unread (0) alarm is rewritten, but the server is told in every case, even when the row
  // was already read.
  if (alarm.is_read == 0) alarm.is_read = kAlarmMarkedRead;
  alarmInfoTableView->reloadData();
  setAlarmCountInBackground();
  markReadOnPlatform(alarm.alert_id);
}

void QVNotificationViewController::markReadOnPlatform(const std::string& alarmId) {
  std::weak_ptr<QVNotificationViewController> weak = self();
  performSelectorInBackground("mark alarm read", [weak, alarmId] {
    std::shared_ptr<SdkPort> hold;
    SdkPort* port = portOrNull(hold);
    if (!port) return;
    NSLog("%s", alarmId.c_str());
    if (callOnSession([&](void* server) {
          return port->server_mark_alarm_history_read(server, alarmId.c_str());
        }) != 0)
      return;
    if (auto p = weak.lock()) p->setAlarmCountInBackground();
  });
}

void QVNotificationViewController::setAlarmCountInBackground() {
  std::weak_ptr<QVNotificationViewController> weak = self();
  performSelectorInBackground("unread alarm count", [weak] {
    if (auto p = weak.lock()) p->setAlarmCount();
  });
}

void QVNotificationViewController::setAlarmCount() {
  std::weak_ptr<QVNotificationViewController> weak = self();
  // Taken before asking: a count asked for after a mark or a refresh always
  // carries a higher number than one asked for before it.
  const uint64_t generation = ++countGeneration_;
  int count = 0;
  std::shared_ptr<SdkPort> hold;
  SdkPort* port = portOrNull(hold);
  const int rc = port ? callOnSession([&](void* server) {
    return port->server_get_alarm_history_unread_count(server, &count);
  })
                      : kNoSessionResult;
  // Without a session, or with one ended under the call, nothing is known
  // of the count: the mark stays as it is.
  if (sessionEndedUnder(rc)) return;
  // Any other failure shows as zero unread, which hides the badge.
  if (rc != 0) count = 0;
  dispatch_async(dispatch_get_main_queue(), [weak, count, generation] {
    auto p = weak.lock();
    // A count older than the one shown is dropped. If generations 5 and 6 arrive as 6 then 5, the
    // count from 6 stays on screen.
    if (!p || generation <= p->shownCountGeneration_) return;
    p->shownCountGeneration_ = generation;
    p->showUnreadCount(count);
  });
}

// Below one, both the badge button and the tab badge are cleared. At or above kUnreadCountCap, the
// title shows kUnreadCountShownMost followed by +. The tab always gets an empty badge text, never
// the number.
void QVNotificationViewController::showUnreadCount(int count) {
  if (count < 1) {
    btnAlertCount->setHidden(true);
    setTabBadge(std::nullopt);
  } else {
    btnAlertCount->setHidden(false);
    if (count >= kUnreadCountCap) {
      count = kUnreadCountShownMost;
      btnAlertCount->setTitle(std::to_string(count) + "+", UIControlStateNormal);
    } else {
      btnAlertCount->setTitle(std::to_string(count), UIControlStateNormal);
    }
    setTabBadge(std::string());
  }
  // The comparison uses the count after capping, so for large counts it tests
  // kUnreadCountShownMost against kMarkAllFromUnread.
  slideFrame(count >= kMarkAllFromUnread);
}

void QVNotificationViewController::setTabBadge(std::optional<std::string> badge) {
  auto tabs = tabBarController();
  // Does nothing outside a tab bar controller, or when there are too few tabs to reach
  // kAlarmBadgeTabIndex.
  if (!tabs || static_cast<int64_t>(tabs->viewControllers().size()) <= kAlarmBadgeTabIndex) return;
  if (auto item = tabs->viewControllers()[kAlarmBadgeTabIndex]->tabBarItem())
    item->setBadgeValue(std::move(badge));
}

void QVNotificationViewController::slideFrame(bool showFlagButton) {
  // The hide, the flag frame and the table frame animate together over kSlideSeconds, starting
  // from wherever a running slide has reached.
  UIView::beginAnimations("anim");
  UIView::setAnimationDuration(kSlideSeconds);
  UIView::setAnimationBeginsFromCurrentState(true);
  flagButton->setHidden(!showFlagButton);
  if (showFlagButton) flagButton->setFrame(flagButtonFrame_);
  alarmInfoTableView->setFrame(showFlagButton ? downAlarmTableFrame_ : upAlarmTableFrame_);
  UIView::commitAnimations();
}

void QVNotificationViewController::QVAlertInfoTableViewCellSelectedState(
    QVAlertInfoTableViewCell& cell) {
  // The cell's tag holds its row, set in cellForRowAtIndexPath.
  HandleAlertInfoRead(cell.tag());
}

// ---- time texts

std::optional<std::string> QVNotificationViewController::convertSystemDateToStandardTimeStr1(
    const std::string& text) {
  // System dates carry milliseconds; alarm dates, read by Str2, do not.
  return displayTime(text, "yyyy-MM-dd HH:mm:ss.SSS");
}

std::optional<std::string> QVNotificationViewController::convertSystemDateToStandardTimeStr2(
    const std::string& text) {
  return displayTime(text, "yyyy-MM-dd HH:mm:ss");
}

// ---- tables

int64_t QVNotificationViewController::numberOfRowsInSection(UITableView& table, int64_t) {
  // Row counts come from the accumulated lists, not the last single page.
  if (&table == alarmInfoTableView.get()) return static_cast<int64_t>(allAlarmInfoList_.size());
  return static_cast<int64_t>(allSystemInfoList_.size());
}

double QVNotificationViewController::heightForRowAtIndexPath(UITableView& table, NSIndexPath) {
  return &table == alarmInfoTableView.get() ? kAlarmRowHeight : kSystemRowHeight;
}

std::shared_ptr<UITableViewCell> QVNotificationViewController::cellForRowAtIndexPath(
    UITableView& table, NSIndexPath path) {
  const auto row = static_cast<size_t>(path.row);
  if (&table != alarmInfoTableView.get()) {
    auto cell = table.dequeueReusableCellWithIdentifier(kSystemCellReuseId);
    // Subtitle style provides the detail label that shows the date.
    if (!cell)
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, kSystemCellReuseId);
    // A row past the list gets the cell back unfilled rather than reading out of range.
    if (row >= allSystemInfoList_.size()) return cell;
    const auto& msg = *allSystemInfoList_[row];
    cell->textLabel()->setText(msg.content);
    cell->textLabel()->setFont(UIFont::systemFontOfSize(kSystemTextSize));
    if (auto detail = cell->detailTextLabel()) {
      detail->setText(msg.date);
      detail->setTextColor(kDarkGrey);
    }
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    return cell;
  }
  // A dequeued cell of another class casts to null, and a new alarm cell is made instead.
  auto cell = std::dynamic_pointer_cast<QVAlertInfoTableViewCell>(
      table.dequeueReusableCellWithIdentifier(kAlertInfoCellReuseId));
  if (!cell) cell = QVAlertInfoTableViewCell::make();
  if (row >= allAlarmInfoList_.size()) return cell;
  const auto& alarm = *allAlarmInfoList_[row];
  cell->contentLabel->setNumberOfLines(0);
  cell->contentLabel->setText(alarm.content);
  cell->deviceNameLabel->setText(alarm.name);
  cell->dataLabel->setText(alarm.time);
  // Both the cell and its picture carry the row: the cell's tag is used to mark the row read, and
  // the picture's tag drives the zoom.
  cell->setTag(path.row);
  cell->cellDevImage->setTag(path.row);
  cell->cellBgImage->setImage(
      UIImage::imageNamed(alarm.is_read != 0 ? kReadBackground : kUnreadBackground));
  cell->cellBtnrecord->setHidden(true);
  // The text side marks the row read.
  cell->cellSelectButton->setTitle(alarm.is_read != 0 ? kRowReadTitle : kRowMarkReadTitle,
                                   UIControlStateNormal);
  // The placeholder shows until the picture at the alarm's URL has loaded.
  ImageLoader::sharedLoader().setImageWithURL(cell->cellDevImage, alarm.alarmImageUrl,
                                              UIImage::imageNamed(kPicturePlaceholder));
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  cell->setAlertTableCellDelegate(std::weak_ptr<QVAlertInfoTableViewCellDelegate>(self()));
  zoom_->installOnView(cell->cellDevImage);
  return cell;
}

// ---- pull-to-refresh

void QVNotificationViewController::pullToRefreshDidTrigger(PullToRefresh& view) {
  if (&view == alarmRefreshHeader.get()) {
    // Flags the refresh so initAlarmInfo skips the loading overlay, then takes a new range ending
    // now.
    isAlarmRefreshing_ = true;
    initAlarmDate();
    initAlarmInfo();
  } else if (&view == alarmRefreshFooter.get()) {
    // Load-more runs only once the list holds at least kAlarmMoreThreshold rows. A shorter list is
    // taken as complete, and the footer simply stops.
    if (allAlarmInfoList_.size() < kAlarmMoreThreshold)
      endRefreshing(alarmRefreshFooter);
    else
      loadOtherPageAlarmInfo();
  } else if (&view == systemRefreshHeader.get()) {
    initSystemInfo();
  } else if (&view == systemRefreshFooter.get()) {
    if (allSystemInfoList_.size() < kSystemMoreThreshold)
      endRefreshing(systemRefreshFooter);
    else
      loadOtherPageSystemInfo();
  }
}

bool QVNotificationViewController::pullToRefreshIsLoading(PullToRefresh& view) {
  return view.state() == PullToRefreshLoading;
}

// ---- zoom

std::shared_ptr<UIImage> QVNotificationViewController::imageForZoomingView(MediaZoom&,
                                                                           UIImageView& view) {
  // The picture's tag is its row. Opening the zoom marks that alarm read, passed to the main
  // thread.
  const int64_t row = view.tag();
  std::weak_ptr<QVNotificationViewController> weak = self();
  performSelectorInBackground("zoom marks read", [weak, row] {
    if (auto p = weak.lock()) p->HandleAlertInfoRead(row);
  });
  return view.image();
}

std::string QVNotificationViewController::urlForZoomingView(MediaZoom&, UIImageView& view) {
  const int64_t row = view.tag();
  // An out-of-range tag yields an empty URL.
  if (row < 0 || row >= static_cast<int64_t>(allAlarmInfoList_.size())) return {};
  return allAlarmInfoList_[static_cast<size_t>(row)]->alarmImageUrl;
}

CGRect QVNotificationViewController::finalFrameForZoomingView(MediaZoom&, UIImageView&) {
  return view()->bounds();
}

std::shared_ptr<UIViewController> QVNotificationViewController::parentViewControllerForZoom(
    MediaZoom&) {
  return self();
}

std::shared_ptr<UIViewController> makeNotificationPage(int64_t deviceActor) {
  // The page's rights come from deviceActor. Without the read-alarms bit, initAlarmInfo fetches
  // nothing.
  auto page = std::make_shared<QVNotificationViewController>();
  page->setDeviceActor(deviceActor);
  return page;
}
