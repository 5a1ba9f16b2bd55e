// Camera capture with a QR-code metadata output. Headless there is no
// camera: a test hands pictures to a CameraSource, and every running
// session that reads from it decodes them with zbar on its metadata
// output's queue and reports the QR codes found to the output's delegate
// there. Without a camera source there is no default video device.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/runloop.h"
#include "platform/device/uidevice.h"
#include "platform/ui/layer.h"

extern const char* const AVMediaTypeVideo;
extern const char* const AVMetadataObjectTypeQRCode;
extern const char* const AVLayerVideoGravityResizeAspectFill;

namespace platform_test {
class CameraSource;
}

class AVCaptureDevice {
 public:
  // The camera for `media_type` (only video), or none without a camera.
  static std::shared_ptr<AVCaptureDevice> defaultDeviceWithMediaType(const std::string& media_type);
  const std::shared_ptr<platform_test::CameraSource>& source() const { return source_; }

 private:
  explicit AVCaptureDevice(std::shared_ptr<platform_test::CameraSource> s)
      : source_(std::move(s)) {}
  std::shared_ptr<platform_test::CameraSource> source_;
};

class AVCaptureInput {
 public:
  virtual ~AVCaptureInput() = default;
};

class AVCaptureDeviceInput : public AVCaptureInput {
 public:
  // None, with `error` set, without a device.
  static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(
      const std::shared_ptr<AVCaptureDevice>& device, std::string* error);
  const std::shared_ptr<AVCaptureDevice>& device() const { return device_; }

 private:
  explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> d) : device_(std::move(d)) {}
  std::shared_ptr<AVCaptureDevice> device_;
};

// One code found in a picture.
struct AVMetadataObject {
  std::string type;         // AVMetadataObjectTypeQRCode
  std::string stringValue;  // the code's text
};

class AVCaptureOutput {
 public:
  virtual ~AVCaptureOutput() = default;
};

struct AVCaptureMetadataOutputObjectsDelegate {
  virtual ~AVCaptureMetadataOutputObjectsDelegate() = default;
  // On the output's queue; `objects` may be empty.
  virtual void didOutputMetadataObjects(AVCaptureOutput&,
                                        const std::vector<AVMetadataObject>& objects) = 0;
};

class AVCaptureMetadataOutput : public AVCaptureOutput,
                                public std::enable_shared_from_this<AVCaptureMetadataOutput> {
 public:
  void setMetadataObjectsDelegate(std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> d,
                                  dispatch_queue_t queue);
  std::vector<std::string> availableMetadataObjectTypes() const;
  void setMetadataObjectTypes(std::vector<std::string> types);
  std::vector<std::string> metadataObjectTypes() const;

  // The session's side: decodes the picture's codes on the queue and hands
  // them to the delegate while `live` says the session still runs.
  void deliverPicture(std::shared_ptr<const std::vector<unsigned char>> gray, int width, int height,
                      std::function<bool()> live);

 private:
  mutable std::mutex m_;
  std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate_;
  dispatch_queue_t queue_;
  std::vector<std::string> types_;
};

class AVCaptureSession : public std::enable_shared_from_this<AVCaptureSession> {
 public:
  ~AVCaptureSession();
  bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
  void addInput(std::shared_ptr<AVCaptureInput> input);
  bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
  void addOutput(std::shared_ptr<AVCaptureOutput> output);
  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // The camera source's side: a picture of 8-bit grey pixels.
  void takePicture(const std::shared_ptr<const std::vector<unsigned char>>& gray, int width,
                   int height);

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<AVCaptureInput>> inputs_;
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs_;
  bool running_ = false;
};

// The camera's picture drawn into a layer.
class AVCaptureVideoPreviewLayer : public CALayer {
 public:
  explicit AVCaptureVideoPreviewLayer(std::shared_ptr<AVCaptureSession> session)
      : session_(std::move(session)) {}
  const std::shared_ptr<AVCaptureSession>& session() const { return session_; }
  const std::string& videoGravity() const { return gravity_; }
  void setVideoGravity(std::string g) { gravity_ = std::move(g); }
  CGRect frame() const { return frame_; }
  void setFrame(CGRect f) { frame_ = f; }

 private:
  std::shared_ptr<AVCaptureSession> session_;
  std::string gravity_;
  CGRect frame_;
};

namespace platform_test {

// The phone's camera: what it sees is what a test hands it.
class CameraSource : public std::enable_shared_from_this<CameraSource> {
 public:
  // Shows a PNG file to every running session; false when it cannot be
  // read as a picture.
  bool showPicture(const std::string& png_path);
  // Shows 8-bit grey pixels, row by row.
  void showGray(std::vector<unsigned char> pixels, int width, int height);
  // Sessions running on this camera.
  int runningSessions() const;

 private:
  friend class ::AVCaptureSession;
  void attach(const std::shared_ptr<AVCaptureSession>& s);
  void detach(const AVCaptureSession* s);
  mutable std::mutex m_;
  std::vector<std::weak_ptr<AVCaptureSession>> sessions_;
};

// The phone's camera; none = the phone has no camera (as every new run of
// the app starts).
void setCameraSource(std::shared_ptr<CameraSource> source);
std::shared_ptr<CameraSource> cameraSource();

}  // namespace platform_test
