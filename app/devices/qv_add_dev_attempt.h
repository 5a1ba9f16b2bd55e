// What the serial-number and scanned-code pages share: one add attempt at a
// time (bind, then rename and the list refresh, then the result dialog)
// under a time-out, the fields' keyboard handling and the page's set-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/pending_operation.h"
#include "app/shell/qv_alert_view.h"
#include "platform/ui/controls.h"

class QVAddDevView;

// Texts of the result dialog.
constexpr const char* kAddDevSucceeded = "添加成功";
constexpr const char* kAddDevFailed = "添加失败";
// The bind went out and was never answered: the platform may have bound it.
constexpr const char* kAddDevUnknown = "结果未知,设备可能已添加";
constexpr const char* kAddDevContinue = "继续添加";
constexpr const char* kAddDevToList = "列表界面";
constexpr const char* kAddDevBusy = "正在添加设备...";
constexpr const char* kFieldBoxPressed = "add camera_sn_textfeild_box_press.png";
constexpr const char* kFieldBoxNormal = "add camera_sn_textfeild_box_nor.png";
constexpr double kAddDevSlideSeconds = 0.3;
// Serial numbers have this many characters.
constexpr size_t kDeviceSnLength = 13;

// Without spaces and tabs at both ends.
std::string trimSpacesAndTabs(const std::string& s);

class QVAddDevAttemptPage : public UIViewController,
                            public UITextFieldDelegate,
                            public QVAlertViewDelegate {
 public:
  using UIViewController::UIViewController;
  ~QVAddDevAttemptPage() override;

  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;
  bool textFieldShouldReturn(UITextField& field) override;
  void clickedButtonAtIndex(QVAlertView& alert, int64_t index) override;

  void QVAddDevRemoveCoverViewInMainThread();
  // The result dialog with `text`; the page's shade goes.
  void ShowQVAlertViewInMainThread(const std::string& text);
  // Leaving the page's navigation controller is its end (see leave()).
  void viewDidDisappear(bool animated) override;
  void slideFrame(bool up);
  void backgroundTap();

  // An attempt runs from the add button until its bind answer, or until
  // its time-out when the bind had not been sent by then. A bind answered
  // after the page went still renames the device and refreshes the lists.
  bool isAdding() const { return attempt_ && attempt_->isPending(); }
  std::shared_ptr<QVAlertView> resultAlert() const { return alert_; }

 protected:
  // Starts an attempt (main thread): the busy shade, the time-out and the
  // bind on a thread of that name; a bound device is renamed to `name` and
  // the lists refreshed before the success dialog. Once the bind is sent,
  // its answer is what the page shows, however late.
  void startAttempt(const std::string& threadName, double timeoutSeconds, const std::string& sn,
                    const std::string& key, const std::string& name);
  // The attempt's time-out, after the shade has gone: only a bind never
  // sent.
  virtual void attemptTimedOut() = 0;
  // "列表界面" was chosen.
  virtual void showList() = 0;
  // The menu this page was pushed from.
  std::shared_ptr<QVAddDevView> menu() const;
  // The page's fields with their background pictures, and the name field.
  virtual std::shared_ptr<UIImageView> fieldImage(int64_t tag) const = 0;
  virtual bool isNameField(const UITextField& field) const = 0;
  // The name field's lift in portrait on this screen.
  virtual double slideDistance() const = 0;
  // Page set-up shared by both pages when they appear.
  void appearAsTopPage();
  // From iOS 7 on the view moves 20 points up.
  void moveUnderStatusBar();
  static void moveUp(const std::shared_ptr<UIView>& v, double points);

 private:
  // The page goes: its shade goes with it, a bind not yet sent never is,
  // and one sent completes the add without the page.
  void leave();

  std::shared_ptr<PendingOperation> attempt_;
  uint64_t shadeToken_ = 0;  // the page's setting of the busy shade
  std::shared_ptr<QVAlertView> alert_;
};
