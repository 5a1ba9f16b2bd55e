/*
 * Adds a device from the QR code printed on it. StartScan toggles the camera: startReading builds
 * a capture session whose metadata output reports to ScanRelay on the scan queue, and
 * didOutputMetadataObjects moves the first QR text to the main thread. There reading stops, the
 * text is split into the serial-number and key labels, and the beep plays. AddDevbyCode strips and
 * checks those labels, then hands them with the name to the base page's startAttempt. Only one of
 * the scan and add buttons is shown at a time.
 */
#include "app/devices/qv_add_dev_by_code.h"

#include <mutex>

#include "app/shell/qv_account_page.h"
#include "app/shell/screen_rules.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/strings.h"

namespace {

// The name field's lift in portrait on screens other than 640 x 1136.
constexpr double kSlideOther = 50;
// On screens other than 640 x 1136 the scan and add buttons sit this much
// higher.
constexpr double kShortScreenLift = 70;
// The pressed image is set by BtnGoBackDown, and BtnGoBackUp puts the normal one back before
// popping.
constexpr const char* kBackPressed = "camera list_title_back_press.png";
constexpr const char* kBackNormal = "camera list_title_back_nor.png";

// Builds the page's views under outlet names that viewDidLoad looks up again. btnStartScan and
// btnAddDev share one frame, and the add button starts hidden, so the two take turns in the same
// spot.
void buildAddDevByCode(UIViewController&, UIView& root) {
  nibBackground(root);
  auto title = addOutlet<UIView>(root, "viewTitle", {0, 20, 320, 44});
  addOutlet<UIImageView>(root, "imageBack", {10, 26, 50, 30})
      ->setImage(UIImage::imageNamed(kBackNormal));
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("条形码添加");
  addOutlet<UIImageView>(root, "resultImage", {40, 80, 240, 180});
  addOutlet<UILabel>(root, "labelSN", {20, 270, 280, 24});
  addOutlet<UILabel>(root, "labelKEY", {20, 296, 280, 24});
  addOutlet<UIImageView>(root, "nameImageView", {20, 326, 280, 40})
      ->setImage(UIImage::imageNamed(kFieldBoxNormal));
  nibField(root, "textName", {30, 326, 260, 40}, false)->setPlaceholder("设备名称");
  nibButton(root, "btnStartScan", {20, 380, 280, 44}, kStartScanTitle);
  nibButton(root, "btnAddDev", {20, 380, 280, 44}, "添加")->setHidden(true);
}

// The metadata delegate: hands what the camera read to the page it holds
// weakly.
struct ScanRelay : AVCaptureMetadataOutputObjectsDelegate {
  // The relay holds the page only weakly, so the capture output does not keep a closed page alive.
  explicit ScanRelay(std::weak_ptr<QVAddDevbyCode> p) : page(std::move(p)) {}
  void didOutputMetadataObjects(AVCaptureOutput&,
                                const std::vector<AVMetadataObject>& objects) override {
    QVAddDevbyCode::didOutputMetadataObjects(page, objects);
  }
  std::weak_ptr<QVAddDevbyCode> page;
};

// Removes every space, including inner ones, but not tabs: "AB CD 12" becomes "ABCD12".
std::string withoutSpaces(std::string s) {
  std::erase(s, ' ');
  return s;
}

}  // namespace

QVAddDevbyCode::QVAddDevbyCode(std::string nibName) : QVAddDevAttemptPage(std::move(nibName)) {
  // Many pages may be built, but the layout builder is registered only once per process.
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kAddDevByCodeNib, buildAddDevByCode); });
}

QVAddDevbyCode::~QVAddDevbyCode() {
  if (_captureSession) _captureSession->stopRunning();
}

