/*
 * Drives the app's launch and life cycle and holds what its pages share. The sign-in, tree and
 * account live in a SessionKeeper; the delegate forwards to it and runs the platform calls of a
 * first sign-in and of a re-login, asking the keeper before each call whether it may still go out.
 * The group and device tree is walked into a mirror of lists and maps that is swapped in on the
 * main thread under m_, with a serial so that an older walk never replaces a newer one. Traffic is
 * counted per day from interface byte counters against baselines retaken at each life-cycle step,
 * and stored in a database row whose reading waits for the database to open.
 */
#include "app/shell/qv_app_delegate.h"

#include <cstdio>
#include <cstring>

#include "app/shell/qv_add_dev_menu_page.h"
#include "app/shell/qv_pages.h"
#include "app/shell/qv_setting_links.h"
#include "app/shell/qv_shade_view.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_use.h"
#include "platform/core/log.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "platform/device/usage_statistics.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/files.h"
#include "platform/foundation/md5.h"
#include "platform/foundation/strings.h"
#include "platform/ui/progress_overlay.h"

namespace {

constexpr const char* kLocalVideoFolder = "LocalVideoFile";
constexpr const char* kSnapshotSound = "snapshot.caf";
constexpr const char* kRemoteRecordModeKey = "remoteRecordModeStatus";
constexpr int kLoginErrorTextSize = 512;

// Mirror keys are node ids as decimal text; 16 bytes hold any 32-bit int, e.g. "-2147483648" with
// its terminator.
std::string idText(int id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", id);
  return buf;
}

}  // namespace

QVAppDelegate::QVAppDelegate()
    : keeper_(std::make_shared<SessionKeeper>(
          SessionKeeper::Deadlines{logoutDeadlineSeconds, kSessionWaitSeconds})) {}

// The timer and the notification observer both call back through weak holds; this also stops them
// outright.
QVAppDelegate::~QVAppDelegate() {
  if (netStatisticsTimer_) netStatisticsTimer_->invalidate();
  if (reachToken_) NSNotificationCenter::defaultCenter().removeObserver(reachToken_);
}

std::shared_ptr<QVAppDelegate> QVAppDelegate::sharedAppDelegate() {
  // Null when the application's delegate is not a QVAppDelegate.
  return std::dynamic_pointer_cast<QVAppDelegate>(UIApplication::sharedApplication().delegate());
}

// ---- launch

bool QVAppDelegate::didFinishLaunchingWithOptions(UIApplication& app, const PlistValue& options) {
  // The order matters: the baselines are taken before initNetStatistics measures the launch
  // traffic from them, infoManager_ is set before startNetNotifier reads its status address, the
  // server address before InitSettingInfo stores it as the default, and the window before
  // LoadMainView uses it.
  app.setStatusBarStyle(UIStatusBarStyleLightContent);
  startUsageStatistics();
  creatLocalVideodataPath();
  createFilePathExcludeVideoAndSnapShotImage();
  startLoadRemoteRecordStatus();
  retakeBaselines();
  infoManager_ = AppInfomationManager::sharedAppInfo();
  dbManager_ = QVDBManager::shareDBManager();
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  startNetNotifier();
  setServerStr(infoManager_->oemServiceUrl());
  InitSettingInfo();
  InitSomeModule(options);
  LoadMainView();
  linkSettingPages();
  window_->makeKeyAndVisible();
  app.setApplicationIconBadgeNumber(0);
  startPushAtLaunch();
  return true;
}

void QVAppDelegate::startUsageStatistics() {
  UsageStatistics::setAppVersion(AppInfomationManager::sharedAppInfo()->bundleCurVersion());
  UsageStatistics::setLogEnabled(true);
  std::string key =
      NSBundle::mainBundle().objectForInfoDictionaryKey("QVStatisticsAppKey").asString();
  // Without a key in the Info dictionary the placeholder key is used.
  UsageStatistics::startWithAppkey(key.empty() ? kUsageStatisticsKeyPlaceholder : key);
}

void QVAppDelegate::creatLocalVideodataPath() {
  localVideoPath_ = NSHomeDirectory() + "/Documents/" + kLocalVideoFolder;
  NSFileManager::defaultManager().createDirectoryAtPath(localVideoPath_, true);
}

void QVAppDelegate::createFilePathExcludeVideoAndSnapShotImage() {
  curUserFilePath_ = profileFilePath("curuserfile");
  userProfileFilePath_ = profileFilePath("userprofile");
  notificationFilePath_ = profileFilePath("notificationfile");
  removeProfileWriteLeftovers();
}

