#include "app/player/qv_record_play_view.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "app/player/qv_time_manager.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/device/uidevice.h"

namespace {

constexpr int kH264Codec = 1;
constexpr int kLocalPlaybackMode = 2;
constexpr int kRemotePlayMode = 1;
constexpr int64_t kRingSlots = 120;
constexpr int64_t kRingSlotBytes = 2048;
constexpr int kPlayerBits = 16;
constexpr uint32_t kLocalSoundRate = 8000;
constexpr int kDecodeSampleRate = 8000;
// A recorder's "/nvs/" records always show half an hour.
constexpr uint64_t kNvsRecordSeconds = 1800;
constexpr double kDrawPauseSeconds = 0.01;
constexpr int kInitialRetryBudget = 3;
constexpr const char* kPlayImage = "playback_button_play.png";
constexpr const char* kPauseImage = "playback_button_pause.png";

// The playback clock: one playback page exists at a time.
std::atomic<uint64_t> g_total{0};
std::atomic<uint64_t> g_position{0};
std::atomic<uint64_t> g_base{0};
std::atomic<bool> g_seen{false};
std::atomic<int> g_retry{kInitialRetryBudget};
std::atomic<double> g_start_delay{1.0};

bool isVideo(int type) { return type == 0 || type == 1; }
bool isLocalAudio(int type) {
  switch (type) {
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
      return true;
    default:
      return false;
  }
}
bool isRemoteAudio(int type) { return type != 2 && isLocalAudio(type); }

void recordPlayLayout(UIViewController&, UIView& root) {
  const CGRect s = UIScreen::mainScreen().bounds();
  const double w = s.height, h = s.width;  // landscape
  root.setFrame({0, 0, w, h});
  addOutlet<UIView>(root, "coverView", {0, 0, w, h - 50})
      ->setBackgroundColor(UIColor::colorWithRed(0.1, 0.1, 0.1, 1));
  addOutlet<UIButton>(root, "btnGoBack", {5, 5, 60, 34})->setTitle("返回", UIControlStateNormal);
  addOutlet<UIButton>(root, "btnRecordStart", {10, h - 45, 40, 40})
      ->setImage(UIImage::imageNamed(kPlayImage), UIControlStateNormal);
  addOutlet<UIButton>(root, "btnRecordStop", {10, h - 45, 40, 40})
      ->setImage(UIImage::imageNamed(kPauseImage), UIControlStateNormal);
  addOutlet<UILabel>(root, "labCur_timecost", {60, h - 35, 80, 20})->setText("00:00:00");
  addOutlet<UISlider>(root, "myPlaySlider", {140, h - 40, w - 240, 30});
  addOutlet<UILabel>(root, "labTotal_timecost", {w - 95, h - 35, 80, 20})->setText("00:00:00");
}

void registerRecordPlayNib() {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kRecordPlayNib, recordPlayLayout); });
}

}  // namespace

QVPlaybackAudioKind QVPlaybackAudioKindOf(int format) {
  switch (format) {
    case 0:
      return {320, 320, 320, 1};
    case 1:
      return {0, 200, 200, 1};
    case 2:
      return {320, 200, 200, 1};
    case 3:
      return {0, 200, 320, 1};
    case 4:
      return {4096, 320, 320, 2};
    case 5:
    case 6:
      return {640, 160, 160, 1};
    default:
      return {0, 200, 200, 1};
  }
}

QVRecordPlayView::QVRecordPlayView(std::string nibName) : QVRecordPlayPage(std::move(nibName)) {
  registerRecordPlayNib();
  loopQueue_ = std::make_shared<NSOperationQueue>();
  loopQueue_->setName("Run display thread");
  std::memset(&localRecordParam_, 0, sizeof localRecordParam_);
}

