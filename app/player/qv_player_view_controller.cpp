/*
 * Runs the live video page: lays out its controls, connects to one device and channel, keeps the
 * stream going and closes it. ConnectVideo registers a cancel flag and hands the work to
 * HandConnectVideBynode in the background. That method gives each login, stream and display loop
 * to the page under attempts_m_, and only while its flag still holds. CloseAllForLogOutDev cancels
 * every flag first, then waits for the display loop and ends the stream, decoder and logins, so a
 * late attempt either cleans up after itself or has already handed over. Failures pass through
 * ShowAlertMessage, and UI work is posted to the main thread through onMain.
 */
#include "app/player/qv_player_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/player/qv_lan_channels.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/device/reachability.h"
#include "platform/foundation/strings.h"
#include "sdk/media/frame_pacer.h"

namespace {

// The login every LAN device takes.
constexpr const char* kLanUser = "guest";
constexpr const char* kLanPassword = "";
// {authentication type, connect type, paths: direct, traversal and relay}.
constexpr int kNodeConnectParam[3] = {0, 4, 7};
// Codec, video-type and stream codes passed to the SDK; setCodeStream picks kStreamMain on Wi-Fi
// and kStreamSub otherwise.
constexpr int kH264Codec = 1;
constexpr int kVideoTypeLive = 1;
constexpr int kStreamMain = 1;
constexpr int kStreamSub = 2;
// These are the values checkNetworkStatus returns. A status of 0 means neither, and setCodeStream
// treats it like cellular for the stream but without the warning label.
constexpr int kStatusCellular = 1;
constexpr int kStatusWifi = 2;
// The listen button image is restored when the page is left by its back button.
constexpr const char* kListenImage = "play page_button_listen_nor.png";

// A field of a LAN device record as text (the channel count may be a number).
std::string lanRecordText(const PlistValue& record, size_t field) {
  const PlistValue& v = record.at(field);
  if (v.type() == PlistValue::Type::Integer) return std::to_string(v.asInteger());
  return v.asString();
}

// This function-local static is shared by every page. It holds the position of the shown device in
// the app delegate's device list, and the cloud swipe reads and sets it.
std::atomic<int64_t>& devCurindex() {
  static std::atomic<int64_t> index{0};
  return index;
}

// The nib's part of the page: the three menu bars and their buttons.
void playerLayout(UIViewController&, UIView& root) {
  // Screen bounds are read as portrait and swapped for the landscape page, so 320 x 568 bounds
  // give a 568 x 320 root.
  const CGRect s = UIScreen::mainScreen().bounds();
  const double w = s.height, h = s.width;  // landscape
  root.setFrame({0, 0, w, h});
  // Views are added under outlet names that viewDidLoad looks up again.
  auto up = addOutlet<UIView>(root, "menuViewUp", {0, 0, w, 44});
  addOutlet<UIButton>(*up, "btnGoBack", {5, 5, 60, 34})->setTitle("返回", UIControlStateNormal);
  addOutlet<UILabel>(*up, "labelTitel", {80, 5, w - 160, 34})
      ->setTextAlignment(NSTextAlignmentCenter);
  auto left = addOutlet<UIView>(root, "menuViewLeft", {0, 44, 60, h - 88});
  addOutlet<UIButton>(*left, "btnListen", {5, 10, 50, 50});
  addOutlet<UIButton>(*left, "btnSpeak", {5, 70, 50, 50});
  addOutlet<UIButton>(*left, "btnRecord", {5, 130, 50, 50})
      ->setImage(UIImage::imageNamed("play page_button_video_nor.png"), UIControlStateNormal);
  auto right = addOutlet<UIView>(root, "menuViewRight", {w - 60, 44, 60, h - 88});
  addOutlet<UIButton>(*right, "btnSnapshot", {5, 10, 50, 50})
      ->setImage(UIImage::imageNamed("play page_button_photo_nor.png"), UIControlStateNormal);
  addOutlet<UIButton>(*right, "btnDefense", {5, 70, 50, 50})
      ->setImage(UIImage::imageNamed("play page_button_arming_nor.png"), UIControlStateNormal);
  addOutlet<UIButton>(*right, "btnSwitchStream", {5, 130, 50, 50})
      ->setImage(UIImage::imageNamed("play page_button_HD_nor.png"), UIControlStateNormal);
}

void registerPlayerNibs() {
  // The layout is registered once per process, and both nib names get the same layout.
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib(kPlayerNibIphone5, playerLayout);
    UIViewController::registerNib(kPlayerNibIpad, playerLayout);
  });
}

}  // namespace

void QVPlayerDisplay::setOSDInformation(const _FRAME_DATA& frame) {
  if (auto page = page_.lock()) page->setOSDInformation(frame);
}

QVPlayerViewController::QVPlayerViewController(std::string nibName)
    : QVPlayerPage(std::move(nibName)), port_(sdkPort()) {
  // Registering in the constructor makes the layout exist before the view is loaded.
  registerPlayerNibs();
}

// Falls back to sdk() when no port was supplied.
SdkPort& QVPlayerViewController::port() const { return port_ ? *port_ : sdk(); }

