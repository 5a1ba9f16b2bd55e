// The live view page: one channel of one device, full screen in landscape.
// It is opened by the device pages with a tree node (cloud devices) or a
// LAN device record, connects on a background thread per attempt with a
// cancel flag, shows the connecting cover and its progress, runs the
// display loop once video starts, reports failures with one silent retry
// before the reconnect dialog, and closes everything in order when left.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/player/qv_audio_player.h"
#include "app/player/qv_audio_recorder.h"
#include "app/player/qv_live_display.h"
#include "app/player/qv_osd_info.h"
#include "app/player/qv_player_swipe.h"
#include "app/player/qv_video_player_delegate.h"
#include "app/shell/qv_alert_view.h"
#include "app/shell/qv_obj_node.h"
#include "app/shell/qv_pages.h"
#include "app/shell/qv_shop_patrol.h"
#include "platform/core/runloop.h"
#include "platform/foundation/plist.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/gesture.h"
#include "platform/ui/scroll.h"
#include "sdk/interface/qvsdk.h"

class QVPlayerViewController;
class QVPlayerPatrolList;

// The page's display loop and frame sinks; the page's own steps of the
// frame path (the overlay) go back to the page.
class QVPlayerDisplay : public QVLiveDisplay {
 public:
  explicit QVPlayerDisplay(std::weak_ptr<QVPlayerViewController> page) : page_(std::move(page)) {}
  void setOSDInformation(const _FRAME_DATA& frame) override;
  void writeRecordToIphone(const _FRAME_DATA& frame) override;
  void SaveImage(void* picture) override;
  void setShopRoundImageBy(void* picture) override;
  void addObjcTOAudioDataArray(const uint8_t* bytes, int64_t length) override;

 private:
  std::weak_ptr<QVPlayerViewController> page_;
};

// The page's microphone and video-touch delegates, handing on to the page
// while it lives.
class QVPlayerMic : public QVAudioRecorderDelegate {
 public:
  explicit QVPlayerMic(std::weak_ptr<QVPlayerViewController> page) : page_(std::move(page)) {}
  void QVAudioQueueInputBufferingCallack(AudioQueueRef queue, const void* buffer,
                                         const AudioTimeStamp* startTime,
                                         uint32_t numberPackets) override;

 private:
  std::weak_ptr<QVPlayerViewController> page_;
};
class QVPlayerTouches : public QVVideoPlayerDelegate {
 public:
  explicit QVPlayerTouches(std::weak_ptr<QVPlayerViewController> page) : page_(std::move(page)) {}
  void touchArea(int64_t direction) override;
  void touchCentralArea() override;

 private:
  std::weak_ptr<QVPlayerViewController> page_;
};

// Texts of the page.
constexpr const char* kPlayerNibIphone5 = "QVPlayerViewControllerIphone5";
constexpr const char* kPlayerNibIpad = "QVPlayerViewController-iPad";
constexpr const char* kCellularWarning = "友情提示：当前处于2G/3G网络，观看会产生一定的流量";
constexpr const char* kOpenVideoFailed = "打开视频失败";
constexpr const char* kNetworkFailed = "网络异常!";
constexpr const char* kReconnectButton = "重新连接";
constexpr const char* kCancelButton = "取消";
constexpr const char* kConnectTypeButton = "连接方式";
constexpr int64_t kConnectTypeButtonTag = 10001;
constexpr int64_t kZoomInButtonTag = 11;
constexpr int64_t kZoomOutButtonTag = 12;

// Sound and talk-back.
constexpr const char* kTalkTooShort = "对讲时间太短，请按住[说]按钮说话";
constexpr const char* kTalkStopping = "程序正在退出对讲";
constexpr const char* kTalkOpenFailed = "开启对讲失败";
constexpr const char* kTalkButtonTitle = "说";
constexpr const char* kListenButtonTitle = "听";
// A press shorter than this opens no talk; the open waits this long.
constexpr double kTalkHoldSeconds = 1.0;
constexpr double kHintTickSeconds = 0.5;
// PTZ, stream and arming.
constexpr const char* kArmed = "布防成功";
constexpr const char* kDisarmed = "撤防成功";
constexpr const char* kPtzSpeedKey = "PTZSpeed";
constexpr int64_t kDefaultPtzSpeed = 5;
constexpr double kPtzStopSeconds = 2.0;
constexpr double kZoomStopSeconds = 0.8;
// The gesture hint alternates this many times.
constexpr int kPtzHintFrames = 6;
// Rights bits of a cloud device.
constexpr int64_t kRightPtz = 0x10;
constexpr int64_t kRightTalk = 0x20;
constexpr int64_t kRightListen = 0x40;
constexpr int64_t kRightRecord = 0x80;
constexpr int64_t kRightSnapshot = 0x100;
constexpr int64_t kRightArming = 0x200;