QVRecordPlayView::~QVRecordPlayView() {
  // Whatever is still open ends before the sinks' user data goes.
  leaving_ = true;
  IsRunning_ = false;
  wakeParkedThreads();
  closePlayback(true);
  if (auto player = audioPlayer()) player->stop();
  SdkPort* port = sdkPort().get();
  if (!port) return;
  if (void* d = localVideoHandle_.exchange(nullptr)) port->video_decoder_destroy(d);
  if (void* c = localAudioHandle_.exchange(nullptr)) port->audio_codec_destroy(c);
  if (void* c = remoteAudioHandle_.exchange(nullptr)) port->audio_codec_destroy(c);
}

std::shared_ptr<QVRecordPlayView> QVRecordPlayView::self() {
  return std::static_pointer_cast<QVRecordPlayView>(shared_from_this());
}

uint64_t QVRecordPlayView::totalSeconds() { return g_total.load(); }
uint64_t QVRecordPlayView::positionSeconds() { return g_position.load(); }
int QVRecordPlayView::retryBudget() { return g_retry.load(); }
void QVRecordPlayView::setRetryBudget(int budget) { g_retry = budget; }
void QVRecordPlayView::setStartDelay(double seconds) { g_start_delay = seconds; }

std::shared_ptr<QVAudioPlayer> QVRecordPlayView::audioPlayer() const {
  std::lock_guard<std::mutex> l(player_m_);
  return audioPlayer_;
}

std::shared_ptr<NSCycleBuffer> QVRecordPlayView::videoBuffer() const {
  std::lock_guard<std::mutex> l(ring_m_);
  return videoBuffer_;
}

void QVRecordPlayView::onMain(std::function<void(QVRecordPlayView&)> fn, bool wait) {
  std::weak_ptr<QVRecordPlayView> weak = self();
  performSelectorOnMainThread(
      [weak, fn = std::move(fn)] {
        if (auto p = weak.lock()) fn(*p);
      },
      wait);
}

void QVRecordPlayView::background(const char* name, std::function<void(QVRecordPlayView&)> fn) {
  // Leaving and its closes finish even when the page has been popped.
  performSelectorInBackground(name, [page = self(), fn = std::move(fn)] { fn(*page); });
}

// ---- loading and showing

void QVRecordPlayView::viewDidLoad() {
  auto root = view();
  coverView = root->viewWithOutlet("coverView");
  btnGoBack = outlet<UIButton>(*root, "btnGoBack");
  btnRecordStart = outlet<UIButton>(*root, "btnRecordStart");
  btnRecordStop = outlet<UIButton>(*root, "btnRecordStop");
  labCur_timecost = outlet<UILabel>(*root, "labCur_timecost");
  labTotal_timecost = outlet<UILabel>(*root, "labTotal_timecost");
  myPlaySlider = outlet<UISlider>(*root, "myPlaySlider");
  isStopPlay_ = false;
  isReplayRecord_ = false;
  isSlideBegin_ = false;
  isHideCoverView_ = false;
  isReplayRemoteVideo_ = false;
  IsRunning_ = false;

  const CGRect s = UIScreen::mainScreen().bounds();
  // Its GL is made by its first draw, on the display loop.
  paintView = PaintingView::initWithCoder({0, 0, s.height, s.width - 50}, /*onMainThread=*/true);
  if (paintView) {
    paintView->setOutletName("paintView");
    root->addSubview(paintView);
    if (coverView) root->bringSubviewToFront(coverView);
    std::shared_ptr<QVVideoPlayerDelegate> me(self(), static_cast<QVVideoPlayerDelegate*>(this));
    paintView->setVideoPlayerDelegate(me);
  }
  sink_ = std::make_unique<QVRecordPlaySink>(QVRecordPlaySink{self()});
  std::weak_ptr<QVRecordPlayView> weak = self();
  auto bind = [weak](void (QVRecordPlayView::*fn)()) {
    return [weak, fn](UIControl&) {
      if (auto p = weak.lock()) ((*p).*fn)();
    };
  };
  if (myPlaySlider)
    myPlaySlider->addTarget(
        [weak](UIControl& c) {
          if (auto p = weak.lock()) p->videoSlide(static_cast<UISlider&>(c));
        },
        UIControlEventValueChanged);
  if (btnGoBack)
    btnGoBack->addTarget(bind(&QVRecordPlayView::BtnGoBack), UIControlEventTouchUpInside);
  if (btnRecordStart)
    btnRecordStart->addTarget(bind(&QVRecordPlayView::startRecordPlayAction),
                              UIControlEventTouchUpInside);
  if (btnRecordStop)
    btnRecordStop->addTarget(bind(&QVRecordPlayView::stopRecordPlayAction),
                             UIControlEventTouchUpInside);
  hplyabakcremote_ = nullptr;
  std::memset(&myplaybackres_, 0, sizeof myplaybackres_);
  // No display loop exists before the view has loaded, so the decoder is
  // handed over without recordVideoLock, which a loop holds across its
  // decodes and draws.
  if (!localVideoHandle_.load()) {
    void* decoder = nullptr;
    sdk().video_decoder_create(kH264Codec, &decoder);
    localVideoHandle_ = decoder;
  }
  const auto mode = UIScreen::mainScreen().currentMode();
  if (!(mode && mode->width == 640 && mode->height == 1136)) {
    auto move = [](const std::shared_ptr<UIView>& v, double dx, double dw) {
      if (!v) return;
      CGRect f = v->frame();
      f.x -= dx;
      f.width -= dw;
      v->setFrame(f);
    };
    move(myPlaySlider, 0, 85);
    move(labCur_timecost, 85, 0);
    move(labTotal_timecost, 85, 0);
    move(coverView, 45, 0);
  }
}

