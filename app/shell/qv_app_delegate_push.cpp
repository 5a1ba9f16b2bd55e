// The delegate's push notifications: registration, the push client, the
// user's notification entry and its gateway registration, and received
// alarms shown as a dialog that leads to the message tab.
#include <cinttypes>
#include <cstdio>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_pages.h"
#include "app/shell/session_call.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/strings.h"
#include "platform/ui/tab_bar.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {

constexpr const char* kCategoryIdentifier = "ACTIONABLE";
constexpr const char* kViewTitle = "查看";
constexpr const char* kCancelTitle = "取消";
constexpr const char* kPlayingVideo = "正在播放视频，请退出后再查看报警信息";
// The message tab of the tab bar page.
constexpr int64_t kMessageTab = 1;
// Background activation of a notification action.
constexpr int64_t kActivationBackground = 1;

std::string infoOr(const char* key, const char* placeholder) {
  const std::string v = NSBundle::mainBundle().objectForInfoDictionaryKey(key).asString();
  return v.empty() ? placeholder : v;
}

PlistValue action(const char* identifier, const char* title) {
  return PlistValue::dictionary({{"identifier", PlistValue::string(identifier)},
                                 {"title", PlistValue::string(title)},
                                 {"activationMode", PlistValue::integer(kActivationBackground)},
                                 {"destructive", PlistValue::boolean(false)},
                                 {"authenticationRequired", PlistValue::boolean(false)}});
}

std::string decimal(int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRId64, v);
  return buf;
}

}  // namespace

void QVAppDelegate::performFetchWithCompletionHandler(
    UIApplication&, std::function<void(UIBackgroundFetchResult)> done) {
  PushClient::resume();
  if (done) done(UIBackgroundFetchResultNewData);
}

void QVAppDelegate::registerRemoteNotification() {
  UIApplication& app = UIApplication::sharedApplication();
  if (doubleValue(UIDevice::currentDevice().systemVersion()) < 8.0) {
    app.registerForRemoteNotificationTypes(kRemoteNotificationTypesAll);
    return;
  }
  const PlistValue category = PlistValue::dictionary(
      {{"identifier", PlistValue::string(kCategoryIdentifier)},
       {"actions",
        PlistValue::array({action("ACTION_ONE", "取消"), action("ACTION_TWO", "回复")})}});
  const PlistValue settings =
      PlistValue::dictionary({{"types", PlistValue::integer(kRemoteNotificationTypesAll)},
                              {"categories", PlistValue::array({category})}});
  app.registerForRemoteNotifications();
  app.registerUserNotificationSettings(settings);
}

void QVAppDelegate::startPushClientWith(const std::string& appId, const std::string& appKey,
                                        const std::string& appSecret) {
  appID_ = appId;
  appKey_ = appKey;
  appSecret_ = appSecret;
  PushClient::startWithAppId(appId, appKey, appSecret, weak_from_this());
  PushClient::runBackgroundEnable(true);
  PushClient::lbsLocationEnable(true, true);
}

void QVAppDelegate::startPushAtLaunch() {
  startPushClientWith(infoOr("QVPushAppId", kPushAppIdPlaceholder),
                      infoOr("QVPushAppKey", kPushAppKeyPlaceholder),
                      infoOr("QVPushAppSecret", kPushAppSecretPlaceholder));
  registerRemoteNotification();
}

std::string QVAppDelegate::normalisedDeviceToken(const std::string& description) {
  size_t from = 0, to = description.size();
  while (from < to && (description[from] == '<' || description[from] == '>')) ++from;
  while (to > from && (description[to - 1] == '<' || description[to - 1] == '>')) --to;
  std::string out;
  for (size_t i = from; i < to; ++i)
    if (description[i] != ' ') out += description[i];
  return out;
}

std::string QVAppDelegate::maskedDeviceToken(const std::string& token) {
  constexpr size_t kShown = 4;
  if (token.size() <= 2 * kShown) return std::string(token.size(), '*');
  return token.substr(0, kShown) + "..." + token.substr(token.size() - kShown);
}

void QVAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication&, const std::vector<uint8_t>& token) {
  deviceToken_ = normalisedDeviceToken(dataDescription(token));
  // The token addresses this phone's pushes: the log shows only its ends.
  NSLog("deviceToken:%s", maskedDeviceToken(deviceToken_).c_str());
  PushClient::registerDeviceToken(deviceToken_);
}

void QVAppDelegate::didFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                     const std::string&) {
  PushClient::registerDeviceToken("");
}

void QVAppDelegate::pushClientDidRegisterClient(const std::string& clientId) {
  clientId_ = clientId;
  if (!deviceToken_.empty()) PushClient::registerDeviceToken(deviceToken_);
  uploadNotificationInfo();
}

void QVAppDelegate::pushClientDidReceivePayload(const std::string& payloadId, const std::string&) {
  // Payloads through the client carry nothing the app shows.
  PushClient::retrivePayloadById(payloadId);
}

bool QVAppDelegate::pushesOn(const NotificationEntry& entry) {
  return boolValue(entry.pushes) && boolValue(entry.signedIn);
}

void QVAppDelegate::uploadNotificationInfo() {
  const auto dict = readNotificationFile(notificationFilePath_);
  if (!ArrayNotiProfile_) return;
  // A file without the user's entry falls back on the one in memory.
  NotificationEntry entry = *ArrayNotiProfile_;
  if (dict)
    if (auto it = dict->find(ArrayNotiProfile_->user); it != dict->end()) entry = it->second;
  PushClient::setPushModeForOff(!pushesOn(entry));
  HandleSaveToken(entry);
}

std::string QVAppDelegate::pushTokenKey(const std::string& user, const std::string& token,
                                        int status, const std::string& timestamp) {
  const std::string word = infoOr("QVPushSignatureWord", kPushSignatureWordPlaceholder);
  return GetStrMD5(user + token + decimal(status) + decimal(kPushForall) + timestamp + word);
}

namespace {
// Every outcome but success leaves a line: a registration that went out
// may have been applied even when no answer came, and a "stop pushing"
// that never went out leaves the phone receiving the account's alarms.
void logSaveTokenResult(int rc, bool stopPushing) {
  if (rc == SDK_OK) return;
  if (rc == SDK_ERR_NO_ANSWER) {
    NSLog("push token registration sent, not answered%s", stopPushing ? " (stop pushing)" : "");
  } else if (rc == SDK_ERR_PLATFORM) {
    NSLog("push token registration failed: %d", rc);
  } else {
    NSLog("not sent, result %d: HandleSaveToken%s", rc, stopPushing ? " (stop pushing)" : "");
  }
}
}  // namespace

void QVAppDelegate::HandleSaveToken(const NotificationEntry& entry) {
  PushTokenRequest r;
  r.gatewayHost = infoManager_ ? infoManager_->pushGatewayServiceUrl() : std::string();
  r.gatewayPort = kPushGatewayPort;
  r.user = entry.user;
  r.clientType = kPushDeviceType;
  r.deviceToken = deviceToken_;
  r.forall = kPushForall;
  r.status = pushesOn(entry) ? 1 : 0;
  r.startTime = kPushStartTime;
  r.endTime = kPushEndTime;
  r.sound = entry.sound + ".mp3";
  // Ended under the call by a re-login: the keeper sends it once more on
  // the next session of the same sign-in, in its place.
  auto send = [r](void* server, uint64_t) mutable {
    r.timestamp = decimal(static_cast<int64_t>(NSDate::date().timeIntervalSince1970()));
    NSLog("timestamp:%s", r.timestamp.c_str());
    r.key = pushTokenKey(r.user, r.deviceToken, r.status, r.timestamp);
    if (r.gatewayHost.empty() || !server) return 0;
    auto port = sdkPort();
    if (!port) return 0;
    const int rc = port->server_save_token(server, r);
    // One whose session was cut under it is the keeper's to send again.
    if (!sessionEndedUnder(rc)) logSaveTokenResult(rc, r.status == 0);
    return rc;
  };
  if (!peekSession().server && !reloginUnderWay()) {
    // Not signed in: nothing is sent, the key is still worked out.
    performSelectorInBackground("HandleSaveToken", [send]() mutable { send(nullptr, 0); });
    return;
  }
  // Runs on a session of the sign-in current now, after a re-login under
  // way; a "stop pushing" of a sign-out still goes out before its Logout.
  keeper_->submit(std::move(send), r.status == 0, "HandleSaveToken");
}

