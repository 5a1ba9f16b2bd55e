/*
 * Moves a pull-to-refresh view through normal, pulling and loading as the owner reports pull
 * distances, and records the last-updated time whenever it drops back to normal. Only a release
 * past the trigger distance starts loading and notifies the delegate; dataSourceDidFinishedLoading
 * returns the view to normal.
 */
#include "platform/ui/pull_to_refresh.h"

#include "platform/core/thread.h"

PullToRefresh::PullToRefresh(CGRect frame, PullToRefreshPosition position)
    : UIView(frame), position_(position) {}

bool PullToRefresh::delegateLoading() {
  auto d = delegate_.lock();
  return d && d->pullToRefreshIsLoading(*this);
}

void PullToRefresh::setState(PullToRefreshState s) {
  // Only a change into normal refreshes the date, so repeated resets do not ask the delegate
  // again.
  if (s == PullToRefreshNormal && state_ != PullToRefreshNormal) refreshLastUpdatedDate();
  state_ = s;
}

void PullToRefresh::scrollViewDidScroll(double pulled) {
  NSAssertMainThread("PullToRefresh");
  if (state_ == PullToRefreshLoading || delegateLoading()) return;
  // For example, pulling to 70 and then easing back to 40 returns to normal, and so does reaching
  // 0 or less while pulling.
  if (state_ == PullToRefreshPulling && pulled < kPullToRefreshTriggerDistance && pulled > 0)
    setState(PullToRefreshNormal);
  else if (state_ == PullToRefreshNormal && pulled >= kPullToRefreshTriggerDistance)
    setState(PullToRefreshPulling);
  else if (pulled <= 0 && state_ == PullToRefreshPulling)
    setState(PullToRefreshNormal);
}

void PullToRefresh::scrollViewDidEndDragging(double pulled) {
  NSAssertMainThread("PullToRefresh");
  if (pulled < kPullToRefreshTriggerDistance || delegateLoading()) return;
  // Keeps the view alive across the delegate call in case the delegate drops the last reference.
  auto keep = shared_from_this();
  setState(PullToRefreshLoading);
  if (auto d = delegate_.lock()) d->pullToRefreshDidTrigger(*this);
}

void PullToRefresh::dataSourceDidFinishedLoading() {
  NSAssertMainThread("PullToRefresh");
  setState(PullToRefreshNormal);
}

void PullToRefresh::refreshLastUpdatedDate() {
  auto d = delegate_.lock();
  last_updated_ = d ? d->pullToRefreshLastUpdated(*this) : NSDate::date();
}

std::string PullToRefresh::screenDetails() const {
  // Only a refresh under way shows on screen.
  return state_ == PullToRefreshLoading ? "loading" : "";
}