void QVRecordPlayView::viewWillAppear(bool) {
  if (btnRecordStart) btnRecordStart->setHidden(true);
  if (btnRecordStop) btnRecordStop->setHidden(false);
  if (auto d = QVAppDelegate::sharedAppDelegate()) {
    d->setIsPlayView(true);
    d->setMyTopViewController(self());
  }
  UIApplication::sharedApplication().setStatusBarHidden(true);
  const CGRect s = UIScreen::mainScreen().bounds();
  view()->setBounds({0, 0, s.height, 320});
}

void QVRecordPlayView::viewDidAppear(bool) {
  if (myPlaySlider) myPlaySlider->setEnabled(!isLocalVideo_);
}

void QVRecordPlayView::viewWillDisappear(bool) {
  if (auto d = QVAppDelegate::sharedAppDelegate()) d->setIsPlayView(false);
  if (auto player = audioPlayer()) player->stop();
  g_seen = false;
}

// ---- local playback

void QVRecordPlayView::StartLocalRecordVideoPlayInback() {
  background("local playback", [](QVRecordPlayView& p) { p.StartLocalRecordVideoPlay(); });
}

void QVRecordPlayView::StartLocalRecordVideoPlay() {
  NSThread::sleepForTimeInterval(g_start_delay.load());
  if (videoName_.empty() || leaving_) return;
  if (!IsRunning_) waitForEndedLoop();
  SdkPort& port = sdk();
  const auto d = QVAppDelegate::sharedAppDelegate();
  const std::string path = (d ? d->localVideoPath() : std::string()) + "/" + videoName_;
  _LOCAL_RECORD_PARAM io;
  std::memset(&io, 0, sizeof io);
  std::snprintf(io.file_name, sizeof io.file_name, "%s", path.c_str());
  // The ring is there before the first frame can come: the reader starts
  // with the file's parameter sets and first key picture.
  ensureRing();
  // Cleared before the opening, whose own end may come at once.
  endPending_ = false;
  void* playback = nullptr;
  if (port.local_playback_open(&io, &playback, kLocalPlaybackMode) != 0 || !playback) return;
  localRecordParam_ = io;
  audioFormat_ = io.audio_fmt;
  const uint64_t total = io.time_cost / 1000;
  g_total = total;
  onMain([total](QVRecordPlayView& p) {
    if (p.myPlaySlider) {
      p.myPlaySlider->setMinimumValue(0);
      p.myPlaySlider->setMaximumValue(static_cast<double>(total));
    }
    if (p.labTotal_timecost)
      p.labTotal_timecost->setText(QVTimeManager::SecondConvertTime(static_cast<uint32_t>(total)));
  });
  {
    std::lock_guard<std::mutex> l(handle_m_);
    if (leaving_) {
      port.local_playback_close(playback);
      return;
    }
    hplayback_ = playback;
    if (port.local_playback_set_callback(playback, &QVRecordPlayView::localFrameCallback,
                                         sink_.get()) != 0 ||
        port.local_playback_start(playback) != 0)
      return;  // the cover stays; leaving closes the handle
  }
  if (!audioPlayer()) {
    const int format = io.audio_fmt;
    if (!localAudioHandle_.load()) {
      void* codec = nullptr;
      if (port.audio_codec_create(format, &codec) == 0) localAudioHandle_ = codec;
    }
    // Local recordings are only heard at 8000 Hz.
    if (io.audio_sample == kLocalSoundRate) makeAudioPlayer(format, kLocalSoundRate, false);
  }
  startDisplayLoop();
}

