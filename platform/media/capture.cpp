/*
 * Connects test pictures to the capture API. A CameraSource keeps weak links to the sessions
 * attached to it, and each picture shown there goes as one shared grey buffer to every session
 * still alive; a running session hands it to its metadata outputs, and each of those scans it with
 * zbar on its own queue and passes the QR codes to its delegate. A session is linked to the source
 * only by startRunning, and unlinked by stopRunning or its destructor. One process-wide,
 * mutex-guarded slot holds the current source, and a reset hook empties it.
 */
#include "platform/media/capture.h"

#include <png.h>
#include <zbar.h>

#include <algorithm>
#include <cstring>

#include "platform/core/shared.h"

const char* const AVMediaTypeVideo = "vide";
const char* const AVMetadataObjectTypeQRCode = "org.iso.QRCode";
const char* const AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

namespace {

// `m` guards both fields; `hooked` records that a reset hook is registered, so setCameraSource
// adds only one per reset.
struct camera_t {
  std::mutex m;
  std::shared_ptr<platform_test::CameraSource> source;
  bool hooked = false;
};
camera_t& camera() {
  // Never deleted, so the slot stays reachable from reset hooks at any time.
  static auto* c = new camera_t;
  return *c;
}

// The QR codes zbar finds in a grey picture.
std::vector<AVMetadataObject> scanCodes(const std::vector<unsigned char>& gray, int width,
                                        int height) {
  using namespace zbar;
  std::vector<AVMetadataObject> out;
  // A 4x3 picture needs at least 12 bytes; extra bytes are accepted but never read, since zbar is
  // given width*height.
  if (width <= 0 || height <= 0 ||
      gray.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return out;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Every symbology is switched off first, then QR alone is switched back on, so other barcodes
  // are never reported.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  // Y800 is 8-bit grey, one byte per pixel, which matches the buffer.
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // zbar only reads the pixels; it is handed no cleanup, so they stay ours.
  zbar_image_set_data(image, gray.data(), static_cast<unsigned long>(width) * height, nullptr);
  // The result counts the symbols found; zero or a negative error both yield no codes.
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
      const char* data = zbar_symbol_get_data(s);
      const unsigned len = zbar_symbol_get_data_length(s);
      // A null payload becomes an empty string; the explicit length keeps any zero bytes inside
      // the text.
      out.push_back({AVMetadataObjectTypeQRCode, std::string(data ? data : "", data ? len : 0)});
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

}  // namespace

// ---- device and input

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::defaultDeviceWithMediaType(
    const std::string& media_type) {
  // Compared by content, so only the video type yields a device, and only while a camera source is
  // set.
  if (media_type != AVMediaTypeVideo) return nullptr;
  auto source = platform_test::cameraSource();
  if (!source) return nullptr;
  return std::shared_ptr<AVCaptureDevice>(new AVCaptureDevice(std::move(source)));
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<AVCaptureDevice>& device, std::string* error) {
  if (!device) {
    if (error) *error = "no capture device";
    return nullptr;
  }
  // On success any earlier message in `error` is cleared.
  if (error) error->clear();
  return std::shared_ptr<AVCaptureDeviceInput>(new AVCaptureDeviceInput(device));
}

// ---- metadata output

void AVCaptureMetadataOutput::setMetadataObjectsDelegate(
    std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> d, dispatch_queue_t queue) {
  std::lock_guard<std::mutex> l(m_);
  delegate_ = std::move(d);
  queue_ = std::move(queue);
}

std::vector<std::string> AVCaptureMetadataOutput::availableMetadataObjectTypes() const {
  return {AVMetadataObjectTypeQRCode};
}

void AVCaptureMetadataOutput::setMetadataObjectTypes(std::vector<std::string> types) {
  std::lock_guard<std::mutex> l(m_);
  types_ = std::move(types);
}

std::vector<std::string> AVCaptureMetadataOutput::metadataObjectTypes() const {
  std::lock_guard<std::mutex> l(m_);
  return types_;
}

void AVCaptureMetadataOutput::deliverPicture(std::shared_ptr<const std::vector<unsigned char>> gray,
                                             int width, int height, std::function<bool()> live) {
  std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate;
  dispatch_queue_t queue;
  bool wantsQr = false;
  {
    std::lock_guard<std::mutex> l(m_);
    delegate = delegate_;
    queue = queue_;
    // The delegate, queue and types are copied under the lock, so later setters do not affect a
    // picture already on its way.
    wantsQr = std::find(types_.begin(), types_.end(), AVMetadataObjectTypeQRCode) != types_.end();
  }
  // Without a queue, or with QR not among the chosen types, the picture is dropped and the
  // delegate is not called.
  if (!queue || !wantsQr) return;
  // `self` keeps the output alive until the block runs; the delegate is held only weakly, so a
  // delegate that is gone gets nothing.
  auto self = shared_from_this();
  dispatch_async(queue, [self, delegate, gray, width, height, live] {
    auto objects = scanCodes(*gray, width, height);
    // Checked after the scan, so a session stopped during decoding drops the result; an empty
    // result is still delivered.
    if (!live()) return;
    if (auto d = delegate.lock()) d->didOutputMetadataObjects(*self, objects);
  });
}

// ---- session

AVCaptureSession::~AVCaptureSession() {
  // shared_from_this cannot be used here, so the source is unlinked by raw pointer; detach also
  // prunes the links that have already expired.
  for (auto& in : inputs_)
    if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(in))
      if (d->device() && d->device()->source()) d->device()->source()->detach(this);
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const {
  // Only a null input is refused; adding the same input twice is allowed.
  return static_cast<bool>(input);
}

void AVCaptureSession::addInput(std::shared_ptr<AVCaptureInput> input) {
  if (!input) return;
  std::lock_guard<std::mutex> l(m_);
  inputs_.push_back(std::move(input));
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const {
  return static_cast<bool>(output);
}

void AVCaptureSession::addOutput(std::shared_ptr<AVCaptureOutput> output) {
  if (!output) return;
  std::lock_guard<std::mutex> l(m_);
  outputs_.push_back(std::move(output));
}

void AVCaptureSession::startRunning() {
  std::vector<std::shared_ptr<AVCaptureInput>> inputs;
  {
    std::lock_guard<std::mutex> l(m_);
    // A second start does nothing, so the source never holds two links to one session.
    if (running_) return;
    running_ = true;
    inputs = inputs_;
  }
  for (auto& in : inputs)
    if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(in))
      if (d->device() && d->device()->source()) d->device()->source()->attach(shared_from_this());
}

void AVCaptureSession::stopRunning() {
  std::vector<std::shared_ptr<AVCaptureInput>> inputs;
  {
    std::lock_guard<std::mutex> l(m_);
    if (!running_) return;
    running_ = false;
    inputs = inputs_;
  }
  for (auto& in : inputs)
    if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(in))
      if (d->device() && d->device()->source()) d->device()->source()->detach(this);
}

bool AVCaptureSession::isRunning() const {
  std::lock_guard<std::mutex> l(m_);
  return running_;
}

void AVCaptureSession::takePicture(const std::shared_ptr<const std::vector<unsigned char>>& gray,
                                   int width, int height) {
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs;
  {
    std::lock_guard<std::mutex> l(m_);
    // A stopped session drops pictures.
    if (!running_) return;
    outputs = outputs_;
  }
  std::weak_ptr<AVCaptureSession> weak = weak_from_this();
  // A picture already on its way is dropped once the session has stopped.
  auto live = [weak] {
    auto s = weak.lock();
    return s && s->isRunning();
  };
  // Only metadata outputs receive pictures; other outputs are skipped.
  for (auto& o : outputs)
    if (auto m = std::dynamic_pointer_cast<AVCaptureMetadataOutput>(o))
      m->deliverPicture(gray, width, height, live);
}

// ---- camera source

namespace platform_test {

bool CameraSource::showPicture(const std::string& png_path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png_path.c_str())) return false;
  // libpng converts any PNG to 8-bit grey; a row stride of 0 means tightly packed rows, so the
  // buffer holds width*height bytes.
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    // The image is released here only on failure.
    png_image_free(&image);
    return false;
  }
  showGray(std::move(pixels), static_cast<int>(image.width), static_cast<int>(image.height));
  return true;
}