void QVAppDelegate::startLoadRemoteRecordStatus() {
  auto& d = NSUserDefaults::standardUserDefaults();
  // Sets the default "3" only when nothing is stored, so a mode chosen before is kept.
  if (d.objectForKey(kRemoteRecordModeKey).isNone())
    d.setObject(kRemoteRecordModeKey, PlistValue::string("3"));
}

void QVAppDelegate::startNetNotifier() {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // The token is kept so the destructor can remove the observer.
  reachToken_ = NSNotificationCenter::defaultCenter().addObserver(kReachabilityChangedNotification,
                                                                  [weak](const NSNotification& n) {
                                                                    if (auto self = weak.lock())
                                                                      self->reachabilityChanged(n);
                                                                  });
  hostReach_ = Reachability::reachabilityWithHostName(infoManager_->netStatusUrl());
  hostReach_->startNotifier();
}

void QVAppDelegate::reachabilityChanged(const NSNotification& note) {
  // A notice whose object is not a shared Reachability, or is an empty one, is ignored.
  const auto* r = std::any_cast<std::shared_ptr<Reachability>>(&note.object);
  if (!r || !*r) return;
  switch ((*r)->currentReachabilityStatus()) {
    case ReachableViaWiFi:
      // CurrentNET_ is 1 for Wi-Fi, 2 for a mobile link and 0 otherwise.
      CurrentNET_ = 1;
      break;
    case ReachableViaWWAN:
      CurrentNET_ = 2;
      break;
    default:
      CurrentNET_ = 0;
      break;
  }
  // Set on every notice, even one repeating the same status.
  netIsChange_ = true;
}

void QVAppDelegate::InitSettingInfo() {
  LocalSettingFilePath_ = profileFilePath("settingfile");
  localSettingArray_.clear();
  auto stored = loadSettingFile(LocalSettingFilePath_);
  if (stored.state == StoreState::Read) {
    localSettingArray_ = std::move(stored.value);
    return;
  }
  // The default list holds just the current server address.
  localSettingArray_.push_back(serverStr());
  // Missing, or moved aside as not a list of addresses: start again from the
  // default. A file that cannot be read is kept for a later run.
  // Handed to the file's writer, which writes it only while still missing.
  if (stored.state == StoreState::Missing)
    changeSettingFile(LocalSettingFilePath_, {nullptr, localSettingArray_, nullptr});
}

void QVAppDelegate::InitSomeModule(const PlistValue&) {
  // Off the main thread: its threads may wait for the driver's loading.
  startSdk();
  {
    // Readers of the mirror take m_, so it is cleared under the same lock.
    std::lock_guard<std::mutex> l(m_);
    mirror_ = {};
    expandViewArray_.clear();
  }
  DicUserProfile_.clear();
  ArrayNotiProfile_.reset();
  initSnapshot();
  initNetStatistics();
  myTopViewController_.reset();
  shadeView_ = std::make_shared<QVShadeView>("QVShadeView");
}

void QVAppDelegate::initSnapshot() {
  auto& fm = NSFileManager::defaultManager();
  const std::string docs =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)[0];
  const std::string target = docs + "/" + kSnapshotSound;
  // A copy already in Documents is kept; without the bundle's sound nothing is copied.
  if (fm.fileExistsAtPath(target)) return;
  const std::string source = NSBundle::mainBundle().pathForResource("snapshot", "caf");
  if (!source.empty()) fm.copyItemAtPath(source, target);
}

void QVAppDelegate::LoadMainView() {
  auto login = std::make_shared<QVLoginView>(isIphone5Screen() ? "QVLoginView_iPhone5"
                                                               : "QVLoginView_iPhone4");
  navLogin_ = UINavigationController::initWithRootViewController(login);
  navLogin_->setNavigationBarHidden(false);
  // From iOS 6 the navigation controller becomes the window's root; before that only its view is
  // added.
  if (doubleValue(UIDevice::currentDevice().systemVersion()) >= 6)
    window_->setRootViewController(navLogin_);
  else
    window_->addSubview(navLogin_->view());
}

// ---- life cycle

void QVAppDelegate::applicationWillResignActive(UIApplication&) {
  // Counting stops and the baselines move to this moment, so the next tick's difference starts
  // from the counters as they are now.
  StopnetstatisticsTimer();
  retakeBaselines();
  // Only the page on top is told: a player stops in the background and is marked to show an
  // exception, a playback page logs out.
  if (auto player = std::dynamic_pointer_cast<QVPlayerPage>(myTopViewController_)) {
    player->PlayerStopBackground();
    player->setShowException(true);
  }
  if (auto playback = std::dynamic_pointer_cast<QVRecordPlayPage>(myTopViewController_))
    playback->logoutController();
}

