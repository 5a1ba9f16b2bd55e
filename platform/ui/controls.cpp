/*
 * Implements the headless controls. Each setter asserts the main thread and stores a value, and
 * each control's screenDetails builds a one-line description from its state, quoting text with
 * screenQuote and joining parts with join_details. UIControl keeps (events, action) pairs and runs
 * the matching ones in sendActionsForControlEvents; the switch's tap and the text field's focus
 * changes go through it. Text fields share one first-responder slot and post keyboard show and
 * hide notifications whose frame keyboardEndFrame reads back. boundingRectWithSize measures text
 * with a fixed width per character.
 */
#include "platform/ui/controls.h"

#include <algorithm>

#include "platform/core/notification.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/strings.h"

// Wraps the text in double quotes, puts a backslash before quotes and backslashes, and turns a
// line feed into backslash-n; other characters, carriage returns included, pass through unchanged.
std::string screenQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {
// Joins two detail parts with one space and drops whichever is empty, so ("", "selected") gives
// "selected" and ("off", "") gives "off".
std::string join_details(std::string a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return a + " " + b;
}
}  // namespace

// ---- control

void UIControl::setEnabled(bool e) {
  NSAssertMainThread("UIControl");
  enabled_ = e;
}
void UIControl::setSelected(bool s) {
  NSAssertMainThread("UIControl");
  selected_ = s;
}
// Flags combine by bit-or, so a disabled, selected control reports Disabled|Selected (6);
// highlighted is never set here.
UIControlState UIControl::state() const {
  UIControlState s = UIControlStateNormal;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

void UIControl::addTarget(Action action, UIControlEvents events) {
  NSAssertMainThread("UIControl");
  // Empty actions are ignored, so every stored action is callable; adding the same action twice
  // makes it run twice.
  if (action) actions_.emplace_back(events, std::move(action));
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  NSAssertMainThread("UIControl");
  // Copied first: an action may add actions or drop the control.
  auto actions = actions_;
  // When the control is owned by a shared_ptr, this holds it alive while actions run; for an
  // unowned control the lock is empty and nothing is held.
  auto keep = weak_from_this().lock();
  for (auto& [ev, fn] : actions)
    if (ev & events) fn(*this);
}

// Gives "disabled", "selected", "disabled selected" or an empty string, with no leading space.
std::string UIControl::stateText() const {
  std::string s;
  if (!enabled_) s += "disabled";
  if (selected_) s = join_details(s, "selected");
  return s;
}

std::string UIControl::screenDetails() const { return stateText(); }

// ---- switch

void UISwitch::setOn(bool on, bool) {
  NSAssertMainThread("UISwitch");
  on_ = on;
}

// The value flips before ValueChanged is sent, so the actions read the new value; setOn ignores
// its animated flag.
void UISwitch::userTap() {
  setOn(!on_);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

std::string UISwitch::screenDetails() const {
  return join_details(on_ ? "on" : "off", stateText());
}

// ---- label

void UILabel::setText(std::string t) {
  NSAssertMainThread("UILabel");
  text_ = std::move(t);
}
void UILabel::setAttributedText(NSAttributedString t) {
  NSAssertMainThread("UILabel");
  // The characters are copied before t is moved into attributed_, so text() matches the attributed
  // string.
  text_ = t.string;
  attributed_ = std::move(t);
}
void UILabel::setNumberOfLines(int64_t n) {
  NSAssertMainThread("UILabel");
  lines_ = n;
}
void UILabel::setTextColor(UIColor c) {
  NSAssertMainThread("UILabel");
  color_ = c;
}
void UILabel::setFont(UIFont f) {
  NSAssertMainThread("UILabel");
  font_ = std::move(f);
}
void UILabel::setTextAlignment(NSTextAlignment a) {
  NSAssertMainThread("UILabel");
  alignment_ = a;
}
std::string UILabel::screenDetails() const { return text_.empty() ? "" : screenQuote(text_); }

// ---- attributed text and its measure

NSAttributedString NSAttributedString::withColor(std::string text, UIColor color) {
  NSAttributedString a;
  a.runs.push_back({0, text.size(), color});
  a.string = std::move(text);
  return a;
}

void NSAttributedString::appendAttributedString(const NSAttributedString& other) {
  // Appended runs shift by the old length: appending "cd" with run {0,2} to "ab" yields run {2,2}.
  const size_t base = string.size();
  string += other.string;
  for (const Run& r : other.runs) runs.push_back({base + r.location, r.length, r.foreground});
}

// Walks UTF-8 by lead byte (4, 3 or 2 bytes from F0, E0 or C0 up, else 1) and charges half the
// font size for ASCII and the full size otherwise. A character wraps only when the line is not
// empty, a width is set and it would pass that width. With font size 10, width 20 and "abcde", the
// widths of 5 reach exactly 20 after d, so only e wraps, giving {20, 2 × 12 = 24}.
CGSize boundingRectWithSize(const std::string& text, const UIFont& font, CGSize bounds) {
  const double line_height = font.size * 1.2;
  double widest = 0, x = 0;
  int lines = 1;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if (c >= 0xF0)
      n = 4;
    else if (c >= 0xE0)
      n = 3;
    else if (c >= 0xC0)
      n = 2;
    i += n;
    // A line feed starts a new line at no width and does not widen the result.
    if (c == '\n') {
      ++lines;
      x = 0;
      continue;
    }
    const double w = c < 0x80 ? font.size / 2 : font.size;
    if (x > 0 && bounds.width > 0 && x + w > bounds.width) {
      ++lines;
      x = 0;
    }
    x += w;
    widest = std::max(widest, x);
  }
  // A text that ends with a line feed has no further line to show.
  if (!text.empty() && text.back() == '\n') --lines;
  // Empty text still counts one line, so its height is one line height.
  return {widest, lines * line_height};
}

// ---- button

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType) {
  return std::make_shared<UIButton>();
}

