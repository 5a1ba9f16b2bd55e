// Labels, buttons, text fields and image views. Actions are std::function;
// a page's action captures a weak reference to the page.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/image.h"
#include "platform/ui/view.h"

enum NSTextAlignment {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentCenter = 1,
  NSTextAlignmentRight = 2
};

using UIControlState = unsigned;
constexpr UIControlState UIControlStateNormal = 0;
constexpr UIControlState UIControlStateHighlighted = 1 << 0;
constexpr UIControlState UIControlStateDisabled = 1 << 1;
constexpr UIControlState UIControlStateSelected = 1 << 2;

using UIControlEvents = unsigned;
constexpr UIControlEvents UIControlEventTouchDragInside = 1 << 2;
constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
constexpr UIControlEvents UIControlEventEditingDidBegin = 1 << 16;
constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
constexpr UIControlEvents UIControlEventEditingDidEnd = 1 << 18;
constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;

class UIControl : public UIView {
 public:
  using UIView::UIView;
  using Action = std::function<void(UIControl& sender)>;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  bool isSelected() const { return selected_; }
  void setSelected(bool s);
  UIControlState state() const;

  void addTarget(Action action, UIControlEvents events);
  // Runs the actions for the events, in the order they were added.
  void sendActionsForControlEvents(UIControlEvents events);
  // A user's tap: touch-up-inside, or what the control makes of it.
  virtual void userTap() { sendActionsForControlEvents(UIControlEventTouchUpInside); }

  std::string kind() const override { return "control"; }
  std::string screenDetails() const override;

 protected:
  // " disabled", " selected" as they apply.
  std::string stateText() const;

 private:
  bool enabled_ = true;
  bool selected_ = false;
  std::vector<std::pair<UIControlEvents, Action>> actions_;
};

// Text with a foreground colour over byte ranges of it.
struct NSAttributedString {
  struct Run {
    size_t location = 0;
    size_t length = 0;
    UIColor foreground;
    bool operator==(const Run&) const = default;
  };
  std::string string;
  std::vector<Run> runs;
  bool operator==(const NSAttributedString&) const = default;

  // The whole text in one colour.
  static NSAttributedString withColor(std::string text, UIColor color);
  void appendAttributedString(const NSAttributedString& other);
  size_t length() const { return string.size(); }
};

// The size text takes in a font when wrapped to `bounds.width` (unbounded
// height), lines measured with the font's leading. Headless metric: an
// ASCII character is half the font size wide, any other character the full
// size; a line is 1.2 times the font size high.
CGSize boundingRectWithSize(const std::string& text, const UIFont& font, CGSize bounds);

// An on/off switch; a tap flips it and reports a value change.
class UISwitch : public UIControl {
 public:
  using UIControl::UIControl;
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  void userTap() override;
  std::string kind() const override { return "switch"; }
  std::string screenDetails() const override;

 private:
  bool on_ = false;
};

class UILabel : public UIView {
 public:
  using UIView::UIView;
  const std::string& text() const { return text_; }
  void setText(std::string t);
  // Sets the text to the attributed text's characters as well.
  const NSAttributedString& attributedText() const { return attributed_; }
  void setAttributedText(NSAttributedString t);
  // 0: any number of lines.
  int64_t numberOfLines() const { return lines_; }
  void setNumberOfLines(int64_t n);
  UIColor textColor() const { return color_; }
  void setTextColor(UIColor c);
  UIFont font() const { return font_; }
  void setFont(UIFont f);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  std::string kind() const override { return "label"; }
  std::string screenDetails() const override;

 private:
  std::string text_;
  NSAttributedString attributed_;
  int64_t lines_ = 1;
  UIColor color_ = UIColor::blackColor();
  UIFont font_ = UIFont::systemFontOfSize(17);
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
};

enum UIButtonType { UIButtonTypeCustom = 0, UIButtonTypeSystem = 1 };

class UIButton : public UIControl {
 public:
  using UIControl::UIControl;
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  // What a state shows: its own value, else the normal state's.
  void setTitle(std::string title, UIControlState state);
  std::string titleForState(UIControlState state) const;
  std::string currentTitle() const { return titleForState(state()); }
  void setTitleColor(UIColor c, UIControlState state);
  UIColor titleColorForState(UIControlState state) const;
  UIColor currentTitleColor() const { return titleColorForState(state()); }
  void setImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> imageForState(UIControlState state) const;
  std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }

  std::string kind() const override { return "button"; }
  std::string screenDetails() const override;

 private:
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, UIColor> colors_;
  std::map<UIControlState, std::shared_ptr<UIImage>> images_;
};

class UITextField;

// Optional calls a text field makes to its delegate.
struct UITextFieldDelegate {
  virtual ~UITextFieldDelegate() = default;
  virtual void textFieldDidBeginEditing(UITextField&) {}
  virtual void textFieldDidEndEditing(UITextField&) {}
  // The return key; the delegate ends editing itself when it wants to.
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

enum UITextBorderStyle { UITextBorderStyleNone = 0, UITextBorderStyleRoundedRect = 3 };
enum UIKeyboardType { UIKeyboardTypeDefault = 0 };

class UITextField : public UIControl {
 public:
  using UIControl::UIControl;
  const std::string& text() const { return text_; }
  void setText(std::string t);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p);
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s);
  UIFont font() const { return font_; }
  void setFont(UIFont f);
  UITextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(UITextBorderStyle b);
  UIKeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(UIKeyboardType k);
  std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UITextFieldDelegate> d) { delegate_ = std::move(d); }

  // Taking the keyboard ends the editing of the field that had it.
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  // The return key on the keyboard.
  void pressReturn();

  std::string kind() const override { return "field"; }
  std::string screenDetails() const override;

 private:
  std::string text_, placeholder_;
  bool secure_ = false;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UITextBorderStyle border_ = UITextBorderStyleNone;
  UIKeyboardType keyboard_ = UIKeyboardTypeDefault;
  std::weak_ptr<UITextFieldDelegate> delegate_;
};

// Multi-line text.
class UITextView : public UIView {
 public:
  using UIView::UIView;
  const std::string& text() const { return text_; }
  void setText(std::string t);
  bool isEditable() const { return editable_; }
  void setEditable(bool e);
  std::string kind() const override { return "text"; }
  std::string screenDetails() const override;

 private:
  std::string text_;
  bool editable_ = true;
};

class UIImageView : public UIView {
 public:
  using UIView::UIView;
  std::shared_ptr<UIImage> image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i);
  std::string kind() const override { return "image"; }
  std::string screenDetails() const override;

 private:
  std::shared_ptr<UIImage> image_;
};

// Quoted for the screen text: "text" with quotes and line ends escaped.
std::string screenQuote(const std::string& text);
