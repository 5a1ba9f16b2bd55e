// Driving the screen as a user would: finding views by outlet or by what
// they show, tapping, typing and choosing rows. The harness and the main
// job's road share these; they do not run the main loop themselves.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ui/table.h"
#include "platform/ui/view.h"

namespace platform_test {

// A user could not do this: the text says why.
struct DriveRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A target is "@outlet" or a text a view shows (a button's title, a label's
// or a field's text). The front-most match wins, visible ones first. None
// when nothing matches.
std::shared_ptr<UIView> findTarget(UIWindow& window, const std::string& target);

// Touch-up-inside on a control that is in a window, visible and enabled.
void driveTap(const std::shared_ptr<UIView>& view, const std::string& what);
void driveTap(UIWindow& window, const std::string& target);
// Gives the keyboard to a visible, enabled text field and enters the text.
void driveType(UIWindow& window, const std::string& target, const std::string& text);
// The return key of the field that has the keyboard.
void drivePressReturn();
// Touches the rendered row of a visible table showing `text`.
void driveSelectRow(UIWindow& window, const std::string& text);
void driveSelectRow(const std::shared_ptr<UITableView>& table, NSIndexPath path);
// Swipes the rendered row of a visible table showing `text` and taps the
// Delete it offers; refused when the row offers none.
void driveDeleteRow(UIWindow& window, const std::string& text);
// A swipe ("left", "right", "up", "down") on a visible view: the first
// enabled swipe recogniser of that direction on it or an ancestor takes it.
void driveSwipe(UIWindow& window, const std::string& direction, const std::string& target);
// A press held on a visible, enabled control: touch-down now, touch-up
// inside later on the same control (still in a window and enabled).
std::shared_ptr<UIControl> driveTouchDown(UIWindow& window, const std::string& target);
void driveTouchUp(const std::shared_ptr<UIControl>& control, const std::string& what);

}  // namespace platform_test
