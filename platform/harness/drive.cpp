/*
 * Carries out user actions on a window's view tree. Targets are found by outlet name or by the
 * text a view shows. Each action first checks that a user could take it, and otherwise throws
 * DriveRefused naming the first condition that failed. Every search starts from collect's
 * flattened list, read from its end so that front views come first. Taps and touch-downs go to the
 * nearest enclosing control, typing to a text field, rows through their cell and table, and swipes
 * to recognisers up the ancestor chain. Nothing here runs the main loop.
 */
#include "platform/harness/drive.h"

#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gesture.h"
#include "platform/ui/tab_bar.h"

namespace platform_test {

namespace {

// Every view below `v` in tree order, tables rendering their rows.
void collect(UIView& v, std::vector<std::shared_ptr<UIView>>& out) {
  // Pre-order: a view comes before its subviews, and earlier siblings before later ones, so
  // callers scan the list backwards to meet front-most views first.
  for (auto& k : v.screenSubviews()) {
    out.push_back(k);
    collect(*k, out);
  }
}

// Exact equality only; a secure text field never matches by its text, and views other than
// buttons, labels and fields never match.
bool shows(const UIView& v, const std::string& text) {
  if (auto b = dynamic_cast<const UIButton*>(&v)) return b->currentTitle() == text;
  if (auto l = dynamic_cast<const UILabel*>(&v)) return l->text() == text;
  if (auto f = dynamic_cast<const UITextField*>(&v))
    return !f->isSecureTextEntry() && f->text() == text;
  return false;
}

}  // namespace

std::shared_ptr<UIView> findTarget(UIWindow& window, const std::string& target) {
  std::vector<std::shared_ptr<UIView>> all;
  collect(window, all);
  // "@ok" compares outlet names with "ok"; an empty target compares shown text with "", so an
  // empty label can match it.
  const bool by_outlet = !target.empty() && target[0] == '@';
  const std::string key = by_outlet ? target.substr(1) : target;
  std::shared_ptr<UIView> hidden_match;
  // The first visible match returns at once; the front-most hidden match is kept only as the
  // fallback when nothing visible matches.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const bool match = by_outlet ? (*it)->outletName() == key : shows(**it, key);
    if (!match) continue;
    if ((*it)->isVisibleOnScreen()) return *it;
    if (!hidden_match) hidden_match = *it;
  }
  return hidden_match;
}

// A null view fails the cast and is refused as "not a control".
void driveTap(const std::shared_ptr<UIView>& view, const std::string& what) {
  auto control = std::dynamic_pointer_cast<UIControl>(view);
  if (!control) throw DriveRefused(what + ": not a control");
  if (!control->window()) throw DriveRefused(what + ": not in a window");
  if (!control->isVisibleOnScreen()) throw DriveRefused(what + ": hidden");
  if (!control->isEnabled()) throw DriveRefused(what + ": disabled");
  control->userTap();
}

// touchItemTitled returning false means no tab item has that title, so the search goes on to the
// other views.
void driveTap(UIWindow& window, const std::string& target) {
  // The tab bar is in front of its pages: its items come first.
  std::vector<std::shared_ptr<UIView>> all;
  collect(window, all);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto bar = std::dynamic_pointer_cast<UITabBar>(*it))
      if (bar->isVisibleOnScreen() && bar->touchItemTitled(target)) return;
  auto v = findTarget(window, target);
  if (!v) throw DriveRefused(target + ": not found");
  // A label inside a control is tapped through the control.
  std::shared_ptr<UIView> c = v;
  while (c && !std::dynamic_pointer_cast<UIControl>(c)) c = c->superview();
  // When no ancestor is a control, `v` itself is passed, and driveTap refuses it as not a control.
  driveTap(c ? c : v, target);
}

void driveType(UIWindow& window, const std::string& target, const std::string& text) {
  // A label showing the same text fails this cast, so typing into a field by its shown text needs
  // the field to be the front-most match.
  auto field = std::dynamic_pointer_cast<UITextField>(findTarget(window, target));
  if (!field) throw DriveRefused(target + ": no text field");
  if (!field->isVisibleOnScreen()) throw DriveRefused(target + ": hidden");
  if (!field->isEnabled()) throw DriveRefused(target + ": disabled");
  // The keyboard must be taken before the text is set; the editing-changed actions are then sent
  // as typing would send them.
  if (!field->becomeFirstResponder()) throw DriveRefused(target + ": refused the keyboard");
  field->setText(text);
  field->sendActionsForControlEvents(UIControlEventEditingChanged);
}