QVPlayerViewController::~QVPlayerViewController() {
  // The channel blocks in the device record are freed through the SDK before the record itself
  // goes.
  freeDevInfo();
  releaseCodecs();
}

std::shared_ptr<QVPlayerViewController> QVPlayerViewController::self() {
  // This needs the page to be owned by a shared_ptr; every weak and strong capture below starts
  // from it, so it cannot be used in the constructor.
  return std::static_pointer_cast<QVPlayerViewController>(shared_from_this());
}

void QVPlayerViewController::setMynode(std::shared_ptr<QVObjNode> node) {
  // Node, LAN record and LAN list are read by background attempts and swipes, so each setter and
  // getter works under state_m_ and the getters return copies.
  std::lock_guard<std::mutex> l(state_m_);
  my_node_ = std::move(node);
}

std::shared_ptr<QVObjNode> QVPlayerViewController::mynode() const {
  std::lock_guard<std::mutex> l(state_m_);
  return my_node_;
}

void QVPlayerViewController::setVideoByLanArray(PlistValue record) {
  std::lock_guard<std::mutex> l(state_m_);
  videoByLanArray_ = std::move(record);
}

PlistValue QVPlayerViewController::videoByLanArray() const {
  std::lock_guard<std::mutex> l(state_m_);
  return videoByLanArray_;
}

void QVPlayerViewController::setLanTotalArray(PlistValue list) {
  std::lock_guard<std::mutex> l(state_m_);
  lanTotalArray_ = std::move(list);
}

PlistValue QVPlayerViewController::lanTotalArray() const {
  std::lock_guard<std::mutex> l(state_m_);
  return lanTotalArray_;
}

// This writes the process-wide index, not a per-page one.
void QVPlayerViewController::setDevCurindex(int64_t index) { devCurindex() = index; }
int64_t QVPlayerViewController::currentDeviceIndex() { return devCurindex(); }

std::string QVPlayerViewController::channelText() const {
  // Returns the last channel text that ConnectVideo accepted, which a reconnect uses again.
  std::lock_guard<std::mutex> l(text_m_);
  return channelText_;
}

size_t QVPlayerViewController::loginCount() const {
  // These count the registered logins not yet logged out and the attempts not yet cancelled.
  std::lock_guard<std::mutex> l(attempts_m_);
  return myLoginExIDArray_.size();
}

size_t QVPlayerViewController::attemptCount() const {
  std::lock_guard<std::mutex> l(attempts_m_);
  return myThreadArray_.size();
}

bool QVPlayerViewController::hasDevInfo() const {
  std::lock_guard<std::mutex> l(devInfo_m_);
  return static_cast<bool>(devInfo_);
}

void QVPlayerViewController::onMain(std::function<void(QVPlayerViewController&)> fn) {
  std::weak_ptr<QVPlayerViewController> weak = self();
  // The task is posted without waiting and holds the page weakly, so a task for a page that is
  // gone is dropped.
  performSelectorOnMainThread(
      [weak, fn = std::move(fn)] {
        if (auto p = weak.lock()) fn(*p);
      },
      false);
}

void QVPlayerViewController::background(const char* name,
                                        std::function<void(QVPlayerViewController&)> fn) {
  // Closes and attempts finish even when the page has been left.
  performSelectorInBackground(name, [page = self(), fn = std::move(fn)] { fn(*page); });
}

// ---- view set-up and appearing

