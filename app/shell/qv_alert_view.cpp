/*
 * Builds and runs the app's own dialog, registering its layouts in code under the names the
 * controller is created with. Four message layouts, one per screen size and orientation, share one
 * builder that places every outlet any of the three message types needs, while the Wi-Fi form has
 * its own. After loading, viewDidLoad looks the outlets up by name, hides what the type does not
 * use and wires each button through a weak hold on the dialog. OK and Cancel report to the
 * delegate as indexes 0 and 1, and the two Wi-Fi choice buttons open and close a drop-down list
 * each.
 */
#include "app/shell/qv_alert_view.h"

#include <mutex>

#include "app/shell/screen_rules.h"
#include "platform/device/application.h"

namespace {

// The Wi-Fi form's layout name; nibNameFor returns it for type kWifiForm whatever the screen or
// orientation.
constexpr const char* kWifiNib = "QVAlertSetDevWifiLoginView";

// Gives every OK, Cancel and choice button a black title, the same colour setButtonEnabled uses
// for an enabled button.
std::shared_ptr<UIButton> addButton(UIView& parent, const char* outlet_name, CGRect frame) {
  auto b = addOutlet<UIButton>(parent, outlet_name, frame);
  b->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  return b;
}

// The notice, message and text-input layouts share one file per screen and
// orientation: a box in the middle of a dimmed screen.
UIViewController::NibBuilder messageLayout(double width, double height) {
  // The box is centred from the fixed screen size, e.g. for 320 by 568 it starts at (20, 194). The
  // layouts differ only in that size.
  return [width, height](UIViewController&, UIView& root) {
    root.setFrame({0, 0, width, height});
    root.setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 0.4));
    const double w = 280, h = 180;
    auto box = std::make_shared<UIView>(CGRect{(width - w) / 2, (height - h) / 2, w, h});
    box->setBackgroundColor(UIColor::whiteColor());
    box->layer().cornerRadius = 6;
    root.addSubview(box);
    // The image, label and text outlets overlap in the box; viewDidLoad hides the ones the
    // dialog's type does not show.
    addOutlet<UIImageView>(*box, "imageupdate", {10, 10, 24, 24})
        ->setImage(UIImage::imageNamed("alert_update.png"));
    addOutlet<UILabel>(*box, "updateTitel", {40, 10, 230, 24});
    addOutlet<UIImageView>(*box, "imagealert", {10, 20, 24, 24})
        ->setImage(UIImage::imageNamed("alert_icon.png"));
    addOutlet<UILabel>(*box, "labelModify", {40, 14, 230, 24});
    addOutlet<UIImageView>(*box, "imageline", {0, 44, w, 1})
        ->setImage(UIImage::imageNamed("alert_line.png"));
    addOutlet<UILabel>(*box, "AlertTitel", {20, 40, 240, 60});
    addOutlet<UITextView>(*box, "textView", {20, 40, 240, 80})->setEditable(false);
    addOutlet<UITextField>(*box, "textField", {20, 60, 240, 32})
        ->setBorderStyle(UITextBorderStyleRoundedRect);
    addButton(*box, "btnOk", {20, 130, 110, 36});
    addButton(*box, "btnCancel", {150, 130, 110, 36});
  };
}

// Sizes itself from the root's bounds rather than a fixed screen size, so one layout serves every
// screen.
void wifiLayout(UIViewController&, UIView& root) {
  const CGRect s = root.bounds();
  root.setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 0.4));
  // Touches outside the fields end editing.
  addOutlet<UIControl>(root, "background", {0, 0, s.width, s.height});
  const double w = 280, h = 300;
  auto box = std::make_shared<UIView>(CGRect{(s.width - w) / 2, (s.height - h) / 2, w, h});
  box->setBackgroundColor(UIColor::whiteColor());
  root.addSubview(box);
  addOutlet<UILabel>(*box, "LabwifiName", {20, 14, 240, 24})->setText("Wi-Fi");
  addOutlet<UITextField>(*box, "TextSSID", {20, 44, 240, 32});
  // The password starts hidden, matching passSecure_ starting true.
  auto pass = addOutlet<UITextField>(*box, "TextwifiPass", {20, 84, 200, 32});
  pass->setSecureTextEntry(true);
  addOutlet<UIButton>(*box, "BtnPassSecure", {228, 84, 32, 32})
      ->setImage(UIImage::imageNamed("wifi_pass_show.png"), UIControlStateNormal);
  addButton(*box, "btnAuthmode", {20, 130, 240, 26})->setTitle("OPEN", UIControlStateNormal);
  addButton(*box, "btnEncryptype", {20, 170, 240, 26})->setTitle("TKIP", UIControlStateNormal);
  addButton(*box, "btnOk", {20, 250, 110, 36});
  addButton(*box, "btnCancel", {150, 250, 110, 36});
}

