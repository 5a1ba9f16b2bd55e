// The patrol history of one camera (or all devices) over a range of days:
// pulling the list down brings newer records, pulling it up the next older
// page. Only records naming one of the account's current patrol items are
// shown; a tapped row shows its picture enlarged.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/qv_shop_patrol.h"
#include "platform/ui/pull_to_refresh.h"
#include "platform/ui/table.h"

constexpr const char* kDetailShopPatrolNib = "QVDetailShopPatrolController";
constexpr const char* kDetailPatrolItemsCellId = "QVDetailPatrolItemsCell";
// The row cell's subviews, by view number.
enum : int64_t {
  kDetailPictureTag = 100,
  kDetailTimeTag = 101,
  kDetailTextTag = 102,
  kDetailItemsTag = 103
};
// The range when none is given: the day a week ago to today.
constexpr double kDetailDefaultRangeSeconds = 604800;
constexpr double kEnlargeSeconds = 0.5;

class QVDetailShopPatrolController : public UIViewController,
                                     public UITableViewDataSource,
                                     public UITableViewDelegate,
                                     public PullToRefreshDelegate {
 public:
  QVDetailShopPatrolController(std::string nibName, std::string startTime, std::string endTime,
                               std::string sn);
  // The last seven days of all devices.
  explicit QVDetailShopPatrolController(std::string nibName = kDetailShopPatrolNib);

  void viewDidLoad() override;
  // The first load, under a progress overlay.
  void getDetailPatrols();
  // The first page's matching rows (blocks during the requests).
  QVStringRows filterPatrolItems() const;
  void doneWithView(const std::shared_ptr<PullToRefresh>& view);
  void pushBack();
  void shakeToShow(const std::shared_ptr<UIView>& view);
  void tagBackground();

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;
  void pullToRefreshDidTrigger(PullToRefresh& view) override;
  bool pullToRefreshIsLoading(PullToRefresh& view) override;

  const std::string& startTime() const { return startTime_; }
  const std::string& endTime() const { return endTime_; }
  const std::string& sn() const { return sn_; }
  const QVStringRows& detailPatrolItems() const { return detailPatrolItems_; }
  uint64_t pageIndex() const { return pageIndex_; }
  bool isReFreshing() const { return isReFreshing_; }

  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<PullToRefresh> header, footer;
  // The enlarged picture's dimmed ground while it is shown.
  std::shared_ptr<UIControl> enlargedBackground;

  // A record's time as shown: "yyyy-MM-dd HH:mm:ss".
  static std::string timeText(const std::string& createTime);
  // Complete records naming at least one of the items.
  static bool shows(const QVStringRow& row, const std::optional<QVPatrolItemMap>& items);

 private:
  void newerRecords();
  void olderRecords();
  bool listed(const QVStringRow& row) const;

  QVStringRows detailPatrolItems_;
  std::string startTime_, endTime_, sn_;
  uint64_t pageIndex_ = 1;
  bool isReFreshing_ = false;
};