void QVPlayerViewController::viewDidLoad() {
  // The screen stays awake while watching; viewWillDisappear allows the idle timer again.
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  UIApplication::sharedApplication().setStatusBarHidden(true);
  auto root = view();
  // The outlets are looked up by the names that playerLayout gave them.
  menuViewUp = root->viewWithOutlet("menuViewUp");
  menuViewLeft = root->viewWithOutlet("menuViewLeft");
  menuViewRight = root->viewWithOutlet("menuViewRight");
  labelTitel = outlet<UILabel>(*root, "labelTitel");
  btnGoBack = outlet<UIButton>(*root, "btnGoBack");
  btnSpeak = outlet<UIButton>(*root, "btnSpeak");
  btnListen = outlet<UIButton>(*root, "btnListen");
  btnRecord = outlet<UIButton>(*root, "btnRecord");
  btnSnapshot = outlet<UIButton>(*root, "btnSnapshot");
  btnDefense = outlet<UIButton>(*root, "btnDefense");
  btnSwitchStream = outlet<UIButton>(*root, "btnSwitchStream");

  const CGRect s = UIScreen::mainScreen().bounds();
  // The video area is the screen in landscape, with height and width swapped.
  const CGRect video{0, 0, s.height, s.width};
  myscrollView = std::make_shared<UIScrollView>(video);
  myscrollView->setOutletName("myscrollView");
  myscrollView->setMinimumZoomScale(kMinimumZoom);
  myscrollView->setMaximumZoomScale(kMaximumZoom);
  myscrollView->setBounces(true);
  myscrollView->setShowsHorizontalScrollIndicator(false);
  myscrollView->setShowsVerticalScrollIndicator(false);
  root->addSubview(myscrollView);
  // The menus were added before the scroll view, so they are raised above it.
  root->bringSubviewToFront(menuViewUp);
  root->bringSubviewToFront(menuViewLeft);
  root->bringSubviewToFront(menuViewRight);
  // The paint view may not be made; the snapshot curl and the display then go without it.
  paintView = OpenGLView20::initWithFrame(video);
  if (paintView) {
    paintView->setOutletName("paintView");
    myscrollView->addSubview(paintView);
  }

  const CGRect upFrame = menuViewUp ? menuViewUp->frame() : CGRect{};
  const CGRect leftFrame = menuViewLeft ? menuViewLeft->frame() : CGRect{};
  // The label is placed from the left and top menu frames by QVOSDLabelFrame.
  osdLabel = addOutlet<UILabel>(*myscrollView, "osdLabel",
                                QVOSDLabelFrame(leftFrame, upFrame, video.height));
  osdLabel->setBackgroundColor(UIColor::clearColor());
  osdLabel->setAlpha(kOSDLabelAlpha);
  osdLabel->setNumberOfLines(0);
  osdLabel->setTextAlignment(NSTextAlignmentLeft);

  labelRecordTime = addOutlet<UILabel>(*root, "labelRecordTime", {video.width - 150, 50, 80, 20});
  labelRecordTime->setText("00:00:00");
  labelRecordTime->setHidden(true);
  recordDotView = addOutlet<UIImageView>(*root, "recordDotView", {video.width - 170, 54, 12, 12});
  recordDotView->setImage(UIImage::imageNamed("play page_dropzone_red.png"));
  recordDotView->setHidden(true);

  // The cover hides the video while connecting and carries the spinning image and the progress
  // text.
  coverView = addOutlet<UIView>(*root, "coverView", video);
  coverView->setBackgroundColor(UIColor::colorWithRed(0.1, 0.1, 0.1, 1));
  netLabel =
      addOutlet<UILabel>(*coverView, "netLabel", {0, video.height / 2 + 50, video.width, 20});
  netLabel->setText(kCellularWarning);
  netLabel->setTextColor(UIColor::colorWithRed(0.8, 0.8, 0.8, 1));
  netLabel->setFont(UIFont::systemFontOfSize(12));
  netLabel->setTextAlignment(NSTextAlignmentCenter);
  netLabel->setHidden(true);
  loadImageView = addOutlet<UIImageView>(*coverView, "loadImageView",
                                         {video.width / 2 - 30, video.height / 2 - 30, 60, 60});
  loadImageView->setImage(UIImage::imageNamed("sign in page_loading_round.png"));
  loadDevLabel = addOutlet<UILabel>(*coverView, "loadDevLabel",
                                    {video.width / 2 - 30, video.height / 2 - 10, 60, 20});
  loadDevLabel->setFont(UIFont{"system-bold", 15});
  loadDevLabel->setTextAlignment(NSTextAlignmentCenter);
  loadDevLabel->setText("100%");
  // The top menu is raised above the cover, so back stays reachable during a connect.
  root->bringSubviewToFront(menuViewUp);

  std::weak_ptr<QVPlayerViewController> weak = self();
  // One action serves the zoom and connect-type buttons; the sender's tag selects what it does.
  auto action = [weak](UIControl& sender) {
    if (auto p = weak.lock()) p->ButtonZoomAction(sender);
  };
  btnZoomMax =
      addOutlet<UIButton>(*root, "btnZoomMax", {video.width - 110, video.height - 50, 40, 40});
  btnZoomMax->setImage(UIImage::imageNamed("play page_button_zoom+.png"), UIControlStateNormal);
  btnZoomMax->setTag(kZoomInButtonTag);
  btnZoomMax->addTarget(action, UIControlEventTouchUpInside);
  btnZoomMin =
      addOutlet<UIButton>(*root, "btnZoomMin", {video.width - 60, video.height - 50, 40, 40});
  btnZoomMin->setImage(UIImage::imageNamed("play page_button_zoom-.png"), UIControlStateNormal);
  btnZoomMin->setTag(kZoomOutButtonTag);
  btnZoomMin->addTarget(action, UIControlEventTouchUpInside);
  btnConnectType = addOutlet<UIButton>(*root, "btnConnectType", {70, video.height - 50, 80, 40});
  btnConnectType->setTitle(kConnectTypeButton, UIControlStateNormal);
  btnConnectType->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  btnConnectType->setTag(kConnectTypeButtonTag);
  btnConnectType->addTarget(action, UIControlEventTouchUpInside);
  if (btnGoBack)
    btnGoBack->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->BtnGobackUp();
        },
        UIControlEventTouchUpInside);

  // A no-op base gives initSwipeGestures a callback to chain after.
  myscrollView->didEndZooming = [](UIScrollView&) {};

  // The display exists before its paint view is set and before any control can start a snapshot or
  // a connect.
  ensureDisplay();
  display_->paintView = paintView;
  initSwipeGestures();
  loadControls();
  wireCaptureButtons();
  initShopRound();
}

