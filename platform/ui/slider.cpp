/*
 * Holds the slider's value inside its range: the setters clamp it after any change to the value or
 * to either bound, and a headless drag reports value-changed around the new value.
 */
#include "platform/ui/slider.h"

#include <algorithm>
#include <cmath>

#include "platform/core/thread.h"

void UISlider::setValue(double v, bool) {
  NSAssertMainThread("UISlider");
  // Clamping to max(min, max) keeps the range valid when the maximum is below the minimum: with
  // min 5 and max 2, any value becomes 5.
  value_ = std::clamp(v, min_, std::max(min_, max_));
}

void UISlider::setMinimumValue(double v) {
  NSAssertMainThread("UISlider");
  min_ = v;
  value_ = std::clamp(value_, min_, std::max(min_, max_));
}

void UISlider::setMaximumValue(double v) {
  NSAssertMainThread("UISlider");
  max_ = v;
  value_ = std::clamp(value_, min_, std::max(min_, max_));
}

void UISlider::setContinuous(bool c) {
  NSAssertMainThread("UISlider");
  continuous_ = c;
}

void UISlider::userDrag(double to) {
  // The first report carries the value from before the drag and the second carries the dropped
  // value.
  sendActionsForControlEvents(UIControlEventValueChanged);
  setValue(to);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

std::string UISlider::screenDetails() const {
  // Both numbers are rounded to the nearest whole number, so 0.6 of 1 shows as "1/1".
  std::string s = std::to_string(std::llround(value_)) + "/" + std::to_string(std::llround(max_));
  const std::string state = stateText();
  return state.empty() ? s : s + " " + state;
}
