// The device tab: the account's tree as a two-level list (groups, then
// online and offline devices, each by name; a first-level group unfolds to
// its children), with search, unbinding, pull-to-refresh, the unread-alarm
// mark and the auto-play of a pushed device.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/devices/qv_device_page.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/core/notification.h"
#include "platform/core/runloop.h"
#include "platform/ui/pull_to_refresh.h"

// A pull-to-refresh that has not ended by then is given up.
constexpr double kRefreshListTimeOutSeconds = 1500;
// Delay of the auto-play check after the page appears.
constexpr double kAutoPlayDelaySeconds = 0.5;
constexpr const char* kExpandViewNib = kDeviceTabNib;

// The tab whose badge marks unread alarms: the messages tab.
constexpr int64_t kMessagesTabIndex = 1;

class QVExpandViewController : public QVDevicePage, public PullToRefreshDelegate {
 public:
  explicit QVExpandViewController(std::string nibName = kExpandViewNib);
  ~QVExpandViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int) { return false; }

  // Rows (main thread unless said otherwise).
  const QVTreeViewNodeList& TreeNodes() const { return TreeNodes_; }
  const QVTreeViewNodeList& displayArray() const { return displayArray_; }
  // Builds the rows from the shared first-level nodes on the calling thread
  // and swaps them in on the main thread; callable from any thread.
  void RefreshExpandDisplayArray(const QVObjNodeList& ignored = {}) override;
  void expandCollapseNode(const NSNotification& note);

  // Table.
  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;

  // Pull-to-refresh.
  void QVreloadTableViewDataSource();
  void RefreshListTimeOut();
  void RefreshListTimeOutAction();
  void QVdoneLoadingTableViewData();
  bool reloading() const { return _reloading; }
  bool refreshTimerRunning() const { return static_cast<bool>(_refreshTimeOut); }
  void pullToRefreshDidTrigger(PullToRefresh&) override { QVreloadTableViewDataSource(); }
  bool pullToRefreshIsLoading(PullToRefresh&) override { return _reloading; }
  std::shared_ptr<PullToRefresh> refreshHeader() const { return refreshHeaderView_; }

  // Unread alarms and auto-play.
  void markMessageBar();
  void RefreshBtnAlarmCount(int count);
  void AutoPlayInterface();
  void AddDevUp();
  // Pushes the LAN device page on the page's navigation controller.
  void videoByLAN();
  // Shows the table and reloads it.
  void RefreshListShowModel();

  std::shared_ptr<UITableView> expandTableView;
  std::shared_ptr<UIButton> btnLAN;

 protected:
  std::shared_ptr<UITableView> table() const override { return expandTableView; }
  std::shared_ptr<QVObjNode> rowNode(int64_t row) const override;
  void unbindFinished(const std::shared_ptr<QVObjNode>& node, int result) override;

 private:
  // The first-level rows for the shared nodes (any thread).
  static QVTreeViewNodeList fillNodesArray(const QVObjNodeList& firstLevel);
  void fillDisplayArray();
  void fillNodeWithChildrenArray(const QVTreeViewNodeList& rows);
  void doInBackground(uint64_t attempt, int loginPages);
  // Sets (a text, "" for a plain mark) or clears (none) the messages tab's
  // badge in the page's tab bar, on the main thread.
  void setBadge(std::optional<std::string> badge);

  QVTreeViewNodeList TreeNodes_, displayArray_;
  std::mutex _refreshLock;  // one rebuild at a time
  bool _reloading = false;
  std::shared_ptr<NSTimer> _refreshTimeOut;
  uint64_t refreshAttempt_ = 0;  // main thread; a completion of an older attempt is ignored
  uint64_t shadeToken_ = 0;      // the pull's setting of the busy shade
  std::shared_ptr<PullToRefresh> refreshHeaderView_;
  NSNotificationCenter::Token expandToken_ = 0;
};
