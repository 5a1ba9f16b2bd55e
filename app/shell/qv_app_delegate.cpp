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

std::string idText(int id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", id);
  return buf;
}

}  // namespace

QVAppDelegate::~QVAppDelegate() {
  if (netStatisticsTimer_) netStatisticsTimer_->invalidate();
  if (reachToken_) NSNotificationCenter::defaultCenter().removeObserver(reachToken_);
}

std::shared_ptr<QVAppDelegate> QVAppDelegate::sharedAppDelegate() {
  return std::dynamic_pointer_cast<QVAppDelegate>(UIApplication::sharedApplication().delegate());
}

// ---- launch

bool QVAppDelegate::didFinishLaunchingWithOptions(UIApplication& app, const PlistValue& options) {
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
}

void QVAppDelegate::startLoadRemoteRecordStatus() {
  auto& d = NSUserDefaults::standardUserDefaults();
  if (d.objectForKey(kRemoteRecordModeKey).isNone())
    d.setObject(kRemoteRecordModeKey, PlistValue::string("3"));
}

void QVAppDelegate::startNetNotifier() {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  reachToken_ = NSNotificationCenter::defaultCenter().addObserver(kReachabilityChangedNotification,
                                                                  [weak](const NSNotification& n) {
                                                                    if (auto self = weak.lock())
                                                                      self->reachabilityChanged(n);
                                                                  });
  hostReach_ = Reachability::reachabilityWithHostName(infoManager_->netStatusUrl());
  hostReach_->startNotifier();
}

void QVAppDelegate::reachabilityChanged(const NSNotification& note) {
  const auto* r = std::any_cast<std::shared_ptr<Reachability>>(&note.object);
  if (!r || !*r) return;
  switch ((*r)->currentReachabilityStatus()) {
    case ReachableViaWiFi:
      CurrentNET_ = 1;
      break;
    case ReachableViaWWAN:
      CurrentNET_ = 2;
      break;
    default:
      CurrentNET_ = 0;
      break;
  }
  netIsChange_ = true;
}

void QVAppDelegate::InitSettingInfo() {
  LocalSettingFilePath_ = profileFilePath("settingfile");
  localSettingArray_.clear();
  if (NSFileManager::defaultManager().fileExistsAtPath(LocalSettingFilePath_)) {
    if (auto list = readSettingFile(LocalSettingFilePath_)) {
      localSettingArray_ = *list;
      return;
    }
  }
  // Missing, or not a list of addresses: start again from the default.
  localSettingArray_.push_back(serverStr());
  writeSettingFile(LocalSettingFilePath_, localSettingArray_);
}

void QVAppDelegate::InitSomeModule(const PlistValue&) {
  sdk().sdk_init();
  {
    std::lock_guard<std::mutex> l(m_);
    mirror_ = {};
    expandViewArray_.clear();
  }
  DicUserProfile_.clear();
  ArrayNotiProfile_.reset();
  initSnapshot();
  initNetStatistics();
  {
    std::lock_guard<std::mutex> l(m_);
    endSession_locked();
  }
  myTopViewController_.reset();
  shadeView_ = std::make_shared<QVShadeView>("QVShadeView");
}

void QVAppDelegate::initSnapshot() {
  auto& fm = NSFileManager::defaultManager();
  const std::string docs =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)[0];
  const std::string target = docs + "/" + kSnapshotSound;
  if (fm.fileExistsAtPath(target)) return;
  const std::string source = NSBundle::mainBundle().pathForResource("snapshot", "caf");
  if (!source.empty()) fm.copyItemAtPath(source, target);
}

void QVAppDelegate::LoadMainView() {
  auto login = std::make_shared<QVLoginView>(isIphone5Screen() ? "QVLoginView_iPhone5"
                                                               : "QVLoginView_iPhone4");
  navLogin_ = UINavigationController::initWithRootViewController(login);
  navLogin_->setNavigationBarHidden(false);
  if (doubleValue(UIDevice::currentDevice().systemVersion()) >= 6)
    window_->setRootViewController(navLogin_);
  else
    window_->addSubview(navLogin_->view());
}

// ---- life cycle

void QVAppDelegate::applicationWillResignActive(UIApplication&) {
  StopnetstatisticsTimer();
  retakeBaselines();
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
  whenSessionSettled([weak] {
    auto self = weak.lock();
    if (self && self->Getmyserverid()) self->StartnetstatisticsTimer();
  });
}

// ---- session and fields

