// The messages tab: the account's alarms of the last 90 days and the
// platform's system messages, each list behind its tab button. It shows the
// number of unread alarms on a button and as the tab's badge, marks one or
// all alarms read, zooms alarm pictures and loads more of a list when the
// user pulls up at its end.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/alarms/qv_alarm_info.h"
#include "app/alarms/qv_alert_info_table_view_cell.h"
#include "platform/foundation/xml_document.h"
#include "platform/ui/media_zoom.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "platform/ui/table.h"

constexpr const char* kNotificationNib = "QVNotificationViewController";
// The rights bit that allows the alarm list.
constexpr int64_t kReadAlarmsRightValue = 0x400000;
// How far back the alarm list reaches.
constexpr double kAlarmRangeSeconds = 7776000;
// A pull-up loads more only when at least this many are listed.
constexpr size_t kAlarmMoreThreshold = 20;
constexpr size_t kSystemMoreThreshold = 10;
// Counts from here on read "99+".
constexpr int kUnreadCountCap = 100;
constexpr int kUnreadCountShownMost = 99;
// The mark-all button shows from this many unread alarms on.
constexpr int kMarkAllFromUnread = 3;
constexpr double kSlideSeconds = 0.15;
constexpr double kSystemRowHeight = 60;
// The index of the messages tab in the tab bar.
constexpr int64_t kAlarmBadgeTabIndex = 1;
constexpr const char* kNoAlarmRightText = "无权限查看报警";
constexpr const char* kLoadingAlarmsText = "正在获取报警信息";
constexpr const char* kSystemMsgOperation = "GetSystemMsg";