void QVAppDelegate::applicationDidEnterBackground(UIApplication& app) {
  PushClient::enterBackground();
  StopnetstatisticsTimer();
  retakeBaselines();
  app.setApplicationIconBadgeNumber(0);
  if (auto player = std::dynamic_pointer_cast<QVPlayerPage>(myTopViewController_))
    player->PlayerStopBackground();
}

void QVAppDelegate::applicationWillEnterForeground(UIApplication&) {
  retakeBaselines();
  startTrafficWhenSignedIn();
  // On the sign-in page only its animation restarts; on any other page counting resumes. A second
  // start here leaves one timer, as AddnetstatisticsTimerOnMainThread returns when one exists.
  if (auto login = std::dynamic_pointer_cast<QVLoginView>(myTopViewController_)) {
    login->StartAnimationInterface();
  } else {
    StartnetstatisticsTimer();
    if (auto menu = std::dynamic_pointer_cast<QVAddDevMenuPage>(myTopViewController_))
      menu->StartHaloAnimationOnMainThread();
  }
}

void QVAppDelegate::applicationDidBecomeActive(UIApplication& app) {
  retakeBaselines();
  startTrafficWhenSignedIn();
  app.cancelAllLocalNotifications();
  app.setApplicationIconBadgeNumber(0);
  startPushClientWith(appID_, appKey_, appSecret_);
}

void QVAppDelegate::startTrafficWhenSignedIn() {
  // Signed in or not is known once a re-login under way ends.
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // Runs once the keeper reports no re-login under way, and starts counting only when a session
  // exists then.
  whenSessionSettled([weak] {
    auto self = weak.lock();
    if (self && self->Getmyserverid()) self->StartnetstatisticsTimer();
  });
}

// ---- session and fields

void* QVAppDelegate::Getmyserverid() const { return keeper_->hold().server; }

// holdSession and peekSession both return the keeper's session; which of them keeps it is decided
// in the keeper.
QVAppDelegate::SessionHold QVAppDelegate::holdSession() const { return keeper_->hold(); }

QVAppDelegate::SessionHold QVAppDelegate::peekSession() const { return keeper_->peek(); }

uint64_t QVAppDelegate::signInGeneration() const { return keeper_->generation(); }

bool QVAppDelegate::reloginUnderWay() const { return keeper_->reloginUnderWay(); }

void QVAppDelegate::whenSessionSettled(std::function<void()> fn) {
  keeper_->whenSettled(std::move(fn));
}

bool QVAppDelegate::signIn(void* server, const SessionAccount& account, _USER_INFO* info,
                           TreeRef tree, uint64_t underWay) {
  // The keeper returns zero when it refuses the sign-in.
  return keeper_->signIn(server, account, info, std::move(tree), underWay) != 0;
}

void QVAppDelegate::Setmyserverid(void* server) {
  // Null means sign out.
  if (!server) return Resetmyserverid();
  // Signs in with the stored account, without user info or tree.
  keeper_->signIn(server, keeper_->storedAccount(), nullptr, nullptr);
}

void QVAppDelegate::Resetmyserverid() {
  // Nothing to finish when no sign-in was under way.
  if (auto ending = endSignIn()) {
    auto keeper = keeper_;
    // The keeper is captured by its own shared pointer, so it outlives the delegate while the
    // background work runs.
    performSelectorInBackground("Resetmyserverid",
                                [keeper, ending] { keeper->finishEnding(ending, false); });
  }
}

std::shared_ptr<SessionKeeper::Ending> QVAppDelegate::endSignIn() { return keeper_->signOut(); }

void QVAppDelegate::finishSignOut(const std::shared_ptr<SessionKeeper::Ending>& ending) {
  keeper_->finishEnding(ending);
}

void QVAppDelegate::endSession() { keeper_->end(); }

void* QVAppDelegate::GetTreeHandle() const {
  const TreeRef tree = keeper_->tree();
  // The raw tree handle, or null when no tree is held.
  return tree ? tree->handle() : nullptr;
}

void QVAppDelegate::SetTreeHandle(void* tree) {
  // Wraps a raw handle with the current port; a null handle clears the tree.
  SetTreeRef(tree ? std::make_shared<SdkTree>(sdkPort(), tree) : nullptr);
}

void QVAppDelegate::SetTreeRef(TreeRef next) { keeper_->setTree(std::move(next)); }