void QVAppDelegate::didReceiveRemoteNotification(UIApplication& app, const PlistValue& payload) {
  if (isPlayerPage(myTopViewController_)) return;
  // Whether the app is signed in is known once a re-login under way ends.
  if (reloginUnderWay()) {
    std::weak_ptr<QVAppDelegate> weak = weak_from_this();
    whenSessionSettled([weak, payload] {
      if (auto self = weak.lock())
        self->didReceiveRemoteNotification(UIApplication::sharedApplication(), payload);
    });
    return;
  }
  if (!Getmyserverid()) {
    if (myTopViewController_ && !std::dynamic_pointer_cast<QVLoginView>(myTopViewController_))
      myTopViewController_->dismissViewControllerAnimated(true);
    return;
  }
  app.setApplicationIconBadgeNumber(1);
  const PlistValue& sn = payload["sn"];
  if (sn.type() == PlistValue::Type::String) {
    if (TreeRef tree = treeRef()) {
      void* node = nullptr;
      if (tree->port().tree_find_device_by_sn(tree->handle(), sn.asString().c_str(), &node) != 0 ||
          !node)
        return;
    }
  }
  // A payload of another shape shows an empty message.
  const std::string message = payload["aps"]["alert"]["loc-key"].asString();
  if (notificationAlertView_ && notificationAlertView_->isViewLoaded())
    notificationAlertView_->view()->removeFromSuperview();
  if (!std::dynamic_pointer_cast<UITabBarController>(myTopViewController_) || !window_) return;
  auto dialog = std::make_shared<QVAlertView>(QVAlertView::kMessage, "提示", message, kViewTitle,
                                              kCancelTitle, "", true);
  window_->addSubview(dialog->view());
  dialog->setTag(kNotificationAlertTag);
  dialog->setQVAlertDelegate(weak_from_this());
  notificationAlertView_ = std::move(dialog);
}

void QVAppDelegate::didReceiveRemoteNotification(
    UIApplication& app, const PlistValue& payload,
    std::function<void(UIBackgroundFetchResult)> done) {
  didReceiveRemoteNotification(app, payload);
  if (done) done(UIBackgroundFetchResultNewData);
}

void QVAppDelegate::clickedButtonAtIndex(QVAlertView& dialog, int64_t index) {
  if (dialog.tag() != kNotificationAlertTag) return;
  auto keep = dialog.shared_from_this();
  auto close = [&dialog] {
    if (dialog.isViewLoaded()) dialog.view()->removeFromSuperview();
  };
  if (index != 0) {
    close();
    return;
  }
  if (reloginUnderWay()) {
    std::weak_ptr<QVAppDelegate> weak = weak_from_this();
    auto held = std::static_pointer_cast<QVAlertView>(keep);
    whenSessionSettled([weak, held, index] {
      if (auto self = weak.lock()) self->clickedButtonAtIndex(*held, index);
    });
    return;
  }
  setAutoPlayDevice(dialog.GetQVAlertViewTitel());
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(myTopViewController_);
  if (Getmyserverid()) {
    close();
    if (isPlayerPage(myTopViewController_))
      ShowPostAlertMessage(kPlayingVideo);
    else if (tabs)
      tabs->setSelectedIndex(kMessageTab);
    return;
  }
  if (auto login = std::dynamic_pointer_cast<QVLoginView>(myTopViewController_)) {
    login->login(nullptr);
    close();
    return;
  }
  close();
  if (tabs) tabs->setSelectedIndex(kMessageTab);
}

bool QVAppDelegate::isPlayerPage(const std::shared_ptr<UIViewController>& page) {
  return static_cast<bool>(std::dynamic_pointer_cast<QVPlayerPage>(page));
}
