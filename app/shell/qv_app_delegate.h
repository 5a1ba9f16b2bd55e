// The application delegate and the app's shared state: the platform
// session, the device tree and its mirror, the signed-in user, the
// configuration and profile paths, and traffic counting.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_infomation_manager.h"
#include "app/shell/profiles.h"
#include "app/shell/qv_alert_view.h"
#include "app/shell/qv_db_manager.h"
#include "app/shell/qv_obj_node.h"
#include "app/shell/qv_shade_view.h"
#include "app/shell/sdk_port.h"
#include "app/shell/session_keeper.h"
#include "app/shell/traffic.h"
#include "platform/core/notification.h"
#include "platform/core/runloop.h"
#include "platform/device/application.h"
#include "platform/device/push_client.h"
#include "platform/device/reachability.h"
#include "platform/ui/view.h"

// How long a transient message stays up.
constexpr double kPostAlertMessageSeconds = 1.0;

// The traffic tick's period.
constexpr double kNetStatisticsInterval = 5.0;
// Longest the app's end waits for the statistics database's open.
constexpr double kStatisticsOpenWaitSeconds = 10;
// Keep time handed to the platform login, in seconds.
constexpr uint32_t kPlatformKeepTime = 60;
// The usage-statistics key; the Info key "QVStatisticsAppKey" replaces this
// placeholder in a deployment.
constexpr const char* kUsageStatisticsKeyPlaceholder = "0000000000";
// The push client's credentials and the push gateway's signature word; the
// Info keys "QVPushAppId", "QVPushAppKey", "QVPushAppSecret" and
// "QVPushSignatureWord" replace these placeholders in a deployment.
constexpr const char* kPushAppIdPlaceholder = "0000000000000000000000";
constexpr const char* kPushAppKeyPlaceholder = "0000000000000000000000";
constexpr const char* kPushAppSecretPlaceholder = "0000000000000000000000";
constexpr const char* kPushSignatureWordPlaceholder = "qvpush";
// The push gateway's port.
constexpr uint16_t kPushGatewayPort = 80;
// The push-token registration's fixed fields.
constexpr int32_t kPushDeviceType = 7;
constexpr int32_t kPushForall = 1;
constexpr const char* kPushStartTime = "2015-01-01T00:00:00";
constexpr const char* kPushEndTime = "2015-12-31T23:59:59";
// The notification dialog's tag.
constexpr int64_t kNotificationAlertTag = 2;
// Longest a platform call off the main thread waits for a re-login under
// way before it gives up.
constexpr double kSessionWaitSeconds = 30;

using QVObjNodeMap = std::map<std::string, std::shared_ptr<QVObjNode>>;