namespace {
// Platform calls under way on the signed-in session. Process-wide: a call
// may end after the delegate.
std::atomic<int>& sessionCalls() {
  static auto* n = new std::atomic<int>(0);
  return *n;
}
}  // namespace

std::unique_lock<std::mutex> QVAppDelegate::lockOutsideRelogin() const {
  // A re-login ends the session before it has the next one: a caller off
  // the main thread waits for the next one instead of going out with none,
  // also when another re-login begins right after the one it waited for
  // (a pull re-logs in twice). At most kSessionWaitSeconds in all.
  std::shared_ptr<std::atomic<bool>> expired;
  std::shared_ptr<NSTimer> limit;
  std::unique_lock<std::mutex> l(m_);
  while (reloginCurrent_.load() && !NSThread::isMainThread() && !(expired && expired->load())) {
    l.unlock();
    if (!expired) {
      expired = std::make_shared<std::atomic<bool>>(false);
      limit = performSelectorAfterDelay(kSessionWaitSeconds, [expired] {
        expired->store(true);
        wakeParkedThreads();
      });
    }
    parkThreadUntil([this, expired] { return !reloginCurrent_.load() || expired->load(); });
    l.lock();
  }
  if (limit) limit->invalidate();
  return l;
}

void* QVAppDelegate::Getmyserverid() const {
  const auto l = lockOutsideRelogin();
  return reloginCurrent_.load() ? nullptr : myserver_id_;
}

QVAppDelegate::SessionHold QVAppDelegate::holdSession() const {
  const auto l = lockOutsideRelogin();
  // Counted under the lock a re-login marks itself under: it waits for
  // every call counted before, and none is counted after.
  if (reloginCurrent_.load() || !myserver_id_) return {};
  ++sessionCalls();
  return {myserver_id_,
          std::shared_ptr<void>(nullptr,
                                [](void*) {
                                  if (--sessionCalls() == 0) wakeParkedThreads();
                                }),
          signIn_};
}

QVAppDelegate::SessionHold QVAppDelegate::peekSession() const {
  const auto l = lockOutsideRelogin();
  if (reloginCurrent_.load()) return {nullptr, nullptr, signIn_};
  return {myserver_id_, nullptr, signIn_};
}

uint64_t QVAppDelegate::signInGeneration() const {
  std::lock_guard<std::mutex> l(m_);
  return signIn_;
}

void QVAppDelegate::whenSessionSettled(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (reloginCurrent_.load()) {
      afterRelogin_.push_back(std::move(fn));
      return;
    }
  }
  if (NSThread::isMainThread())
    fn();
  else
    performSelectorOnMainThread(std::move(fn), false);
}

void QVAppDelegate::nextSignIn_locked(std::vector<std::function<void()>>& due) {
  ++signIn_;
  if (!reloginCurrent_.load()) return;
  // The re-login goes on to its end but stores nothing: nobody waits for it.
  reloginCurrent_ = false;
  due.swap(afterRelogin_);
}

void QVAppDelegate::runSettled(std::vector<std::function<void()>> due) {
  wakeParkedThreads();
  if (due.empty()) return;
  performSelectorOnMainThread(
      [due = std::move(due)] {
        for (const auto& fn : due) fn();
      },
      false);
}

void QVAppDelegate::Setmyserverid(void* server) {
  if (!server) return Resetmyserverid();
  void* replaced = nullptr;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> l(m_);
    if (server == myserver_id_) return;
    replaced = myserver_id_;
    myserver_id_ = server;
    userInfo_ = nullptr;
    nextSignIn_locked(due);
  }
  runSettled(std::move(due));
  // Never replaced without being ended.
  if (replaced)
    if (auto port = sdkPort())
      performSelectorInBackground("replaced session logout",
                                  [port, replaced] { port->server_logout(replaced); });
}

void QVAppDelegate::Resetmyserverid() { endSignIn(); }

void* QVAppDelegate::endSignIn() {
  void* server = nullptr;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> l(m_);
    server = myserver_id_;
    myserver_id_ = nullptr;
    userInfo_ = nullptr;  // the record lives only as long as its session
    nextSignIn_locked(due);
  }
  runSettled(std::move(due));
  return server;
}

bool QVAppDelegate::waitForReloginEnd(const std::shared_ptr<std::atomic<bool>>& expired) const {
  parkThreadUntil([this, expired] { return !reloginBusy_.load() || expired->load(); });
  return !reloginBusy_.load();
}

void QVAppDelegate::endSession_locked() {
  myserver_id_ = nullptr;
  userInfo_ = nullptr;
}