void QVAddDevbyCode::viewDidLoad() {
  auto& root = *view();
  labelSN = outlet<UILabel>(root, "labelSN");
  labelKEY = outlet<UILabel>(root, "labelKEY");
  textName = outlet<UITextField>(root, "textName");
  nameImageView = outlet<UIImageView>(root, "nameImageView");
  resultImage = outlet<UIImageView>(root, "resultImage");
  imageBack = outlet<UIImageView>(root, "imageBack");
  btnStartScan = outlet<UIButton>(root, "btnStartScan");
  btnAddDev = outlet<UIButton>(root, "btnAddDev");
  btnBack = outlet<UIButton>(root, "btnBack");
  viewTitle = root.viewWithOutlet("viewTitle");
  moveUnderStatusBar();
  // Screens other than 640 x 1136 get both buttons lifted by 70 points; they share a frame, so
  // both must move together.
  if (!isIphone5Screen()) {
    moveUp(btnStartScan, kShortScreenLift);
    moveUp(btnAddDev, kShortScreenLift);
  }
  auto self = std::static_pointer_cast<QVAddDevbyCode>(shared_from_this());
  if (textName) {
    // Tag 2 is the only tag fieldImage answers, with nameImageView.
    textName->setTag(2);
    textName->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
  }
  wireAction<QVAddDevbyCode>(btnStartScan, self, &QVAddDevbyCode::StartScan);
  wireAction<QVAddDevbyCode>(btnAddDev, self, &QVAddDevbyCode::AddDevbyCode);
  wireAction<QVAddDevbyCode>(btnBack, self, &QVAddDevbyCode::BtnGoBackUp);
  wireAction<QVAddDevAttemptPage>(outlet<UIControl>(root, "backgroundControl"), self,
                                  &QVAddDevAttemptPage::backgroundTap);
  // The beep is loaded once per view load and replayed after every successful read.
  loadBeepSound();
}

void QVAddDevbyCode::viewWillAppear(bool) { appearAsTopPage(); }

void QVAddDevbyCode::viewDidDisappear(bool animated) {
  QVAddDevAttemptPage::viewDidDisappear(animated);
  // The camera is not left running behind a page that is gone.
  if (_isReading) stopReading();
  _isReading = false;
  if (btnStartScan) btnStartScan->setTitle(kStartScanTitle, UIControlStateNormal);
}

std::shared_ptr<UIImageView> QVAddDevbyCode::fieldImage(int64_t tag) const {
  return tag == 2 ? nameImageView : nullptr;
}

// The name field's lift is 0 on 640 x 1136 screens and 50 on others.
double QVAddDevbyCode::slideDistance() const { return isIphone5Screen() ? 0 : kSlideOther; }

// ---- scanning

void QVAddDevbyCode::StartScan() {
  // A second tap while reading stops the camera instead of starting it.
  if (_isReading) {
    stopReading();
    _isReading = false;
    if (btnStartScan) btnStartScan->setTitle(kStartScanTitle, UIControlStateNormal);
    return;
  }
  // If startReading fails, the flag stays false and the title keeps its start text.
  _isReading = startReading();
  if (_isReading && btnStartScan) btnStartScan->setTitle(kStopScanTitle, UIControlStateNormal);
}

bool QVAddDevbyCode::startReading() {
  std::string error;
  auto device = AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo);
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, &error);
  // Without a camera input, the error is logged and no session is created.
  if (!input) {
    NSLog("%s", error.c_str());
    return false;
  }
  // Every start builds a new session; stopReading drops the old one.
  _captureSession = std::make_shared<AVCaptureSession>();
  _captureSession->addInput(input);
  auto output = std::make_shared<AVCaptureMetadataOutput>();
  _captureSession->addOutput(output);
  // The relay is made once and reused by every later session.
  if (!scanRelay_)
    scanRelay_ =
        std::make_shared<ScanRelay>(std::static_pointer_cast<QVAddDevbyCode>(shared_from_this()));
  output->setMetadataObjectsDelegate(scanRelay_, dispatch_queue_create(kScanQueueName));
  output->setMetadataObjectTypes({AVMetadataObjectTypeQRCode});
  _videoPreviewLayer = std::make_shared<AVCaptureVideoPreviewLayer>(_captureSession);
  _videoPreviewLayer->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
  // The preview is attached only when the result image exists, and it fills that image's bounds.
  if (resultImage) {
    _videoPreviewLayer->setFrame(resultImage->bounds());
    resultImage->layer().addSublayer(_videoPreviewLayer);
  }
  _captureSession->startRunning();
  return true;
}

