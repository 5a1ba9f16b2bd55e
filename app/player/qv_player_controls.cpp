// The live page's controls besides sound: rights, control bars, PTZ, the
// gesture hint, the stream switch and arming; and the page's set-up and
// close steps for them and for sound.
#include <cstring>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/clock.h"
#include "platform/core/thread.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/strings.h"

namespace {
constexpr const char* kGestureHint0 = "play page_prompt_gesture 1.png";
constexpr const char* kGestureHint1 = "play page_prompt_gesture 2.png";
constexpr const char* kStreamSubImage = "play page_button_HD_nor.png";
constexpr const char* kStreamMainImage = "play page_button_SD_nor.png";
constexpr const char* kArmImage = "play page_button_arming_nor.png";
constexpr const char* kDisarmImage = "play page_button_disarming_nor.png";
constexpr const char* kSwitchProgress = "10%";
constexpr int kPtzStop = 6;
constexpr int kPtzStopZoom = 18;
constexpr int kPtzZoomIn = 9;
constexpr int kPtzZoomOut = 10;
constexpr int kZoomSpeed = 1;
// myCodeStream_ toggles between these two values, and ResetStreamState picks the switch button's
// image from it.
constexpr int64_t kStreamMain = 1;
constexpr int64_t kStreamSub = 2;
}  // namespace

// Touch callbacks from the paint view reach the page only through a weak reference, so they do
// nothing once the page is gone.
void QVPlayerTouches::touchArea(int64_t direction) {
  if (auto page = page_.lock()) page->touchArea(direction);
}

void QVPlayerTouches::touchCentralArea() {
  if (auto page = page_.lock()) page->touchCentralArea();
}

// ---- set-up, video start, after-connect settings and close

void QVPlayerViewController::loadControls() {
  // bind turns a member-function pointer into a button target that holds only the weak page and
  // locks it on each tap. Taps that arrive after the page is gone are dropped, and the buttons do
  // not keep the page alive.
  std::weak_ptr<QVPlayerViewController> weak = self();
  auto bind = [weak](void (QVPlayerViewController::*fn)(UIControl&)) {
    return [weak, fn](UIControl& sender) {
      if (auto p = weak.lock()) ((*p).*fn)(sender);
    };
  };
  mic_ = std::make_shared<QVPlayerMic>(weak);
  touches_ = std::make_shared<QVPlayerTouches>(weak);
  if (paintView) paintView->setVideoPlayerDelegate(touches_);
  if (btnListen) {
    btnListen->setTitle(kListenButtonTitle, UIControlStateNormal);
    btnListen->addTarget(bind(&QVPlayerViewController::listenButn), UIControlEventTouchUpInside);
  }
  if (btnSpeak) {
    btnSpeak->setTitle(kTalkButtonTitle, UIControlStateNormal);
    btnSpeak->addTarget(bind(&QVPlayerViewController::speakButnDown), UIControlEventTouchDown);
    btnSpeak->addTarget(bind(&QVPlayerViewController::speakButnUp), UIControlEventTouchUpInside);
  }
  if (btnDefense)
    btnDefense->addTarget(bind(&QVPlayerViewController::defenseButn), UIControlEventTouchUpInside);
  if (btnSwitchStream)
    btnSwitchStream->addTarget(bind(&QVPlayerViewController::switchStreamButn),
                               UIControlEventTouchUpInside);
  auto root = view();
  const CGRect b = root->bounds();
  // The speak hint is 120 wide and sits 60 from the top; x = width / 2 - 60 centres it. The 160x80
  // gesture hint is centred in the view in the same way.
  mySpeakImageView =
      addOutlet<UIImageView>(*root, "mySpeakImageView", {b.width / 2 - 60, 60, 120, 40});
  mySpeakImageView->setImage(UIImage::imageNamed("play page_prompt_speak.png"));
  mySpeakImageView->setHidden(true);
  myptzImageView = addOutlet<UIImageView>(*root, "myptzImageView",
                                          {b.width / 2 - 80, b.height / 2 - 40, 160, 80});
  myptzImageView->setImage(UIImage::imageNamed(kGestureHint0));
  myptzImageView->setHidden(true);
}

void QVPlayerViewController::controlsOnVideoStart() {
  onMain([](QVPlayerViewController& p) { p.StartAnimationPtz(); });
  talkPressTime_ = SystemClock::now();
  talkReleaseTime_ = SystemClock::now();
}