// The loading image's turn while connecting.
constexpr double kCoverTurnSeconds = 1.5;
constexpr double kCoverTurnRepeats = 1000;
// Zoom of the video.
constexpr double kMinimumZoom = 1;
constexpr double kMaximumZoom = 6;

// The LAN device record: [serial number, address, port, display name,
// channel count, channel list "xxName,xxName"].
enum LanRecordField : size_t {
  kLanSerial = 0,
  kLanAddress = 1,
  kLanPort = 2,
  kLanName = 3,
  kLanChannels = 4,
  kLanChannelList = 5
};

class QVPlayerViewController : public QVPlayerPage, public QVAlertViewDelegate {
 public:
  explicit QVPlayerViewController(std::string nibName = kPlayerNibIphone5);
  ~QVPlayerViewController() override;
  std::shared_ptr<QVPlayerViewController> self();

  // Opening, on the main thread before the page is pushed.
  void setDeviceActor(int64_t actor) { deviceActor_ = actor; }
  int64_t deviceActor() const { return deviceActor_; }
  // The node and the LAN records are replaced by swipes while attempts,
  // PTZ commands and recordings read them: both sides go through these.
  void setMynode(std::shared_ptr<QVObjNode> node);
  std::shared_ptr<QVObjNode> mynode() const;
  void setChannelID(int64_t channel) { channelID_ = channel; }
  int64_t channelID() const { return channelID_; }
  // The device's index in the delegate's device list (one per process).
  static void setDevCurindex(int64_t index);
  static int64_t currentDeviceIndex();
  void setVideoByLanArray(PlistValue record);
  void setLanTotalArray(PlistValue list);

  // Page operations.
  // Starts a connect attempt when `first` is null and a channel is given.
  void ConnectVideo(const void* first, const std::optional<std::string>& channel);
  void HandConnectVideBynode(std::shared_ptr<QVThreadJudge> flag, std::string channel);
  void RefreshVideoConnect();
  // The ordered close; blocks (background threads only).
  void CloseAllForLogOutDev();
  void PlayerStopBackground() override;
  void setShowException(bool flag) override { showException_ = flag; }
  bool showException() const { return showException_; }
  void BtnGobackUp();
  void SetLoadLabelInfo(const std::string& text);
  void setLabelInfo(const std::string& text);
  void showCoverView();
  void hideCoverView();
  void SetButEnable(bool enable);
  void SetPlayDevShowName(const std::string& channel);
  void ConnectTypeShow();
  void ButtonZoomAction(UIControl& sender);
  void clickedButtonAtIndex(QVAlertView& alert, int64_t index) override;
  void StartVideoOtherSetting();
  bool GetdevInfoAndChannelCapacity();
  // 0 not reachable, 1 cellular, 2 Wi-Fi (a LAN page counts as Wi-Fi).
  int checkNetworkStatus();
  void setCodeStream(int status);
  void ShowAlertMessage();
  void QVAlertshowAlertmessage();
  // The overlay text of one display frame (the frame's thread).
  void setOSDInformation(const _FRAME_DATA& frame);