void* QVAppDelegate::GetTreeHandle() const {
  std::lock_guard<std::mutex> l(m_);
  return Tree_hd_ ? Tree_hd_->handle() : nullptr;
}

void QVAppDelegate::SetTreeHandle(void* tree) {
  SetTreeRef(tree ? std::make_shared<SdkTree>(sdkPort(), tree) : nullptr);
}

void QVAppDelegate::SetTreeRef(TreeRef next) {
  TreeRef old;
  {
    std::lock_guard<std::mutex> l(m_);
    old = std::move(Tree_hd_);
    Tree_hd_ = std::move(next);
  }
}

TreeRef QVAppDelegate::treeRef() const {
  std::lock_guard<std::mutex> l(m_);
  return Tree_hd_;
}

_USER_INFO* QVAppDelegate::GetUserInfo() const {
  std::lock_guard<std::mutex> l(m_);
  return userInfo_;
}

void QVAppDelegate::SetUserInfo(_USER_INFO* info) {
  std::lock_guard<std::mutex> l(m_);
  userInfo_ = info;
}

std::string QVAppDelegate::serverStr() const {
  std::lock_guard<std::mutex> l(m_);
  return serverStr_;
}
void QVAppDelegate::setServerStr(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  serverStr_ = s;
}
std::string QVAppDelegate::loginUserName() const {
  std::lock_guard<std::mutex> l(m_);
  return loginUserName_;
}
void QVAppDelegate::setLoginUserName(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  loginUserName_ = s;
}
std::string QVAppDelegate::loginPass() const {
  std::lock_guard<std::mutex> l(m_);
  return loginPass_;
}
void QVAppDelegate::setLoginPass(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  loginPass_ = s;
}

std::shared_ptr<UIViewController> QVAppDelegate::myTopViewController() const {
  return myTopViewController_;
}
void QVAppDelegate::setMyTopViewController(std::shared_ptr<UIViewController> vc) {
  myTopViewController_ = std::move(vc);
}

QVObjNodeList QVAppDelegate::AllGroup() const {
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

void QVAppDelegate::SetMyShadeView(const std::string& text) {
  if (!shadeView_ || !window_) return;
  shadeView_->SetLabel(text);
  window_->addSubview(shadeView_->view());
}

void QVAppDelegate::RemoveMyShadeView() {
  if (!shadeView_) return;
  shadeView_->SetLabel("");
  if (shadeView_->isViewLoaded()) shadeView_->view()->removeFromSuperview();
}

void QVAppDelegate::ShowPostAlertMessage(const std::string& text) {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak, text] {
        if (auto self = weak.lock()) self->ShowAlertMessageOnMainThread(text);
      },
      false);
}

namespace {
void showTransientMessage(const std::shared_ptr<UIView>& view, const std::string& text) {
  if (!view) return;
  auto overlay = ProgressOverlay::initWithView(view);
  view->addSubview(overlay);
  overlay->setMode(ProgressOverlayModeText);
  overlay->setDetailsLabelText(text);
  overlay->setRemoveFromSuperViewOnHide(true);
  overlay->showWhileExecuting([] { NSThread::sleepForTimeInterval(kPostAlertMessageSeconds); },
                              false);
}
}  // namespace

void QVAppDelegate::ShowAlertMessageOnMainThread(const std::string& text) {
  showTransientMessage(window_, text);
}

void QVAppDelegate::ShowPostAlertMessage(const std::string& text,
                                         const std::shared_ptr<UIView>& view) {
  showTransientMessage(view, text);
}

// ---- re-login and the mirror

bool QVAppDelegate::beginRelogin(uint64_t signIn) {
  // A thread waiting for its turn counts as parked.
  for (;;) {
    parkThreadUntil([this] { return !reloginBusy_.load(); });
    {
      std::lock_guard<std::mutex> l(m_);
      if (reloginBusy_.load()) continue;
      // Signed out or in anew meanwhile: this sign-in is over.
      if (signIn != signIn_) return false;
      reloginBusy_ = true;
      reloginCurrent_ = true;
    }
    // The session is ended only once the calls under way on it are done:
    // a call cut off by the log-out would fail for no reason of its own.
    parkThreadUntil([] { return sessionCalls().load() == 0; });
    return true;
  }
}

void QVAppDelegate::endRelogin() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> l(m_);
    reloginBusy_ = false;
    if (reloginCurrent_.load()) {
      reloginCurrent_ = false;
      due.swap(afterRelogin_);
    }
  }
  runSettled(std::move(due));
}

