#include "app/devices/qv_add_dev_by_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "app/devices/qv_set_wifi_info.h"
#include "app/devices/soundwave/audp_speaker.h"
#include "app/devices/soundwave/fsk.h"
#include "app/player/qv_audio_player.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/screen_rules.h"
#include "app/shell/sdk_port.h"
#include "app/shell/session_call.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "sdk/interface/qvsdk.h"

namespace {

// On 640 x 960 screens the reset button sits this much higher.
constexpr double kResetLift = 70;

void buildAddDevByAudio(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("声波配置");
  addOutlet<UILabel>(root, "labHint", {20, 120, 280, 60})->setText("正在发送声波,请稍候...");
  nibButton(root, "btnReset", {20, 380, 280, 44}, "重新发送");
}

std::string field(const char* bytes, size_t size) {
  return std::string(bytes, strnlen(bytes, size));
}

}  // namespace

// What the page shares with its threads. The page's threads and the SDK's
// search callback hold it, so it outlives the page when they do.
struct QVAddDevbyAudioController::State : std::enable_shared_from_this<State> {
  ~State() {
    if (speaker) soundwave::audp_speaker_destroy(speaker);
  }

  std::weak_ptr<QVAddDevbyAudioController> page;
  std::shared_ptr<SdkPort> port = sdkPort();

  // The set-up text, the speaker, the FSK burst and the player: read by the
  // playing thread piece by piece, written by the encoding.
  mutable std::mutex m;
  std::string wifiInfo;
  soundwave::_audp_speaker* speaker = nullptr;  // _audp_s
  std::vector<int16_t> fsk;                     // _outNewAudioBuffer
  std::shared_ptr<QVAudioPlayer> player;        // _audioPlyaer
  bool leaving = false;                         // the page is going: start nothing
  int threads = 0;                              // encoding and playing threads alive
  bool playing = false;                         // a playing thread is alive
  // Mirror of `threads` for waiting on it (read under the platform's lock).
  std::atomic<int> liveThreads{0};
  // _IsRunning: the playing thread's only stop signal.
  std::atomic<bool> running{false};

  // The LAN search; the first to take the handle closes it.
  mutable std::mutex search_m;
  void* search = nullptr;  // lan_wifi_handle

  // _devSearchArray.
  mutable std::mutex devs_m;
  std::vector<std::vector<std::string>> devs;

  // Waits on the clock; false when the run flag was cleared meanwhile.
  bool pause(double seconds) {
    auto due = std::make_shared<std::atomic<bool>>(false);
    // A main-thread timer ends the wait, so leaving the page can cut it short
    // without the clock moving.
    auto timer = performSelectorAfterDelay(seconds, [due] {
      due->store(true);
      wakeParkedThreads();
    });
    parkThreadUntil([this, due] { return due->load() || !running.load(); });
    timer->invalidate();
    return running.load();
  }

  void threadEnded() {
    {
      std::lock_guard<std::mutex> l(m);
      --threads;
      liveThreads.store(threads);
    }
    wakeParkedThreads();
  }

  void* takeSearch() {
    std::lock_guard<std::mutex> l(search_m);
    void* h = search;
    search = nullptr;
    return h;
  }
  bool searchOpen() const {
    std::lock_guard<std::mutex> l(search_m);
    return search != nullptr;
  }

  // A speaker that holds no frame yet.
  void freshSpeaker() {
    if (speaker && speaker->symbol_count == 0) return;
    if (speaker) soundwave::audp_speaker_destroy(speaker);
    speaker = soundwave::audp_speaker_create(kSoundWaveSpeakerMode);
  }

  void playLoop(std::shared_ptr<QVAudioPlayer> out);
  void encodeAndPlay();
  void addDevice(const _DEVICE_SEARCH_RES_INL& r);
  void bind(const std::vector<std::string>& device);

  // Runs `fn` on a counted thread of that name, so leaving can wait for it
  // (the caller holds `m`).
  void startThread(const char* name, std::function<void()> fn);
};

void QVAddDevbyAudioController::State::startThread(const char* name, std::function<void()> fn) {
  ++threads;
  liveThreads.store(threads);
  performSelectorInBackground(name, [fn = std::move(fn), self = shared_from_this()]() mutable {
    fn();
    // What the work held (the player) goes before leaving is told it may
    // release the rest.
    fn = nullptr;
    self->threadEnded();
  });
}