class QVNotificationViewController : public UIViewController,
                                     public UITableViewDataSource,
                                     public UITableViewDelegate,
                                     public PullToRefreshDelegate,
                                     public QVAlertInfoTableViewCellDelegate,
                                     public MediaZoomDelegate {
 public:
  explicit QVNotificationViewController(std::string nibName = kNotificationNib);

  void setDeviceActor(int64_t actor) { deviceActor_ = actor; }
  int64_t deviceActor() const { return deviceActor_; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // The tab buttons (main thread).
  void btnAlarmInfoSelected();
  void btnSystemInfoSelected();
  void isShowAlarmTableAndImageAndButton(bool alarms);

  // Alarms (main thread unless said otherwise).
  void initAlarmDate();
  void initAlarmInfo();
  void loadOtherPageAlarmInfo();
  // One page of alarms in the page's range; none when the fetch failed.
  std::optional<QVAlarmInfoList> getAlarmInfoList(int64_t page) const;
  // The same for a given range; any thread. Fetches run one at a time
  // (the session keeps one page), each with its own reply's items.
  static std::optional<QVAlarmInfoList> fetchAlarmPage(const std::string& start,
                                                       const std::string& end, int64_t page);
  void alreadyMarkAllNoti();
  void HandleAlertInfoRead(int64_t row);  // any thread
  // Asks for the unread count and shows it on the main thread, unless a
  // count asked for after it has been shown by then; any thread.
  void setAlarmCount();
  void slideFrame(bool showFlagButton);

  // System messages.
  void initSystemInfo();
  void loadOtherPageSystemInfo();
  // One page of system messages; none on failure.
  std::optional<QVSystemInfoList> getSystemInfoList(int64_t page) const;
  // The same with a given request namespace; any thread. None when there is
  // no session, no reply, a reply too short to hold its prefix, or no
  // readable document.
  static std::optional<QVSystemInfoList> systemMessagePage(const std::string& ns, int64_t page);
  // Adds a message for every "MessageData" element at or below `element`.
  static void systemInfoCountingsByDocment(const XMLElement& element, QVSystemInfoList& out);

  // Time display texts: "今天 HH:mm:ss" for today, else "yyyy-MM-dd
  // HH:mm:ss"; none for a text that does not parse. Str1 reads
  // milliseconds, Str2 none.
  static std::optional<std::string> convertSystemDateToStandardTimeStr1(const std::string& text);
  static std::optional<std::string> convertSystemDateToStandardTimeStr2(const std::string& text);

  // Tables.
  int64_t numberOfRowsInSection(UITableView& table, int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  double heightForRowAtIndexPath(UITableView& table, NSIndexPath path) override;
  void QVAlertInfoTableViewCellSelectedState(QVAlertInfoTableViewCell& cell) override;

  // Pull-to-refresh of both tables.
  void pullToRefreshDidTrigger(PullToRefresh& view) override;
  bool pullToRefreshIsLoading(PullToRefresh& view) override;

  // The zoom of an alarm picture.
  std::shared_ptr<UIImage> imageForZoomingView(MediaZoom&, UIImageView& view) override;
  std::string urlForZoomingView(MediaZoom&, UIImageView& view) override;
  CGRect finalFrameForZoomingView(MediaZoom&, UIImageView& view) override;
  std::shared_ptr<UIViewController> parentViewControllerForZoom(MediaZoom&) override;

  // State (main thread).
  const QVAlarmInfoList& allAlarmInfoList() const { return allAlarmInfoList_; }
  const QVSystemInfoList& allSystemInfoList() const { return allSystemInfoList_; }
  int64_t alarmPageNumber() const { return alarmPageNumber_; }
  int64_t systemPageNumber() const { return systemPageNumber_; }
  const std::string& startDateString() const { return startDateString_; }
  const std::string& endDateString() const { return endDateString_; }
  bool isAlarmRefreshing() const { return isAlarmRefreshing_; }
  std::shared_ptr<MediaZoom> mediaZoom() const { return zoom_; }

  // Outlets.
  std::shared_ptr<UITableView> alarmInfoTableView, systemInfoTableView;
  std::shared_ptr<UIView> alarmTableViewBgView;
  std::shared_ptr<UIButton> btnAlarmNoti, btnSystemNoti, btnAlertCount, flagButton;
  std::shared_ptr<UIImageView> leftLineImg, rightLineImg;
  std::shared_ptr<PullToRefresh> alarmRefreshHeader, alarmRefreshFooter, systemRefreshHeader,
      systemRefreshFooter;

 private:
  std::shared_ptr<QVNotificationViewController> self();
  std::weak_ptr<QVNotificationViewController> weakSelf();
  std::shared_ptr<PullToRefresh> addRefreshView(const std::shared_ptr<UITableView>& table,
                                                PullToRefreshPosition position);
  // On the main thread: the fetched first page replaces the list, or a
  // failed fetch leaves it as it is.
  void alarmFirstPageArrived(std::optional<QVAlarmInfoList> page);
  void appendAlarmPage(std::optional<QVAlarmInfoList> page);
  void appendSystemPage(std::optional<QVSystemInfoList> page);
  // The unread count asked for on a new thread.
  void setAlarmCountInBackground();
  void markReadOnPlatform(const std::string& alarmId);
  void showUnreadCount(int count);
  void setTabBadge(std::optional<std::string> badge);
  static void endRefreshing(const std::shared_ptr<PullToRefresh>& view);

  int64_t deviceActor_ = 0;
  std::shared_ptr<MediaZoom> zoom_;
  std::shared_ptr<ProgressOverlay> alarmHUD_;
  CGRect flagButtonFrame_, downAlarmTableFrame_, upAlarmTableFrame_;
  bool isAlarmRefreshing_ = false;
  QVAlarmInfoList allAlarmInfoList_, singlePageAlarmInfoList_;
  QVSystemInfoList allSystemInfoList_, singlePageSystemInfoList_;
  int64_t alarmPageNumber_ = 1, systemPageNumber_ = 1;
  std::string startDateString_, endDateString_;
  // Background answers come back in any order. A count carries the number
  // it was asked under and a list answer the refresh it belongs to, so an
  // answer overtaken by a later one is dropped instead of shown over it.
  std::atomic<uint64_t> countGeneration_{0};
  uint64_t shownCountGeneration_ = 0;                            // main thread
  uint64_t alarmListGeneration_ = 0, systemListGeneration_ = 0;  // main thread
};

// The messages tab's page for a rights mask, as the app's entry hands it to
// the sign-in page.
std::shared_ptr<UIViewController> makeNotificationPage(int64_t deviceActor);