TreeRef QVAppDelegate::treeRef() const { return keeper_->tree(); }

_USER_INFO* QVAppDelegate::GetUserInfo() const { return keeper_->userInfo(); }

void QVAppDelegate::SetUserInfo(_USER_INFO* info) { keeper_->setUserInfo(info); }

std::string QVAppDelegate::serverStr() const { return keeper_->serverStr(); }
void QVAppDelegate::setServerStr(const std::string& s) { keeper_->setServerStr(s); }
std::string QVAppDelegate::loginUserName() const { return keeper_->loginUserName(); }
void QVAppDelegate::setLoginUserName(const std::string& s) { keeper_->setLoginUserName(s); }
std::string QVAppDelegate::loginPass() const { return keeper_->loginPass(); }
void QVAppDelegate::setLoginPass(const std::string& s) { keeper_->setLoginPass(s); }

std::shared_ptr<UIViewController> QVAppDelegate::myTopViewController() const {
  return myTopViewController_;
}
void QVAppDelegate::setMyTopViewController(std::shared_ptr<UIViewController> vc) {
  myTopViewController_ = std::move(vc);
}

QVObjNodeList QVAppDelegate::AllGroup() const {
  // Each reader returns a copy taken under m_, so callers keep their own lists and maps while the
  // mirror is swapped.
  std::lock_guard<std::mutex> l(m_);
  return mirror_.AllGroup;
}
QVObjNodeList QVAppDelegate::AllDevice() const {
  std::lock_guard<std::mutex> l(m_);
  return mirror_.AllDevice;
}
QVObjNodeList QVAppDelegate::expandViewArray() const {
  std::lock_guard<std::mutex> l(m_);
  return expandViewArray_;
}
QVObjNodeMap QVAppDelegate::groupData() const {
  std::lock_guard<std::mutex> l(m_);
  return mirror_.groupData;
}
QVObjNodeMap QVAppDelegate::deviceData() const {
  std::lock_guard<std::mutex> l(m_);
  return mirror_.deviceData;
}
QVObjNodeMap QVAppDelegate::AllgroupAnddevData() const {
  std::lock_guard<std::mutex> l(m_);
  return mirror_.AllgroupAnddevData;
}
std::map<std::string, std::string> QVAppDelegate::DictCurDevAtindex() const {
  std::lock_guard<std::mutex> l(m_);
  return mirror_.DictCurDevAtindex;
}

// ---- shade and messages

uint64_t QVAppDelegate::SetMyShadeView(const std::string& text) {
  // The token rises on every call, even when nothing can be shown, so a later show always outdates
  // an earlier one.
  const uint64_t token = ++shadeToken_;
  if (!shadeView_ || !window_) return token;
  shadeView_->SetLabel(text);
  window_->addSubview(shadeView_->view());
  return token;
}

void QVAppDelegate::RemoveMyShadeView() {
  if (!shadeView_) return;
  shadeView_->SetLabel("");
  // A view never loaded is left as it is rather than loaded just to remove it.
  if (shadeView_->isViewLoaded()) shadeView_->view()->removeFromSuperview();
}

void QVAppDelegate::RemoveMyShadeView(uint64_t token) {
  // Removes the shade only if no later SetMyShadeView happened: a show with token 5 followed by
  // one with 6 ignores a removal for 5.
  if (token == shadeToken_) RemoveMyShadeView();
}

void QVAppDelegate::ShowPostAlertMessage(const std::string& text) {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // Posts the message to the main thread without waiting; the message is dropped if the delegate
  // is gone by then.
  performSelectorOnMainThread(
      [weak, text] {
        if (auto self = weak.lock()) self->ShowAlertMessageOnMainThread(text);
      },
      false);
}

namespace {
void showTransientMessage(const std::shared_ptr<UIView>& view, const std::string& text) {
  // A null view shows nothing.
  if (!view) return;
  auto overlay = ProgressOverlay::initWithView(view);
  view->addSubview(overlay);
  overlay->setMode(ProgressOverlayModeText);
  overlay->setDetailsLabelText(text);
  overlay->setRemoveFromSuperViewOnHide(true);
  // The overlay stays while a task sleeps for kPostAlertMessageSeconds, then hides and removes
  // itself from its parent.
  overlay->showWhileExecuting([] { NSThread::sleepForTimeInterval(kPostAlertMessageSeconds); },
                              false);
}
}  // namespace

void QVAppDelegate::ShowAlertMessageOnMainThread(const std::string& text) {
  showTransientMessage(window_, text);
}