// Tries the exact state, then each single flag it contains (disabled before selected), then
// normal, then the fallback; for Disabled|Selected with only a selected title set, that title is
// returned. Highlighted is never tried on its own.
template <class M>
static typename M::mapped_type lookup_state(const M& m, UIControlState state,
                                            typename M::mapped_type fallback) {
  auto it = m.find(state);
  if (it != m.end()) return it->second;
  // A combined state falls back to its single states, then to normal.
  for (UIControlState single : {UIControlStateDisabled, UIControlStateSelected})
    if (state & single) {
      it = m.find(single);
      if (it != m.end()) return it->second;
    }
  it = m.find(UIControlStateNormal);
  return it != m.end() ? it->second : fallback;
}

void UIButton::setTitle(std::string title, UIControlState state) {
  NSAssertMainThread("UIButton");
  titles_[state] = std::move(title);
}
std::string UIButton::titleForState(UIControlState state) const {
  return lookup_state(titles_, state, std::string());
}
void UIButton::setTitleColor(UIColor c, UIControlState state) {
  NSAssertMainThread("UIButton");
  colors_[state] = c;
}
UIColor UIButton::titleColorForState(UIControlState state) const {
  // With no colour set for the state or for normal, titles report white.
  return lookup_state(colors_, state, UIColor::whiteColor());
}
void UIButton::setImage(std::shared_ptr<UIImage> image, UIControlState state) {
  NSAssertMainThread("UIButton");
  images_[state] = std::move(image);
}
std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const {
  return lookup_state(images_, state, std::shared_ptr<UIImage>());
}

// A title wins over an image, which is shown by name in brackets; state words follow, e.g. a
// quoted title then "disabled".
std::string UIButton::screenDetails() const {
  std::string shown;
  const std::string title = currentTitle();
  if (!title.empty()) {
    shown = screenQuote(title);
  } else if (auto img = currentImage()) {
    shown = "[" + img->name() + "]";
  }
  return join_details(shown, stateText());
}

// ---- text field

void UITextField::setText(std::string t) {
  NSAssertMainThread("UITextField");
  text_ = std::move(t);
}
void UITextField::setPlaceholder(std::string p) {
  NSAssertMainThread("UITextField");
  placeholder_ = std::move(p);
}
void UITextField::setSecureTextEntry(bool s) {
  NSAssertMainThread("UITextField");
  secure_ = s;
}
void UITextField::setFont(UIFont f) {
  NSAssertMainThread("UITextField");
  font_ = std::move(f);
}
void UITextField::setBorderStyle(UITextBorderStyle b) {
  NSAssertMainThread("UITextField");
  border_ = b;
}
void UITextField::setKeyboardType(UIKeyboardType k) {
  NSAssertMainThread("UITextField");
  keyboard_ = k;
}