void QVPlayerViewController::controlsAfterConnect(bool devInfoRead) {
  // The Speex codec is created only after the device info is read, and only once. The load check
  // stops a second connect from creating another. If creation fails, the handle stays null and a
  // later connect tries again.
  if (devInfoRead && !localAudioRecordHandle_.load()) {
    void* codec = nullptr;
    if (port().audio_codec_create(AUDIO_CODEC_SPEEX, &codec) == 0) localAudioRecordHandle_ = codec;
  }
  auto d = QVAppDelegate::sharedAppDelegate();
  // Rights are applied to the buttons only when user info exists, and on the main thread because
  // they change buttons.
  if (d && d->GetUserInfo()) onMain([](QVPlayerViewController& p) { p.SetButtonFromActor(); });
}

void QVPlayerViewController::stopControlHints() {
  StopSpeakAnimation();
  onMain([](QVPlayerViewController& p) {
    // Stopping and resetting on the main thread, where the timer ticks run, keeps a tick from
    // racing the reset. The next StartAnimationPtz then schedules a fresh timer.
    if (p.animationPtz_) p.animationPtz_->invalidate();
    p.animationPtz_.reset();
    p.ptzHintFrame_ = 0;
  });
}

// ---- rights and control bars

void QVPlayerViewController::SetButtonFromActor() {
  // LAN pages keep their buttons as they are. Otherwise deviceActor_ is a bitmask: with only
  // kRightTalk and kRightListen set, speak and listen are enabled while record, snapshot and
  // arming are disabled. The stream switch is always enabled.
  if (isLanPage()) return;
  const int64_t a = deviceActor_;
  if (btnSwitchStream) btnSwitchStream->setEnabled(true);
  const std::pair<std::shared_ptr<UIButton>, int64_t> rights[] = {{btnSpeak, kRightTalk},
                                                                  {btnListen, kRightListen},
                                                                  {btnRecord, kRightRecord},
                                                                  {btnSnapshot, kRightSnapshot},
                                                                  {btnDefense, kRightArming}};
  for (const auto& [button, bit] : rights)
    if (button) button->setEnabled((a & bit) != 0);
}

void QVPlayerViewController::toggleControlBarHidden() {
  // shown is the state before the toggle. When the bars are visible, shown is true and every view
  // is hidden, and then the flag flips.
  const bool shown = !controlBarHidden_;
  for (const auto& v : {menuViewUp, menuViewLeft, menuViewRight})
    if (v) v->setHidden(shown);
  for (const auto& b : {btnZoomMax, btnZoomMin})
    if (b) b->setHidden(shown);
  // When the bars come back, the patrol button stays hidden on LAN pages or without the patrol
  // right. The item list reappears only while a patrol take is open, that is, while the cancel
  // button is visible.
  if (btnShopRound) btnShopRound->setHidden(isLanPage() || isHiddenShopRoundBtn_ || shown);
  if (shopRoundCollectionView)
    shopRoundCollectionView->setHidden(!cancelShopRoundBtn || cancelShopRoundBtn->isHidden() ||
                                       shown);
  controlBarHidden_ = !controlBarHidden_;
}

// ---- PTZ

void QVPlayerViewController::touchArea(int64_t direction) {
  // Gestures are ignored while the picture is zoomed, so panning a zoomed picture does not move
  // the camera. Direction 0 carries no command.
  if (myscrollView && myscrollView->zoomScale() != 1) return;
  if (direction == 0) return;
  // Each press carries its own command, so a corner's two are both sent.
  const int command = static_cast<int>(direction);
  background("ptz", [command](QVPlayerViewController& p) { p.Ptzcmd(command); });
}

void QVPlayerViewController::Ptzcmd(int command) {
  // LAN pages skip the rights check. Platform pages need the PTZ bit in deviceActor_.
  if (!isLanPage() && (deviceActor_ & kRightPtz) == 0) return;
  // The stored speed may be an integer or a string. hasSpeed is false only when nothing is stored
  // at all.
  const PlistValue stored = NSUserDefaults::standardUserDefaults().objectForKey(kPtzSpeedKey);
  const bool hasSpeed = stored.type() != PlistValue::Type::None;
  const int speed = static_cast<int>(stored.type() == PlistValue::Type::Integer
                                         ? stored.asInteger()
                                         : integerValue(stored.asString()));
  onMain([command, hasSpeed, speed](QVPlayerViewController& p) {
    SdkPort& port = p.port();
    const int channel = intValue(p.channelText());
    std::weak_ptr<QVPlayerViewController> weak = p.self();
    auto stopAfter = [weak](double seconds, int stopSpeed) {
      performSelectorAfterDelay(seconds, [weak, stopSpeed] {
        if (auto page = weak.lock()) page->stopPTZControl(stopSpeed);
      });
    };
    // The results are not looked at: a move that failed is simply not seen.
    if (command == kPtzZoomIn || command == kPtzZoomOut) {
      port.pu_ptz_control(p.myID_.load(), channel, command, kZoomSpeed);
      stopAfter(kZoomStopSeconds, kZoomSpeed);
    } else if (hasSpeed) {
      port.pu_ptz_control(p.myID_.load(), channel, command, speed);
      stopAfter(kPtzStopSeconds, 0);
    } else {
      port.pu_ptz_control(p.myID_.load(), channel, command, kDefaultPtzSpeed);
      NSUserDefaults::standardUserDefaults().setObject(kPtzSpeedKey,
                                                       PlistValue::integer(kDefaultPtzSpeed));
      stopAfter(kPtzStopSeconds, kDefaultPtzSpeed);
    }
  });
}

