// Pull-to-refresh for the top (header) or bottom (footer) of a table: the
// owner forwards how far the user has pulled past the table's edge while
// scrolling and when dragging ends. Released past the trigger distance
// while its delegate is not loading, the view starts loading and asks its
// delegate to refresh; the owner ends that with
// dataSourceDidFinishedLoading.
#pragma once
#include <memory>
#include <string>

#include "platform/foundation/date.h"
#include "platform/ui/view.h"

// How far past the edge a pull must go to refresh, in points.
constexpr double kPullToRefreshTriggerDistance = 65;

class PullToRefresh;

struct PullToRefreshDelegate {
  virtual ~PullToRefreshDelegate() = default;
  virtual void pullToRefreshDidTrigger(PullToRefresh&) = 0;
  virtual bool pullToRefreshIsLoading(PullToRefresh&) = 0;
  // The time the content was last brought up to date.
  virtual NSDate pullToRefreshLastUpdated(PullToRefresh&) { return NSDate::date(); }
};

enum PullToRefreshState {
  PullToRefreshNormal = 0,
  PullToRefreshPulling = 1,
  PullToRefreshLoading = 2
};
enum PullToRefreshPosition { PullToRefreshHeader = 0, PullToRefreshFooter = 1 };

class PullToRefresh : public UIView {
 public:
  PullToRefresh(CGRect frame, PullToRefreshPosition position);
  PullToRefreshPosition position() const { return position_; }
  PullToRefreshState state() const { return state_; }
  void setDelegate(std::weak_ptr<PullToRefreshDelegate> d) { delegate_ = std::move(d); }

  // `pulled`: points past the table's edge (0 or less when not past it).
  void scrollViewDidScroll(double pulled);
  void scrollViewDidEndDragging(double pulled);
  void dataSourceDidFinishedLoading();
  // Asks the delegate for the time of the last update and keeps it.
  void refreshLastUpdatedDate();
  NSDate lastUpdated() const { return last_updated_; }

  std::string kind() const override { return "refresh"; }
  std::string screenDetails() const override;

 private:
  void setState(PullToRefreshState s);
  bool delegateLoading();
  PullToRefreshPosition position_;
  PullToRefreshState state_ = PullToRefreshNormal;
  std::weak_ptr<PullToRefreshDelegate> delegate_;
  NSDate last_updated_;
};
