// Adding a device by its typed serial number, key and name.
#pragma once
#include <memory>
#include <string>

#include "app/devices/qv_add_dev_attempt.h"

constexpr const char* kAddDevBySnNib = "QVAddDevbySN";
// An add attempt's time-out: a bind not sent by then never is; one sent
// is waited for.
constexpr double kAddDevBySnTimeOutSeconds = 5.0;
constexpr const char* kSnLengthWrong = "SN输入错误,长度为13的字母和数字组合";
constexpr const char* kKeyMissing = "请输入设备Key";
constexpr const char* kNameMissing = "请输入设备名称";
constexpr const char* kAddDevTimedOut = "添加设备超时";

class QVAddDevbySN : public QVAddDevAttemptPage {
 public:
  explicit QVAddDevbySN(std::string nibName = kAddDevBySnNib);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void AddDevbySN();
  void JugeAddDevTimeOut();
  void BtnGoBackUp();

  std::shared_ptr<UITextField> textSN, textKey, textName;
  std::shared_ptr<UIImageView> imageSN, imageKey, imageName, imageBack;
  std::shared_ptr<UILabel> alarmLabel;
  std::shared_ptr<UIButton> btnAddDev, btnAlarmCount, btnBack;

 protected:
  void attemptTimedOut() override { JugeAddDevTimeOut(); }
  void showList() override;
  std::shared_ptr<UIImageView> fieldImage(int64_t tag) const override;
  bool isNameField(const UITextField& field) const override { return &field == textName.get(); }
  double slideDistance() const override;

 private:
  void showMessage(const std::string& text);
};