void QVPlayerViewController::ensureDisplay() {
  // call_once makes the display once, whichever of viewDidLoad, snapshotButn or ConnectVideo comes
  // first.
  std::call_once(display_once_, [this] {
    display_ = std::make_shared<QVPlayerDisplay>(self());
    // Made before any attempt or frame can use them.
    display_->videoUserData();
    display_->audioUserData();
    display_->videoBuffer =
        std::make_shared<NSCycleBuffer>(QVLiveDisplay::kVideoSlots, QVLiveDisplay::kVideoSlotBytes);
  });
}

void QVPlayerViewController::viewWillAppear(bool) {
  if (auto d = QVAppDelegate::sharedAppDelegate()) {
    d->setIsStopRotation(false);
    d->setIsPlayView(true);
    d->setMyTopViewController(self());
  }
  UIApplication::sharedApplication().setStatusBarHidden(true);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  // Each appearance grants one silent reconnect before the failure dialog.
  reconnect_ = true;
  setCodeStream(checkNetworkStatus());
  const CGRect s = UIScreen::mainScreen().bounds();
  // The height is fixed at 320 whatever the screen size.
  view()->setBounds({0, 0, s.height, 320});
}

void QVPlayerViewController::viewDidAppear(bool) {
  // Connects with the channel that was set before the page appeared.
  ConnectVideo(nullptr, std::to_string(channelID_));
}

void QVPlayerViewController::viewWillDisappear(bool) {
  if (auto d = QVAppDelegate::sharedAppDelegate()) d->setIsPlayView(false);
  UIApplication::sharedApplication().setIdleTimerDisabled(false);
}

// ---- stream type

int QVPlayerViewController::checkNetworkStatus() {
  // A LAN page always counts as Wi-Fi, so it asks for the main stream.
  if (isLanPage()) return kStatusWifi;
  auto d = QVAppDelegate::sharedAppDelegate();
  const std::string host = d && d->infoManager() ? d->infoManager()->netStatusUrl() : "";
  auto reach = Reachability::reachabilityWithHostName(host);
  switch (reach->currentReachabilityStatus()) {
    case ReachableViaWiFi:
      return kStatusWifi;
    case ReachableViaWWAN:
      return kStatusCellular;
    default:
      // A host that is not reachable, or a status not listed, gives 0.
      return 0;
  }
}

void QVPlayerViewController::setCodeStream(int status) {
  if (netLabel) netLabel->setHidden(status != kStatusCellular);
  // Example: cellular shows the warning and takes the sub stream; status 0 takes the sub stream
  // without the warning; Wi-Fi hides the warning and takes the main stream.
  myCodeStream_ = status == kStatusWifi ? kStreamMain : kStreamSub;
}

// ---- titles and cover

std::string QVPlayerViewController::lanText(size_t field) const {
  return lanRecordText(videoByLanArray(), field);
}

std::string QVPlayerViewController::lanChannelTitle() const {
  // Device texts are checked: a channel past the list, or an item without
  // its two-character prefix and a name, shows the device's name instead.
  const auto items = componentsSeparatedByString(lanText(kLanChannelList), ",");
  // Example: with the list a,b,c, channel 3 is past the end, so the device's name is shown.
  if (channelID_ < 0 || static_cast<size_t>(channelID_) >= items.size()) return lanText(kLanName);
  const std::string& item = items[static_cast<size_t>(channelID_)];
  if (length(item) < 2) return lanText(kLanName);
  return QVDropCharacters(item, 2);
}

std::string QVPlayerViewController::nodeName(void* node) const {
  char* name = nullptr;
  // A null node, an SDK failure or a missing name each give an empty string.
  if (!node || port().node_get_name(node, &name) != 0 || !name) return "";
  return name;
}

int QVPlayerViewController::nodeType(void* node) const {
  int type = 0;
  // The type stays 0 for a null node or a failed query.
  if (node) port().node_get_type(node, &type);
  return type;
}

void QVPlayerViewController::SetPlayDevShowName(const std::string& channel) {
  // The cover shows before any check, so the page looks busy even when no title can be set.
  showCoverView();
  if (!labelTitel) return;
  if (isLanPage()) {
    const PlistValue record = videoByLanArray();
    const PlistValue& count = record.at(kLanChannels);
    const int64_t channels = count.type() == PlistValue::Type::Integer
                                 ? count.asInteger()
                                 : integerValue(count.asString());
    // A record with fewer than two channels shows the device name.
    labelTitel->setText(channels < 2 ? lanText(kLanName) : lanChannelTitle());
    return;
  }
  const auto shown = mynode();
  if (!shown) return;
  void* node = shown->getNodeHandel();
  // On a multi-channel device the title is the name of the child whose channel number equals the
  // given text; no match, or an empty name, leaves the title as it was.
  if (nodeType(node) == kNodeMultiChannelDevice) {
    const int wanted = intValue(channel);
    int count = 0;
    if (port().node_get_children_count(node, &count) != 0) return;
    for (int i = 0; i < count; ++i) {
      void* child = nullptr;
      void* detail = nullptr;
      if (port().node_get_child_at(node, i, &child) != 0 || !child) continue;
      if (port().node_get_channel_detail(child, &detail) != 0 || !detail) continue;
      QVChannelDetail d;
      std::memcpy(&d, detail, sizeof d);
      if (d.number != wanted) continue;
      const std::string name = nodeName(child);
      if (!name.empty()) labelTitel->setText(name);
      return;
    }
    return;
  }
  // A single-channel node shows its own name when it has one.
  const std::string name = nodeName(node);
  if (!name.empty()) labelTitel->setText(name);
}