void QVRecordPlayView::makeAudioPlayer(int format, double sampleRate, bool remote) {
  const QVPlaybackAudioKind kind = QVPlaybackAudioKindOf(format);
  auto player = std::make_shared<QVAudioPlayer>(kPlayerBits, sampleRate, kind.channels);
  player->startWithEmptyDataSize(remote ? kind.primingRemote : kind.primingLocal);
  player->start();
  std::lock_guard<std::mutex> l(player_m_);
  audioPlayer_ = std::move(player);
}

void QVRecordPlayView::ensureRing() {
  std::lock_guard<std::mutex> l(ring_m_);
  if (!videoBuffer_) videoBuffer_ = std::make_shared<NSCycleBuffer>(kRingSlots, kRingSlotBytes);
}

void QVRecordPlayView::waitForEndedLoop() {
  // A restart after the end waits for the ended loop to close its
  // playback. A loop still keeping its last picture for the GL driver's
  // load lets it go: the restart's pictures replace it.
  replayAsked_ = true;
  wakeParkedThreads();
  loopQueue_->waitUntilAllOperationsAreFinished();
  replayAsked_ = false;
}

void QVRecordPlayView::startDisplayLoop() {
  IsRunning_ = true;
  isStopPlay_ = false;
  wakeParkedThreads();
  // One loop per page: a running one goes on with the new opening.
  if (loopQueue_->operationCount() > 0) return;
  loopQueue_->addOperationWithBlock([page = self()] { page->QVRundisplayRecordVideoThread(); });
}

// ---- remote playback

void QVRecordPlayView::StartRemoteRecordVideoPlayInback() { StartRemoteRecordVideoPlay(); }

void QVRecordPlayView::StartRemoteRecordVideoPlay() {
  if (!recordInfo_) return;
  const int64_t playTime =
      myPlaySlider ? static_cast<int64_t>(std::llround(myPlaySlider->value())) : 0;
  background("remote playback",
             [playTime](QVRecordPlayView& p) { p.requestForRemoteVideo(playTime); });
}

void QVRecordPlayView::requestForRemoteVideo(int64_t playTime) {
  if (!recordInfo_) return;
  if (!IsRunning_) waitForEndedLoop();
  SdkPort& port = sdk();
  // A device sends the record's first frames with the open's answer: the
  // ring is there to take them.
  ensureRing();
  // Cleared before the opening, whose own end may come at once.
  endPending_ = false;
  void* playback = nullptr;
  _PLAYBACK_RES res{};
  for (;;) {
    pu_open_playback_param param;
    std::memset(&param, 0, sizeof param);
    param.channel = std::atoi(recordInfo_->channelId.c_str());
    param.play_mode = kRemotePlayMode;
    std::snprintf(param.file_name, sizeof param.file_name, "%s", recordInfo_->fileName.c_str());
    param.play_time = playTime;
    param.sink = &QVRecordPlayView::remoteFrameCallback;
    param.user = sink_.get();
    NSThread::sleepForTimeInterval(g_start_delay.load());
    if (leaving_) return;
    if (port.pu_open_playback(myuser_id_, &param, &res, &playback) == 0 && playback) break;
    playback = nullptr;
    // Three retries for the life of the program, not per opening.
    if (g_retry.load() > 0) {
      --g_retry;
      continue;
    }
    if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(kRemoteOpenFailed);
    return;
  }
  {
    std::lock_guard<std::mutex> l(handle_m_);
    if (leaving_) {
      port.pu_close_playback(playback);
      return;
    }
    myplaybackres_ = res;
    audioFormat_ = res.audio_format;
    // Started here rather than on the main thread, which must not wait for
    // handle_m_: a pause or a stop holds it across the device's answer. A
    // handle that does not start is closed; the page shows the length and
    // keeps its cover.
    if (port.pu_start_playback(playback) == 0)
      hplyabakcremote_ = playback;
    else
      port.pu_close_playback(playback);
  }
  onMain([](QVRecordPlayView& p) { p.requestSuccess(); });
}