void QVAddDevbyAudioController::State::playLoop(std::shared_ptr<QVAudioPlayer> out) {
  size_t position = 0;  // bytes of the FSK burst handed over in this pass
  int gaps = 0;
  bool tonePart = false, toneLead = false;
  std::vector<int16_t> piece(kTonePieceSamples);
  while (running.load()) {
    // The player drops what it is offered beyond its limit: wait for room.
    while (out->audioData().count() >= kMostQueuedPieces)
      if (!pause(kQueueWaitStepSeconds)) break;
    if (!running.load()) break;
    if (!tonePart) {
      bool passDone = false;
      {
        std::lock_guard<std::mutex> l(m);
        const size_t total = fsk.size() * sizeof(int16_t);
        if (position < total) {
          const size_t n = std::min(kFskPieceBytes, total - position);
          out->enqueueData(reinterpret_cast<const uint8_t*>(fsk.data()) + position,
                           static_cast<int64_t>(n));
          position += n;
        }
        passDone = position >= total;
      }
      if (!passDone) continue;
      if (gaps < kFskGaps) {
        ++gaps;
        position = 0;
        pause(kFskGapSeconds);
      } else {
        tonePart = true;
      }
      continue;
    }
    if (!toneLead) {
      toneLead = true;
      pause(kToneLeadSeconds);
      continue;
    }
    size_t got = 0;
    {
      std::lock_guard<std::mutex> l(m);
      if (speaker) got = soundwave::audp_speaker_read(speaker, piece.data(), piece.size());
      if (got == 0 && speaker) soundwave::audp_speaker_rewind(speaker);
    }
    if (got == piece.size()) {
      out->enqueueData(piece.data(), static_cast<int64_t>(got * sizeof(int16_t)));
    } else if (got == 0) {
      pause(kRepeatPauseSeconds);
      tonePart = toneLead = false;
      gaps = 0;
      position = 0;
    }
    // A shorter last piece is dropped; the next read ends the frame.
  }
  out->stop();
  out->resetAudioData();
  {
    std::lock_guard<std::mutex> l(m);
    playing = false;
  }
  // Not waited for: leaving the page waits for this thread on the main
  // thread.
  performSelectorOnMainThread(
      [weak = page] {
        auto p = weak.lock();
        if (p && p->btnReset) p->btnReset->setEnabled(true);
      },
      false);
}

// ---- the page

QVAddDevbyAudioController::QVAddDevbyAudioController(std::string nibName)
    : UIViewController(std::move(nibName)), state_(std::make_shared<State>()) {
  static std::once_flag once;
  std::call_once(once,
                 [] { UIViewController::registerNib(kAddDevByAudioNib, buildAddDevByAudio); });
}

QVAddDevbyAudioController::~QVAddDevbyAudioController() {
  // Dropped without leaving: nothing may be waited for here, so the threads
  // are only told to stop and the search is closed elsewhere; the state
  // stays until they are done with it.
  state_->running.store(false);
  wakeParkedThreads();
  if (addDevTimeOut_) addDevTimeOut_->invalidate();
  if (void* h = state_->takeSearch())
    performSelectorInBackground("lan search close", [h, s = state_] {
      if (s->port) s->port->lan_search_close(h);
    });
}

void QVAddDevbyAudioController::viewDidLoad() {
  auto& root = *view();
  btnReset = outlet<UIButton>(root, "btnReset");
  btnBack = outlet<UIButton>(root, "btnBack");
  layOutSetupPage(root, btnReset, kResetLift);
  auto self = std::static_pointer_cast<QVAddDevbyAudioController>(shared_from_this());
  state_->page = self;
  wireAction<QVAddDevbyAudioController>(btnReset, self,
                                        &QVAddDevbyAudioController::AutoStartAudioPlay);
  wireAction<QVAddDevbyAudioController>(btnBack, self, &QVAddDevbyAudioController::pushBack);
  std::lock_guard<std::mutex> l(state_->m);
  if (!state_->speaker) state_->speaker = soundwave::audp_speaker_create(kSoundWaveSpeakerMode);
}

void QVAddDevbyAudioController::viewWillAppear(bool) {
  {
    std::lock_guard<std::mutex> l(state_->m);
    state_->leaving = false;
    if (!state_->speaker) state_->speaker = soundwave::audp_speaker_create(kSoundWaveSpeakerMode);
  }
  AutoStartAudioPlay();
}