void QVAppDelegate::ShowPostAlertMessage(const std::string& text,
                                         const std::shared_ptr<UIView>& view) {
  // Runs on the caller's thread, unlike the one-argument form.
  showTransientMessage(view, text);
}

// ---- re-login and the mirror

namespace {
// Hands the re-login turn back when the re-login ends, however it ends.
struct relogin_turn_t {
  std::function<void()> end;
  // Runs on every return path of reconnectToServer once the turn is taken.
  ~relogin_turn_t() { end(); }
};

LoginRequest loginRequestFor(const SessionAccount& account) {
  // The account's server text is split into host and port for the request.
  const HostPort hp = splitHostPort(account.server);
  LoginRequest req;
  req.host = hp.host;
  req.port = hp.port;
  req.user = account.user;
  req.password = account.password;
  req.platType = "ios";
  req.platScreen = isIphone5Screen() ? "iphone5" : "iphone4";
  req.platVersion = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").asString();
  req.keepTime = kPlatformKeepTime;
  return req;
}

// server_login; a refused retry or a 14 still hands over a live session:
// it is ended, so no session is left that the app does not know of.
void* loginWith(SdkPort& p, const SessionAccount& account) {
  char err[kLoginErrorTextSize];
  // Zeroed so the error text is terminated even if the call writes none.
  std::memset(err, 0, sizeof err);
  void* server = nullptr;
  const int rc = p.server_login(loginRequestFor(account), &server, err, sizeof err);
  // Any nonzero code is a failure.
  if (rc == 0) return server;
  if (server) p.server_logout(server);
  NSLog("platform sign-in failed: %d", rc);
  return nullptr;
}
}  // namespace

bool QVAppDelegate::reconnectToServer(uint64_t signIn) {
  const auto port = sdkPort();
  if (!port) return false;
  SdkPort& p = *port;
  SessionKeeper& k = *keeper_;
  SessionAccount account;
  // Without the re-login turn nothing is done, and the turn object below is not made, so
  // finishRelogin runs only for a begun re-login.
  if (!k.beginRelogin(signIn, &account)) return false;
  relogin_turn_t turn{[&k, signIn] { k.finishRelogin(signIn); }};
  // Before each call: once the sign-in has ended nothing more goes out.
  const auto mayCall = [&k, signIn](const char* call) {
    if (!k.reloginMayCall(signIn)) return false;
    k.reloginCallChecked(call);
    return true;
  };
  // The old session of this sign-in is ended before the new login.
  k.reloginEndsOld(signIn);
  // A sign-out meanwhile does not stop the sign-in while its "stop pushing"
  // waits for a session of it: the session then carries only that stop.
  if (!k.reloginSignsIn(signIn)) return false;
  k.reloginCallChecked("server_login");
  void* server = loginWith(p, account);
  _USER_INFO* info = nullptr;
  if (server && mayCall("server_get_user_info") && p.server_get_user_info(server, &info) != 0)
    info = nullptr;
  // Not stored: logged out there.
  if (!k.reloginObtained(signIn, server, info)) return false;
  // A failed group list stops the re-login before the tree is fetched.
  if (!mayCall("server_get_group_list") || p.server_get_group_list(server) != 0) return false;
  if (!mayCall("server_get_tree")) return false;
  void* tree = nullptr;
  const int trc = p.server_get_tree(server, &tree);
  // A tree handed over with a failing code is released and not kept.
  if (trc != 0 && tree) {
    p.tree_release(tree);
    tree = nullptr;
  }
  // The tree of a voided re-login is not the app's either.
  if (!k.setTree(tree ? std::make_shared<SdkTree>(port, tree) : nullptr, signIn)) return false;
  // True only when every step, tree included, succeeded; a failed user-info call does not fail it.
  return trc == 0;
}