void QVPlayerViewController::showCoverView() {
  if (!coverView) return;
  coverView->setHidden(false);
  auto turn = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  // Each repeat is one full turn, and cumulative makes the repeats keep turning instead of jumping
  // back.
  turn.toValue = 2 * M_PI;
  turn.duration = kCoverTurnSeconds;
  turn.cumulative = true;
  turn.repeatCount = kCoverTurnRepeats;
  loadImageView->layer().addAnimation(turn, "rotationAnimation");
}

void QVPlayerViewController::hideCoverView() {
  if (coverView) coverView->setHidden(true);
}

void QVPlayerViewController::SetLoadLabelInfo(const std::string& text) {
  // This can be called from any thread, because the text is set on the main thread.
  onMain([text](QVPlayerViewController& p) { p.setLabelInfo(text); });
}

void QVPlayerViewController::setLabelInfo(const std::string& text) {
  if (loadDevLabel) loadDevLabel->setText(text);
}

void QVPlayerViewController::SetButEnable(bool enable) {
  // Only the six feature buttons change; back, zoom and connect-type stay as they are.
  for (auto& b : {btnListen, btnSpeak, btnRecord, btnSnapshot, btnDefense, btnSwitchStream})
    if (b) b->setEnabled(enable);
}

void QVPlayerViewController::ButtonZoomAction(UIControl& sender) {
  // Connect-type work is posted to the main thread, while zoom runs on the caller's thread.
  if (sender.tag() == kConnectTypeButtonTag) onMain([](auto& p) { p.ConnectTypeShow(); });
  if (sender.tag() == kZoomInButtonTag) touchArea(9);
  if (sender.tag() == kZoomOutButtonTag) touchArea(10);
}

void QVPlayerViewController::ConnectTypeShow() {
  std::string name;
  if (isLanPage()) {
    name = lanText(kLanName);
  } else if (const auto shown = mynode()) {
    void* node = shown->getNodeHandel();
    name = nodeName(node);
    void* first = nullptr;
    // A multi-channel device shows its first child's name when it has one.
    if (nodeType(node) == kNodeMultiChannelDevice &&
        port().node_get_child_at(node, 0, &first) == 0 && first) {
      const std::string child = nodeName(first);
      if (!child.empty()) name = child;
    }
  }
  int type = -1;
  // The query asks about the newest login; if it fails, or there is no title label, nothing
  // changes.
  if (port().pu_get_connect_type(myID_.load(), &type) != 0 || !labelTitel) return;
  switch (type) {
    case PU_CONNECT_NONE:
      labelTitel->setText(name);
      break;
    case PU_CONNECT_DIRECT:
      labelTitel->setText(name + ":(直连)");
      break;
    case PU_CONNECT_NAT:
      labelTitel->setText(name + ":(穿透)");
      break;
    case PU_CONNECT_RELAY:
      labelTitel->setText(name + ":(中转)");
      break;
    // An unknown type leaves the title unchanged.
    default:
      break;
  }
}

// ---- connecting

void QVPlayerViewController::ConnectVideo(const void* first,
                                          const std::optional<std::string>& channel) {
  // The call is refused when first is given, when no channel text is given, or after the page was
  // left.
  if (first || !channel || left_) return;
  ensureDisplay();
  {
    std::lock_guard<std::mutex> l(text_m_);
    // The channel is remembered for RefreshVideoConnect, which reconnects to the same channel.
    channelText_ = *channel;
  }
  // Title and cover are updated on the main thread before the attempt starts.
  onMain([c = *channel](QVPlayerViewController& p) { p.SetPlayDevShowName(c); });
  // Each attempt gets its own flag, which stays true until a close cancels it.
  auto flag = std::make_shared<QVThreadJudge>();
  flag->SetValueOfBool(true);
  {
    // Read with the flags the leaving close cancels: a retry or swipe that
    // comes after the page was left opens nothing.
    std::lock_guard<std::mutex> l(attempts_m_);
    if (left_) return;
    myThreadArray_.push_back(flag);
  }
  background("connect video",
             [flag, c = *channel](QVPlayerViewController& p) { p.HandConnectVideBynode(flag, c); });
}