void QVAddDevbyAudioController::viewWillDisappear(bool) {
  if (void* h = state_->takeSearch())
    if (state_->port) state_->port->lan_search_close(h);
  stopSound();
  if (addDevTimeOut_) addDevTimeOut_->invalidate();
  addDevTimeOut_.reset();
  startDate_ = 0;
}

void QVAddDevbyAudioController::stopSound() {
  auto s = state_;
  {
    std::lock_guard<std::mutex> l(s->m);
    s->leaving = true;
    s->running.store(false);
  }
  wakeParkedThreads();
  parkThreadUntil([s] { return s->liveThreads.load() == 0; });
  std::shared_ptr<QVAudioPlayer> player;
  {
    std::lock_guard<std::mutex> l(s->m);
    player = std::move(s->player);
    if (s->speaker) soundwave::audp_speaker_destroy(s->speaker);
    s->speaker = nullptr;
    std::vector<int16_t>().swap(s->fsk);
  }
  if (player) {
    player->stop();
    player->resetAudioData();
  }
}

void QVAddDevbyAudioController::setWifiInfo(std::string info) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->wifiInfo = std::move(info);
}

std::string QVAddDevbyAudioController::wifiInfo() const {
  std::lock_guard<std::mutex> l(state_->m);
  return state_->wifiInfo;
}

bool QVAddDevbyAudioController::isPlaying() const { return state_->running.load(); }

void* QVAddDevbyAudioController::lanWifiHandle() const {
  std::lock_guard<std::mutex> l(state_->search_m);
  return state_->search;
}

std::vector<std::vector<std::string>> QVAddDevbyAudioController::devSearchArray() const {
  std::lock_guard<std::mutex> l(state_->devs_m);
  return state_->devs;
}

size_t QVAddDevbyAudioController::fskSampleCount() const {
  std::lock_guard<std::mutex> l(state_->m);
  return state_->fsk.size();
}

// ---- playing

void QVAddDevbyAudioController::AutoStartAudioPlay() {
  {
    std::lock_guard<std::mutex> l(state_->m);
    if (state_->wifiInfo.empty() || !state_->speaker || state_->leaving) return;
  }
  {
    // A second start reuses the search that is still open.
    std::lock_guard<std::mutex> l(state_->search_m);
    if (state_->port && !state_->search) {
      lan_search_param param;
      std::memset(&param, 0, sizeof param);
      param.mode = kSoundWaveLanSearchMode;
      param.sink = &QVAddDevbyAudioController::lanResult;
      param.user = state_.get();
      void* h = nullptr;
      // Without a search the sound still plays; nothing can be bound.
      if (state_->port->lan_search_open(&param, &h) == 0 && h) state_->search = h;
    }
    if (state_->port && state_->search) state_->port->lan_search_probe(state_->search);
  }
  if (btnReset) btnReset->setEnabled(false);
  StartSetWifiInfoFromAudio();
}

void QVAddDevbyAudioController::StartSetWifiInfoFromAudio() {
  std::lock_guard<std::mutex> l(state_->m);
  if (state_->leaving) return;
  state_->startThread("StartSetWifiInfoFromAudio", [s = state_] { s->encodeAndPlay(); });
}

void QVAddDevbyAudioController::State::encodeAndPlay() {
  std::lock_guard<std::mutex> l(m);
  if (leaving) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(wifiInfo.data());
  const size_t n = wifiInfo.size();
  // One frame per start: a new start replaces the frame of the last one.
  freshSpeaker();
  if (speaker) soundwave::audp_speaker_set_data(speaker, bytes, n);
  const int need = soundwave::fsk_encode(bytes, n, nullptr, 0);
  if (need < 0) {
    fsk.assign(static_cast<size_t>(-need), 0);
    soundwave::fsk_encode(bytes, n, fsk.data(), fsk.size());
  } else {
    fsk.clear();  // a message the burst cannot carry: the tone frame alone
  }
  if (playing) return;  // the running thread plays the new sound
  // Each playing thread gets a player of its own: a stopped one is dropped.
  player =
      std::make_shared<QVAudioPlayer>(kSoundWaveBits, kSoundWaveSampleRate, kSoundWaveChannels);
  player->startWithEmptyDataSize(kSoundWaveEmptyDataSize);
  running.store(true);
  playing = true;
  startThread(kSoundWaveThreadName,
              [self = shared_from_this(), out = player] { self->playLoop(out); });
  performSelectorOnMainThread(
      [weak = page] {
        if (auto p = weak.lock()) p->StartRemainTime();
      },
      false);
}

