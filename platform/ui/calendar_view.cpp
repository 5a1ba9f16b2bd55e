/*
 * Draws a month as a menu row (previous button, title, next button) above day buttons. Each month
 * change rebuilds every part from year_ and month_. A tap on a day goes through touchDay, which
 * moves the last tapped day into previous_ and then tells the delegate.
 */
#include "platform/ui/calendar_view.h"

#include <cstdio>

#include "platform/core/thread.h"

namespace {

constexpr double kMonthButtonWidth = 44;
constexpr int kDaysInWeek = 7;
// Noon stays inside its day across daylight-saving changes.
constexpr long kDayMark = 12;

// Yields none when the calendar gives no date for these components. The day loop in build stops at
// the first such day.
std::optional<NSDate> dayOf(long y, long m, long d) {
  NSDateComponents c;
  c.year = y;
  c.month = m;
  c.day = d;
  c.hour = kDayMark;
  return NSCalendar::currentCalendar().dateFromComponents(c);
}

}  // namespace

CalendarView::CalendarView(CGRect frame, int firstWeekday, double dayCircleRatio, double menuRatio)
    : UIView(frame),
      first_weekday_(firstWeekday),
      day_circle_ratio_(dayCircleRatio),
      menu_ratio_(menuRatio) {}

void CalendarView::loadCalendar() {
  NSAssertMainThread("CalendarView");
  // A year of 0 means nothing has been shown yet, so a later loadCalendar keeps the month the user
  // moved to.
  if (year_ == 0) {
    const auto c = NSCalendar::currentCalendar().components(
        NSCalendarUnitYear | NSCalendarUnitMonth, NSDate::date());
    year_ = c.year;
    month_ = c.month;
  }
  build();
}

void CalendarView::showNextMonth() {
  // Wraps across years, so December 2015 becomes January 2016.
  if (++month_ > 12) {
    month_ = 1;
    ++year_;
  }
  build();
}

void CalendarView::showPreviousMonth() {
  if (--month_ < 1) {
    month_ = 12;
    --year_;
  }
  build();
}

std::string CalendarView::monthTitle() const {
  char text[32];
  // The month is zero-padded, so year 2015, month 3 gives "2015年03月".
  std::snprintf(text, sizeof text, "%04ld年%02ld月", year_, month_);
  return text;
}

void CalendarView::build() {
  // Old parts are removed first, so a rebuild never leaves duplicate buttons behind.
  for (auto& v : parts_) v->removeFromSuperview();
  parts_.clear();
  const double w = frame().width;
  std::weak_ptr<UIView> weak = weak_from_this();
  // The targets live in this view's own subviews, so they hold it only weakly to avoid a cycle.
  auto self = [weak] { return std::static_pointer_cast<CalendarView>(weak.lock()); };

  auto previous = UIButton::buttonWithType(UIButtonTypeCustom);
  previous->setFrame({0, 0, kMonthButtonWidth, menu_height_});
  previous->setTitle("<", UIControlStateNormal);
  previous->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->showPreviousMonth();
      },
      UIControlEventTouchUpInside);
  auto title = std::make_shared<UILabel>(
      CGRect{kMonthButtonWidth, 0, w - 2 * kMonthButtonWidth, menu_height_});
  title->setText(monthTitle());
  title->setTextAlignment(NSTextAlignmentCenter);
  auto next = UIButton::buttonWithType(UIButtonTypeCustom);
  next->setFrame({w - kMonthButtonWidth, 0, kMonthButtonWidth, menu_height_});
  next->setTitle(">", UIControlStateNormal);
  next->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->showNextMonth();
      },
      UIControlEventTouchUpInside);
  parts_ = {previous, title, next};

  // The month's days in week rows, the first row starting on firstWeekday.
  const auto first = dayOf(year_, month_, 1);
  if (first) {
    const auto wd = NSCalendar::currentCalendar().components(NSCalendarUnitWeekday, *first);
    // This is the number of empty slots before day 1. The outer +7 and %7 fix C++'s negative
    // remainder. With weeks starting on Monday (2) and day 1 on a Sunday (1), (1 − 2) % 7 = −1,
    // which becomes 6, so day 1 lands in the last column.
    const long lead = ((wd.weekday - first_weekday_) % kDaysInWeek + kDaysInWeek) % kDaysInWeek;
    const double cell = w / kDaysInWeek;
    // A set content height is split into six week rows; otherwise the cells are square.
    const double row_height = content_height_ > 0 ? content_height_ / 6 : cell;
    auto del = delegate_.lock();
    for (long d = 1; d <= 31; ++d) {
      const auto date = dayOf(year_, month_, d);
      if (!date) break;
      const long slot = lead + d - 1;
      auto b = UIButton::buttonWithType(UIButtonTypeCustom);
      // A slot maps to column slot % 7 and row slot / 7, so slot 10 is column 3, row 1.
      b->setFrame({static_cast<double>(slot % kDaysInWeek) * cell,
                   menu_height_ + static_cast<double>(slot / kDaysInWeek) * row_height,
                   cell * day_circle_ratio_, row_height * day_circle_ratio_});
      b->setTitle(std::to_string(d), UIControlStateNormal);
      // Without a delegate, no day is marked.
      b->setSelected(del && del->calendarHaveEvent(*this, *date));
      b->addTarget(
          [self, d](UIControl&) {
            if (auto s = self()) s->touchDay(d);
          },
          UIControlEventTouchUpInside);
      parts_.push_back(b);
    }
  }
  for (auto& v : parts_) addSubview(v);
}

bool CalendarView::touchDay(long day) {
  // The range is checked before the calendar is asked.
  const auto date = day >= 1 && day <= 31 ? dayOf(year_, month_, day) : std::nullopt;
  if (!date) return false;
  // Tapping the same day twice makes it both the previous and the tapped day.
  previous_ = tapped_;
  tapped_ = date;
  // Keeps the view alive if the delegate drops it during the callback.
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->calendarDidDateSelected(*this, *date);
  return true;
}

void CalendarView::clearPreviousSelection() {
  tapped_.reset();
  previous_.reset();
}

std::string CalendarView::screenDetails() const { return screenQuote(monthTitle()); }
