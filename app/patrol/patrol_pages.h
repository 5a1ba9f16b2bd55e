// What the patrol pages share: the camera-changed notification, the flag
// that tells which page opened the camera chooser, and the page look.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/date.h"
#include "platform/ui/calendar_view.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/view.h"

// Posted by the camera chooser; the object is a one-entry
// std::map<std::string, std::string> from camera name to serial number
// ("" for all devices).
constexpr const char* kDeviceChangedNotification = "kDeviceChangedNotification";
using QVDeviceChoice = std::map<std::string, std::string>;

// True when the patrol tab opened the chooser, false when the
// people-counting page did (main thread).
bool choosingForPatrolTab();
void setChoosingForPatrolTab(bool v);

// A black bar over the status bar area, light status text and, from iOS 7
// on, the bounds moved 20 points up.
void applyPatrolPageLook(UIView& view);

// A touched option keeps the side picture behind it.
void markPatrolOption(UICollectionView& view, NSIndexPath path);

// The range calendar in a white holder that fills `root` below `above` and
// slides up into place; the holder is returned, the calendar set.
std::shared_ptr<UIView> openRangeCalendar(UIView& root, const CGRect& above,
                                          std::weak_ptr<CalendarViewDelegate> delegate,
                                          std::shared_ptr<CalendarView>& calendar);

// A confirmed range of the calendar's days: the option text and the range
// texts ("yyyy-MM-dd" of each day with the start and end of the day).
struct PatrolDayRange {
  std::string text, startTime, endTime;
};
PatrolDayRange patrolDayRange(const NSDate& tapped, const std::optional<NSDate>& before);