bool QVAppDelegate::signInToServer() {
  const auto port = sdkPort();
  if (!port) return false;
  SdkPort& p = *port;
  SessionKeeper& k = *keeper_;
  const SessionAccount account = k.storedAccount();
  // The keeper knows of it from here on: the app's end logs out the
  // session it obtains, after its call under way.
  const uint64_t underWay = k.beginSignIn();
  // Zero means the keeper refused to start a sign-in.
  if (underWay == 0) return false;
  void* server = loginWith(p, account);
  if (!k.signInAnswered(underWay, server)) return false;
  // Each call only while the app has not ended.
  _USER_INFO* info = nullptr;
  // callOnSignIn passes the session to the call and returns its code; a failed user-info call
  // leaves info null without failing the sign-in.
  if (k.callOnSignIn(underWay, [&](void* s) { return p.server_get_user_info(s, &info); }) != 0)
    info = nullptr;
  const bool listed =
      k.callOnSignIn(underWay, [&](void* s) { return p.server_get_group_list(s); }) == 0;
  void* tree = nullptr;
  // Without a group list the tree is not fetched and its code is taken as -1.
  const int trc =
      listed ? k.callOnSignIn(underWay, [&](void* s) { return p.server_get_tree(s, &tree); }) : -1;
  if (trc != 0 && tree) {
    p.tree_release(tree);
    tree = nullptr;
  }
  // After the app's end nothing is taken: the end logs the session out.
  if (k.signIn(server, account, info, tree ? std::make_shared<SdkTree>(port, tree) : nullptr,
               underWay) == 0)
    return false;
  // True only when both the group list and the tree were obtained.
  return listed && trc == 0;
}

void QVAppDelegate::SaveAllGroupOrDevice() {
  TreeRef tree = treeRef();
  // Without a tree the walk gets a null root and builds an empty mirror.
  void* root = tree ? tree->sortedRoot() : nullptr;
  SaveAllGroupOrDevice(tree, root);
}

void QVAppDelegate::SaveAllGroupOrDevice(const TreeRef& tree, void* root) {
  mirror_t next;
  if (tree && root) {
    SdkPort& p = tree->port();
    auto top = std::make_shared<QVObjNode>(tree);
    top->setNodeHandel(root);
    QVObjNodeList groups{top};
    QVObjNodeList devices;
    // Walks breadth first by index while groups grows: e.g. a root with subgroups A and B, where A
    // has C, gives root, A, B, C. g is a copy, so it stays valid when the vector reallocates.
    for (size_t i = 0; i < groups.size(); ++i) {
      const auto g = groups[i];
      groups.insert(groups.end(), g->SubGroups().begin(), g->SubGroups().end());
      devices.insert(devices.end(), g->Devices().begin(), g->Devices().end());
    }
    for (auto& g : groups) {
      int id = -1;
      // The call's result is not checked; an id it leaves unset stays -1 and is keyed "-1".
      p.node_get_id(g->getNodeHandel(), &id);
      next.groupData[idText(id)] = g;
      next.AllgroupAnddevData[idText(id)] = g;
    }
    int position = 0;
    for (auto& d : devices) {
      int id = -1;
      p.node_get_id(d->getNodeHandel(), &id);
      char* sn = nullptr;
      const bool has_sn = p.node_get_sn(d->getNodeHandel(), &sn) == 0 && sn;
      // Devices are keyed by serial number when one is read, else by their id.
      next.deviceData[has_sn ? std::string(sn) : idText(id)] = d;
      // Devices are written after groups, so a device whose id equals a group's replaces the
      // group's entry here.
      next.AllgroupAnddevData[idText(id)] = d;
      // Maps a device's id to its place in AllDevice, counting from 0.
      next.DictCurDevAtindex[idText(id)] = idText(position++);
    }
    next.AllGroup = std::move(groups);
    next.AllDevice = std::move(devices);
  }
  // Pages read the mirror on the main thread: swap it in there.
  auto holder = std::make_shared<mirror_t>(std::move(next));
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // With no tree a fresh serial is used, so an empty mirror still takes the place of older ones.
  const uint64_t serial = tree ? tree->serial() : nextTreeSerial();
  performSelectorOnMainThread(
      [weak, holder, serial] {
        auto self = weak.lock();
        if (!self) return;
        mirror_t old;
        {
          std::lock_guard<std::mutex> l(self->m_);
          // A walk older than the mirror in place is dropped; an equal serial is taken.
          if (serial < self->mirrorSerial_) return;
          self->mirrorSerial_ = serial;
          // The replaced mirror is moved into old, so its nodes are freed after m_ is released.
          old = std::move(self->mirror_);
          self->mirror_ = std::move(*holder);
        }
      },
      true);
}

void QVAppDelegate::myexpandViewArrayEx() {
  TreeRef tree = treeRef();
  void* root = tree ? tree->sortedRoot() : nullptr;
  myexpandViewArrayEx(tree, root);
}

