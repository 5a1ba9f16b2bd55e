/*
 * Holds helpers shared by the patrol pages. A process-wide atomic flag records which page opened
 * the camera chooser. A page-look helper adds a black strip over the status bar area, and another
 * marks a touched option. A calendar holder slides up from below the page, and one or two tapped
 * days become an option text plus start and end times.
 */
#include "app/patrol/patrol_pages.h"

#include <algorithm>
#include <atomic>

#include "app/patrol/qv_shop_round_controller.h"
#include "app/shell/screen_rules.h"
#include "platform/device/application.h"
#include "platform/media/image.h"

namespace {
// Atomic, so a read on any thread sees the last store.
std::atomic<bool> choosing_for_patrol_tab{false};
constexpr double kStatusBarHeight = 20;
}  // namespace

bool choosingForPatrolTab() { return choosing_for_patrol_tab.load(); }
void setChoosingForPatrolTab(bool v) { choosing_for_patrol_tab.store(v); }

void applyPatrolPageLook(UIView& view) {
  auto bar = std::make_shared<UIView>(CGRect{0, 0, view.frame().width, kStatusBarHeight});
  bar->setBackgroundColor(UIColor::blackColor());
  view.addSubview(bar);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  // Before iOS 7 the black strip is still added, but the bounds stay unchanged.
  if (!isIOS7OrLater()) return;
  CGRect b = view.bounds();
  b.y -= kStatusBarHeight;
  view.setBounds(b);
}

void markPatrolOption(UICollectionView& view, NSIndexPath path) {
  auto cell = view.cellForItemAtIndexPath(path);
  // When the view gives no cell for the path, nothing is marked.
  if (!cell) return;
  auto bg = std::make_shared<UIImageView>(CGRect{});
  bg->setImage(UIImage::imageNamed("inspect_record_side_bg_nor.png"));
  cell->setBackgroundView(bg);
}

std::shared_ptr<UIView> openRangeCalendar(UIView& root, const CGRect& above,
                                          std::weak_ptr<CalendarViewDelegate> delegate,
                                          std::shared_ptr<CalendarView>& calendar) {
  const double top = above.y + above.height;
  const double pageHeight = root.frame().height;
  const double width = root.frame().width;
  const double holderHeight = pageHeight - top;
  // The holder starts at the page's bottom edge and animates up to the bottom of `above`. For
  // example, `above` at y 64 with height 44 on a 568-point page gives a top of 108 and a 460-point
  // holder.
  auto holder = std::make_shared<UIView>(CGRect{0, pageHeight, width, holderHeight});
  holder->setOutletName("dateContentView");
  holder->setBackgroundColor(UIColor::whiteColor());
  calendar =
      std::make_shared<CalendarView>(CGRect{0, 0, width, holderHeight}, kCalendarFirstWeekday,
                                     kCalendarDayCircleRatio, kCalendarMenuRatio);
  calendar->setMenuHeight(kCalendarMenuHeight);
  calendar->setContentHeight(holderHeight - kCalendarMenuHeight - kCalendarBottomMargin);
  calendar->setDelegate(std::move(delegate));
  holder->addSubview(calendar);
  root.addSubview(holder);
  UIView::animateWithDuration(kCalendarSlideSeconds, [holder, top] {
    CGRect f = holder->frame();
    f.y = top;
    holder->setFrame(f);
  });
  return holder;
}

PatrolDayRange patrolDayRange(const NSDate& tapped, const std::optional<NSDate>& before) {
  const std::string day = patrolDayText(tapped);
  std::string first = day, last = day, text = day;
  if (before) {
    const std::string other = patrolDayText(*before);
    // "yyyy-MM-dd" texts sort as their days do.
    first = std::min(day, other);
    last = std::max(day, other);
    text = first + "至" + last;
  }
  return {text, first + "T00:00:00", last + "T23:59:59"};
}
