// The modal criteria page of a remote record search: the time span, the
// record types and whether to search in recorder mode. The page that
// presented it pushes the search when the user confirms.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/date_formatter.h"
#include "platform/ui/controls.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/view.h"

constexpr const char* kSelectedRecordDateNib = "QVSelectedRecordDateView";
// The connect mode of the last confirmed search, kept across launches.
constexpr const char* kRemoteRecordModeKey = "remoteRecordModeStatus";
constexpr int kConnectModeDevice = 3;
constexpr int kConnectModeRecorder = 7;
// Record-type bits of a search.
constexpr int kRecordTypeManual = 1;
constexpr int kRecordTypeAlarm = 2;
constexpr int kRecordTypeTimed = 4;
// The default span reaches this far back from now.
constexpr double kDefaultSearchSpanSeconds = 604800;
// The picker panel shows and hides after this pause.
constexpr double kDatePanelDelaySeconds = 0.2;
constexpr int kStartTimeTag = 11;
constexpr int kEndTimeTag = 12;

class QVSelectedRecordDateView;

struct QVSelectedRecordDateViewDelegate {
  virtual ~QVSelectedRecordDateViewDelegate() = default;
  virtual void getSelectedRecordInfo(QVSelectedRecordDateView& criteria) = 0;
};

class QVSelectedRecordDateView : public UIViewController {
 public:
  explicit QVSelectedRecordDateView(std::string nibName = kSelectedRecordDateNib);

  void setDelegate(std::weak_ptr<QVSelectedRecordDateViewDelegate> d) { delegate_ = std::move(d); }
  void setSelectednode(void* node) { selectednode_ = node; }
  void* selectednode() const { return selectednode_; }
  void setChannelId(std::string id) { channelId_ = std::move(id); }
  const std::string& channelId() const { return channelId_; }
  int fileType() const { return fileType_; }
  const std::string& startTime() const { return startTime_; }
  const std::string& endTime() const { return endTime_; }
  int connectMode() const { return connectMode_; }
  int dateBtnTag() const { return dateBtnTag_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Actions.
  void timeButtonPressed(UIButton& button);
  void donePressed();
  void cancelPressed();
  void togglePressed(UIButton& button);
  void searchPressed();
  void backBtnPressed();

  std::shared_ptr<UIButton> startTimeButton, endTimeButton, handleButton, alarmButton, timerButton,
      nvsRecordButton, searchButton, backButton, pickerCancelButton, pickerDoneButton;
  std::shared_ptr<UIView> datePickerView;
  std::shared_ptr<UIDatePicker> datePicker;
  NSDateFormatter dateFormatter;

 private:
  std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate_;
  void* selectednode_ = nullptr;
  std::string channelId_;
  int fileType_ = 0;
  std::string startTime_, endTime_;
  int connectMode_ = kConnectModeDevice;
  int dateBtnTag_ = 0;
};
