// The password change of a signed-in user: the old password, the new one
// twice, checked here and then sent to the platform as a page-built
// "ModifyPassword" envelope on the current session.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/notification.h"
#include "platform/foundation/xml_document.h"
#include "platform/ui/controls.h"
#include "platform/ui/progress_overlay.h"

// Field tags of the interface file.
constexpr int64_t kOldPasswordTag = 101;
constexpr int64_t kNewPasswordTag = 102;
constexpr int64_t kConfirmPasswordTag = 103;
// The longest password, in UTF-16 units.
constexpr size_t kPasswordMaxLength = 15;
// Keyboard lift: the gap kept above the keyboard and the two animations.
constexpr double kKeyboardLiftGap = 50;
constexpr double kKeyboardLiftSeconds = 0.5;
constexpr double kKeyboardDropSeconds = 0.25;

class QVAppDelegate;

class QVPasswordModidyController : public UIViewController, public UITextFieldDelegate {
 public:
  QVPasswordModidyController();
  ~QVPasswordModidyController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Actions.
  void modifyPassword();
  void pushBack();
  void backgroundEvent();

  bool textFieldShouldBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;
  bool textFieldShouldReturn(UITextField& field) override;
  void keyboardWillShown(const NSNotification& note);
  void keyboardWillHidden(const NSNotification& note);

  bool verifyPassword();
  // Builds and sends the envelope with these passwords and reads the
  // answer; blocks (background queue). `unanswered`, when given, tells a
  // request sent and never answered (the password may have changed).
  bool isModifyPassword(const std::string& oldPass, const std::string& newPass,
                        bool* unanswered = nullptr);
  void QVIsModified(const std::shared_ptr<XMLElement>& element);
  // Whether the text holds a unit from U+4E01 to U+9FFE.
  static bool QV_IsChineseCharacter(const std::string& text);
  void setStatusBar();

  // The envelope the page sends for these passwords.
  static std::string modifyPasswordEnvelope(const std::string& oldPass, const std::string& newPass);

  const std::string& oldPassword() const { return oldPassword_; }
  const std::string& newPassword() const { return newPassword_; }
  const std::string& newPasswordConfirm() const { return newPasswordConfirm_; }
  bool isModified() const;

  std::shared_ptr<UITextField> textOldPass, textNewPass, textNewPassConfirm;
  std::shared_ptr<UIButton> btnDone, btnBack;

 private:
  void showToast(const std::string& text);
  void modifyAnswered(bool ok, bool unanswered, const std::string& newPass);
  static void replaceRememberedPassword(QVAppDelegate& app, const std::string& newPass);
  std::shared_ptr<UITextField> fieldWithTag(int64_t tag) const;

  std::string oldPassword_, newPassword_, newPasswordConfirm_;
  std::weak_ptr<UITextField> currentTextField_;
  mutable std::mutex m_;  // isModified_, written by the background answer
  bool isModified_ = false;
  bool inFlight_ = false;
  std::shared_ptr<ProgressOverlay> overlay_;
  NSNotificationCenter::Token showToken_ = 0, hideToken_ = 0;
};