namespace {
// Hands the re-login turn back when the re-login ends, however it ends.
struct relogin_turn_t {
  std::function<void()> end;
  ~relogin_turn_t() { end(); }
};
}  // namespace

bool QVAppDelegate::reconnectToServer() { return reconnectToServer(signInGeneration()); }

bool QVAppDelegate::reconnectToServer(uint64_t signIn) {
  const auto port = sdkPort();
  if (!port) return false;
  SdkPort& p = *port;
  // One re-login at a time: two at once would each end the session they
  // found and keep their own, and the earlier one's would stay open.
  if (!beginRelogin(signIn)) return false;
  relogin_turn_t turn{[this] { endRelogin(); }};
  void* old = nullptr;
  {
    std::lock_guard<std::mutex> l(m_);
    old = myserver_id_;
    endSession_locked();
  }
  if (old) p.server_logout(old);

  const HostPort hp = splitHostPort(serverStr());
  LoginRequest req;
  req.host = hp.host;
  req.port = hp.port;
  req.user = loginUserName();
  req.password = loginPass();
  req.platType = "ios";
  req.platScreen = isIphone5Screen() ? "iphone5" : "iphone4";
  req.platVersion = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").asString();
  req.keepTime = kPlatformKeepTime;
  char err[kLoginErrorTextSize];
  std::memset(err, 0, sizeof err);
  void* server = nullptr;
  const int rc = p.server_login(req, &server, err, sizeof err);
  if (rc != 0) {
    // A refused retry or a 14 still hands over a live session: end it, so
    // no session is left that the app does not know of.
    if (server) p.server_logout(server);
    NSLog("platform sign-in failed: %d", rc);
    return false;
  }
  _USER_INFO* info = nullptr;
  if (p.server_get_user_info(server, &info) != 0) info = nullptr;
  bool voided = false;
  {
    std::lock_guard<std::mutex> l(m_);
    // A sign-out or another sign-in came meanwhile: what this one got is
    // nobody's session.
    voided = signIn != signIn_;
    if (!voided) {
      myserver_id_ = server;
      userInfo_ = info;
    }
  }
  if (voided) {
    p.server_logout(server);
    return false;
  }
  if (p.server_get_group_list(server) != 0) return false;
  void* tree = nullptr;
  const int trc = p.server_get_tree(server, &tree);
  if (trc != 0 && tree) {
    p.tree_release(tree);
    tree = nullptr;
  }
  TreeRef next = tree ? std::make_shared<SdkTree>(port, tree) : nullptr;
  TreeRef old_tree;
  {
    std::lock_guard<std::mutex> l(m_);
    // The tree of a voided re-login is not the app's either.
    if (signIn != signIn_) return false;
    old_tree = std::move(Tree_hd_);
    Tree_hd_ = std::move(next);
  }
  return trc == 0;
}

void QVAppDelegate::SaveAllGroupOrDevice() {
  TreeRef tree = treeRef();
  void* root = nullptr;
  if (tree && tree->port().tree_get_root(tree->handle(), &root) == 0 && root)
    tree->port().tree_sort(tree->handle(), root, 0);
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
    for (size_t i = 0; i < groups.size(); ++i) {
      const auto g = groups[i];
      groups.insert(groups.end(), g->SubGroups().begin(), g->SubGroups().end());
      devices.insert(devices.end(), g->Devices().begin(), g->Devices().end());
    }
    for (auto& g : groups) {
      int id = -1;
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
      next.deviceData[has_sn ? std::string(sn) : idText(id)] = d;
      next.AllgroupAnddevData[idText(id)] = d;
      next.DictCurDevAtindex[idText(id)] = idText(position++);
    }
    next.AllGroup = std::move(groups);
    next.AllDevice = std::move(devices);
  }
  // Pages read the mirror on the main thread: swap it in there.
  auto holder = std::make_shared<mirror_t>(std::move(next));
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak, holder] {
        auto self = weak.lock();
        if (!self) return;
        mirror_t old;
        {
          std::lock_guard<std::mutex> l(self->m_);
          old = std::move(self->mirror_);
          self->mirror_ = std::move(*holder);
        }
      },
      true);
}

void QVAppDelegate::myexpandViewArrayEx() {
  TreeRef tree = treeRef();
  void* root = nullptr;
  if (tree && tree->port().tree_get_root(tree->handle(), &root) == 0 && root)
    tree->port().tree_sort(tree->handle(), root, 0);
  myexpandViewArrayEx(tree, root);
}

