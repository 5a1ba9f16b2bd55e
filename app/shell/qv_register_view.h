// The two registration pages shown before sign-in: the first takes the user
// name and the password twice and checks them locally (and whether the
// name is taken); the second registers by e-mail or by mobile number with
// an SMS code.
#pragma once
#include <memory>
#include <string>

#include "app/shell/qv_account_page.h"

class NSTimer;

// Time-outs and the count-down before another SMS code may be asked for.
constexpr double kRegisterNameCheckSeconds = 5;
constexpr double kRegisterOperationSeconds = 7;
constexpr int kRegisterCodeCountdownSeconds = 60;
// Keyboard lift on the first page: 640 by 1136 screens, others.
constexpr double kRegisterSlideIphone5 = 70;
constexpr double kRegisterSlideOther = 140;
constexpr double kRegisterSlideSeconds = 0.3;

class QVRegisterView : public QVAccountPage {
 public:
  explicit QVRegisterView(std::string nibName = "QVRegisterView_iPhone");

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;

  void RegisterUserTonext();
  void BtnGoBackDown();
  void BtnGoBackUp();
  void backgroundTap();
  void slideFrame(bool up);

  std::shared_ptr<UITextField> textName, textPass, textPassAgain;
  std::shared_ptr<UIImageView> nameImage, passImage, passAgainImage, imageNext, imageBack;
  std::shared_ptr<UILabel> LabNameExist, LabPassJuge;
  std::shared_ptr<UIButton> btnRegister, btnBack;

 private:
  void JugeUserExist(const std::string& name);
  void checkPasswords();
  std::shared_ptr<UIImageView> frameImageOf(int64_t tag) const;
  std::shared_ptr<PendingOperation> nameCheck_;
};

class QVRegisterViewNext : public QVAccountPage {
 public:
  explicit QVRegisterViewNext(std::string nibName = "QVRegisterViewNext");

  void SetRegisterNameAndPass(const std::string& name, const std::string& pass);
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;

  void SelectEmailAction();
  void SelectPhoneAction();
  void SetEmailOrPhoneStyle(bool email);
  void GetCodeAction();
  void btnDoneRegister();
  void BtnGoBackUp();
  void backgroundTap();
  void slideFrame(bool up);

  bool isEmailPath() const { return email_; }
  const std::string& RegisterName() const { return name_; }
  const std::string& RegisterPass() const { return pass_; }
  bool countdownRunning() const { return static_cast<bool>(countdown_); }

  std::shared_ptr<UITextField> textFieldEmail, textFieldPhone, textFieldCode;
  std::shared_ptr<UILabel> labelEmail, labelPhone, labelCode, labelRemainTime;
  std::shared_ptr<UIImageView> imageCode, imageEmailOrPhone, imageDone;
  std::shared_ptr<UIButton> BtnselectEmail, BtnselectPhone, btnEmailTab, btnPhoneTab, BtngetCode,
      btnRegister, btnBack;

 private:
  void stopTimers() override;
  void JugeUserTimeOut(bool emailPath);
  void GetCodeInMainThread();
  void cycleRemainTime();
  void showRemainTime(int remain);
  void stopCountdown();
  void registerAnswer(bool emailPath, int result);

  std::string name_, pass_;
  bool email_ = true;
  std::shared_ptr<NSTimer> countdown_;
  double countdownStart_ = 0;
};
