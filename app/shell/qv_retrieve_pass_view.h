// The password recovery pages shown before sign-in: the first sends a
// reset mail or an SMS code, the second confirms it with a count-down and a
// resend, the third sets the new password with the SMS code.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/shell/qv_account_page.h"

// Forward-declared because the header holds the timer only through a shared_ptr, which needs no
// complete type here.
class NSTimer;

// Durations here are in seconds; kRetrieveCountdownSeconds is an int, and every other constant is
// a double.
constexpr double kRetrieveOperationSeconds = 10;
constexpr double kRetrieveResetSeconds = 5;
constexpr int kRetrieveCountdownSeconds = 60;
constexpr double kRetrieveSlideFirstPage = 40;
constexpr double kRetrieveSlideCodeField = 70;
constexpr double kRetrieveSlideSeconds = 0.3;

// The first recovery page. It overrides the text-field begin and end callbacks, which work with
// slideFrame and backgroundTap, and it keeps two private PendingOperation handles, nameCheck_ and
// request_.
class QVRetrievePassView : public QVAccountPage {
 public:
  // The nib name defaults to the class's own name. explicit keeps a bare string from converting
  // into a page.
  explicit QVRetrievePassView(std::string nibName = "QVRetrievePassView");

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;

  void btnDoneRetrievePass();
  void BtnGoBackUp();
  void backgroundTap();
  void slideFrame(bool up);

  std::shared_ptr<UITextField> textName, textPhoneOrEmail;
  std::shared_ptr<UILabel> labUserExist, labEmaiOrPhone;
  std::shared_ptr<UIButton> btnDone, btnBack;
  std::shared_ptr<UIImageView> textUserImageView, textEmailOrPhoneImageView;

 private:
  void JugeUserExist(const std::string& name);
  void JugeUserTimeOut();
  // Takes whether the mail path was used, the user name, the address or number the request went
  // to, and an integer result.
  void resetAnswer(bool emailPath, const std::string& name, const std::string& target, int result);
  std::shared_ptr<PendingOperation> nameCheck_, request_;
};

// The second page. SetUsernameAndPhoneOrEmail stores the name and target, and isPhoneRetrievePass_
// picks the phone or mail wording. The count-down is held in my_Timer and m_pStartDate.
class QVRetrievePassNextView : public QVAccountPage {
 public:
  explicit QVRetrievePassNextView(std::string nibName = "QVRetrievePassNextView");

  void SetUsernameAndPhoneOrEmail(const std::string& name, const std::string& phoneOrEmail);
  void setIsPhoneRetrievePass(bool v) { isPhoneRetrievePass_ = v; }
  bool isPhoneRetrievePass() const { return isPhoneRetrievePass_; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void StartRemainTime();
  void RemainTime();
  void showRemainTime(int remain);
  void ResendInfo();
  void ComeBackLoginView();
  void BtnGoBackUp();
  // True exactly while my_Timer holds a timer. It checks only the pointer, not whether the timer
  // is still scheduled.
  bool countdownRunning() const { return static_cast<bool>(my_Timer); }

  std::shared_ptr<UILabel> labPhoneOrEmail, labSuccess, labelRemainTime;
  std::shared_ptr<UIButton> btnDone, btnResend, btnBack;
  std::shared_ptr<UIImageView> imageSuccessBg;

 private:
  void stopTimers() override;
  void stopCountdown();
  bool mobilePath() const;
  std::string Username, MyPhoneOrEmail;
  // False until setIsPhoneRetrievePass sets it.
  bool isPhoneRetrievePass_ = false;
  std::shared_ptr<NSTimer> my_Timer;
  // Empty until set. Because it is an optional, "no start recorded" stays distinct from any stored
  // number, zero included.
  std::optional<double> m_pStartDate;
  UIColor successColor_;
};

// The third page. It holds the user name and phone number given by SetUsernameAndPhoneNumber, and
// it reads the new password twice along with the SMS code.
class QVRetrievePassForIphoneView : public QVAccountPage {
 public:
  explicit QVRetrievePassForIphoneView(std::string nibName = "QVRetrievePassForIphoneView");

  void SetUsernameAndPhoneNumber(const std::string& name, const std::string& phone);
  void viewDidLoad() override;
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;

  void RetrievePassAction();
  void GobackTap();
  void backgroundTap();
  void slideFrame(bool up);

  std::shared_ptr<UITextField> textPass, textPassAgain, textCode;
  std::shared_ptr<UIImageView> passImageView, passagainImageView, phoneCodeImage;
  std::shared_ptr<UILabel> labAlert;
  std::shared_ptr<UIButton> btnDone, btnBack;

 private:
  void setFrameImage(int64_t tag, bool editing);
  std::string Username, MyPhoneNo;
};