  // Swiping to the neighbouring channel or device.
  void initSwipeGestures();
  void handSwipeFrom(UISwipeGestureRecognizer& recognizer);
  void handSwipeFromInBackground(unsigned direction);
  void previousSwipe();
  void nextSwipe();
  void RefreshDeviceVideo();
  bool deviceIsDVS(int64_t index);
  bool deviceIsOnline(int64_t index);
  std::vector<QVSwipeChannel> dvsChannelInfoList(int64_t index);
  PlistValue videoByLanArray() const;
  PlistValue lanTotalArray() const;
  // ---- sound and talk-back (qv_player_audio.cpp)
  void listenButn(UIControl& sender);
  void HandListenBtn();
  // A device audio frame (the SDK's thread): decoded into the player.
  void addObjcTOAudioDataArray(const uint8_t* bytes, int64_t length);
  void speakButnDown(UIControl& sender);
  void speakButnDownAction();
  void speakButnUp(UIControl& sender);
  void speakButnUpAction();
  void startTalk();
  void stopTalk();
  // A microphone buffer (the recorder's thread): encoded and sent.
  void QVAudioQueueInputBufferingCallack(AudioQueueRef queue, const void* buffer,
                                         const AudioTimeStamp* startTime, uint32_t numberPackets);
  void StartSpeakAnimation();
  void StopSpeakAnimation();
  bool isListening() const { return isListening_.load(); }
  bool talkStopping() const { return talkStopping_.load(); }
  void* audioHandle() const { return audio_h_.load(); }
  void* talkHandle() const { return talk_h_.load(); }
  std::shared_ptr<QVAudioPlayer> audioPlayer() const;
  bool hasAudioRecorder();
  // Bytes of decoded sound handed to the player so far.
  uint64_t audioBytesGiven() const { return audioBytesGiven_.load(); }
  // Test hooks, empty in the product: the first runs on the listening
  // thread once the stream has started, before the player is made (a late
  // player); the second on the main thread once a talk open has been
  // checked, before the microphone starts. Set while no page runs.
  static inline std::function<void()> beforeListenPlayerForTests;
  static inline std::function<void()> beforeMicrophoneStartForTests;