void QVRecordPlayView::requestSuccess() {
  if (!recordInfo_) return;
  SdkPort& port = sdk();
  const uint64_t length = myplaybackres_.continuous_time;  // a packed field, copied
  const uint64_t total = recordInfo_->deviceRecordType == 1 ? kNvsRecordSeconds : length;
  g_total = total;
  if (myPlaySlider) {
    myPlaySlider->setMinimumValue(0);
    myPlaySlider->setMaximumValue(static_cast<double>(total));
  }
  if (labTotal_timecost)
    labTotal_timecost->setText(QVTimeManager::SecondConvertTime(static_cast<uint32_t>(total)));
  // Not started, or closed meanwhile (a leave, a seek): nothing plays.
  if (!hplyabakcremote_.load()) return;
  if (!audioPlayer()) {
    const int format = myplaybackres_.audio_format;
    if (!remoteAudioHandle_.load()) {
      void* codec = nullptr;
      if (port.audio_codec_create(format, &codec) == 0) remoteAudioHandle_ = codec;
    }
    makeAudioPlayer(format, myplaybackres_.audio_sample, true);
  }
  startDisplayLoop();
}

// ---- frames (SDK threads)

void QVRecordPlayView::localFrameCallback(void* user, _PLAYBACK_FRAME* frame) {
  auto* sink = static_cast<QVRecordPlaySink*>(user);
  if (!sink || !frame) return;
  if (auto page = sink->page.lock()) page->localFrame(*frame);
}

void QVRecordPlayView::remoteFrameCallback(void* user, unsigned char end, _FRAME_DATA* frame,
                                           int code) {
  auto* sink = static_cast<QVRecordPlaySink*>(user);
  if (!sink || code != 0) return;
  if (auto page = sink->page.lock()) page->remoteFrame((end & 1) != 0, frame);
}

void QVRecordPlayView::localFrame(const _PLAYBACK_FRAME& f) {
  const int type = f.type, length = f.length;
  const uint64_t time = f.time;
  const uint8_t* data = f.data;
  if (type == 0 && length == 0 && time == 0 && !data) {
    // The end record: the recording ends once the frames before it, still
    // in the ring, have been shown.
    endAfterRing();
    return;
  }
  if (isVideo(type)) {
    videoFrame(data, length, time / 1000);
  } else if (isLocalAudio(type)) {
    audioFrame(data, length, audioFormat_.load(), localAudioHandle_.load());
  }
}

void QVRecordPlayView::remoteFrame(bool end, const _FRAME_DATA* frame) {
  if (end) {
    // The device's end mark is acted on only once the ring is drained, so
    // the record's last pictures are shown first. It is needed at all
    // because a recorder's "/nvs/" record shows a fixed half hour that its
    // positions never reach.
    endAfterRing();
    return;
  }
  if (!frame) return;
  const int type = frame->info.frame_type;
  if (isVideo(type)) {
    const uint64_t stamp = frame->info.timestamp;
    if (!g_seen.exchange(true)) g_base = stamp;
    const uint64_t base = g_base.load();
    videoFrame(frame->data, frame->len, stamp >= base ? (stamp - base) / 1000 : 0);
  } else if (isRemoteAudio(type)) {
    audioFrame(frame->data, frame->len, audioFormat_.load(), remoteAudioHandle_.load());
  }
}

