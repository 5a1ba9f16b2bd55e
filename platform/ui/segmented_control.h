// A row of segments, one selected at a time; choosing another segment sends
// value-changed.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class UISegmentedControl : public UIControl {
 public:
  UISegmentedControl(CGRect frame, std::vector<std::string> titles)
      : UIControl(frame), titles_(std::move(titles)) {}
  int64_t selectedSegmentIndex() const { return selected_; }
  // Selecting in code sends no action, as on the phone.
  void setSelectedSegmentIndex(int64_t i) { selected_ = i; }
  int64_t numberOfSegments() const { return static_cast<int64_t>(titles_.size()); }
  // A user's touch on segment `i`.
  void touchSegment(int64_t i) {
    if (i < 0 || i >= numberOfSegments() || !isEnabled()) return;
    selected_ = i;
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
  // A tap moves to the next segment.
  void userTap() override {
    touchSegment((selected_ + 1) % std::max<int64_t>(1, numberOfSegments()));
  }

  std::string kind() const override { return "segments"; }
  std::string screenDetails() const override {
    std::string s;
    for (size_t i = 0; i < titles_.size(); ++i)
      s += (i ? " | " : " ") + titles_[i] + (static_cast<int64_t>(i) == selected_ ? "*" : "");
    return s + stateText();
  }

 private:
  std::vector<std::string> titles_;
  int64_t selected_ = 0;
};