void QVAddDevbyAudioController::StartRemainTime() {
  std::weak_ptr<QVAddDevbyAudioController> weak =
      std::static_pointer_cast<QVAddDevbyAudioController>(shared_from_this());
  if (!addDevTimeOut_)
    addDevTimeOut_ = NSTimer::scheduledTimerWithTimeInterval(
        kPlayTimeTickSeconds,
        [weak] {
          if (auto p = weak.lock()) p->RemainTime();
        },
        true);
  if (startDate_ == 0) startDate_ = SystemClock::now();
}

void QVAddDevbyAudioController::RemainTime() {
  if (startDate_ == 0) return;
  if (std::lround(SystemClock::now() - startDate_) < kSoundWavePlaySeconds) return;
  state_->running.store(false);
  wakeParkedThreads();
  startDate_ = 0;
  if (addDevTimeOut_) addDevTimeOut_->invalidate();
  addDevTimeOut_.reset();
}

// ---- finding and binding

void QVAddDevbyAudioController::lanResult(void* user, _DEVICE_SEARCH_RES_INL result, int code) {
  // The state, not the page: the page is never held (nor dropped) here.
  auto* s = static_cast<State*>(user);
  if (code == 0 && s) s->addDevice(result);
}

void QVAddDevbyAudioController::AddSearchWifiDevToArray(const _DEVICE_SEARCH_RES_INL& r) {
  state_->addDevice(r);
}

void QVAddDevbyAudioController::State::addDevice(const _DEVICE_SEARCH_RES_INL& r) {
  uint16_t port16 = 0;
  std::memcpy(&port16, &r.port, sizeof port16);  // packed record
  char portText[16];
  std::snprintf(portText, sizeof portText, "%d", static_cast<int>(port16));
  std::vector<std::string> device = {field(r.sn, sizeof r.sn), field(r.ip, sizeof r.ip), portText,
                                     field(r.dev_key, sizeof r.dev_key),
                                     field(r.dev_name, sizeof r.dev_name)};
  {
    std::lock_guard<std::mutex> l(devs_m);
    for (const auto& d : devs)
      if (d[0] == device[0]) return;  // tried once, whatever came of it
    devs.push_back(device);
  }
  // Binding blocks: each device gets a thread of its own, not waited for.
  performSelectorInBackground("StartBindDevice",
                              [self = shared_from_this(), device] { self->bind(device); });
}

void QVAddDevbyAudioController::StartBindDevice(const std::vector<std::string>& device) {
  state_->bind(device);
}

void QVAddDevbyAudioController::State::bind(const std::vector<std::string>& device) {
  if (device.size() < 5 || !searchOpen() || !port) return;
  NSLog("$$$$$$$$$sn:%s\n", device[0].c_str());
  NSLog("ip:%s\n", device[1].c_str());
  NSLog("port:%d\n", std::atoi(device[2].c_str()));
  // The key binds the device to an account: it stays out of the log.
  NSLog("$$$$$$$$$key:%s\n", device[3].empty() ? "" : "***");
  NSLog("devName:%s\n", device[4].c_str());
  int deviceId = 0;
  if (callOnSession([&](void* server) {
        return port->server_bind_device(server, device[0].c_str(), device[3].c_str(), &deviceId);
      }) != 0)
    return;
  // Only the first binding while the search is open names the device and
  // tells the user; once the page is leaving the search is already gone.
  void* h = takeSearch();
  if (!h) return;
  port->lan_search_close(h);
  callOnSession([&](void* server) {
    return port->server_rename_device(server, deviceId, device[0].c_str());
  });
  performSelectorOnMainThread(
      [weak = page] {
        auto p = weak.lock();
        if (!p) return;
        auto alert = std::make_shared<UIAlertView>(
            "", kSoundWaveBound, std::weak_ptr<UIAlertViewDelegate>(p), kSoundWaveBoundButton,
            std::vector<std::string>{});
        alert->setTag(kSoundWaveBoundTag);
        alert->show();
      },
      false);
}

void QVAddDevbyAudioController::clickedButtonAtIndex(UIAlertView& alert, int64_t) {
  if (alert.tag() != kSoundWaveBoundTag) return;
  if (auto nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

void QVAddDevbyAudioController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
