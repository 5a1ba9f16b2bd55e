// The record playback page: one recording, full screen in landscape, either
// a ".qvv" file of the phone's recordings folder (local playback) or a
// recording kept on a device (remote playback on the session its search
// opened). Frames arrive on SDK threads; video goes through a ring to the
// page's one display loop, audio is decoded at once into the audio player.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/player/ns_cycle_buffer.h"
#include "app/player/painting_view.h"
#include "app/player/qv_audio_player.h"
#include "app/player/qv_record_video_object.h"
#include "app/player/qv_video_player_delegate.h"
#include "app/shell/qv_pages.h"
#include "platform/core/operation_queue.h"
#include "platform/ui/controls.h"
#include "platform/ui/slider.h"
#include "sdk/interface/qvsdk.h"

constexpr const char* kRecordPlayNib = "QVRecordPlayView";
constexpr const char* kRemoteOpenFailed = "打开远程录像视频文件失败";

// How one audio format of a recording is decoded and played.
struct QVPlaybackAudioKind {
  int decodeBytes = 0;  // 0: the frames are dropped
  uint32_t primingLocal = 200;
  uint32_t primingRemote = 200;
  int channels = 1;
};
QVPlaybackAudioKind QVPlaybackAudioKindOf(int audioFormat);

class QVRecordPlayView;

// What the SDK's sinks are handed as user data.
struct QVRecordPlaySink {
  std::weak_ptr<QVRecordPlayView> page;
};

class QVRecordPlayView : public QVRecordPlayPage, public QVVideoPlayerDelegate {
 public:
  explicit QVRecordPlayView(std::string nibName = kRecordPlayNib);
  ~QVRecordPlayView() override;
  std::shared_ptr<QVRecordPlayView> self();

  // Set by the pages that push this one.
  void setVideoName(std::string name) { videoName_ = std::move(name); }
  void setIsLocalVideo(bool local) { isLocalVideo_ = local; }
  void setRecordInfo(QVRecordVideoObject info) { recordInfo_ = std::move(info); }
  void Setmyuserid(void* session) { myuser_id_ = session; }
  void StartLocalRecordVideoPlayInback();
  void StartRemoteRecordVideoPlayInback();
  void logoutController() override;

  // Controls.
  void BtnGoBack();
  void startRecordPlayAction();
  void stopRecordPlayAction();
  void videoSlide(UISlider& slider);
  // Touches in the picture do nothing here.
  void touchArea(int64_t) override {}
  void touchCentralArea() override {}

  // Steps of the page (their own threads as named).
  void StartLocalRecordVideoPlay();  // background
  void StartRemoteRecordVideoPlay();
  void requestForRemoteVideo(int64_t playTime);   // background
  void requestSuccess();                          // main
  void SetSliderCurrentValue(uint64_t position);  // main
  void logoutRecordPlay();                        // background
  void QVRundisplayRecordVideoThread();           // the display loop

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The frame sinks (SDK threads).
  static void localFrameCallback(void* user, _PLAYBACK_FRAME* frame);
  static void remoteFrameCallback(void* user, unsigned char end, _FRAME_DATA* frame, int code);

  // The playback clock and the remote-opening retry budget, process-wide.
  static uint64_t totalSeconds();
  static uint64_t positionSeconds();
  static int retryBudget();
  static void setRetryBudget(int budget);  // a new process's budget, for tests
  // The pause before each opening (1 s; tests shorten it).
  static void setStartDelay(double seconds);

  // State, for tests.
  bool isRunning() const { return IsRunning_.load(); }
  bool isStopPlay() const { return isStopPlay_.load(); }
  bool isReplayRecord() const { return isReplayRecord_.load(); }
  void* localHandle() const { return hplayback_.load(); }
  void* remoteHandle() const { return hplyabakcremote_.load(); }
  std::shared_ptr<QVAudioPlayer> audioPlayer() const;
  std::shared_ptr<NSCycleBuffer> videoBuffer() const;
  bool hasDecoder() const { return localVideoHandle_.load() != nullptr; }

  std::shared_ptr<PaintingView> paintView;
  std::shared_ptr<UISlider> myPlaySlider;
  std::shared_ptr<UILabel> labCur_timecost, labTotal_timecost;
  std::shared_ptr<UIButton> btnRecordStart, btnRecordStop, btnGoBack;
  std::shared_ptr<UIView> coverView;
  // Guards taking from the ring, the video decoder and each drawing. Held
  // across a decode and a draw: never taken on the main thread.
  std::mutex recordVideoLock;

 private:
  void onMain(std::function<void(QVRecordPlayView&)> fn, bool wait = false);
  void background(const char* name, std::function<void(QVRecordPlayView&)> fn);
  void localFrame(const _PLAYBACK_FRAME& frame);
  void remoteFrame(bool end, const _FRAME_DATA* frame);
  void videoFrame(const uint8_t* bytes, int64_t length, uint64_t position);
  // The recording's end came: it is acted on once the ring is drained.
  void endAfterRing();
  void audioFrame(const uint8_t* bytes, int64_t length, int format, void* codec);
  // The end of the recording reached (main thread).
  void playbackEnded();
  // The ring (made once) and one display loop at a time.
  void ensureRing();
  void waitForEndedLoop();
  void startDisplayLoop();
  void makeAudioPlayer(int format, double sampleRate, bool remote);
  // Closes whatever playback is open (handles under handle_m_).
  void closePlayback(bool stopFirst);
  // Stops and closes a remote handle already taken from the page.
  void closeRemote(void* playback);

  std::string videoName_;
  bool isLocalVideo_ = false;
  std::optional<QVRecordVideoObject> recordInfo_;
  void* myuser_id_ = nullptr;

  std::atomic<void*> hplayback_{nullptr};
  std::atomic<void*> hplyabakcremote_{nullptr};
  // Calls on the two handles; never held by a sink. Held across the
  // device's answers: never taken on the main thread.
  std::mutex handle_m_;
  std::atomic<bool> leaving_{false};
  _LOCAL_RECORD_PARAM localRecordParam_{};
  _PLAYBACK_RES myplaybackres_{};
  std::atomic<int> audioFormat_{0};  // of the recording playing

  // Made when the view loads, before any display loop exists; used by the
  // loop and destroyed under recordVideoLock.
  std::atomic<void*> localVideoHandle_{nullptr};
  // The ring and its frames' positions, under ring_m_ (taken inside
  // recordVideoLock where both are held). The frame sinks take only
  // ring_m_, so they never wait for a drawing.
  mutable std::mutex ring_m_;
  std::shared_ptr<NSCycleBuffer> videoBuffer_;
  std::deque<uint64_t> ringPositions_;
  std::atomic<bool> endPending_{false};
  std::atomic<void*> localAudioHandle_{nullptr};
  std::atomic<void*> remoteAudioHandle_{nullptr};
  mutable std::mutex player_m_;
  std::shared_ptr<QVAudioPlayer> audioPlayer_;

  std::atomic<bool> IsRunning_{false};
  // A restart waits for the ended loop (waitForEndedLoop).
  std::atomic<bool> replayAsked_{false};
  std::atomic<bool> isStopPlay_{false};
  std::atomic<bool> isReplayRecord_{false};
  bool isSlideBegin_ = false;  // main thread
  std::atomic<bool> isHideCoverView_{false};
  bool isReplayRemoteVideo_ = false;  // main thread
  std::shared_ptr<NSOperationQueue> loopQueue_;
  std::unique_ptr<QVRecordPlaySink> sink_;
};