class QVAppDelegate : public UIApplicationDelegate,
                      public PushClientDelegate,
                      public QVAlertViewDelegate,
                      public std::enable_shared_from_this<QVAppDelegate> {
 public:
  QVAppDelegate();
  ~QVAppDelegate() override;

  static std::shared_ptr<QVAppDelegate> sharedAppDelegate();

  // Life cycle.
  bool didFinishLaunchingWithOptions(UIApplication& app, const PlistValue& options) override;
  void applicationWillResignActive(UIApplication& app) override;
  void applicationDidEnterBackground(UIApplication& app) override;
  void applicationWillEnterForeground(UIApplication& app) override;
  void applicationDidBecomeActive(UIApplication& app) override;

  // Launch steps.
  void startUsageStatistics();
  void creatLocalVideodataPath();
  void createFilePathExcludeVideoAndSnapShotImage();
  void startLoadRemoteRecordStatus();
  void startNetNotifier();
  void InitSettingInfo();
  void InitSomeModule(const PlistValue& options);
  void initSnapshot();
  void LoadMainView();
  void reachabilityChanged(const NSNotification& note);

  // Session: every change is decided by the session keeper; these forward.
  SessionKeeper& sessionKeeper() const { return *keeper_; }
  // The session for platform calls. While a re-login of the sign-in is
  // under way, a caller off the main thread waits for its end (at most
  // kSessionWaitSeconds in all, on the platform's clock) and gets the
  // session it left; the main thread never waits and sees none meanwhile:
  // its work waits in whenSessionSettled.
  void* Getmyserverid() const;
  // The session for one platform call, as Getmyserverid gives it, held in
  // use until `use` goes: a re-login and a sign-out end the session only
  // once no call of its sign-in holds it (or at the logout deadline).
  using SessionHold = SessionKeeper::Hold;
  SessionHold holdSession() const;
  // The session and its sign-in as Getmyserverid gives them, not held.
  SessionHold peekSession() const;
  // The sign-in the app is in: every sign-in and every sign-out advances
  // it; a re-login does not.
  uint64_t signInGeneration() const;
  // Whether a re-login of the current sign-in is under way.
  bool reloginUnderWay() const;
  // Runs `fn` on the main thread once no re-login of the current sign-in is
  // under way; dropped when that sign-in ends first.
  void whenSessionSettled(std::function<void()> fn);
  // A sign-in hands over its session, made with `account`, with its user
  // record and tree. The sign-in before ends (its session is logged out off
  // the calling thread) and a re-login of it is voided. `underWay`: the
  // keeper's sign-in that obtained it (SessionKeeper::beginSignIn). False
  // after the app's end: nothing is taken.
  bool signIn(void* server, const SessionAccount& account, _USER_INFO* info, TreeRef tree,
              uint64_t underWay = 0);
  // A sign-in of the stored account (serverStr, loginUserName, loginPass)
  // with `server`, keeping no record and no tree.
  void Setmyserverid(void* server);
  // Forgets the sign-in (no log-out: the session is the caller's): its
  // session, record and tree are no longer the app's, a re-login under way
  // is voided.
  void Resetmyserverid();
  // The sign-out: the same, handing back the ending for the caller to
  // finish (off the main thread) with finishSignOut, which logs the session
  // out once its calls, its re-login and its "stop pushing" are done, at
  // the logout deadline at most.
  std::shared_ptr<SessionKeeper::Ending> endSignIn();
  void finishSignOut(const std::shared_ptr<SessionKeeper::Ending>& ending);
  // The app's end: the sign-out, finished on the calling thread (off the
  // main thread while its loop runs); nothing signs in after it.
  void endSession();
  void* GetTreeHandle() const;
  // Takes over a tree handle from server_get_tree.
  void SetTreeHandle(void* tree);
  // Shares a tree another owner (the sign-in page) already holds.
  void SetTreeRef(TreeRef tree);
  TreeRef treeRef() const;
  _USER_INFO* GetUserInfo() const;
  void SetUserInfo(_USER_INFO* info);

  std::string serverStr() const;
  void setServerStr(const std::string& s);
  std::string loginUserName() const;
  void setLoginUserName(const std::string& s);
  std::string loginPass() const;
  void setLoginPass(const std::string& s);
  bool autoLogin() const { return autoLogin_; }
  void setAutoLogin(bool v) { autoLogin_ = v; }
  bool autoPlay() const { return autoPlay_; }
  void setAutoPlay(bool v) { autoPlay_ = v; }
  const std::string& autoPlayDevice() const { return autoPlayDevice_; }
  void setAutoPlayDevice(const std::string& s) { autoPlayDevice_ = s; }
  bool isPlayView() const { return isPlayView_; }
  void setIsPlayView(bool v) { isPlayView_ = v; }
  bool isStopRotation() const { return isStopRotation_; }
  void setIsStopRotation(bool v) { isStopRotation_ = v; }

  // Pages and views (main thread).
  std::shared_ptr<UIWindow> window() const { return window_; }
  std::shared_ptr<UINavigationController> navigationControllerLogin() const { return navLogin_; }
  std::shared_ptr<UIViewController> myTopViewController() const;
  void setMyTopViewController(std::shared_ptr<UIViewController> vc);
  std::shared_ptr<QVShadeView> shadeView() const { return shadeView_; }

  // The busy shade over the window, with a message (main thread). Each
  // setting is a token of its own, so one who set the shade can take away
  // only its own setting, not one made since by someone else.
  uint64_t SetMyShadeView(const std::string& text);
  void RemoveMyShadeView();
  // Removes the shade while `token` is its latest setting.
  void RemoveMyShadeView(uint64_t token);
  // The latest setting's token.
  uint64_t shadeToken() const { return shadeToken_; }
  // A transient message over the window; callable from any thread.
  void ShowPostAlertMessage(const std::string& text);
  void ShowAlertMessageOnMainThread(const std::string& text);
  // The same inside `view` (main thread).
  void ShowPostAlertMessage(const std::string& text, const std::shared_ptr<UIView>& view);

  // The tree mirror: copies, consistent with each other.
  QVObjNodeList AllGroup() const;
  QVObjNodeList AllDevice() const;
  QVObjNodeList expandViewArray() const;
  QVObjNodeMap groupData() const;
  QVObjNodeMap deviceData() const;
  QVObjNodeMap AllgroupAnddevData() const;
  std::map<std::string, std::string> DictCurDevAtindex() const;

  // Signs in again with the account of sign-in `signIn` and fetches a
  // fresh tree; blocks (call it off the main thread, with the sign-in read
  // where the user acted). YES only when login, group list and tree all
  // succeed. One re-login runs at a time; the session it replaces is
  // logged out. Once that sign-in has ended it starts no platform call,
  // stores nothing, logs out what it got and answers NO.
  bool reconnectToServer(uint64_t signIn);
  // A sign-in of the stored address and account (the main job's own):
  // login, user record, group list and tree, then handed over. Blocks.
  // YES only when all succeed.
  bool signInToServer();
  // Rebuild the mirror from the current tree: built here, swapped in on the
  // main thread.
  void SaveAllGroupOrDevice();
  void myexpandViewArrayEx();
  // The same from a given root of `tree`, without sorting.
  void SaveAllGroupOrDevice(const TreeRef& tree, void* root);
  void myexpandViewArrayEx(const TreeRef& tree, void* root);

  static std::string GetStrMD5(const std::string& text);

  // Configuration and files.
  std::shared_ptr<AppInfomationManager> infoManager() const { return infoManager_; }
  std::shared_ptr<QVDBManager> dbManager() const { return dbManager_; }
  const std::string& curUserFilePath() const { return curUserFilePath_; }
  const std::string& userProfileFilePath() const { return userProfileFilePath_; }
  const std::string& notificationFilePath() const { return notificationFilePath_; }
  const std::string& LocalSettingFilePath() const { return LocalSettingFilePath_; }
  const std::string& localVideoPath() const { return localVideoPath_; }
  const std::vector<std::string>& localSettingArray() const { return localSettingArray_; }
  void setLocalSettingArray(std::vector<std::string> a) { localSettingArray_ = std::move(a); }
  const std::map<std::string, StoredAccount>& DicUserProfile() const { return DicUserProfile_; }
  void setDicUserProfile(std::map<std::string, StoredAccount> d) { DicUserProfile_ = std::move(d); }
  const std::optional<NotificationEntry>& ArrayNotiProfile() const { return ArrayNotiProfile_; }
  void setArrayNotiProfile(std::optional<NotificationEntry> e) { ArrayNotiProfile_ = std::move(e); }
  std::shared_ptr<Reachability> hostReach() const { return hostReach_; }
  int CurrentNET() const { return CurrentNET_; }
  bool netIsChange() const { return netIsChange_; }

  // Push notifications (main thread unless said otherwise).
  void performFetchWithCompletionHandler(
      UIApplication& app, std::function<void(UIBackgroundFetchResult)> done) override;
  void registerRemoteNotification();
  // The launch's last step: the push client with the app's credentials, and
  // the registration.
  void startPushAtLaunch();
  void startPushClientWith(const std::string& appId, const std::string& appKey,
                           const std::string& appSecret);
  void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& app,
                                                        const std::vector<uint8_t>& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(UIApplication& app,
                                                        const std::string& error) override;
  void pushClientDidRegisterClient(const std::string& clientId) override;
  void pushClientDidReceivePayload(const std::string& payloadId, const std::string& appId) override;
  void uploadNotificationInfo();
  // The gateway registration for `entry`; what it reads of the app is taken
  // on the main thread before the background call.
  void HandleSaveToken(const NotificationEntry& entry);
  void didReceiveRemoteNotification(UIApplication& app, const PlistValue& payload) override;
  void didReceiveRemoteNotification(UIApplication& app, const PlistValue& payload,
                                    std::function<void(UIBackgroundFetchResult)> done) override;
  void clickedButtonAtIndex(QVAlertView& dialog, int64_t index) override;
  const std::string& deviceToken() const { return deviceToken_; }
  const std::string& clientId() const { return clientId_; }
  const std::string& appID() const { return appID_; }
  const std::string& appKey() const { return appKey_; }
  const std::string& appSecret() const { return appSecret_; }
  std::shared_ptr<QVAlertView> notificationAlertView() const { return notificationAlertView_; }
  // The token's description without "<", ">" at either end and blanks.
  static std::string normalisedDeviceToken(const std::string& description);
  // The token as logged: its first and last 4 characters (all masked when
  // it is no longer than 8).
  static std::string maskedDeviceToken(const std::string& token);
  // The gateway's key: the MD5 of user, token, status, forall, timestamp
  // and the signature word.
  static std::string pushTokenKey(const std::string& user, const std::string& token, int status,
                                  const std::string& timestamp);
  // Whether an entry's pushes are on: items 1 and 3 both true.
  static bool pushesOn(const NotificationEntry& entry);

  // Traffic statistics (main thread).
  std::optional<uint32_t> getGprs3GFlowIOBytes() const;
  std::optional<uint32_t> getWifiInterfaceBytes() const;
  void initNetStatistics();
  void StartnetstatisticsTimer();
  void StopnetstatisticsTimer();
  bool netStatisticsTimerRunning() const { return static_cast<bool>(netStatisticsTimer_); }
  void QVnetStatisticsTimeInterval5s();
  void CleanNetStatisticsInfo();
  // The app's end for the statistics: waits for the database's open (at
  // most statisticsOpenWait seconds), so that what ticks counted before it
  // reaches the file, then closes the database. Blocks: off the main thread
  // while its loop runs, or on it once the loop has stopped.
  void closeNetStatistics();
  void setStatisticsOpenWait(double seconds) { statisticsOpenWait_ = seconds; }
  uint64_t GetmyCurDayFlow3G() const { return myCurDayFlow3G_; }
  uint64_t GetmyCurDayFlowWifi() const { return myCurDayFlowWifi_; }
  uint64_t GetmymonthNetFlow3G() const { return mymonthNetFlow3G_; }
  uint64_t GetmymonthNetFlowWifi() const { return mymonthNetFlowWifi_; }
  uint64_t GetmyweekNetFlow3G() const { return myweekNetFlow3G_; }
  uint64_t GetmyweekNetFlowWifi() const { return myweekNetFlowWifi_; }
  StatisticsDay statisticsDay() const { return curDay_; }
  const LinkBaseline& baseline3G() const { return myBaseNetFlow3G_; }
  const LinkBaseline& baselineWifi() const { return myBaseNetFlowWifi_; }

 private:
  struct mirror_t {
    QVObjNodeList AllGroup, AllDevice;
    QVObjNodeMap groupData, deviceData, AllgroupAnddevData;
    std::map<std::string, std::string> DictCurDevAtindex;
  };
  void retakeBaselines();
  void startTrafficWhenSignedIn();
  static bool isPlayerPage(const std::shared_ptr<UIViewController>& page);
  void AddnetstatisticsTimerOnMainThread();
  // Today's row, once the database's open has ended.
  void takeStoredDay();
  void readStatisticsSums(const StatisticsDay& day);
  std::shared_ptr<SessionKeeper> keeper_;
  mutable std::mutex m_;  // the mirror
  mirror_t mirror_;
  QVObjNodeList expandViewArray_;
  // The serials of the trees the mirror and the tab's list were made from:
  // threads that mirror different trees (a pull, an add's completion)
  // finish in any order, and a list made from an older tree never
  // replaces one made from a newer.
  uint64_t mirrorSerial_ = 0, expandSerial_ = 0;

  bool autoLogin_ = false, autoPlay_ = false, isPlayView_ = false, isStopRotation_ = false;
  std::string autoPlayDevice_;

  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UINavigationController> navLogin_;
  std::shared_ptr<UIViewController> myTopViewController_;
  std::shared_ptr<QVShadeView> shadeView_;
  uint64_t shadeToken_ = 0;

  std::shared_ptr<AppInfomationManager> infoManager_;
  std::shared_ptr<QVDBManager> dbManager_;
  std::string curUserFilePath_, userProfileFilePath_, notificationFilePath_;
  std::string LocalSettingFilePath_, localVideoPath_;
  std::vector<std::string> localSettingArray_;
  std::map<std::string, StoredAccount> DicUserProfile_;
  std::optional<NotificationEntry> ArrayNotiProfile_;
  std::shared_ptr<Reachability> hostReach_;
  NSNotificationCenter::Token reachToken_ = 0;
  int CurrentNET_ = 0;
  bool netIsChange_ = false;

  LinkBaseline myBaseNetFlow3G_, myBaseNetFlowWifi_;
  uint64_t myCurDayFlow3G_ = 0, myCurDayFlowWifi_ = 0;
  uint64_t mymonthNetFlow3G_ = 0, mymonthNetFlowWifi_ = 0;
  uint64_t myweekNetFlow3G_ = 0, myweekNetFlowWifi_ = 0;
  StatisticsDay curDay_;
  std::shared_ptr<NSTimer> netStatisticsTimer_;
  bool dayStored_ = false;      // today's row read: the database's open has ended
  bool earlyTicks_ = false;     // ticks counted before that
  bool clearAwaiting_ = false;  // the month cleared before that
  uint64_t launchFlow3G_ = 0, launchFlowWifi_ = 0;  // the launch's differences
  double statisticsOpenWait_ = kStatisticsOpenWaitSeconds;

  std::string deviceToken_, clientId_, appID_, appKey_, appSecret_;
  std::shared_ptr<QVAlertView> notificationAlertView_;
};
