// The sound-wave set-up's last page: plays the network name and password to
// the camera as sound (an FSK burst four times, then a tone frame, again and
// again for about half a minute), searches the LAN meanwhile and binds the
// first device that answers and accepts the binding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

struct _DEVICE_SEARCH_RES_INL;
class NSTimer;

constexpr const char* kAddDevByAudioNib = "QVAddDevbyAudioController";
constexpr uint32_t kSoundWaveSpeakerMode = 0x144;
// The player: 16-bit mono at 8000 Hz, its buffers primed with this much
// silence.
constexpr int kSoundWaveBits = 16;
constexpr double kSoundWaveSampleRate = 8000;
constexpr int kSoundWaveChannels = 1;
constexpr uint32_t kSoundWaveEmptyDataSize = 1650;
// Pieces handed to the player: FSK bytes, tone samples.
constexpr size_t kFskPieceBytes = 800;
constexpr size_t kTonePieceSamples = 800;
// The FSK burst is followed by this many 1 s gaps (so played gaps + 1 times).
constexpr int kFskGaps = 3;
constexpr double kFskGapSeconds = 1;
constexpr double kToneLeadSeconds = 1;
constexpr double kRepeatPauseSeconds = 9;
// Playing ends once this many whole seconds have passed since it started.
constexpr double kSoundWavePlaySeconds = 31;
constexpr double kPlayTimeTickSeconds = 1;
// No piece is handed over while this many wait in the player; the wait
// looks again every step.
constexpr int64_t kMostQueuedPieces = 200;
constexpr double kQueueWaitStepSeconds = 0.001;
constexpr int kSoundWaveLanSearchMode = 3;
constexpr const char* kSoundWaveBound = "设备添加成功";
constexpr const char* kSoundWaveBoundButton = "确定";
constexpr int64_t kSoundWaveBoundTag = 101;
// The playing thread's name.
constexpr const char* kSoundWaveThreadName = "QVGetAudioBufferThread";

class QVAddDevbyAudioController : public UIViewController, public UIAlertViewDelegate {
 public:
  explicit QVAddDevbyAudioController(std::string nibName = kAddDevByAudioNib);
  ~QVAddDevbyAudioController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }

  void setWifiInfo(std::string info);
  std::string wifiInfo() const;

  // Opens (or reuses) the LAN search and starts the sound; the reset button
  // runs it again once the sound has ended.
  void AutoStartAudioPlay();
  // On a thread of its own: encodes the set-up text into the speaker and
  // the FSK burst and, unless a playing thread runs, starts a player, the
  // playing thread and the play-time timer.
  void StartSetWifiInfoFromAudio();
  void StartRemainTime();
  void RemainTime();
  // A LAN search answer: a new serial number is tried once, on a thread of
  // its own.
  void AddSearchWifiDevToArray(const _DEVICE_SEARCH_RES_INL& result);
  // [serial number, address, port, key, name]
  void StartBindDevice(const std::vector<std::string>& device);
  void clickedButtonAtIndex(UIAlertView& alert, int64_t index) override;
  void pushBack();

  // The sound is scheduled (the playing thread's run flag).
  bool isPlaying() const;
  // The open LAN search, or none.
  void* lanWifiHandle() const;
  std::vector<std::vector<std::string>> devSearchArray() const;
  // Samples of the FSK burst now encoded.
  size_t fskSampleCount() const;

  std::shared_ptr<UIButton> btnReset, btnBack;

 private:
  struct State;
  // Ends the playing and encoding threads, waiting for them, then releases
  // the speaker, the FSK burst and the player.
  void stopSound();
  static void lanResult(void* user, _DEVICE_SEARCH_RES_INL result, int code);

  std::shared_ptr<State> state_;
  std::shared_ptr<NSTimer> addDevTimeOut_;
  double startDate_ = 0;  // m_pStartDate; 0 = none
};