void CameraSource::showGray(std::vector<unsigned char> pixels, int width, int height) {
  // One immutable copy is shared by every session, output and queued scan.
  auto gray = std::make_shared<const std::vector<unsigned char>>(std::move(pixels));
  std::vector<std::shared_ptr<AVCaptureSession>> running;
  {
    std::lock_guard<std::mutex> l(m_);
    // Sessions whose owners are gone are skipped; pictures are delivered outside the lock.
    for (auto& w : sessions_)
      if (auto s = w.lock()) running.push_back(std::move(s));
  }
  for (auto& s : running) s->takePicture(gray, width, height);
}

int CameraSource::runningSessions() const {
  std::lock_guard<std::mutex> l(m_);
  int n = 0;
  // Counts the linked sessions that are still alive, including any that were destroyed without
  // being unlinked but are not yet freed.
  for (auto& w : sessions_)
    if (!w.expired()) ++n;
  return n;
}

void CameraSource::attach(const std::shared_ptr<AVCaptureSession>& s) {
  std::lock_guard<std::mutex> l(m_);
  sessions_.push_back(s);
}

void CameraSource::detach(const AVCaptureSession* s) {
  std::lock_guard<std::mutex> l(m_);
  // Removes the given session together with any expired links.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [s](const std::weak_ptr<AVCaptureSession>& w) {
                                   auto p = w.lock();
                                   return !p || p.get() == s;
                                 }),
                  sessions_.end());
}

void setCameraSource(std::shared_ptr<CameraSource> source) {
  std::lock_guard<std::mutex> l(camera().m);
  camera().source = std::move(source);
  // The hook clears both the source and `hooked`, so the next setCameraSource registers a new
  // hook.
  if (!camera().hooked) {
    camera().hooked = true;
    addResetHook([] {
      std::lock_guard<std::mutex> l2(camera().m);
      camera().source.reset();
      camera().hooked = false;
    });
  }
}

std::shared_ptr<CameraSource> cameraSource() {
  std::lock_guard<std::mutex> l(camera().m);
  return camera().source;
}

}  // namespace platform_test