void QVAppDelegate::myexpandViewArrayEx(const TreeRef& tree, void* root) {
  QVObjNodeList next;
  if (tree && root) {
    SdkPort& p = tree->port();
    int count = 0;
    p.node_get_children_count(root, &count);
    for (int i = 0; i < count; ++i) {
      void* child = nullptr;
      if (p.node_get_child_at(root, i, &child) != 0 || !child) continue;
      auto n = std::make_shared<QVObjNode>(tree);
      n->setNodeHandel(child);
      n->setNodeLevel(1);
      next.push_back(std::move(n));
    }
  }
  auto holder = std::make_shared<QVObjNodeList>(std::move(next));
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak, holder] {
        auto self = weak.lock();
        if (!self) return;
        QVObjNodeList old;
        {
          std::lock_guard<std::mutex> l(self->m_);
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
  for (size_t i = 0; i < CC_MD5_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02X", md[i]);
  return hex;
}

// ---- traffic

std::optional<uint32_t> QVAppDelegate::getGprs3GFlowIOBytes() const {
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
  const uint64_t d3g = myBaseNetFlow3G_.difference(getGprs3GFlowIOBytes());
  const uint64_t dwifi = myBaseNetFlowWifi_.difference(getWifiInterfaceBytes());
  curDay_ = statisticsDayNow();
  const QVNetStatisticsInfo last = dbManager_->lastNetStatistics();
  if (last.year == curDay_.year && last.month == curDay_.month && last.week == curDay_.week &&
      last.weekday == curDay_.weekday) {
    myCurDayFlow3G_ = static_cast<uint64_t>(last.mobile_flow) + d3g;
    myCurDayFlowWifi_ = static_cast<uint64_t>(last.wifi_flow) + dwifi;
    dbManager_->updateNetStatisticsInfo({myCurDayFlow3G_, myCurDayFlowWifi_, curDay_.year,
                                         curDay_.month, curDay_.week, curDay_.weekday});
  } else {
    myCurDayFlow3G_ = 0;
    myCurDayFlowWifi_ = 0;
    dbManager_->insertNetStatisticsInfo(
        {0, 0, curDay_.year, curDay_.month, curDay_.week, curDay_.weekday});
  }
}

void QVAppDelegate::StartnetstatisticsTimer() {
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak] {
        if (auto self = weak.lock()) self->AddnetstatisticsTimerOnMainThread();
      },
      false);
}

void QVAppDelegate::AddnetstatisticsTimerOnMainThread() {
  if (netStatisticsTimer_) return;
  std::weak_ptr<QVAppDelegate> weak = weak_from_this();
  netStatisticsTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      kNetStatisticsInterval,
      [weak] {
        if (auto self = weak.lock()) self->QVnetStatisticsTimeInterval5s();
      },
      true);
}

void QVAppDelegate::StopnetstatisticsTimer() {
  if (!netStatisticsTimer_) return;
  netStatisticsTimer_->invalidate();
  netStatisticsTimer_.reset();
}

void QVAppDelegate::QVnetStatisticsTimeInterval5s() {
  myCurDayFlow3G_ += myBaseNetFlow3G_.difference(getGprs3GFlowIOBytes());
  myCurDayFlowWifi_ += myBaseNetFlowWifi_.difference(getWifiInterfaceBytes());
  const StatisticsDay day = statisticsDayNow();
  if (day == curDay_) {
    dbManager_->updateNetStatisticsInfo(
        {myCurDayFlow3G_, myCurDayFlowWifi_, day.year, day.month, day.week, day.weekday});
  } else {
    curDay_ = day;
    myCurDayFlow3G_ = 0;
    myCurDayFlowWifi_ = 0;
    dbManager_->insertNetStatisticsInfo({0, 0, day.year, day.month, day.week, day.weekday});
  }
  mymonthNetFlow3G_ = static_cast<uint64_t>(dbManager_->SumFlowOf3Gmonth(day.year, day.month));
  mymonthNetFlowWifi_ = static_cast<uint64_t>(dbManager_->SumFlowOfWifimonth(day.year, day.month));
  myweekNetFlow3G_ =
      static_cast<uint64_t>(dbManager_->SumFlowOf3Gweek(day.year, day.month, day.week));
  myweekNetFlowWifi_ =
      static_cast<uint64_t>(dbManager_->SumFlowOfWifiweek(day.year, day.month, day.week));
}

void QVAppDelegate::CleanNetStatisticsInfo() {
  myCurDayFlow3G_ = 0;
  myCurDayFlowWifi_ = 0;
  dbManager_->CleanNetStatisticsInfo(curDay_.year, curDay_.month);
}