  // ---- PTZ, stream and arming (qv_player_controls.cpp)
  void SetButtonFromActor();
  void toggleControlBarHidden();
  void touchArea(int64_t direction);
  void touchCentralArea() { toggleControlBarHidden(); }
  void Ptzcmd(int command);
  void stopPTZControl(int speed);
  void StartAnimationPtz();
  void changeAnimationPtz();
  void switchStreamButn(UIControl& sender);
  void ResetStreamState();
  void defenseButn(UIControl& sender);
  void defenseButnAction();
  void SetDefenceButtonState();
  bool controlBarHidden() const { return controlBarHidden_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // State, for the page's other parts and for tests.
  int64_t myCodeStream() const { return myCodeStream_.load(); }
  bool reconnect() const { return reconnect_.load(); }
  bool isArmed() const { return isArmed_.load(); }
  bool hasDevInfo() const;
  void* myID() const { return myID_.load(); }
  void* videoHandle() const { return video_h_.load(); }
  size_t loginCount() const;
  size_t attemptCount() const;
  bool isLeft() const { return left_.load(); }
  std::shared_ptr<QVPlayerDisplay> display() const { return display_; }
  std::string channelText() const;
  const QVOSDText& osdText() const { return osd_; }

  // Views (made when the view loads).
  std::shared_ptr<UIView> menuViewUp, menuViewLeft, menuViewRight, coverView;
  std::shared_ptr<UILabel> labelTitel, loadDevLabel, netLabel, osdLabel, labelRecordTime;
  std::shared_ptr<UIImageView> loadImageView, recordDotView;
  std::shared_ptr<UIButton> btnGoBack, btnSpeak, btnListen, btnRecord, btnSnapshot, btnDefense,
      btnSwitchStream, btnZoomMax, btnZoomMin, btnConnectType;
  std::shared_ptr<UIScrollView> myscrollView;
  std::shared_ptr<OpenGLView20> paintView;
  std::shared_ptr<QVAlertView> alertView;
  std::shared_ptr<UIImageView> mySpeakImageView, myptzImageView;

  // Snapshots and local recording.
  void snapshotButn();
  // The display thread's snapshot of one decoded picture.
  void SaveImage(void* picture);
  // A decoded picture as the album keeps it (32-bit bitmap, shifted a
  // byte, converted); none when it cannot be made.
  std::shared_ptr<UIImage> imageOfPicture(void* picture);
  void saveImageToAlbum(std::shared_ptr<UIImage> image);
  void didFinishSavingWithError(int error);
  void recordButn();
  // Opens the recording; false (nothing open) when the file cannot be.
  bool InitRecordToLocal();
  // One frame of the session (the SDK's thread).
  void writeRecordToIphone(const _FRAME_DATA& frame);
  void StartAnimationRecordVideo();
  void changeAnimationRecord();
  void StopAnimationRecordVideo();
  // Ends a running recording: file closed, button and indicator off.
  void stopRecordingIfOn();
  // The stream being listened to, whose audio a new recording keeps.
  void setListeningAudio(std::optional<_OPEN_AUDIO_RES> audio);
  bool isRecording() const { return isRecording_.load(); }
  uint32_t recordSeconds() const { return recordSeconds_.load(); }
  std::string recordPath() const;

  // ---- patrol pictures (qv_player_patrol.cpp)
  // The patrol button and its list; asks for the patrol right.
  void initShopRound();
  // Takes the next decoded picture and opens the item list.
  void shopRound();
  void saveShopRound();
  void cancelSavingShopRound();
  // The display thread's patrol picture of one decoded picture.
  void setShopRoundImageBy(void* picture);
  // Uploads the record (background; the page's values are given to it).
  void savePatrol(const std::vector<std::string>& ticked, const std::vector<uint8_t>& jpeg);
  // The item list's callbacks.
  int64_t shopRoundItemCount() const { return static_cast<int64_t>(allPatrolItems_.size()); }
  std::shared_ptr<UICollectionViewCell> shopRoundCellAt(UICollectionView& view, NSIndexPath path);
  void didSelectShopRoundItem(UICollectionView& view, NSIndexPath path);
  bool isHiddenShopRoundBtn() const { return isHiddenShopRoundBtn_; }
  bool isClickingShopRound() const;
  const QVPatrolItemMap& allPatrolItems() const { return allPatrolItems_; }
  const std::vector<std::string>& patrolItems() const { return patrolItems_; }
  const std::vector<uint8_t>& patrolImageData() const { return patrolImageData_; }
  std::shared_ptr<UIImage> shopRoundImage() const { return shopRoundImage_; }
  std::shared_ptr<UIButton> btnShopRound, saveShopRoundBtn, cancelShopRoundBtn;
  std::shared_ptr<UICollectionView> shopRoundCollectionView;

 private:
  void wireCaptureButtons();
  bool isLanPage() const { return videoByLanArray().count() > 0; }
  // The page is being left (back, dialog cancel, background): from then on
  // it never opens anything again.
  void leave();
  std::string lanText(size_t field) const;
  // The display name of a LAN page's channel (bounds-checked).
  std::string lanChannelTitle() const;
  std::string nodeName(void* node) const;
  int nodeType(void* node) const;
  // Runs on the main thread without waiting, while the page lives.
  void onMain(std::function<void(QVPlayerViewController&)> fn);
  void background(const char* name, std::function<void(QVPlayerViewController&)> fn);
  void freeDevInfo();
  // The display, its sinks' user data and the frame ring, made once.
  void ensureDisplay();

  // The SDK the page's sessions came from; kept for the page's life.
  SdkPort& port() const;
  std::shared_ptr<SdkPort> port_;
  mutable std::mutex state_m_;  // the three below; held for a copy only
  std::shared_ptr<QVObjNode> my_node_;
  PlistValue videoByLanArray_ = PlistValue::array();
  PlistValue lanTotalArray_ = PlistValue::array();
  int64_t channelID_ = 0;
  int64_t deviceActor_ = 0;
  std::atomic<void*> userID_{nullptr};
  std::atomic<void*> myID_{nullptr};
  std::atomic<void*> video_h_{nullptr};
  // The started stream's answer; its own lock, so that the main thread
  // never waits for the display loop to read it.
  mutable std::mutex video_res_m_;
  _OPEN_VIDEO_RES Video_res_{};
  mutable std::mutex devInfo_m_;
  std::unique_ptr<_DEVICE_INFO> devInfo_;
  std::atomic<int64_t> myCodeStream_{1};
  std::atomic<bool> reconnect_{true};
  std::atomic<bool> isArmed_{false};
  std::atomic<bool> showException_{false};
  std::atomic<bool> stopInProgress_{false};
  // Set by the main thread without a lock: the close that follows it
  // cancels, under attempts_m_, every attempt registered before.
  std::atomic<bool> left_{false};
  bool devInfoLost_ = false;  // under devInfo_m_
  std::once_flag display_once_;

  // The attempts' cancel flags and the logins they registered. Held only to
  // read or change these (never across an SDK call), so the main thread
  // may take it; the display loop's lock is never taken with it.
  mutable std::mutex attempts_m_;
  std::vector<std::shared_ptr<QVThreadJudge>> myThreadArray_;
  std::vector<std::shared_ptr<QVLoginExID>> myLoginExIDArray_;
  // One close at a time: a second waits for the first.
  std::mutex close_m_;
  mutable std::mutex text_m_;
  std::string channelText_;

  std::shared_ptr<QVPlayerDisplay> display_;
  QVOSDText osd_;

  // Swiping.
  int64_t swipeDeviceCount() const;
  std::shared_ptr<QVObjNode> swipeDeviceAt(int64_t index) const;
  void cloudSwipe(bool forward);
  // Main thread: a swipe that moved nowhere gives the page back.
  void swipeEndedWithoutMove(bool noneOnline);
  std::vector<std::shared_ptr<UISwipeGestureRecognizer>> swipeRecognizers_;
  // ---- sound, talk-back, PTZ, stream and arming
  // The buttons, hint views and touch delegate (end of the view set-up).
  void loadControls();
  // After the video starts: the gesture hint, the talk time stamps.
  void controlsOnVideoStart();
  // After the device information and area query.
  void controlsAfterConnect(bool devInfoRead);
  // The close's part: hints stopped (start of the close) and the audio,
  // microphone, listening and talk ended (after the decoder).
  void stopControlHints();
  void closeSound();
  void releaseCodecs();
  // Channel 0's talk parameters; false when the device reports no channel.
  bool talkParameters(int* sample, int* channels);
  // The talk open and start (background), and their result (main thread).
  void openTalk(const pu_open_talk_param& param, uint64_t closes);
  void talkOpened(void* talk, bool started, uint64_t closes);

  // Patrol pictures: all on the main thread.
  std::shared_ptr<QVPlayerPatrolList> patrolList_;
  bool isHiddenShopRoundBtn_ = false;
  bool clearSelectedState_ = false;
  QVPatrolItemMap allPatrolItems_;
  std::vector<std::string> patrolItems_;
  std::shared_ptr<UIImage> shopRoundImage_;
  std::vector<uint8_t> patrolImageData_;
  // The take a picture arriving from the display thread belongs to.
  std::atomic<uint64_t> shopRoundTake_{0};

  std::atomic<void*> audio_h_{nullptr};
  std::atomic<void*> talk_h_{nullptr};
  std::atomic<int> audioCodecType_{-1};  // of the stream listened to
  std::atomic<void*> localAudioListenHandle_{nullptr};
  std::atomic<void*> localAudioRecordHandle_{nullptr};
  mutable std::mutex player_m_;  // the player slot only
  std::shared_ptr<QVAudioPlayer> audioPlyaer_;
  std::atomic<uint64_t> audioBytesGiven_{0};
  std::mutex audioLock_;  // the microphone recorder
  std::mutex talkLock_;
  // Closes of the talk handle, and releases during its open, so far: an
  // open that one overtook closes what it opened instead of storing it.
  // Counted up under talkLock_ by the closes; the main thread reads and
  // counts it without the lock, which a close holds across device calls.
  std::atomic<uint64_t> talkCloses_{0};
  std::mutex listen_m_;  // one listening switch at a time
  std::shared_ptr<QVAudioRecorder> audioRecorder_;
  std::shared_ptr<QVPlayerMic> mic_;
  std::shared_ptr<QVPlayerTouches> touches_;
  std::atomic<bool> isListening_{false};
  std::atomic<bool> talkStopping_{false};
  std::atomic<bool> listenBeforeTalk_{false};
  std::atomic<double> talkPressTime_{0};
  std::atomic<double> talkReleaseTime_{0};
  // Main thread only.
  std::shared_ptr<NSTimer> talkOpenTimer_;  // the pending open of this press
  bool talkOpening_ = false;                // a talk open is waiting for the device
  std::shared_ptr<NSTimer> speakTimer_;
  int speakHintFrame_ = 0;
  std::shared_ptr<NSTimer> animationPtz_;
  int ptzHintFrame_ = 0;
  bool controlBarHidden_ = false;
  // One open recording. Frames are written under its own lock, and the
  // file is closed by a close that waits for the write in progress or else
  // by whoever lets go of it last: the main thread ends a recording without
  // waiting for a frame being written to disk.
  class RecordFile {
   public:
    RecordFile(SdkPort& port, void* handle) : port_(port), handle_(handle) {}
    ~RecordFile() { close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    bool write(const _FRAME_DATA& frame, uint32_t* seconds);
    void close();

   private:
    SdkPort& port_;
    std::mutex m_;
    void* handle_;  // the local recording handle; null once closed
  };
  // Recording: the file, the flag and the path change under record_m_,
  // which is held for a copy or a swap only.
  mutable std::mutex record_m_;
  std::shared_ptr<RecordFile> localRecordHandel_;
  std::string recordPath_;
  std::optional<_OPEN_AUDIO_RES> listeningAudio_;  // under record_m_
  std::atomic<bool> isRecording_{false};
  std::atomic<uint32_t> recordSeconds_{0};
  int64_t recordBlinkFrame_ = 0;
  std::shared_ptr<NSTimer> animationRecord_;
};