// Runs the first time any dialog is constructed; std::call_once makes later constructions, on any
// thread, skip the registration.
void registerAlertNibs() {
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib("QVAlertViewPortraitIphone5", messageLayout(320, 568));
    UIViewController::registerNib("QVAlertViewLanscapeIphone5", messageLayout(568, 320));
    UIViewController::registerNib("QVAlertViewPortraitIphone4", messageLayout(320, 480));
    UIViewController::registerNib("QVAlertViewLanscapeIphone4", messageLayout(480, 320));
    UIViewController::registerNib(kWifiNib, wifiLayout);
  });
}

// Lets viewDidLoad hide outlets that a layout does not have, as those are null.
template <class T>
void hide(const std::shared_ptr<T>& v) {
  if (v) v->setHidden(true);
}

}  // namespace

QVAlertView::QVAlertView(int64_t type, std::string titel, std::string message, std::string btnOk_,
                         std::string btnCancel_, std::string, bool isPortrait)
    : UIViewController(nibNameFor(type, isPortrait)),
      mytype_(type),
      mytitel_(std::move(titel)),
      mymessage_(std::move(message)),
      mybtnok_(std::move(btnOk_)),
      mybtncancel_(std::move(btnCancel_)) {
  registerAlertNibs();
}

std::string QVAlertView::nibNameFor(int64_t type, bool isPortrait) {
  // For the other types the name joins orientation and screen, e.g. a landscape dialog on the
  // smaller screen gives "QVAlertViewLanscapeIphone4".
  if (type == kWifiForm) return kWifiNib;
  const char* screen = isIphone5Screen() ? "Iphone5" : "Iphone4";
  return std::string(isPortrait ? "QVAlertViewPortrait" : "QVAlertViewLanscape") + screen;
}

void QVAlertView::wire(const std::shared_ptr<UIControl>& c,
                       void (QVAlertView::*action)(UIControl&)) {
  // A layout without this control leaves it null, and then nothing is wired.
  if (!c) return;
  // The control holds the dialog only weakly, so its target does not keep the dialog alive; once
  // the dialog is gone a touch does nothing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  c->addTarget(
      [weak, action](UIControl& sender) {
        if (auto self = std::static_pointer_cast<QVAlertView>(weak.lock()))
          ((*self).*action)(sender);
      },
      UIControlEventTouchUpInside);
}

void QVAlertView::viewDidLoad() {
  auto& root = *view();
  // On iOS 7 and later the content is moved 20 points down by lifting the bounds' origin.
  if (isIOS7OrLater()) {
    CGRect b = root.bounds();
    b.y -= 20;
    root.setBounds(b);
  }
  updateTitel = outlet<UILabel>(root, "updateTitel");
  textView = outlet<UITextView>(root, "textView");
  imageupdate = outlet<UIImageView>(root, "imageupdate");
  labelModify = outlet<UILabel>(root, "labelModify");
  AlertTitel = outlet<UILabel>(root, "AlertTitel");
  imagealert = outlet<UIImageView>(root, "imagealert");
  imageline = outlet<UIImageView>(root, "imageline");
  btnOk = outlet<UIButton>(root, "btnOk");
  btnCancel = outlet<UIButton>(root, "btnCancel");
  textField = outlet<UITextField>(root, "textField");
  TextSSID = outlet<UITextField>(root, "TextSSID");
  LabwifiName = outlet<UILabel>(root, "LabwifiName");
  TextwifiPass = outlet<UITextField>(root, "TextwifiPass");
  BtnPassSecure = outlet<UIButton>(root, "BtnPassSecure");
  btnAuthmode = outlet<UIButton>(root, "btnAuthmode");
  btnEncryptype = outlet<UIButton>(root, "btnEncryptype");

  // Only the two Wi-Fi fields get the dialog as delegate, so only they slide the view while
  // editing and close the keyboard on return.
  auto self = std::static_pointer_cast<QVAlertView>(shared_from_this());
  if (TextSSID) TextSSID->setDelegate(self);
  if (TextwifiPass) TextwifiPass->setDelegate(self);

  switch (mytype_) {
    case kNotice:
      hide(imagealert), hide(imageline), hide(labelModify), hide(AlertTitel), hide(textField);
      if (updateTitel) {
        updateTitel->setText(mytitel_);
        updateTitel->setTextColor(UIColor::redColor());
      }
      if (textView) textView->setText(mymessage_);
      break;
    case kMessage:
      hide(imageupdate), hide(imageline), hide(labelModify), hide(updateTitel), hide(textView);
      hide(textField);
      if (AlertTitel) AlertTitel->setText(mymessage_);
      break;
    case kTextInput:
      hide(imageupdate), hide(updateTitel), hide(textView), hide(AlertTitel);
      if (labelModify) labelModify->setText(mytitel_);
      break;
    default:
      break;
  }
  // Types outside 0 to 3 keep the layout's button titles.
  if (mytype_ >= kNotice && mytype_ <= kWifiForm) {
    if (btnOk) btnOk->setTitle(mybtnok_, UIControlStateNormal);
    if (btnCancel) btnCancel->setTitle(mybtncancel_, UIControlStateNormal);
  }
  // The tags decide the index buttonClicked reports: OK 0, Cancel 1.
  if (btnOk) btnOk->setTag(0);
  if (btnCancel) btnCancel->setTag(1);
  wire(btnOk, &QVAlertView::buttonClicked);
  wire(btnCancel, &QVAlertView::buttonClicked);
  wire(btnAuthmode, &QVAlertView::SelectedAuthMode);
  wire(btnEncryptype, &QVAlertView::SelectedEncryptype);
  wire(BtnPassSecure, &QVAlertView::BtnPassSecureAction);
  wire(outlet<UIControl>(root, "background"), &QVAlertView::TopBackground);
}

