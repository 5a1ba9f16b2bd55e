// A month calendar: a menu with the month's name and buttons to the
// months before and after, above a page of day buttons. A user's tap on a
// day makes it the tapped day and the day tapped before it the previous
// one, then tells the delegate. Drawing measures are kept, not drawn.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/ui/controls.h"

class CalendarView;

struct CalendarViewDelegate {
  virtual ~CalendarViewDelegate() = default;
  virtual void calendarDidDateSelected(CalendarView&, NSDate) {}
  // Days with an event are marked.
  virtual bool calendarHaveEvent(CalendarView&, NSDate) { return false; }
};

class CalendarView : public UIView {
 public:
  // Weeks start on `firstWeekday` (Sunday = 1).
  CalendarView(CGRect frame, int firstWeekday, double dayCircleRatio, double menuRatio);

  int firstWeekday() const { return first_weekday_; }
  double dayCircleRatio() const { return day_circle_ratio_; }
  double menuRatio() const { return menu_ratio_; }
  double menuHeight() const { return menu_height_; }
  void setMenuHeight(double h) { menu_height_ = h; }
  double contentHeight() const { return content_height_; }
  void setContentHeight(double h) { content_height_ = h; }
  void setDelegate(std::weak_ptr<CalendarViewDelegate> d) { delegate_ = std::move(d); }

  // Shows the month of today (or of the month chosen since) with its days.
  void loadCalendar();
  void showNextMonth();
  void showPreviousMonth();
  // The month shown, e.g. "2015年03月".
  std::string monthTitle() const;
  long shownYear() const { return year_; }
  long shownMonth() const { return month_; }

  // A user's tap on a day of the month shown; false when there is no such day.
  bool touchDay(long day);
  std::optional<NSDate> tappedDate() const { return tapped_; }
  std::optional<NSDate> previousDate() const { return previous_; }
  // Forgets the taps: the next tap has no previous day.
  void clearPreviousSelection();

  std::string kind() const override { return "calendar"; }
  std::string screenDetails() const override;

 private:
  void build();
  int first_weekday_;
  double day_circle_ratio_, menu_ratio_;
  double menu_height_ = 0, content_height_ = 0;
  std::weak_ptr<CalendarViewDelegate> delegate_;
  long year_ = 0, month_ = 0;
  std::optional<NSDate> tapped_, previous_;
  std::vector<std::shared_ptr<UIView>> parts_;
};
