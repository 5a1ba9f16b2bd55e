// What the account pages shown before sign-in share: platform calls run as
// pending operations under the busy shade, hint labels, and the page's end.
// A page has gone once it left its navigation controller or its modal
// presentation was dismissed; from then on late answers change nothing and
// its timers are stopped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/pending_operation.h"
#include "platform/ui/controls.h"

class QVAccountPage : public UIViewController, public UITextFieldDelegate {
 public:
  using UIViewController::UIViewController;
  ~QVAccountPage() override;

  void viewDidDisappear(bool animated) override;
  bool textFieldShouldReturn(UITextField& field) override;
  bool isGone() const { return gone_; }

 protected:
  // Runs `work` under a time-out (none when `timeout` is 0) and, when
  // `shadeText` is not empty, under the busy shade, which goes when this
  // operation ends (another still pending keeps it, with its own text).
  // The handlers run on the main thread while the page has not gone.
  // `onceSent`: what the time-out does to work already begun.
  std::shared_ptr<PendingOperation> runOperation(
      const std::string& name, double timeout, const std::string& shadeText,
      PendingOperation::Work work, std::function<void(int)> onAnswer,
      std::function<void()> onTimeout,
      PendingOperation::OnceSent onceSent = PendingOperation::OnceSent::dropLateAnswer);
  // Stops the page's own timers when it goes.
  virtual void stopTimers() {}
  // The page's text fields report to the page.
  void becomeDelegateOf(const std::shared_ptr<UITextField>& field, int64_t tag);
  // Moves the view's bounds up under the status bar on iOS 7 and later.
  void moveBoundsUnderStatusBar();
  void setTopPage();

  static void showHint(const std::shared_ptr<UILabel>& label, const std::string& text,
                       UIColor color);
  static void moveUp(const std::shared_ptr<UIView>& v, double points);

 private:
  struct op_t {
    std::weak_ptr<PendingOperation> op;
    std::string shadeText;
  };
  void operationEnded(const PendingOperation* op);
  void pageGone();
  // Ends the operations still pending, and takes away the page's shade.
  void endOperations();

  std::vector<op_t> ops_;
  uint64_t shadeToken_ = 0;  // the page's latest setting of the busy shade
  bool gone_ = false;
};

// The frame of a field being edited, and of the others.
constexpr const char* kBoxPressed = "forgot password_textfeild_box_press.png";
constexpr const char* kBoxNormal = "forgot password_textfeild_box_nor.png";

// Hint colours: refusals red, information grey.
inline UIColor hintRed() { return UIColor::redColor(); }
inline UIColor hintGrey() { return UIColor::grayColor(); }

// The current platform address ("" before the start-up).
std::string currentServerAddress();

// Pieces of the account pages' interface files.
std::shared_ptr<UITextField> nibField(UIView& root, const char* name, CGRect frame, bool secure);
// A hint label, hidden until it has something to say.
std::shared_ptr<UILabel> nibHint(UIView& root, const char* name, CGRect frame);
std::shared_ptr<UIButton> nibButton(UIView& root, const char* name, CGRect frame,
                                    const char* title);
// A control under everything else that takes taps on the background.
void nibBackground(UIView& root);

// A control's touch-up runs `fn` on the page while the page lives.
template <class Page>
void wireAction(const std::shared_ptr<UIControl>& c, const std::shared_ptr<Page>& page,
                void (Page::*fn)()) {
  if (!c) return;
  std::weak_ptr<Page> weak = page;
  c->addTarget(
      [weak, fn](UIControl&) {
        if (auto p = weak.lock()) ((*p).*fn)();
      },
      UIControlEventTouchUpInside);
}
