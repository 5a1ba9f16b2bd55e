// Camera capture: QR codes in pictures shown to the camera reach the
// metadata delegate on the output's named queue; no camera, no device; a
// stopped session reports nothing. The current Wi-Fi name is a setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/core/thread.h"
#include "platform/device/captive_network.h"
#include "platform/harness/harness.h"
#include "platform/media/capture.h"

namespace {

// The metadata delegate. Each call is stored with the name of the thread it ran on, under a lock
// because calls come from the output's queue.
struct Recorder : AVCaptureMetadataOutputObjectsDelegate {
  std::mutex m;
  std::vector<std::pair<std::string, std::vector<AVMetadataObject>>> calls;
  void didOutputMetadataObjects(AVCaptureOutput&,
                                const std::vector<AVMetadataObject>& objects) override {
    std::lock_guard<std::mutex> l(m);
    calls.emplace_back(NSThread::currentName(), objects);
  }
};

class capture : public ::testing::Test {
 protected:
  // Draws a QR code with the qrencode tool into a fixed file in the harness folder, overwriting it
  // each time. The single quotes keep text with spaces as one argument. A failed command is
  // reported, and the path is returned anyway.
  std::string qr(const std::string& text) {
    const std::string path = h.root() + "/code.png";
    const std::string cmd = "qrencode -s 3 -o '" + path + "' '" + text + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    return path;
  }
  // A running session on `source` with a QR output on the queue "scan".
  std::shared_ptr<AVCaptureSession> session(const std::shared_ptr<Recorder>& r) {
    std::string error;
    auto input = AVCaptureDeviceInput::deviceInputWithDevice(
        AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo), &error);
    EXPECT_TRUE(input) << error;
    auto s = std::make_shared<AVCaptureSession>();
    s->addInput(input);
    auto out = std::make_shared<AVCaptureMetadataOutput>();
    s->addOutput(out);
    // Delegate calls run on the queue "scan", so that is the thread name the Recorder stores.
    out->setMetadataObjectsDelegate(r, dispatch_queue_create("scan"));
    out->setMetadataObjectTypes({AVMetadataObjectTypeQRCode});
    s->startRunning();
    return s;
  }
  platform_test::Harness h;
};

TEST_F(capture, CodesArriveOnTheOutputsQueue) {
  auto source = std::make_shared<platform_test::CameraSource>();
  platform_test::setCameraSource(source);
  auto r = std::make_shared<Recorder>();
  auto s = session(r);
  // The source counts the sessions running on it; stopRunning brings the count back to 0.
  EXPECT_EQ(source->runningSessions(), 1);
  ASSERT_TRUE(source->showPicture(qr("SN:KEY with spaces")));
  // An all-black 32 × 32 frame holds no code but still produces a call with an empty list, which
  // is why two calls are expected.
  source->showGray(std::vector<unsigned char>(32 * 32, 0), 32, 32);
  h.settle();
  ASSERT_EQ(r->calls.size(), 2u);
  EXPECT_EQ(r->calls[0].first, "scan");
  ASSERT_EQ(r->calls[0].second.size(), 1u);
  EXPECT_EQ(r->calls[0].second[0].type, AVMetadataObjectTypeQRCode);
  EXPECT_EQ(r->calls[0].second[0].stringValue, "SN:KEY with spaces");
  EXPECT_TRUE(r->calls[1].second.empty());

  // Once the session is stopped, a shown picture reaches no delegate and the call count stays at
  // 2.
  s->stopRunning();
  EXPECT_EQ(source->runningSessions(), 0);
  ASSERT_TRUE(source->showPicture(qr("late")));
  h.settle();
  EXPECT_EQ(r->calls.size(), 2u);
}

TEST_F(capture, BadPicturesAndNoCamera) {
  auto source = std::make_shared<platform_test::CameraSource>();
  // A file that does not exist is refused.
  EXPECT_FALSE(source->showPicture(h.root() + "/missing.png"));
  // Too few pixels for the size given: nothing is read past them.
  platform_test::setCameraSource(source);
  auto r = std::make_shared<Recorder>();
  auto s = session(r);
  // 10 bytes for a 32 × 32 frame: the frame yields one call with no codes.
  source->showGray(std::vector<unsigned char>(10, 0), 32, 32);
  h.settle();
  ASSERT_EQ(r->calls.size(), 1u);
  EXPECT_TRUE(r->calls[0].second.empty());

  // With no camera source there is no default video device, and making an input from none fails
  // with a message.
  platform_test::setCameraSource(nullptr);
  EXPECT_FALSE(AVCaptureDevice::defaultDeviceWithMediaType(AVMediaTypeVideo));
  std::string error;
  EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(capture, CurrentWifiNameIsASetting) {
  // An empty optional stands for no network name set.
  EXPECT_FALSE(CaptiveNetwork::currentSSID());
  platform_test::setCurrentSSID("home-net");
  EXPECT_EQ(CaptiveNetwork::currentSSID(), "home-net");
  platform_test::setCurrentSSID(std::nullopt);
  EXPECT_FALSE(CaptiveNetwork::currentSSID());
}

}  // namespace