void QVPlayerViewController::HandConnectVideBynode(std::shared_ptr<QVThreadJudge> flag,
                                                   std::string channel) {
  // The attempt keeps what it connects to, whatever a swipe sets meanwhile.
  const PlistValue record = videoByLanArray();
  // A non-empty LAN record makes this a LAN login even when a node is also set.
  const bool lan = record.count() > 0;
  const auto node = mynode();
  if (!node && !lan) return;
  auto field = [&record](size_t i) { return lanRecordText(record, i); };
  SdkPort& port = this->port();
  FairMutex& videoLock = display_->videoLock;
  // The flag is read under attempts_m_, so the answer agrees with a close that cancels under the
  // same lock.
  auto still = [&] {
    std::lock_guard<std::mutex> l(attempts_m_);
    return flag->GetValueOfBool();
  };

  // The progress text steps through 40, 50, 60 and 70 percent as the attempt advances.
  SetLoadLabelInfo("40%");
  onMain([](QVPlayerViewController& p) {
    // Back is usable while the attempt runs, including after a swipe disabled it.
    if (p.btnGoBack) p.btnGoBack->setEnabled(true);
  });

  void* session = nullptr;
  int rc = 0;
  if (lan) {
    rc = port.pu_login(field(kLanAddress).c_str(),
                       static_cast<uint16_t>(integerValue(field(kLanPort))),
                       field(kLanSerial).c_str(), kLanUser, kLanPassword, 0, &session);
    // LAN pages enable the feature buttons right after the login call, whatever its result.
    onMain([](QVPlayerViewController& p) { p.SetButEnable(true); });
  } else {
    rc = port.pu_login_by_node(node->getNodeHandel(), kNodeConnectParam, &session);
  }
  // This is set even when the login failed, in which case it becomes null.
  userID_ = session;
  if (rc != 0 || !session) {
    // A cancelled attempt fails silently; a live one goes on to the retry-or-dialog logic.
    if (still()) ShowAlertMessage();
    return;
  }

  bool cancelled = false;
  {
    std::lock_guard<FairMutex> l(videoLock);
    // The decoder is made once and reused by later attempts until a close destroys it.
    if (!display_->localVideoHandle)
      port.video_decoder_create(kH264Codec, &display_->localVideoHandle);
  }
  {
    std::lock_guard<std::mutex> l(attempts_m_);
    // Registering and reading the flag together: either the close logs this
    // login out, or the attempt sees the close and logs out itself.
    cancelled = !flag->GetValueOfBool();
    if (!cancelled) {
      // myID_ names the newest login; the connect-type, device-info and arming queries use it.
      myID_ = session;
      auto id = std::make_shared<QVLoginExID>();
      id->SetLoginExID(session);
      // The login is registered so that a close logs it out.
      myLoginExIDArray_.push_back(std::move(id));
    }
  }
  if (cancelled) {
    // Cancelled before registering means the close never sees this login, so the attempt logs it
    // out itself.
    port.pu_logout(session, 0);
    return;
  }

  SetLoadLabelInfo("50%");
  pu_open_video_param param{};
  param.channel = intValue(channel);
  param.stream_type = static_cast<int>(myCodeStream_.load());
  param.video_type = kVideoTypeLive;
  param.sink = &QVLiveFrameCallback;
  param.reserved = 0;
  // This is the user data made in ensureDisplay, which the frame callback receives.
  param.user = display_->videoUserData();
  void* video = nullptr;
  rc = port.pu_open_video(session, &param, &video);
  if (rc != 0 || !video) {
    // After a cancel a failed open shows nothing; the login is already registered, and the close
    // logs it out.
    if (!still()) return;
    onMain([](QVPlayerViewController& p) {
      p.hideCoverView();
      p.SetButEnable(false);
      if (auto d = QVAppDelegate::sharedAppDelegate())
        d->ShowPostAlertMessage(kOpenVideoFailed, p.view());
    });
    return;
  }
  {
    std::lock_guard<std::mutex> l(attempts_m_);
    cancelled = !flag->GetValueOfBool();
    // The stream is published while the flag still holds, so a later close finds it in video_h_
    // and closes it.
    if (!cancelled) video_h_ = video;
  }
  if (cancelled) {
    // The close has run already: this stream is the attempt's own to end.
    port.pu_close_video(video);
    return;
  }

  SetLoadLabelInfo("60%");
  SetLoadLabelInfo("70%");
  _OPEN_VIDEO_RES res{};
  rc = port.pu_start_video(video, &res);
  if (rc != 0) {
    // A start that failed because the page closed it is no failure to report.
    if (still()) ShowAlertMessage();
    return;
  }
  {
    std::lock_guard<std::mutex> l(attempts_m_);
    // If a close cancelled after the stream was published, it ends that stream through video_h_,
    // so returning here leaks nothing.
    if (!flag->GetValueOfBool()) return;
    {
      std::lock_guard<std::mutex> r(video_res_m_);
      // The values are kept for InitRecordToLocal, which passes them to the recorder.
      Video_res_ = res;
    }
    onMain([lan](QVPlayerViewController& p) {
      p.hideCoverView();
      // Cloud pages keep the feature buttons disabled here; LAN pages enabled them after login.
      if (!lan) p.SetButEnable(false);
    });
    // The pacer is set to the frame rate the device reported.
    QVFramePacer().init(res.fps);
    // Started under the lock the close cancels under, so a close either
    // sees this loop or this attempt sees the close.
    display_->startDisplayLoop();
  }
  controlsOnVideoStart();
  // Device record, talk and listen buttons and the arming state follow in the background.
  background("video settings", [](QVPlayerViewController& p) { p.StartVideoOtherSetting(); });
}