void QVAddDevbyCode::stopReading() {
  if (_captureSession) _captureSession->stopRunning();
  _captureSession.reset();
}

void QVAddDevbyCode::didOutputMetadataObjects(const std::weak_ptr<QVAddDevbyCode>& weak,
                                              const std::vector<AVMetadataObject>& objects) {
  // Only the first reported object counts, and anything that is not a QR code is ignored.
  if (objects.empty() || objects.front().type != AVMetadataObjectTypeQRCode) return;
  const std::string text = objects.front().stringValue;
  // The page's fields and the session belong to the main thread.
  performSelectorOnMainThread(
      [weak, text] {
        // If the page has closed before the main thread runs this, the read is dropped.
        auto p = weak.lock();
        if (!p) return;
        // Reading stops after the first code, so each scan yields one result.
        p->stopReading();
        p->_isReading = false;
        if (p->btnStartScan) p->btnStartScan->setTitle(kStartScanTitle, UIControlStateNormal);
        p->codeScanNsstringOnmainThread(text);
        if (p->_audioPlayer) p->_audioPlayer->play();
      },
      false);
}

void QVAddDevbyCode::loadBeepSound() {
  const std::string path = NSBundle::mainBundle().pathForResource("beep", "wav");
  std::string error;
  _audioPlayer = AVAudioPlayer::initWithContentsOfURL(path, &error);
  if (!_audioPlayer) {
    NSLog("Could not play beep file.");
    return;
  }
  _audioPlayer->prepareToPlay();
}

void QVAddDevbyCode::codeScanNsstringOnmainThread(const std::string& text) {
  const auto parts = componentsSeparatedByString(text, ":");
  // Exactly one ':' is needed. "SN123:KEY456" fills both labels and shows the add button, while
  // "a:b:c" gives three parts, clears the serial-number label and brings the scan button back.
  if (parts.size() == 2) {
    if (labelSN) labelSN->setText(parts[0]);
    if (labelKEY) labelKEY->setText(parts[1]);
    if (btnAddDev) btnAddDev->setHidden(false);
    if (btnStartScan) btnStartScan->setHidden(true);
    return;
  }
  if (labelSN) labelSN->setText("");
  showScanButton();
}

void QVAddDevbyCode::showScanButton() {
  if (btnAddDev) btnAddDev->setHidden(true);
  if (btnStartScan) btnStartScan->setHidden(false);
}

// ---- adding

void QVAddDevbyCode::AddDevbyCode() {
  // Both labels lose all spaces before their lengths are checked; the name goes through
  // trimSpacesAndTabs instead.
  const std::string sn = withoutSpaces(labelSN ? labelSN->text() : "");
  const std::string key = withoutSpaces(labelKEY ? labelKEY->text() : "");
  std::string name = trimSpacesAndTabs(textName ? textName->text() : "");
  // The scan button comes back before validation, so the page returns to scanning whether the
  // attempt starts or not.
  showScanButton();
  // A wrong serial-number or key length ends here without any message.
  if (length(sn) != kDeviceSnLength || length(key) != kScannedKeyLength) return;
  if (name.empty()) name = kDefaultDeviceName;
  // The attempt runs on a thread with this name, with the 20 s time-out.
  startAttempt("AddCodeDevInBackgroundThread", kAddDevByCodeTimeOutSeconds, sn, key, name);
}

void QVAddDevbyCode::BtnGoBackDown() {
  if (imageBack) imageBack->setImage(UIImage::imageNamed(kBackPressed));
}

void QVAddDevbyCode::BtnGoBackUp() {
  if (imageBack) imageBack->setImage(UIImage::imageNamed(kBackNormal));
  // The page pops only when it sits in a navigation controller.
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