void QVAppDelegate::myexpandViewArrayEx(const TreeRef& tree, void* root) {
  QVObjNodeList next;
  if (tree && root) {
    SdkPort& p = tree->port();
    int count = 0;
    // If the count call fails count stays 0 and the list is empty.
    p.node_get_children_count(root, &count);
    for (int i = 0; i < count; ++i) {
      void* child = nullptr;
      // Children that fail or come back null are skipped.
      if (p.node_get_child_at(root, i, &child) != 0 || !child) continue;
      auto n = std::make_shared<QVObjNode>(tree);
      n->setNodeHandel(child);
      // Only the root's direct children are taken, each at level 1.
      n->setNodeLevel(1);
      next.push_back(std::move(n));
    }
  }
  auto holder = std::make_shared<QVObjNodeList>(std::move(next));
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  const uint64_t serial = tree ? tree->serial() : nextTreeSerial();
  performSelectorOnMainThread(
      [weak, holder, serial] {
        auto self = weak.lock();
        if (!self) return;
        QVObjNodeList old;
        {
          std::lock_guard<std::mutex> l(self->m_);
          // Same rule as the mirror: an older serial never replaces a newer list, and the old list
          // is freed outside the lock.
          if (serial < self->expandSerial_) return;
          self->expandSerial_ = serial;
          old.swap(self->expandViewArray_);
          self->expandViewArray_ = std::move(*holder);
        }
      },
      true);
}

std::string QVAppDelegate::GetStrMD5(const std::string& text) {
  unsigned char md[CC_MD5_DIGEST_LENGTH];
  CC_MD5(text.data(), static_cast<uint32_t>(text.size()), md);
  char hex[2 * CC_MD5_DIGEST_LENGTH + 1];
  // Two uppercase hex digits per byte, e.g. 0x0A gives "0A"; size 3 leaves room for each
  // terminator, the last of which ends the 32-digit text.
  for (size_t i = 0; i < CC_MD5_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02X", md[i]);
  return hex;
}

// ---- traffic

std::optional<uint32_t> QVAppDelegate::getGprs3GFlowIOBytes() const {
  // Empty when the counter for the named interface cannot be read.
  return linkBytesSample("pdp_ip0");
}

std::optional<uint32_t> QVAppDelegate::getWifiInterfaceBytes() const {
  return linkBytesSample("en0");
}

void QVAppDelegate::retakeBaselines() {
  myBaseNetFlow3G_.retake(getGprs3GFlowIOBytes());
  myBaseNetFlowWifi_.retake(getWifiInterfaceBytes());
}

void QVAppDelegate::initNetStatistics() {
  // Traffic between the baselines taken at launch and now, added to today's row once it is read.
  launchFlow3G_ = myBaseNetFlow3G_.difference(getGprs3GFlowIOBytes());
  launchFlowWifi_ = myBaseNetFlowWifi_.difference(getWifiInterfaceBytes());
  curDay_ = statisticsDayNow();
  myCurDayFlow3G_ = 0;
  myCurDayFlowWifi_ = 0;
  dayStored_ = false;
  earlyTicks_ = false;
  clearAwaiting_ = false;
  // The database opens off the main thread (a first launch creates it,
  // which waits for the disk): today's row is read once it has.
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // Runs once the database open has ended; the weak hold drops the call if the delegate is gone.
  dbManager_->whenOpenEnded([weak] {
    if (auto self = weak.lock()) self->takeStoredDay();
  });
}

void QVAppDelegate::takeStoredDay() {
  // Runs once; a later call, e.g. from closeNetStatistics, returns at once.
  if (dayStored_) return;
  dayStored_ = true;
  // What ticks counted before is the launch day's, on top of its row.
  const uint64_t early3G = myCurDayFlow3G_;
  const uint64_t earlyWifi = myCurDayFlowWifi_;
  // A clearing asked for before the open is done now, before today's row is looked for.
  if (clearAwaiting_) dbManager_->CleanNetStatisticsInfo(curDay_.year, curDay_.month);
  const QVNetStatisticsInfo last = dbManager_->lastNetStatistics();
  // Only a row of the same year, month, week and weekday counts as today's.
  if (last.year == curDay_.year && last.month == curDay_.month && last.week == curDay_.week &&
      last.weekday == curDay_.weekday) {
    // Worked example: a stored 1000 mobile bytes, 50 at launch and 20 from early ticks give 1070.
    myCurDayFlow3G_ = static_cast<uint64_t>(last.mobile_flow) + launchFlow3G_ + early3G;
    myCurDayFlowWifi_ = static_cast<uint64_t>(last.wifi_flow) + launchFlowWifi_ + earlyWifi;
    dbManager_->updateNetStatisticsInfo({myCurDayFlow3G_, myCurDayFlowWifi_, curDay_.year,
                                         curDay_.month, curDay_.week, curDay_.weekday});
  } else {
    // A new day's row starts with the early ticks' traffic only; the launch traffic is not added.
    myCurDayFlow3G_ = early3G;
    myCurDayFlowWifi_ = earlyWifi;
    dbManager_->insertNetStatisticsInfo(
        {early3G, earlyWifi, curDay_.year, curDay_.month, curDay_.week, curDay_.weekday});
  }
  dbManager_->checkpointInBackground();
  // With ticks already run, the sums are read now instead of at the next tick.
  if (earlyTicks_) readStatisticsSums(curDay_);
}

void QVAppDelegate::closeNetStatistics() {
  const auto db = dbManager_;
  // Waits up to statisticsOpenWait_ for the open to end before closing the database.
  if (db && db->waitOpenEnded(statisticsOpenWait_)) {
    // Traffic counted before the open ended goes into today's row first.
    performSelectorOnMainThread([this] { takeStoredDay(); }, true);
  } else if (db) {
    NSLog("statistics database: still opening at the end; today's traffic is not kept");
  }
  QVDBManager::closeShared();
}

// Posted to the main thread without waiting, where the timer is created.
void QVAppDelegate::StartnetstatisticsTimer() {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak] {
        if (auto self = weak.lock()) self->AddnetstatisticsTimerOnMainThread();
      },
      false);
}