// ---- after connecting

void QVPlayerViewController::freeDevInfo() {
  // This takes devInfo_m_ itself, so callers must not hold that lock.
  std::lock_guard<std::mutex> l(devInfo_m_);
  if (!devInfo_) return;
  int total = 0;
  std::memcpy(&total, &devInfo_->total_channel, sizeof total);  // packed record
  // The clamp bounds the loop: a count above 64 frees 64 blocks, and a negative one frees none.
  total = std::clamp(total, 0, 64);
  for (int i = 0; i < total; ++i) {
    _CHANNEL_CAPACITY* block = nullptr;
    // Each block pointer is copied out of the packed record before it is freed through the SDK.
    std::memcpy(&block, &devInfo_->channel[i], sizeof block);
    if (block) port().sdk_free(block);
  }
  devInfo_.reset();
}

bool QVPlayerViewController::GetdevInfoAndChannelCapacity() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> l(devInfo_m_);
    // Once lost, the record stays lost for the page's life.
    failed = devInfoLost_;
  }
  // A fresh, zeroed record is fetched for the newest login, and the old record is freed only once
  // the new one has arrived.
  if (!failed) {
    auto info = std::make_unique<_DEVICE_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    failed = port().pu_get_device_info(myID_.load(), info.get()) != 0;
    if (!failed) {
      // freeDevInfo is called outside the lock because it takes devInfo_m_ itself.
      freeDevInfo();
      std::lock_guard<std::mutex> l(devInfo_m_);
      devInfo_ = std::move(info);
    }
  }
  if (failed) {
    // On failure the old record goes too, so hasDevInfo turns false and recording is refused.
    freeDevInfo();
    {
      std::lock_guard<std::mutex> l(devInfo_m_);
      devInfoLost_ = true;
    }
    onMain([](QVPlayerViewController& p) {
      if (p.btnListen) p.btnListen->setEnabled(false);
      if (p.btnSpeak) p.btnSpeak->setEnabled(false);
    });
    return false;
  }
  return true;
}

void QVPlayerViewController::StartVideoOtherSetting() {
  // This runs in the background after a stream has started.
  const bool ok = GetdevInfoAndChannelCapacity();
  onMain([ok](QVPlayerViewController& p) {
    // Talk and listen follow whether the device record could be read.
    if (p.btnSpeak) p.btnSpeak->setEnabled(ok);
    if (p.btnListen) p.btnListen->setEnabled(ok);
  });
  controlsAfterConnect(ok);
  bool armed = false;
  // The arming state changes only when the query succeeds.
  if (port().pu_get_area_info(myID_.load(), &armed) == 0) isArmed_ = armed;
  onMain([](QVPlayerViewController& p) {
    p.SetDefenceButtonState();
    p.ResetStreamState();
  });
}

// ---- failures

void QVPlayerViewController::ShowAlertMessage() {
  if (left_) return;  // nothing to retry or ask on a page already left
  // The first failure after appearing, or after a dialog, retries silently and the next one shows
  // the dialog. Example: fail, silent retry, fail, dialog; a failure after tapping reconnect again
  // gets a silent retry first.
  if (reconnect_.exchange(false)) {
    background("reconnect video", [](QVPlayerViewController& p) { p.RefreshVideoConnect(); });
    return;
  }
  onMain([](QVPlayerViewController& p) { p.QVAlertshowAlertmessage(); });
  // The next failure after this dialog again gets one silent retry first.
  reconnect_ = true;
}

void QVPlayerViewController::QVAlertshowAlertmessage() {
  hideCoverView();
  SetButEnable(false);
  // The page is the dialog's delegate: button 0 reconnects and any other button leaves.
  alertView = std::make_shared<QVAlertView>(QVAlertView::kMessage, "", kNetworkFailed,
                                            kReconnectButton, kCancelButton, "", false);
  alertView->setQVAlertDelegate(std::shared_ptr<QVAlertViewDelegate>(self()));
  view()->addSubview(alertView->view());
}

void QVPlayerViewController::clickedButtonAtIndex(QVAlertView& alert, int64_t index) {
  // The dialog is removed before either choice runs.
  alert.view()->removeFromSuperview();
  alertView.reset();
  if (index == 0) {
    background("reconnect video", [](QVPlayerViewController& p) { p.RefreshVideoConnect(); });
    return;
  }
  // Leaving first means a connect requested while the close runs is refused.
  leave();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
  background("close video", [](QVPlayerViewController& p) { p.CloseAllForLogOutDev(); });
}

// ---- closing

void QVPlayerViewController::leave() {
  // Before the close, so that a connect request after it is refused. No
  // lock: the close that follows cancels what was asked before.
  left_ = true;
}

