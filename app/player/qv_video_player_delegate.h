// What the video views tell their page about taps, and the 3 x 3 grid both
// views use to turn a tap into PTZ directions.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/ui/touch.h"

// Directions of a tap: 1 up, 2 left, 3 down, 4 right.
struct QVVideoPlayerDelegate {
  virtual ~QVVideoPlayerDelegate() = default;
  virtual void touchArea(int64_t direction) = 0;
  virtual void touchCentralArea() = 0;
};

// A tap beyond the view, or within 0.1 of its left or top edge.
constexpr int kTouchZoneOutside = -1;

// The central zone: a quarter of the bounds' width and height, centred.
CGRect QVCentralTouchRect(const CGRect& bounds);

// The cell of `p`: 0..8 row by row from the top left, 4 the central zone;
// kTouchZoneOutside when either the column or the row is outside the view.
int QVTouchZone(CGPoint p, const CGRect& central, double width, double height);

// Tells `delegate` what a tap in `zone` means (nothing when it is gone).
void QVSendTouchZone(int zone, const std::weak_ptr<QVVideoPlayerDelegate>& delegate);

// The one tap point of an end of touches, or false when it was not exactly
// one touch (a two-finger touch sends nothing).
bool QVSingleTapPoint(const UIView& view, const UITouchSet& ended, const UIEvent& event,
                      CGPoint* out);