void QVAlertView::viewWillAppear(bool) {
  // Only a button turned off before showing is changed here; both start enabled from the layout.
  if (!enableOK_) setButtonEnabled(btnOk, false);
  if (!enableCancel_) setButtonEnabled(btnCancel, false);
  // The stored network name fills the SSID field each time the Wi-Fi form appears.
  if (mytype_ == kWifiForm && TextSSID) TextSSID->setText(mywifiname_);
}

void QVAlertView::setButtonEnabled(const std::shared_ptr<UIButton>& b, bool e) {
  if (!b) return;
  b->setEnabled(e);
  // Grey marks a disabled button, black an enabled one.
  b->setTitleColor(e ? UIColor::blackColor() : UIColor::grayColor(), UIControlStateNormal);
}

void QVAlertView::setEnableBtnOK(bool e) { setButtonEnabled(btnOk, e); }
void QVAlertView::setEnableBtnCancel(bool e) { setButtonEnabled(btnCancel, e); }

void QVAlertView::buttonClicked(UIControl& sender) {
  auto d = delegate_.lock();
  // With no delegate left the click is dropped.
  if (!d) return;
  auto keep = shared_from_this();  // the delegate usually lets the dialog go
  // Any nonzero tag counts as Cancel.
  d->clickedButtonAtIndex(*this, sender.tag() != 0 ? 1 : 0);
}

std::shared_ptr<QVuiDropDown> QVAlertView::toggleList(std::shared_ptr<QVuiDropDown>& open,
                                                      const std::shared_ptr<UIButton>& button,
                                                      double height, std::vector<std::string> rows,
                                                      int64_t tag) {
  // A second touch on the same button closes its open list and clears the member through
  // releaseCurDropDown, returning none.
  if (open) {
    auto closing = open;
    closing->hideDropDown(button);
    releaseCurDropDown(*closing);
    return nullptr;
  }
  auto list = std::make_shared<QVuiDropDown>();
  list->showDropDown(button, height, std::move(rows));
  // The tag tells releaseCurDropDown which member to clear: 1 for the mode list, 2 for the cipher
  // list.
  list->setTag(tag);
  list->setDelegate(std::static_pointer_cast<QVAlertView>(shared_from_this()));
  open = list;
  return list;
}

void QVAlertView::SelectedAuthMode(UIControl&) {
  toggleList(dropDownAuthmode, btnAuthmode, kAuthModeListHeight, {"OPEN", "WAP-PSK", "WAP2-PSK"},
             1);
}

void QVAlertView::SelectedEncryptype(UIControl&) {
  toggleList(dropDownEncryptype, btnEncryptype, kCipherListHeight, {"TKIP", "AES"}, 2);
}

void QVAlertView::releaseCurDropDown(QVuiDropDown& dropDown) {
  // Any tag other than 1 clears the cipher list's member.
  if (dropDown.tag() == 1)
    dropDownAuthmode.reset();
  else
    dropDownEncryptype.reset();
}

void QVAlertView::BtnPassSecureAction(UIControl&) {
  // The button is marked selected while the password is shown: the first touch selects it and
  // turns secure entry off.
  if (BtnPassSecure) BtnPassSecure->setSelected(passSecure_);
  passSecure_ = !passSecure_;
  if (TextwifiPass) TextwifiPass->setSecureTextEntry(passSecure_);
}

void QVAlertView::TopBackground(UIControl&) {
  // Ends editing in both Wi-Fi fields, which also brings the view back down through
  // textFieldDidEndEditing.
  if (TextSSID) TextSSID->resignFirstResponder();
  if (TextwifiPass) TextwifiPass->resignFirstResponder();
}

bool QVAlertView::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

void QVAlertView::slideFrame(bool up) {
  // The slide is 70 points on the taller screen and 140 on others, over 0.3 seconds.
  slideViewFrame(*view(), up, isIphone5Screen() ? kAlertSlideIphone5 : kAlertSlideOther,
                 kAlertSlideSeconds);
}