void QVPlayerViewController::RefreshVideoConnect() {
  // The old stream is closed before the same channel is connected again; once the page was left,
  // ConnectVideo refuses.
  CloseAllForLogOutDev();
  ConnectVideo(nullptr, channelText());
}

void QVPlayerViewController::CloseAllForLogOutDev() {
  // close_m_ lets one close run at a time, so each step below finds its resource either still held
  // or already cleared.
  std::lock_guard<std::mutex> one(close_m_);
  SdkPort& port = this->port();
  FairMutex& videoLock = display_->videoLock;
  // The loop ends at its next check; until then it takes the video lock
  // turn after turn, so it is told before the close waits for that lock.
  display_->IsRunning = false;
  stopControlHints();
  // Attempts are cancelled before the loops are waited for, so that none
  // can start a loop once the close has waited.
  {
    std::lock_guard<std::mutex> l(attempts_m_);
    // The flags are cleared after being cancelled; an attempt keeps its own reference to its flag
    // and still reads false.
    for (auto& f : myThreadArray_) f->SetValueOfBool(false);
    myThreadArray_.clear();
  }
  // The loop is waited for, so the ring and decoder below are no longer in
  // use by it.
  display_->stopDisplayLoop();
  // This lets PlayerStopBackground run again.
  stopInProgress_ = false;
  // When the close runs off the main thread, the file is closed here, before the stream it records
  // ends.
  stopRecordingIfOn();

  // The exchange means only one close stops and closes the stream, and a later close finds
  // nothing.
  if (void* video = video_h_.exchange(nullptr)) {
    port.pu_stop_video(video);
    port.pu_close_video(video);
  }
  {
    std::lock_guard<FairMutex> l(videoLock);
    // The frame ring is emptied so the next stream starts without old frames.
    if (display_->videoBuffer) display_->videoBuffer->reset();
  }
  {
    std::lock_guard<FairMutex> l(videoLock);
    if (display_->localVideoHandle) {
      // The decoder is destroyed and cleared under the video lock, and the next attempt makes a
      // new one.
      port.video_decoder_destroy(display_->localVideoHandle);
      display_->localVideoHandle = nullptr;
    }
  }
  closeSound();
  onMain([](QVPlayerViewController& p) {
    // Zoom is reset on the main thread so the next video starts unzoomed.
    if (p.myscrollView) p.myscrollView->setZoomScale(1, false);
  });
  // Logged out without the lock, and removed once logged out: an attempt
  // registers its login, or sees the close, without waiting for a logout.
  std::vector<std::shared_ptr<QVLoginExID>> logins;
  {
    std::lock_guard<std::mutex> l(attempts_m_);
    logins = myLoginExIDArray_;
  }
  for (auto& id : logins) {
    if (void* s = id->GetLoginExID()) {
      port.pu_logout(s, 0);
      void* expected = s;
      // myID_ is cleared only while it still names this session, so a newer login stays current.
      myID_.compare_exchange_strong(expected, nullptr);
    }
  }
  std::lock_guard<std::mutex> l(attempts_m_);
  // Only the logins logged out here are removed; one registered during the logouts remains for the
  // next close.
  std::erase_if(myLoginExIDArray_, [&](const std::shared_ptr<QVLoginExID>& id) {
    return std::find(logins.begin(), logins.end(), id) != logins.end();
  });
}

void QVPlayerViewController::BtnGobackUp() {
  // The recording ends before leaving, so the button and the blinking reset at once.
  stopRecordingIfOn();
  if (btnListen) btnListen->setImage(UIImage::imageNamed(kListenImage), UIControlStateNormal);
  leave();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
  background("close video", [](QVPlayerViewController& p) { p.CloseAllForLogOutDev(); });
}

void QVPlayerViewController::PlayerStopBackground() {
  // The flag guards against re-entry only while this call runs; the close also clears it.
  if (stopInProgress_) return;
  stopInProgress_ = true;
  leave();
  background("close video", [](QVPlayerViewController& p) { p.CloseAllForLogOutDev(); });
  // The page is popped without animation, unlike with the back button.
  if (auto nav = navigationController()) nav->popViewControllerAnimated(false);
  stopInProgress_ = false;
}

// ---- overlay

void QVPlayerViewController::setOSDInformation(const _FRAME_DATA& frame) {
  // osd_ decides whether the frame changes the overlay; no update means no UI work.
  auto update = osd_.setOSDInformation(frame.data, frame.len);
  if (!update) return;
  onMain([u = std::move(*update)](QVPlayerViewController& p) {
    if (!p.osdLabel) return;
    const CGRect left = p.menuViewLeft ? p.menuViewLeft->frame() : CGRect{};
    const CGRect up = p.menuViewUp ? p.menuViewUp->frame() : CGRect{};
    p.osdLabel->setFont(UIFont::systemFontOfSize(kOSDFontSize));
    // The frame is computed from the menus' frames and the label's current width for the new text.
    p.osdLabel->setFrame(QVOSDTextFrame(left, up, p.osdLabel->frame().width, u));
    p.osdLabel->setAttributedText(u.text);
  });
}
