// The sign-in page: remembered accounts, the platform sign-in with its
// time-out and progress, the device-list fetch that follows it, the tab
// pages it opens, the advertisement strip and the platform-address form.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/profiles.h"
#include "app/shell/sdk_port.h"
#include "platform/core/runloop.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll.h"

class QVDropDown;
struct _USER_INFO;

// The sign-in gives up after this long without an answer.
constexpr double kLoginTimeoutSeconds = 60;
// The advertisement strip turns a page this often.
constexpr double kAdvertPageSeconds = 3;
constexpr int64_t kAdvertPages = 3;
// The optional list refresh: this many runs, this far apart.
constexpr double kRefreshListSeconds = 30;
constexpr int kRefreshListRuns = 6;
// At most this many remembered accounts.
constexpr size_t kRememberedAccounts = 3;
// The platform-address field's tag.
constexpr int64_t kPlatformFieldTag = 10;
constexpr int64_t kAdvertScrollTag = 1;

class QVLoginView : public UIViewController,
                    public UITextFieldDelegate,
                    public UIScrollViewDelegate {
 public:
  explicit QVLoginView(std::string nibName);
  ~QVLoginView() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  int preferredStatusBarStyle() const override { return 1; }
  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }

  // Actions.
  void login(UIControl* sender);
  void RegisrerAccount(UIControl& sender);
  void RtrievePass(UIControl& sender);
  void videoByLAN(UIControl& sender);
  void SetplatformAction(UIControl& sender);
  void SetplatformOK(UIControl& sender);
  void checkboxButton(UIControl& sender);
  void backgroundTap(UIControl& sender);

  // Called by the account drop-down and the life cycle.
  virtual void StartAnimationInterface();
  virtual void SetImageListBgHide(bool hide);
  virtual void SetCheckboxSelected(bool selected);
  virtual void SetPasswordImageView(bool editing);
  virtual void slideFrame(bool up);
  void slideFrameForPlatformView(bool up);
  void startAnimation();

  // Progress: the percentage and the text of the step that follows (waits
  // for the main thread).
  void SetLoadLabelInfo(const std::string& percent, const std::string& info);

  // Remembered accounts.
  void initFilePath();
  void GetLocalUserListInfo();
  void initUserListForDropDown();
  void remenberLoginAccount(const std::string& path);
  // Writes the account to "userprofile" and "curuserfile" (off the main
  // thread: it waits for the store's writer), over `known` when the file is
  // missing; the app's copy is set by the writer.
  void StoreUserInfo(const std::string& user, const std::string& password, bool remember,
                     const AccountMap& known);
  // The account's notification entry: handed to "notificationfile"'s
  // writer, and once written made the app's and its upload queued (main
  // thread, which does not wait for the write).
  void storeNotificationInfo(const std::string& user);

  // Advertisement strip and first-run help.
  void StarLoginScrView();
  void StartScrollTimer();
  void StopScrollTimer();
  void scrollTimer();
  void pageTurn(UIControl& sender);
  void changeHelpPageCtrlImage();
  void removeStarHelpImageView();
  void ShowStatueOnMainThread();

  // The list refresh, with the delegate's current session and tree;
  // updateGroupOrDeviceData blocks (call it off the main thread).
  void updateGroupOrDeviceData();
  void refreshlistTimerInterface();
  void startrefreshlistTimer();
  void refreshlistinterface();
  bool refreshlistTimerRunning() const { return static_cast<bool>(refreshlistTimer_); }

  // Text fields and the strip.
  void textFieldDidBeginEditing(UITextField& field) override;
  void textFieldDidEndEditing(UITextField& field) override;
  bool textFieldShouldReturn(UITextField& field) override;
  void scrollViewDidEndDecelerating(UIScrollView& scroll) override;

  // State other pages and tests read.
  int64_t actorPower() const;
  void* myserver_id() const;
  TreeRef myTree_hd() const;
  bool checkboxSelected() const { return checkboxSelected_; }
  const std::vector<StoredAccount>& UserListArray() const { return UserListArray_; }
  std::shared_ptr<QVDropDown> dropDown() const { return mQVDropDown_; }
  static int64_t advertPageIndex();
  std::shared_ptr<UIView> shadeView() const { return shadeView_; }

 private:
  struct attempt_t;
  std::shared_ptr<QVLoginView> self();
  void AuthenticateWithData(const std::string& address, const std::string& user,
                            const std::string& password, const std::shared_ptr<attempt_t>& attempt);
  void StartLoginOutTimer(const std::shared_ptr<attempt_t>& attempt);
  void StopLoginOutTimer(const std::shared_ptr<attempt_t>& attempt);
  void ShowAlertLoginFail(const std::shared_ptr<attempt_t>& attempt);
  void setLabelInfo(const std::string& percent, const std::string& info);
  void setControlsEnabled(bool enabled);
  // Shade gone, controls back, the error line shows `text` (main thread).
  void showLoginError(const std::string& text);
  void GetDeviceList(const std::string& user, const std::string& password);
  bool HandDeviceTree(_USER_INFO* info, const std::string& user, const std::string& password);
  // The fetch stopped before the list was complete: the page is usable
  // again and the session ends.
  void endFetchEarly();
  // The tab bar, with the patrol tab when `shopRound` and the More tab's
  // people-counting entry when `pedestrianCounting` (rights the platform
  // gave on the fetch's thread).
  void loginSuccess(bool shopRound, bool pedestrianCounting);
  void initPlatformBtn();
  void StartScrollTimerOnMainThread();
  // The notification entry of a sign-in, written to the file when it can be
  // read (off the main thread: it waits for the writer); and the app's part
  // (main thread).
  NotificationEntry writeNotificationEntry(const std::string& user);
  void takeNotificationEntry(const NotificationEntry& entry);
  // A call on the session of the sign-in under way: none once the app's
  // end has come (kNoSessionResult).
  int onSignInSession(const std::function<int(void*)>& call);

  // Session state, shared with the background sign-in and refresh.
  mutable std::mutex m_;
  void* myserver_id_ = nullptr;
  // The app's sign-in that obtained it (the keeper's, until handed over).
  uint64_t signInUnderWay_ = 0;
  std::string address_;  // the platform the session was signed in to
  TreeRef myTree_hd_;
  void* root_ = nullptr;
  int64_t actorPower_ = 0;
  // The device tab the page made last, told when the mirror changes.
  std::weak_ptr<UIViewController> deviceTab_;
  // Serialises refreshes of the mirror.
  std::shared_ptr<std::mutex> myLock_;

  bool checkboxSelected_ = false;
  std::vector<StoredAccount> UserListArray_;
  std::string curUserFilePath_, userProfilePath_, notificationPath_;

  std::shared_ptr<QVDropDown> mQVDropDown_;
  std::shared_ptr<UITextField> textName_, userPassword_, textPlatform_;
  std::shared_ptr<UIButton> checkboxButton_, btnLogin_, btnRegister_, btnRetrievePass_, btnSetLAN_,
      btnSetPlatform_;
  std::shared_ptr<UILabel> textLabel_, loadLabel_, progressLable_;
  std::shared_ptr<UIView> shadeView_, userNameView_, platformSetView_;
  std::shared_ptr<UIImageView> loadRoundImgView_, imageListbg_, TextUserImageView_,
      TextPassImageView_;
  std::shared_ptr<UIScrollView> LoginScrView_, helpScrView_;
  std::shared_ptr<UIPageControl> pageCtrl_, helpPageCtrl_;
  std::shared_ptr<NSTimer> timeChange_;
  std::shared_ptr<NSTimer> refreshlistTimer_;
};