void drivePressReturn() {
  // Uses the process-wide first responder, not a window, so it acts on whatever field the last
  // driveType focused.
  auto field = std::dynamic_pointer_cast<UITextField>(UIView::currentFirstResponder());
  if (!field) throw DriveRefused("return: no field is being edited");
  field->pressReturn();
}

void driveSelectRow(const std::shared_ptr<UITableView>& table, NSIndexPath path) {
  if (!table) throw DriveRefused("row: no table");
  if (!table->isVisibleOnScreen()) throw DriveRefused("row: the table is hidden");
  // A path that has no cell, or whose cell is hidden, is refused before touchRow.
  auto cell = table->cellForRowAtIndexPath(path);
  if (!cell || !cell->isVisibleOnScreen()) throw DriveRefused("row: not on screen");
  table->touchRow(path);
}

namespace {
// The visible table and rendered row showing `text`.
std::pair<std::shared_ptr<UITableView>, NSIndexPath> rowShowing(UIWindow& window,
                                                                const std::string& text) {
  auto v = findTarget(window, text);
  std::shared_ptr<UITableViewCell> cell;
  // A null `v` (nothing found) skips the walk and is reported as not found.
  for (auto p = v; p && !cell; p = p->superview())
    cell = std::dynamic_pointer_cast<UITableViewCell>(p);
  if (!cell) throw DriveRefused("row \"" + text + "\": not found");
  auto table = std::dynamic_pointer_cast<UITableView>(cell->superview());
  if (!table) throw DriveRefused("row \"" + text + "\": not in a table");
  // The index path is recovered by comparing the cell's pointer with each rendered row's cell.
  for (auto& [path, c] : table->visibleRows())
    if (c == cell) return {table, path};
  throw DriveRefused("row \"" + text + "\": not on screen");
}
}  // namespace

void driveSelectRow(UIWindow& window, const std::string& text) {
  auto [table, path] = rowShowing(window, text);
  driveSelectRow(table, path);
}

void driveDeleteRow(UIWindow& window, const std::string& text) {
  auto [table, path] = rowShowing(window, text);
  if (!table->isVisibleOnScreen()) throw DriveRefused("delete: the table is hidden");
  auto cell = table->cellForRowAtIndexPath(path);
  if (!cell || !cell->isVisibleOnScreen()) throw DriveRefused("delete: not on screen");
  // deleteRow returns false when the row offers no Delete action.
  if (!table->deleteRow(path)) throw DriveRefused("row \"" + text + "\": offers no Delete");
}

void driveSwipe(UIWindow& window, const std::string& direction, const std::string& target) {
  // Unknown names give a value that tests false; the direction is a bit mask, matched below with
  // `&`.
  const auto dir = swipeDirectionNamed(direction);
  if (!dir) throw DriveRefused("swipe: no direction \"" + direction + "\"");
  auto v = findTarget(window, target);
  if (!v) throw DriveRefused(target + ": not found");
  if (!v->isVisibleOnScreen()) throw DriveRefused(target + ": hidden");
  // Ancestors are searched from the target outwards, and each view's recognisers in order; only
  // the first enabled match fires.
  for (auto p = v; p; p = p->superview())
    for (auto& g : p->gestureRecognizers()) {
      auto swipe = std::dynamic_pointer_cast<UISwipeGestureRecognizer>(g);
      if (swipe && swipe->isEnabled() && (swipe->direction() & dir)) {
        swipe->fire();
        return;
      }
    }
  throw DriveRefused(target + ": nothing takes a swipe " + direction);
}

std::shared_ptr<UIControl> driveTouchDown(UIWindow& window, const std::string& target) {
  std::shared_ptr<UIView> v = findTarget(window, target);
  if (!v) throw DriveRefused(target + ": not found");
  while (v && !std::dynamic_pointer_cast<UIControl>(v)) v = v->superview();
  auto control = std::dynamic_pointer_cast<UIControl>(v);
  if (!control) throw DriveRefused(target + ": not a control");
  if (!control->isVisibleOnScreen()) throw DriveRefused(target + ": hidden");
  if (!control->isEnabled()) throw DriveRefused(target + ": disabled");
  control->sendActionsForControlEvents(UIControlEventTouchDown);
  // The same control is returned so that driveTouchUp can finish the press on it.
  return control;
}

void driveTouchUp(const std::shared_ptr<UIControl>& control, const std::string& what) {
  // The control may have left its window or been disabled while held, so both are checked again;
  // visibility is not.
  if (!control || !control->window()) throw DriveRefused(what + ": gone while held");
  if (!control->isEnabled()) throw DriveRefused(what + ": disabled while held");
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
}

}  // namespace platform_test
