// A slider: a value between a minimum and a maximum. A user's drag reports
// a value change when it begins and, at the dropped value, when it ends
// (userDrag); a continuous slider also reports while it moves, which the
// headless drag does not make.
#pragma once
#include "platform/ui/controls.h"

class UISlider : public UIControl {
 public:
  using UIControl::UIControl;
  double value() const { return value_; }
  // Kept within the minimum and maximum.
  void setValue(double v, bool animated = false);
  double minimumValue() const { return min_; }
  void setMinimumValue(double v);
  double maximumValue() const { return max_; }
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool c);
  // A drag from the current value to `to`.
  void userDrag(double to);
  std::string kind() const override { return "slider"; }
  std::string screenDetails() const override;

 private:
  double value_ = 0;
  double min_ = 0;
  double max_ = 1;
  bool continuous_ = true;
};
