/*
 * Builds and runs the modal criteria page of a remote record search. The constructor registers the
 * layout builder once per process. viewDidLoad binds the outlets by name, fills in defaults (a
 * span ending now, all three record types on, the recorder toggle from the saved mode) and wires
 * every control through a weak pointer. The time buttons and the picker panel share dateBtnTag_,
 * which tells donePressed which title to overwrite. searchPressed checks the input, stores the
 * type bits, the times and the connect mode, saves the mode, and then calls the delegate, which
 * reads them back through the getters.
 */
#include "app/devices/qv_selected_record_date_view.h"

#include <mutex>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/defaults.h"

namespace {

constexpr const char* kToggleNormal = "date_selected_nor.png";
constexpr const char* kToggleSelected = "date_selected_pressed.png";

// The layout registered for kSelectedRecordDateNib, with fixed frames on a 320 x 568 root; the
// date picker panel holds the picker and its two buttons and starts hidden.
void criteriaLayout(UIViewController&, UIView& root) {
  root.setFrame({0, 0, 320, 568});
  auto button = [&](const char* name, CGRect frame, const char* title) {
    auto b = addOutlet<UIButton>(root, name, frame);
    b->setTitle(title, UIControlStateNormal);
    return b;
  };
  button("backButton", {5, 5, 60, 34}, "返回");
  // The tags are the only thing that tells the two time buttons apart, in timeButtonPressed and in
  // donePressed.
  button("startTimeButton", {100, 60, 200, 34}, "")->setTag(kStartTimeTag);
  button("endTimeButton", {100, 100, 200, 34}, "")->setTag(kEndTimeTag);
  button("handleButton", {20, 150, 90, 34}, "手动");
  button("alarmButton", {115, 150, 90, 34}, "报警");
  button("timerButton", {210, 150, 90, 34}, "定时");
  button("nvsRecordButton", {20, 200, 280, 34}, "录像机模式");
  button("searchButton", {20, 260, 280, 40}, "搜索");
  auto panel = addOutlet<UIView>(root, "datePickerView", {0, 140, 320, 260});
  panel->setBackgroundColor(UIColor::whiteColor());
  panel->setHidden(true);
  addOutlet<UIDatePicker>(*panel, "datePicker", {0, 44, 320, 216});
  addOutlet<UIButton>(*panel, "pickerCancelButton", {10, 5, 60, 34})
      ->setTitle("取消", UIControlStateNormal);
  addOutlet<UIButton>(*panel, "pickerDoneButton", {250, 5, 60, 34})
      ->setTitle("完成", UIControlStateNormal);
}

// Messages go through the shared app delegate; when there is none, the message is dropped
// silently.
void toast(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

}  // namespace

QVSelectedRecordDateView::QVSelectedRecordDateView(std::string nibName)
    : UIViewController(std::move(nibName)) {
  // Every instance shares one registration, so later constructions skip it.
  static std::once_flag once;
  std::call_once(once,
                 [] { UIViewController::registerNib(kSelectedRecordDateNib, criteriaLayout); });
  // This fixed, zero-padded layout, largest unit first, is what lets searchPressed compare the
  // titles as text: "09:59:59" sorts before "10:00:00".
  dateFormatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
}

void QVSelectedRecordDateView::viewDidLoad() {
  auto& root = *view();
  startTimeButton = outlet<UIButton>(root, "startTimeButton");
  endTimeButton = outlet<UIButton>(root, "endTimeButton");
  handleButton = outlet<UIButton>(root, "handleButton");
  alarmButton = outlet<UIButton>(root, "alarmButton");
  timerButton = outlet<UIButton>(root, "timerButton");
  nvsRecordButton = outlet<UIButton>(root, "nvsRecordButton");
  searchButton = outlet<UIButton>(root, "searchButton");
  backButton = outlet<UIButton>(root, "backButton");
  datePickerView = root.viewWithOutlet("datePickerView");
  datePicker = outlet<UIDatePicker>(root, "datePicker");
  pickerCancelButton = outlet<UIButton>(root, "pickerCancelButton");
  pickerDoneButton = outlet<UIButton>(root, "pickerDoneButton");

  // One `now` feeds both titles and the picker's maximum, so they agree; the start is now minus
  // 604800 seconds.
  const NSDate now = NSDate::date();
  startTimeButton->setTitle(
      dateFormatter.stringFromDate(now.dateByAddingTimeInterval(-kDefaultSearchSpanSeconds)),
      UIControlStateNormal);
  endTimeButton->setTitle(dateFormatter.stringFromDate(now), UIControlStateNormal);
  datePicker->setMaximumDate(now);
  datePicker->setDate(now);
  searchButton->layer().cornerRadius = 3;

  // The handlers hold only a weak pointer, so they do not keep the page alive, and a tap after the
  // page is gone does nothing; shared_from_this needs the page to be owned by a shared_ptr.
  std::weak_ptr<QVSelectedRecordDateView> weak =
      std::static_pointer_cast<QVSelectedRecordDateView>(shared_from_this());
  auto on = [weak](void (QVSelectedRecordDateView::*fn)(UIButton&)) {
    return [weak, fn](UIControl& sender) {
      if (auto p = weak.lock()) ((*p).*fn)(static_cast<UIButton&>(sender));
    };
  };
  auto onPlain = [weak](void (QVSelectedRecordDateView::*fn)()) {
    return [weak, fn](UIControl&) {
      if (auto p = weak.lock()) ((*p).*fn)();
    };
  };
  for (auto& b : {startTimeButton, endTimeButton})
    b->addTarget(on(&QVSelectedRecordDateView::timeButtonPressed), UIControlEventTouchUpInside);
  // The recorder toggle shares the record-type toggles' images and handler, but it only feeds
  // connectMode_ and not the type bits.
  for (auto& b : {handleButton, alarmButton, timerButton, nvsRecordButton}) {
    b->setImage(UIImage::imageNamed(kToggleNormal), UIControlStateNormal);
    b->setImage(UIImage::imageNamed(kToggleSelected), UIControlStateSelected);
    b->addTarget(on(&QVSelectedRecordDateView::togglePressed), UIControlEventTouchUpInside);
  }
  // All three types start selected, so a search with the default settings passes the type check.
  for (auto& b : {handleButton, alarmButton, timerButton}) b->setSelected(true);
  nvsRecordButton->setSelected(NSUserDefaults::standardUserDefaults().integerForKey(
                                   kRemoteRecordModeKey) == kConnectModeRecorder);
  pickerDoneButton->addTarget(onPlain(&QVSelectedRecordDateView::donePressed),
                              UIControlEventTouchUpInside);
  pickerCancelButton->addTarget(onPlain(&QVSelectedRecordDateView::cancelPressed),
                                UIControlEventTouchUpInside);
  searchButton->addTarget(onPlain(&QVSelectedRecordDateView::searchPressed),
                          UIControlEventTouchUpInside);
  backButton->addTarget(onPlain(&QVSelectedRecordDateView::backBtnPressed),
                        UIControlEventTouchUpInside);
}

void QVSelectedRecordDateView::viewWillAppear(bool) {
  if (navigationController()) navigationController()->setNavigationBarHidden(true);
}

void QVSelectedRecordDateView::timeButtonPressed(UIButton& button) {
  // The tag is stored before the panel shows, and donePressed reads it later; while it is still 0,
  // donePressed changes no title.
  dateBtnTag_ = static_cast<int>(button.tag());
  std::weak_ptr<UIView> panel = datePickerView;
  // The panel appears kDatePanelDelaySeconds later; if the panel has been freed in the meantime,
  // nothing happens.
  performSelectorAfterDelay(kDatePanelDelaySeconds, [panel] {
    if (auto p = panel.lock()) p->setHidden(false);
  });
}

void QVSelectedRecordDateView::donePressed() {
  const std::string text = dateFormatter.stringFromDate(datePicker->date());
  if (dateBtnTag_ == kEndTimeTag)
    endTimeButton->setTitle(text, UIControlStateNormal);
  else if (dateBtnTag_ == kStartTimeTag)
    startTimeButton->setTitle(text, UIControlStateNormal);
  // Done closes the panel through the same delayed hide as cancel.
  cancelPressed();
}

void QVSelectedRecordDateView::cancelPressed() {
  std::weak_ptr<UIView> panel = datePickerView;
  performSelectorAfterDelay(kDatePanelDelaySeconds, [panel] {
    if (auto p = panel.lock()) p->setHidden(true);
  });
}

void QVSelectedRecordDateView::togglePressed(UIButton& button) {
  button.setSelected(!button.isSelected());
}

void QVSelectedRecordDateView::searchPressed() {
  const std::string start = startTimeButton->titleForState(UIControlStateNormal);
  const std::string end = endTimeButton->titleForState(UIControlStateNormal);
  // Both texts have the same fixed layout, so text order is time order.
  if (!(start < end)) {
    toast("开始时间必须小于结束时间");
    return;
  }
  if (!handleButton->isSelected() && !alarmButton->isSelected() && !timerButton->isSelected()) {
    toast("请选择至少一种录像类型");
    return;
  }
  // If the delegate has gone, the search silently does nothing, and the fields stay unchanged.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // One bit for each selected type: with manual and timed selected, the value is 1 | 4 = 5.
  fileType_ = (handleButton->isSelected() ? kRecordTypeManual : 0) |
              (alarmButton->isSelected() ? kRecordTypeAlarm : 0) |
              (timerButton->isSelected() ? kRecordTypeTimed : 0);
  startTime_ = start;
  endTime_ = end;
  connectMode_ = nvsRecordButton->isSelected() ? kConnectModeRecorder : kConnectModeDevice;
  // The mode is saved as its decimal text, such as "7" for recorder mode, before the delegate
  // runs.
  NSUserDefaults::standardUserDefaults().setObject(
      kRemoteRecordModeKey, PlistValue::string(std::to_string(connectMode_)));
  // The call is synchronous and passes the page itself; the delegate reads the values just stored.
  delegate->getSelectedRecordInfo(*this);
}

// Going back dismisses the page without telling the delegate.
void QVSelectedRecordDateView::backBtnPressed() { dismissViewControllerAnimated(true); }
