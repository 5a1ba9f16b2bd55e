// Adding a device by the QR code printed on it: the camera reads
// "serial number:key", the user names the device and adds it.
#pragma once
#include <memory>
#include <string>

#include "app/devices/qv_add_dev_attempt.h"
#include "platform/audio/av_audio_player.h"
#include "platform/media/capture.h"

constexpr const char* kAddDevByCodeNib = "QVAddDevbyCode";
// An add attempt's time-out: a bind not sent by then never is; one sent
// is waited for.
constexpr double kAddDevByCodeTimeOutSeconds = 20.0;
// The camera's metadata arrives on this queue.
constexpr const char* kScanQueueName = "myQueue";
// Scanned keys have this many characters.
constexpr size_t kScannedKeyLength = 10;
constexpr const char* kDefaultDeviceName = "Ipcamera";
constexpr const char* kStartScanTitle = "开始扫描";
constexpr const char* kStopScanTitle = "停止扫描";

class QVAddDevbyCode : public QVAddDevAttemptPage {
 public:
  explicit QVAddDevbyCode(std::string nibName = kAddDevByCodeNib);
  ~QVAddDevbyCode() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Scanning (main thread).
  void StartScan();
  bool startReading();
  void stopReading();
  bool isReading() const { return _isReading; }
  // On the scan queue. The page is only held weakly there, so it never
  // ends on that queue.
  static void didOutputMetadataObjects(const std::weak_ptr<QVAddDevbyCode>& page,
                                       const std::vector<AVMetadataObject>& objects);
  void loadBeepSound();
  // A scanned text split into serial number and key (main thread).
  void codeScanNsstringOnmainThread(const std::string& text);

  void AddDevbyCode();
  void JugeAddDevCodeTimeOut() {}
  void BtnGoBackDown();
  void BtnGoBackUp();

  std::shared_ptr<UILabel> labelSN, labelKEY;
  std::shared_ptr<UITextField> textName;
  std::shared_ptr<UIImageView> nameImageView, resultImage, imageBack;
  std::shared_ptr<UIButton> btnStartScan, btnAddDev, btnBack;
  std::shared_ptr<UIView> viewTitle;

 protected:
  void attemptTimedOut() override { JugeAddDevCodeTimeOut(); }
  void showList() override { dismissViewControllerAnimated(true); }
  std::shared_ptr<UIImageView> fieldImage(int64_t tag) const override;
  bool isNameField(const UITextField& field) const override { return &field == textName.get(); }
  double slideDistance() const override;

 private:
  void showScanButton();
  bool _isReading = false;
  std::shared_ptr<AVCaptureSession> _captureSession;
  std::shared_ptr<AVCaptureVideoPreviewLayer> _videoPreviewLayer;
  std::shared_ptr<AVAudioPlayer> _audioPlayer;
  std::shared_ptr<AVCaptureMetadataOutputObjectsDelegate> scanRelay_;
};
