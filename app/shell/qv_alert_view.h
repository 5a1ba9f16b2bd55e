// The app's own dialog: a page with an OK and a Cancel button in one of
// four layouts (0 notice, 1 message, 2 text input, 3 device Wi-Fi log-in
// form). The creator shows it by adding its view, and removes it again in
// the delegate call; the dialog never removes itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/qv_ui_drop_down.h"
#include "platform/ui/controls.h"

class QVAlertView;

struct QVAlertViewDelegate {
  virtual ~QVAlertViewDelegate() = default;
  // Index 0 is OK, 1 Cancel.
  virtual void clickedButtonAtIndex(QVAlertView&, int64_t) {}
};

// The Wi-Fi form's choices.
constexpr double kAuthModeListHeight = 78;
constexpr double kCipherListHeight = 52;
// Keyboard lift of the Wi-Fi form, in portrait.
constexpr double kAlertSlideIphone5 = 70;
constexpr double kAlertSlideOther = 140;
constexpr double kAlertSlideSeconds = 0.3;

class QVAlertView : public UIViewController,
                    public UITextFieldDelegate,
                    public QVuiDropDownDelegate {
 public:
  enum Type : int64_t { kNotice = 0, kMessage = 1, kTextInput = 2, kWifiForm = 3 };

  // Missing texts are empty; the other button's text is not used.
  QVAlertView(int64_t type, std::string titel, std::string message, std::string btnOk,
              std::string btnCancel, std::string btnOther, bool isPortrait);
  // The interface file of a type and orientation on this screen.
  static std::string nibNameFor(int64_t type, bool isPortrait);

  void setQVAlertDelegate(std::weak_ptr<QVAlertViewDelegate> d) { delegate_ = std::move(d); }
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  const std::string& mywifiname() const { return mywifiname_; }
  void setMywifiname(const std::string& n) { mywifiname_ = n; }
  void SetTextwifiNameString(const std::string& n) { mywifiname_ = n; }
  const std::string& GetQVAlertViewTitel() const { return mytitel_; }
  int64_t mytype() const { return mytype_; }
  bool passSecure() const { return passSecure_; }

  // Before showing: whether each button starts enabled.
  void setEnableOK(bool e) { enableOK_ = e; }
  void setEnableCancel(bool e) { enableCancel_ = e; }
  // At once: enabled with a black title, or disabled with a grey one.
  void setEnableBtnOK(bool e);
  void setEnableBtnCancel(bool e);

  // Actions.
  void buttonClicked(UIControl& sender);
  void SelectedAuthMode(UIControl& sender);
  void SelectedEncryptype(UIControl& sender);
  void BtnPassSecureAction(UIControl& sender);
  void TopBackground(UIControl& sender);
  void releaseCurDropDown(QVuiDropDown& dropDown);
  void slideFrame(bool up);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void textFieldDidBeginEditing(UITextField&) override { slideFrame(true); }
  void textFieldDidEndEditing(UITextField&) override { slideFrame(false); }
  bool textFieldShouldReturn(UITextField& field) override;
  void QVuiDropDownDelegateMethod(QVuiDropDown& sender) override { releaseCurDropDown(sender); }

  // Outlets (none until the view has loaded, or when the layout lacks one).
  std::shared_ptr<UILabel> updateTitel, labelModify, AlertTitel, LabwifiName;
  std::shared_ptr<UITextView> textView;
  std::shared_ptr<UIImageView> imageupdate, imagealert, imageline;
  std::shared_ptr<UIButton> btnOk, btnCancel, BtnPassSecure, btnAuthmode, btnEncryptype;
  std::shared_ptr<UITextField> textField, TextSSID, TextwifiPass;
  std::shared_ptr<QVuiDropDown> dropDownAuthmode, dropDownEncryptype;

 private:
  // Wires an action to a button, holding the dialog weakly.
  void wire(const std::shared_ptr<UIControl>& c, void (QVAlertView::*action)(UIControl&));
  void setButtonEnabled(const std::shared_ptr<UIButton>& b, bool e);
  std::shared_ptr<QVuiDropDown> toggleList(std::shared_ptr<QVuiDropDown>& open,
                                           const std::shared_ptr<UIButton>& button, double height,
                                           std::vector<std::string> rows, int64_t tag);

  int64_t mytype_;
  std::string mytitel_, mymessage_, mybtnok_, mybtncancel_;
  bool enableOK_ = true, enableCancel_ = true, passSecure_ = true;
  std::string mywifiname_;
  int64_t tag_ = 0;
  std::weak_ptr<QVAlertViewDelegate> delegate_;
};