void QVRecordPlayView::videoFrame(const uint8_t* bytes, int64_t length, uint64_t position) {
  if (!bytes || length <= 0) return;
  {
    // Only the ring's lock: a picture being drawn under recordVideoLock
    // must not hold up this thread, which also feeds the sound.
    std::lock_guard<std::mutex> l(ring_m_);
    // A full ring drops the frame. Each frame's position travels beside it
    // and is shown, and its end rule applied, once the frame is drawn.
    if (videoBuffer_ && videoBuffer_->enqueue(bytes, length)) ringPositions_.push_back(position);
  }
  wakeParkedThreads();
}

void QVRecordPlayView::endAfterRing() {
  endPending_ = true;
  wakeParkedThreads();
}

void QVRecordPlayView::audioFrame(const uint8_t* bytes, int64_t length, int format, void* codec) {
  const QVPlaybackAudioKind kind = QVPlaybackAudioKindOf(format);
  if (kind.decodeBytes == 0 || !codec || !bytes || length <= 0) return;
  std::vector<uint8_t> pcm(static_cast<size_t>(kind.decodeBytes), 0);
  int out = kind.decodeBytes;
  const int rc = sdk().audio_codec_decode(codec, pcm.data(), &out, bytes, static_cast<int>(length),
                                          kDecodeSampleRate);
  NSLog("out_len:%d", out);
  if (rc != 0 || out <= 0 || out > kind.decodeBytes) return;
  if (auto player = audioPlayer()) player->enqueueData(pcm.data(), out);
}

// ---- the display loop

void QVRecordPlayView::QVRundisplayRecordVideoThread() {
  NSThread::setCurrentName("Run display thread");
  SdkPort& port = sdk();
  while (IsRunning_.load()) {
    if (isStopPlay_.load()) {
      // Paused: parked until resumed or stopped.
      parkThreadUntil([this] { return !isStopPlay_.load() || !IsRunning_.load(); });
      continue;
    }
    // Read before the ring: the end is marked after the last frame was
    // put in, so an empty ring then means every frame has been taken.
    const bool endMarked = endPending_.load();
    void* picture = nullptr;
    std::shared_ptr<NSCycleBuffer> ring;
    bool took = false;
    uint64_t position = 0;
    {
      std::lock_guard<std::mutex> l(recordVideoLock);
      int64_t length = 0;
      const uint8_t* bytes = nullptr;
      {
        // The block stays valid until this loop's next dequeue.
        std::lock_guard<std::mutex> r(ring_m_);
        ring = videoBuffer_;
        bytes = ring ? ring->dequeue(&length) : nullptr;
        if (bytes && !ringPositions_.empty()) {
          position = ringPositions_.front();
          ringPositions_.pop_front();
        }
      }
      if (bytes) {
        took = true;
        if (void* decoder = localVideoHandle_.load())
          port.video_decoder_decode(decoder, bytes, static_cast<int>(length), &picture);
      }
    }
    if (!took) {
      if (endMarked) {
        endPending_ = false;
        onMain([](QVRecordPlayView& p) { p.playbackEnded(); });
        continue;
      }
      // A picture kept while the GL driver loaded is drawn once it has
      // loaded, though none follows it (the playback may have ended).
      const auto paint = paintView;
      parkThreadUntil([this, ring, paint] {
        return !IsRunning_.load() || isStopPlay_.load() || endPending_.load() ||
               (ring && ring->count() > 0) ||
               (paint && paint->holdsPicture() && EAGLDisplaySettled());
      });
      if (paint && paint->holdsPicture() && EAGLDisplaySettled()) {
        std::lock_guard<std::mutex> l(recordVideoLock);
        paint->drawHeldPicture();
      }
      continue;
    }
    if (picture) {
      yuv_planes planes{};
      port.yuv_get_planes(picture, &planes);
      if (paintView && IsRunning_.load()) {
        if (!isHideCoverView_.exchange(true))
          onMain(
              [](QVRecordPlayView& p) {
                if (p.coverView) p.coverView->setHidden(true);
              },
              true);
        {
          std::lock_guard<std::mutex> l(recordVideoLock);
          paintView->DisplayYUVdata(planes);
        }
        NSThread::sleepForTimeInterval(kDrawPauseSeconds);
      }
      port.yuv_release(picture);
    }
    // The position is the frame's once it has been shown: reaching the
    // total ends the playback only after its picture was drawn.
    g_position = position;
    onMain([position](QVRecordPlayView& p) { p.SetSliderCurrentValue(position); });
  }
  closePlayback(true);
  {
    // Frames that came after the end belong to no playback any more: a
    // restart must not show them (their positions would end it at once).
    std::lock_guard<std::mutex> l(recordVideoLock);
    std::lock_guard<std::mutex> r(ring_m_);
    if (videoBuffer_) videoBuffer_->reset();
    ringPositions_.clear();
  }
  if (const auto paint = paintView; paint && paint->holdsPicture()) {
    // Ended while the GL driver still loaded, no picture shown yet: the
    // last one shows once it has loaded, unless the page is left or plays
    // again meanwhile (a replay waits for this loop to end).
    parkThreadUntil(
        [this, paint] { return leaving_.load() || replayAsked_.load() || EAGLDisplaySettled(); });
    if (!leaving_.load() && !replayAsked_.load()) {
      std::lock_guard<std::mutex> l(recordVideoLock);
      paint->drawHeldPicture();
    }
  } else if (paint) {
    std::lock_guard<std::mutex> l(recordVideoLock);
    paint->erase();
  }
}

