/*
 * Turns a tap into one of nine grid cells around a centred quarter-size rectangle, then tells the
 * page's delegate which pan-tilt directions that cell means. Corner cells send two directions,
 * edge cells one, and everything else a central touch. QVSingleTapPoint supplies the point to
 * judge from a single-finger touch end.
 */
#include "app/player/qv_video_player_delegate.h"

namespace {
constexpr double kEdge = 0.1;  // taps this close to the left or top edge are outside
constexpr int kUp = 1, kLeft = 2, kDown = 3, kRight = 4;
}  // namespace

CGRect QVCentralTouchRect(const CGRect& bounds) {
  // A quarter of each side, centred: bounds of 400 x 200 give x 150, y 75, width 100, height 50.
  const double w = bounds.width / 4, h = bounds.height / 4;
  return {(bounds.width - w) / 2, (bounds.height - h) / 2, w, h};
}

int QVTouchZone(CGPoint p, const CGRect& central, double width, double height) {
  // Column and row are judged separately: an outside column must not be
  // summed with an inside row into another cell's number.
  if (p.x <= kEdge || p.x > width || p.y <= kEdge || p.y > height) return kTouchZoneOutside;
  const int column = p.x < central.x ? 0 : (p.x > central.x + central.width ? 2 : 1);
  const int row = p.y < central.y ? 0 : (p.y > central.y + central.height ? 6 : 3);
  // Columns add 0..2 and rows add 0, 3 or 6, so a tap left of and below the central rectangle
  // gives 0 + 6 = 6. A point on the rectangle's border counts as inside.
  return column + row;
}

void QVSendTouchZone(int zone, const std::weak_ptr<QVVideoPlayerDelegate>& delegate) {
  auto d = delegate.lock();
  if (!d) return;
  switch (zone) {
    case 0:
      d->touchArea(kLeft);
      d->touchArea(kUp);
      break;
    case 1:
      d->touchArea(kUp);
      break;
    case 2:
      d->touchArea(kRight);
      d->touchArea(kUp);
      break;
    case 3:
      d->touchArea(kLeft);
      break;
    case 5:
      d->touchArea(kRight);
      break;
    case 6:
      d->touchArea(kLeft);
      d->touchArea(kDown);
      break;
    case 7:
      d->touchArea(kDown);
      break;
    case 8:
      d->touchArea(kDown);
      d->touchArea(kRight);
      break;
    // Covers zone 4 and every value not listed, kTouchZoneOutside included.
    default:
      d->touchCentralArea();
      break;
  }
}

bool QVSingleTapPoint(const UIView& view, const UITouchSet& ended, const UIEvent& event,
                      CGPoint* out) {
  if (ended.size() != 1) return false;
  const UITouchSet mine = event.touchesForView(&view);
  // Prefers the event's touches for this view and falls back to the first ended touch.
  const auto& touch = mine.empty() ? *ended.begin() : *mine.begin();
  *out = touch->previousLocationInView(&view);
  return true;
}