namespace {
// Set while one field hands the keyboard to another: it stays up.
bool g_keyboard_handover = false;

// The userInfo holds the end frame as an array of x, y, width and height: full screen width,
// kKeyboardHeight tall, resting on the screen's bottom edge.
void postKeyboard(const char* name) {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const CGRect end{0, screen.height - kKeyboardHeight, screen.width, kKeyboardHeight};
  PlistValue::Dictionary info;
  info[UIKeyboardFrameEndUserInfoKey] =
      PlistValue::array({PlistValue::real(end.x), PlistValue::real(end.y),
                         PlistValue::real(end.width), PlistValue::real(end.height)});
  NSNotificationCenter::defaultCenter().postNotificationName(name, {},
                                                             PlistValue::dictionary(info));
}
}  // namespace

// Anything but a four-element array yields an empty rect.
CGRect keyboardEndFrame(const PlistValue& userInfo) {
  const PlistValue& f = userInfo[UIKeyboardFrameEndUserInfoKey];
  if (f.type() != PlistValue::Type::Array || f.count() != 4) return {};
  return {f.at(0).asReal(), f.at(1).asReal(), f.at(2).asReal(), f.at(3).asReal()};
}

bool UITextField::becomeFirstResponder() {
  NSAssertMainThread("UITextField");
  // A field that is already the responder succeeds with no delegate calls, actions or
  // notifications.
  if (isFirstResponder()) return true;
  // Requires the field to be owned by a shared_ptr; self is stored as the current responder below.
  auto self = std::static_pointer_cast<UITextField>(shared_from_this());
  if (auto d = delegate())
    if (!d->textFieldShouldBeginEditing(*this)) return false;
  const auto other = currentFirstResponder();
  // The flag is set only around the other responder's resign, so a field's resign skips its hide
  // notification; if the other refuses, this field does not take focus.
  if (other) {
    g_keyboard_handover = true;
    const bool gone = other->resignFirstResponder();
    g_keyboard_handover = false;
    if (!gone) return false;
  }
  setCurrentFirstResponder(self);
  // Show is posted only when no responder held focus; a handover posts neither hide nor show, so
  // the keyboard stays up.
  if (!other) postKeyboard(UIKeyboardWillShowNotification);
  if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  return true;
}

bool UITextField::resignFirstResponder() {
  NSAssertMainThread("UITextField");
  // A field that is not the responder resigns trivially, with no notifications or callbacks.
  if (!isFirstResponder()) return true;
  // Keeps the field alive through the callbacks below even if they drop other references to it.
  auto keep = shared_from_this();
  // The slot is cleared before the callbacks, so they see the field as no longer editing.
  setCurrentFirstResponder(nullptr);
  if (!g_keyboard_handover) postKeyboard(UIKeyboardWillHideNotification);
  if (auto d = delegate()) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  return true;
}

void UITextField::pressReturn() {
  NSAssertMainThread("UITextField");
  // The delegate's answer is discarded; the field does not resign here.
  if (auto d = delegate()) d->textFieldShouldReturn(*this);
}

// The text, or the placeholder in parentheses when the text is empty, comes first; state words
// follow, adding "secure" and "editing" as they apply.
std::string UITextField::screenDetails() const {
  std::string shown;
  if (!text_.empty()) {
    // A secure field never shows what was typed.
    shown = secure_ ? screenQuote(std::string(length(text_), '*')) : screenQuote(text_);
  } else if (!placeholder_.empty()) {
    shown = "(" + placeholder_ + ")";
  }
  std::string states = stateText();
  if (secure_) states = join_details(states, "secure");
  if (isFirstResponder()) states = join_details(states, "editing");
  return join_details(shown, states);
}

// ---- text view, image view

void UITextView::setText(std::string t) {
  NSAssertMainThread("UITextView");
  text_ = std::move(t);
}
void UITextView::setEditable(bool e) {
  NSAssertMainThread("UITextView");
  editable_ = e;
}
std::string UITextView::screenDetails() const { return text_.empty() ? "" : screenQuote(text_); }

void UIImageView::setImage(std::shared_ptr<UIImage> i) {
  NSAssertMainThread("UIImageView");
  image_ = std::move(i);
}
std::string UIImageView::screenDetails() const { return image_ ? "[" + image_->name() + "]" : ""; }