void QVAppDelegate::AddnetstatisticsTimerOnMainThread() {
  // Repeated starts keep one timer.
  if (netStatisticsTimer_) return;
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  // Repeats every kNetStatisticsInterval, holding the delegate only weakly.
  netStatisticsTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      kNetStatisticsInterval,
      [weak] {
        if (auto self = weak.lock()) self->QVnetStatisticsTimeInterval5s();
      },
      true);
}

void QVAppDelegate::StopnetstatisticsTimer() {
  // Stopping without a timer does nothing, not even a checkpoint.
  if (!netStatisticsTimer_) return;
  netStatisticsTimer_->invalidate();
  netStatisticsTimer_.reset();
  // The counting ends with the session: its totals go into the file.
  if (dbManager_) dbManager_->checkpointInBackground();
}

void QVAppDelegate::QVnetStatisticsTimeInterval5s() {
  // Each tick adds the traffic since the previous sample.
  myCurDayFlow3G_ += myBaseNetFlow3G_.difference(getGprs3GFlowIOBytes());
  myCurDayFlowWifi_ += myBaseNetFlowWifi_.difference(getWifiInterfaceBytes());
  // Until today's row is read, the totals keep the traffic for it.
  if (!dayStored_) {
    earlyTicks_ = true;
    return;
  }
  const StatisticsDay day = statisticsDayNow();
  // The same day's row is overwritten with the running totals; on a new day the totals and a new
  // row restart at zero.
  if (day == curDay_) {
    dbManager_->updateNetStatisticsInfo(
        {myCurDayFlow3G_, myCurDayFlowWifi_, day.year, day.month, day.week, day.weekday});
  } else {
    curDay_ = day;
    myCurDayFlow3G_ = 0;
    myCurDayFlowWifi_ = 0;
    dbManager_->insertNetStatisticsInfo({0, 0, day.year, day.month, day.week, day.weekday});
    dbManager_->checkpointInBackground();
  }
  // The month and week sums are refreshed after each stored tick.
  readStatisticsSums(day);
}

void QVAppDelegate::readStatisticsSums(const StatisticsDay& day) {
  mymonthNetFlow3G_ = static_cast<uint64_t>(dbManager_->SumFlowOf3Gmonth(day.year, day.month));
  mymonthNetFlowWifi_ = static_cast<uint64_t>(dbManager_->SumFlowOfWifimonth(day.year, day.month));
  myweekNetFlow3G_ =
      static_cast<uint64_t>(dbManager_->SumFlowOf3Gweek(day.year, day.month, day.week));
  myweekNetFlowWifi_ =
      static_cast<uint64_t>(dbManager_->SumFlowOfWifiweek(day.year, day.month, day.week));
}

// Today's totals restart at zero at once.
void QVAppDelegate::CleanNetStatisticsInfo() {
  myCurDayFlow3G_ = 0;
  myCurDayFlowWifi_ = 0;
  if (!dayStored_) {
    // The rows are cleared once the database is open, before today's is read.
    launchFlow3G_ = 0;
    launchFlowWifi_ = 0;
    clearAwaiting_ = true;
    return;
  }
  // Clears the rows of the current year and month.
  dbManager_->CleanNetStatisticsInfo(curDay_.year, curDay_.month);
}