void QVRecordPlayView::closePlayback(bool stopFirst) {
  SdkPort* port = sdkPort().get();
  if (!port) return;
  std::lock_guard<std::mutex> l(handle_m_);
  if (void* h = hplayback_.exchange(nullptr)) {
    if (stopFirst) port->local_playback_stop(h);
    port->local_playback_close(h);
  }
  if (void* h = hplyabakcremote_.exchange(nullptr)) {
    if (stopFirst) port->pu_stop_playback(h);
    port->pu_close_playback(h);
  }
}

void QVRecordPlayView::closeRemote(void* playback) {
  SdkPort& port = sdk();
  std::lock_guard<std::mutex> l(handle_m_);
  port.pu_stop_playback(playback);
  port.pu_close_playback(playback);
}

// ---- position and end

void QVRecordPlayView::SetSliderCurrentValue(uint64_t position) {
  // Frames that come before the opening has set the length, or after the
  // end, move nothing: against a stale length they would end the playback.
  if (isSlideBegin_ || !IsRunning_.load()) return;
  if (myPlaySlider) myPlaySlider->setValue(static_cast<double>(position), true);
  if (labCur_timecost)
    labCur_timecost->setText(QVTimeManager::SecondConvertTime(static_cast<uint32_t>(position)));
  const uint64_t total = g_total.load();
  if (position >= total) playbackEnded();
  // Past the end the elapsed time stops at the total.
  if (position > total && labCur_timecost)
    labCur_timecost->setText(QVTimeManager::SecondConvertTime(static_cast<uint32_t>(total)));
}

void QVRecordPlayView::playbackEnded() {
  if (isReplayRecord_.load() && !IsRunning_.load()) return;  // already ended
  const uint64_t total = g_total.load();
  IsRunning_ = false;
  wakeParkedThreads();
  isReplayRecord_ = true;
  // A remote record restarts from its beginning.
  isReplayRemoteVideo_ = !isLocalVideo_ && recordInfo_.has_value();
  if (myPlaySlider) myPlaySlider->setValue(static_cast<double>(total));
  if (total != 0) {
    if (btnRecordStart) btnRecordStart->setHidden(false);
    if (btnRecordStop) btnRecordStop->setHidden(true);
  }
  if (labCur_timecost)
    labCur_timecost->setText(QVTimeManager::SecondConvertTime(
        static_cast<uint32_t>(myPlaySlider ? std::llround(myPlaySlider->value()) : total)));
}

