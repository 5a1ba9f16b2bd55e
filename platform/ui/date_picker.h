// A date picker: the date it shows and the latest date it offers.
#pragma once
#include <algorithm>
#include <optional>

#include "platform/foundation/date.h"
#include "platform/ui/view.h"

class UIDatePicker : public UIView {
 public:
  using UIView::UIView;
  const NSDate& date() const { return date_; }
  // A date past the maximum shows the maximum.
  void setDate(NSDate d) {
    if (maximum_ && d.timeIntervalSince1970() > maximum_->timeIntervalSince1970()) d = *maximum_;
    date_ = d;
  }
  const std::optional<NSDate>& maximumDate() const { return maximum_; }
  void setMaximumDate(NSDate d) { maximum_ = d; }
  std::string kind() const override { return "datepicker"; }

 private:
  NSDate date_;
  std::optional<NSDate> maximum_;
};