void QVPlayerViewController::stopPTZControl(int speed) {
  const int channel = intValue(channelText());
  // Both stop commands are sent, so either a pan/tilt or a zoom still running ends.
  port().pu_ptz_control(myID_.load(), channel, kPtzStop, speed);
  port().pu_ptz_control(myID_.load(), channel, kPtzStopZoom, speed);
}

void QVPlayerViewController::StartAnimationPtz() {
  if (myptzImageView) myptzImageView->setHidden(false);
  // A repeated call only shows the view again; a running timer keeps its frame count.
  if (animationPtz_) return;
  std::weak_ptr<QVPlayerViewController> weak = self();
  animationPtz_ = NSTimer::scheduledTimerWithTimeInterval(
      kHintTickSeconds,
      [weak] {
        if (auto p = weak.lock()) p->changeAnimationPtz();
      },
      true);
}

void QVPlayerViewController::changeAnimationPtz() {
  // Frames alternate between the two hint images, even frames showing hint 0. Once kPtzHintFrames
  // ticks have passed, the timer stops and the hint is hidden.
  if (ptzHintFrame_ < kPtzHintFrames) {
    if (myptzImageView)
      myptzImageView->setImage(
          UIImage::imageNamed(ptzHintFrame_ % 2 == 0 ? kGestureHint0 : kGestureHint1));
  } else {
    if (animationPtz_) animationPtz_->invalidate();
    animationPtz_.reset();
    if (myptzImageView) myptzImageView->setHidden(true);
    ptzHintFrame_ = 0;
  }
  ++ptzHintFrame_;
}

// ---- stream switch

void QVPlayerViewController::switchStreamButn(UIControl&) {
  // Any running recording is stopped first, so one recording does not span two streams.
  stopRecordingIfOn();
  setLabelInfo(kSwitchProgress);
  if (btnGoBack) btnGoBack->setEnabled(false);
  showCoverView();
  // The sub stream flips to main; any other value, main included, flips to sub.
  myCodeStream_ = myCodeStream_.load() == kStreamSub ? kStreamMain : kStreamSub;
  // The reconnect runs off the main thread, while the back button stays disabled and the cover
  // view stays shown.
  background("switch stream", [](QVPlayerViewController& p) { p.RefreshVideoConnect(); });
}

void QVPlayerViewController::ResetStreamState() {
  if (btnSwitchStream)
    btnSwitchStream->setImage(
        UIImage::imageNamed(myCodeStream_.load() == kStreamSub ? kStreamSubImage
                                                               : kStreamMainImage),
        UIControlStateNormal);
}

// ---- arming

void QVPlayerViewController::defenseButn(UIControl&) {
  // The button stays disabled while the request is in flight and is re-enabled on the main thread
  // whatever the result, so taps cannot stack requests.
  if (btnDefense) btnDefense->setEnabled(false);
  background("arming", [](QVPlayerViewController& p) { p.defenseButnAction(); });
}

void QVPlayerViewController::defenseButnAction() {
  const bool armed = isArmed_.load();
  const int rc = armed ? port().pu_reset_alarm(myID_.load(), 0, nullptr)
                       : port().pu_set_alarm(myID_.load(), 0, nullptr);
  // The armed state flips only on success. On failure the state and the image stay as they were.
  if (rc == 0) isArmed_ = !armed;
  onMain([rc, armed](QVPlayerViewController& p) {
    if (rc == 0) {
      // After arming (armed was false), the image shows disarming, which matches
      // SetDefenceButtonState.
      if (p.btnDefense)
        p.btnDefense->setImage(UIImage::imageNamed(armed ? kArmImage : kDisarmImage),
                               UIControlStateNormal);
      if (auto d = QVAppDelegate::sharedAppDelegate())
        d->ShowPostAlertMessage(armed ? kDisarmed : kArmed, p.view());
    }
    if (p.btnDefense) p.btnDefense->setEnabled(true);
  });
}

void QVPlayerViewController::SetDefenceButtonState() {
  // The button shows the action it will perform.
  if (btnDefense)
    btnDefense->setImage(UIImage::imageNamed(isArmed_.load() ? kDisarmImage : kArmImage),
                         UIControlStateNormal);
}