// ---- pause, resume, restart and seeking

void QVRecordPlayView::stopRecordPlayAction() {
  if (btnRecordStart) btnRecordStart->setHidden(false);
  if (btnRecordStop) btnRecordStop->setHidden(true);
  background("pause playback", [](QVRecordPlayView& p) {
    SdkPort& port = sdk();
    std::lock_guard<std::mutex> l(p.handle_m_);
    if (void* h = p.hplayback_.load()) {
      p.isStopPlay_ = true;
      port.local_playback_pause(h);
    }
    if (void* h = p.hplyabakcremote_.load()) {
      p.isStopPlay_ = true;
      port.pu_pause_playback(h);
    }
  });
}

void QVRecordPlayView::startRecordPlayAction() {
  if (btnRecordStart) btnRecordStart->setHidden(true);
  if (btnRecordStop) btnRecordStop->setHidden(false);
  if (isReplayRecord_.exchange(false)) {
    isHideCoverView_ = false;
    if (coverView) coverView->setHidden(false);
    if (isReplayRemoteVideo_) {
      isReplayRemoteVideo_ = false;
      g_seen = false;
      if (myPlaySlider) myPlaySlider->setValue(0);
      StartRemoteRecordVideoPlay();
    } else {
      StartLocalRecordVideoPlayInback();
    }
    return;
  }
  background("resume playback", [](QVRecordPlayView& p) {
    SdkPort& port = sdk();
    std::lock_guard<std::mutex> l(p.handle_m_);
    if (void* h = p.hplayback_.load()) {
      p.isStopPlay_ = false;
      port.local_playback_resume(h);
    }
    if (void* h = p.hplyabakcremote_.load()) {
      p.isStopPlay_ = false;
      port.pu_resume_playback(h);
    }
    wakeParkedThreads();
  });
}

void QVRecordPlayView::videoSlide(UISlider& slider) {
  if (slider.isContinuous()) {
    slider.setContinuous(false);
    isSlideBegin_ = true;
    return;
  }
  isSlideBegin_ = false;
  slider.setContinuous(true);
  // Taken from the page at once, so no step of this page uses it any more;
  // its stop and close wait for the device, on the reopening's thread.
  void* old = hplyabakcremote_.exchange(nullptr);
  if (!old) return;
  g_position = static_cast<uint64_t>(std::llround(slider.value()));
  isHideCoverView_ = false;
  if (coverView) coverView->setHidden(false);
  const int64_t playTime = static_cast<int64_t>(std::llround(slider.value()));
  background("remote playback", [old, playTime](QVRecordPlayView& p) {
    p.closeRemote(old);
    p.requestForRemoteVideo(playTime);
  });
}

// ---- leaving

void QVRecordPlayView::BtnGoBack() { logoutController(); }

void QVRecordPlayView::logoutController() {
  leaving_ = true;
  background("leave playback", [](QVRecordPlayView& p) { p.logoutRecordPlay(); });
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVRecordPlayView::logoutRecordPlay() {
  leaving_ = true;
  closePlayback(true);
  IsRunning_ = false;
  wakeParkedThreads();
  // The loop is waited for, so the ring and the decoder are free below.
  loopQueue_->waitUntilAllOperationsAreFinished();
  // Nothing draws in the view any more: its GL goes here rather than with
  // the page, whose last holder may be the main thread.
  if (paintView) paintView->releaseGL();
  g_total = 0;
  g_position = 0;
  g_base = 0;
  g_seen = false;
  std::lock_guard<std::mutex> l(recordVideoLock);
  {
    std::lock_guard<std::mutex> r(ring_m_);
    if (videoBuffer_) {
      videoBuffer_->reset();
      videoBuffer_.reset();
    }
    ringPositions_.clear();
  }
  // The decoder goes last, and is let go of only once destroyed: its
  // absence tells that the leave has ended.
  if (void* d = localVideoHandle_.load()) {
    sdk().video_decoder_destroy(d);
    localVideoHandle_ = nullptr;
  }
}
