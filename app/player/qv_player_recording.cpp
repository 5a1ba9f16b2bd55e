// The live page's snapshots and local recording.
#include <cstring>

#include "app/player/qv_bitmaps_to_uiimage.h"
#include "app/player/qv_player_capture.h"
#include "app/player/qv_player_view_controller.h"
#include "app/player/qv_time_manager.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/audio/system_sound.h"
#include "platform/core/log.h"
#include "platform/core/thread.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/media/photo_album.h"

namespace {
constexpr const char* kRecordDotImage = "play page_dropzone_red.png";
constexpr const char* kRecordFailed = "录像失败";
constexpr const char* kShutterSound = "snapshot.caf";
constexpr const char* kSnapshotTransition = "snapshotCurlUp";
constexpr double kSnapshotCurlSeconds = 0.75;
constexpr double kRecordBlinkSeconds = 0.5;
constexpr int kBitmapRgb32 = 1;
}  // namespace

// The display forwards frames and pictures to the page through a weak reference, so anything that
// arrives after the page is gone is dropped and does not keep the page alive.
void QVPlayerDisplay::writeRecordToIphone(const _FRAME_DATA& frame) {
  if (auto page = page_.lock()) page->writeRecordToIphone(frame);
}

void QVPlayerDisplay::SaveImage(void* picture) {
  if (auto page = page_.lock()) page->SaveImage(picture);
}

void QVPlayerDisplay::setShopRoundImageBy(void* picture) {
  if (auto page = page_.lock()) page->setShopRoundImageBy(picture);
}

// ---- snapshots

void QVPlayerViewController::snapshotButn() {
  // The curl is only visual feedback; without a paint view the snapshot is still requested.
  if (paintView) {
    auto curl = CABasicAnimation::animationWithKeyPath("transition.pageCurlUp");
    curl.duration = kSnapshotCurlSeconds;
    paintView->layer().addAnimation(curl, kSnapshotTransition);
  }
  // The display is made lazily and only once, so it has to exist before the pending flag is set on
  // it.
  ensureDisplay();
  // This method only marks the display; it takes no picture itself.
  display_->snapshotPending = true;
  const auto docs =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  // With no Documents directory the flag stays set and only the sound is skipped.
  if (docs.empty()) return;
  SystemSoundID sound = 0;
  // The sound is looked up in Documents rather than the bundle, and it plays only when loading
  // returns 0; any failure to load leaves the tap silent.
  if (SystemSound::create(docs.front() + "/" + kShutterSound, &sound) == 0)
    SystemSound::play(sound);
}

// The SDK makes a bitmap from the picture, then its header and pixel data are read and their sizes
// checked, and the bytes are shifted and wrapped as an image. Any failing step gives nullptr, and
// once the bitmap exists it is released on every path.
std::shared_ptr<UIImage> QVPlayerViewController::imageOfPicture(void* picture) {
  SdkPort& port = this->port();
  void* bitmap = nullptr;
  // A failed conversion leaves no bitmap, so this return skips bitmap_release.
  if (port.yuv_to_bitmap(picture, kBitmapRgb32, &bitmap) != 0 || !bitmap) return nullptr;
  std::shared_ptr<UIImage> image;
  void* header = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  if (port.bitmap_get_info_header(bitmap, &header) == 0 && header &&
      port.bitmap_get_image_data(bitmap, &size, &data) == 0 && data) {
    QV_BITMAPINFOHEADER_EX info;
    // The header is copied out instead of cast, so it is read whatever the alignment of the SDK's
    // buffer.
    std::memcpy(&info, header, sizeof info);
    const int64_t width = info.biWidth;
    // A negative height marks a bitmap stored top-down; only the magnitude counts, so 640 x -480
    // is treated as 640 x 480.
    const int64_t height = info.biHeight < 0 ? -static_cast<int64_t>(info.biHeight) : info.biHeight;
    // Only a picture whose rows fill the data exactly is converted.
    if (width > 0 && height > 0 && static_cast<uint64_t>(width) * 4 * height == size) {
      // This is reached only when the data is exactly width x 4 x height bytes, for example
      // 1,228,800 for 640 x 480. The product is formed in 64 bits so it cannot wrap.
      const std::vector<uint8_t> shifted =
          QVShiftImageBytes(static_cast<const uint8_t*>(data), size);
      image = QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(
          shifted.data(), static_cast<int>(width), static_cast<int>(height));
    }
  }
  // The bitmap is released after the image is built, and also when its header or data could not be
  // read.
  port.bitmap_release(bitmap);
  return image;
}

// Conversion runs on the calling thread and only the album save moves to the main thread. A
// picture that cannot be converted is dropped without an alert.
void QVPlayerViewController::SaveImage(void* picture) {
  if (auto image = imageOfPicture(picture))
    onMain([image](QVPlayerViewController& p) { p.saveImageToAlbum(image); });
}

void QVPlayerViewController::saveImageToAlbum(std::shared_ptr<UIImage> image) {
  std::weak_ptr<QVPlayerViewController> weak = self();
  // The completion holds the page weakly, so a save that finishes after the page is gone shows
  // nothing.
  PhotoAlbum::save(std::move(image), [weak](int error) {
    if (auto p = weak.lock()) p->didFinishSavingWithError(error);
  });
}

void QVPlayerViewController::didFinishSavingWithError(int error) {
  // The album's error code picks the message key, and the localized text is posted as an alert
  // over the page.
  const std::string text =
      NSBundle::mainBundle().localizedStringForKey(QVAlbumMessageKey(error), "", "");
  if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(text, view());
}

// ---- local recording

std::string QVPlayerViewController::recordPath() const {
  std::lock_guard<std::mutex> l(record_m_);
  return recordPath_;
}

void QVPlayerViewController::setListeningAudio(std::optional<_OPEN_AUDIO_RES> audio) {
  std::lock_guard<std::mutex> l(record_m_);
  // The value is stored for the next recording: InitRecordToLocal copies it under the same lock
  // when it opens a file, so a change made during a recording does not reach that file.
  listeningAudio_ = audio;
}

void QVPlayerViewController::recordButn() {
  // A recording needs the device record, because its serial and name go into the file.
  if (!hasDevInfo()) return;
  // A selected button means a recording is running, so this tap stops it.
  if (btnRecord && btnRecord->isSelected()) {
    stopRecordingIfOn();
    return;
  }
  if (!InitRecordToLocal()) {
    // Nothing is recorded, so nothing shows as recording.
    if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(kRecordFailed, view());
    return;
  }
  // The button is selected only after the file opened, so its state matches isRecording_.
  if (btnRecord) btnRecord->setSelected(true);
  StartAnimationRecordVideo();
}

bool QVPlayerViewController::InitRecordToLocal() {
  std::string name;
  // The file name takes the LAN record's name on a LAN page and the node's name otherwise; an
  // empty cloud name becomes the literal NULL.
  if (isLanPage()) {
    name = lanText(kLanName);
  } else {
    const auto node = mynode();
    name = node ? nodeName(node->getNodeHandel()) : "";
    if (name.empty()) name = "NULL";
  }
  const auto d = QVAppDelegate::sharedAppDelegate();
  // Without an app delegate the directory falls back to LocalVideoFile under Documents.
  const std::string dir = d ? d->localVideoPath() : NSHomeDirectory() + "/Documents/LocalVideoFile";
  const std::string path = QVLocalRecordPath(dir, NSDate::date(), name);
  NSLog("file_name=%s\n", path.c_str());
  std::string sn, devName;
  {
    std::lock_guard<std::mutex> l(devInfo_m_);
    // This is checked again under the lock because the record can be freed between recordButn's
    // check and here; in that case nothing is opened.
    if (!devInfo_) return false;
    // The fields are fixed-size arrays, so strnlen keeps each read within its array even when
    // there is no terminator.
    sn.assign(devInfo_->sn, strnlen(devInfo_->sn, sizeof devInfo_->sn));
    devName.assign(devInfo_->dev_name, strnlen(devInfo_->dev_name, sizeof devInfo_->dev_name));
  }
  _OPEN_VIDEO_RES video{};
  {
    std::lock_guard<std::mutex> v(video_res_m_);
    // This copies the values that the last pu_start_video reported.
    video = Video_res_;
  }
  std::optional<_OPEN_AUDIO_RES> audio;
  {
    std::lock_guard<std::mutex> l(record_m_);
    audio = listeningAudio_;
  }
  const _LOCAL_RECORD_PARAM param = QVLocalRecordParam(path, video, audio, sn, devName);
  void* record = nullptr;
  // On failure the previous handle, path and flag are left as they were.
  if (port().local_record_open(&param, &record) != 0 || !record) return false;
  auto file = std::make_shared<RecordFile>(port(), record);
  std::shared_ptr<RecordFile> earlier;  // none while the button is off; let go of below
  {
    std::lock_guard<std::mutex> l(record_m_);
    // Handle, path and flag change together under record_m_, so writeRecordToIphone never sees the
    // flag set without a file.
    earlier = std::exchange(localRecordHandel_, file);
    recordPath_ = path;
    isRecording_ = true;
  }
  // The request is sent only while a stream is open. The background task reads video_h_ again, so
  // a stream closed in the meantime is skipped.
  if (video_h_.load()) {
    // A fresh key frame for the file's start; the device's answer is
    // awaited off the main thread.
    background("request video", [](QVPlayerViewController& p) {
      if (void* video = p.video_h_.load()) p.port().pu_request_video(video);
    });
  }
  return true;
}

// Writes are serialised with close by m_: a write either finishes before a close or finds the
// handle null and returns false. The seconds count is used only when the write succeeds.
bool QVPlayerViewController::RecordFile::write(const _FRAME_DATA& frame, uint32_t* seconds) {
  std::lock_guard<std::mutex> l(m_);
  // Frames the recorder does not keep (display text) are refused there.
  return handle_ && port_.local_record_write(handle_, &frame, seconds) == 0;
}

void QVPlayerViewController::RecordFile::close() {
  std::lock_guard<std::mutex> l(m_);
  // A second close finds the handle null and does nothing.
  if (handle_) port_.local_record_close(handle_);
  handle_ = nullptr;
}

void QVPlayerViewController::writeRecordToIphone(const _FRAME_DATA& frame) {
  // The atomic check avoids taking the lock on every frame while nothing is recorded; the flag is
  // checked again under the lock before the handle is taken.
  if (!isRecording_.load()) return;
  std::shared_ptr<RecordFile> file;
  {
    std::lock_guard<std::mutex> l(record_m_);
    if (isRecording_.load()) file = localRecordHandel_;
  }
  uint32_t seconds = 0;
  // Holding the shared pointer keeps the file object alive through the write, even if
  // stopRecordingIfOn takes the handle meanwhile. Only a successful write updates the seconds that
  // the time label shows.
  if (file && file->write(frame, &seconds)) recordSeconds_ = seconds;
}

void QVPlayerViewController::stopRecordingIfOn() {
  std::shared_ptr<RecordFile> file;
  {
    std::lock_guard<std::mutex> l(record_m_);
    // Clearing the flag and taking the handle under one lock means no writer can pick up the file
    // afterwards.
    isRecording_ = false;
    file = std::move(localRecordHandel_);
  }
  // A background close waits for a write in progress, so the file is
  // closed before the stream. The main thread only lets go: the file is
  // closed here, or by the frame's writer once its write is done.
  if (file && !NSThread::isMainThread()) file->close();
  file.reset();
  // The button and the blinking are reset on the main thread: directly when already there,
  // otherwise by posting.
  auto ui = [](QVPlayerViewController& p) {
    if (p.btnRecord) p.btnRecord->setSelected(false);
    p.StopAnimationRecordVideo();
  };
  if (NSThread::isMainThread())
    ui(*this);
  else
    onMain(ui);
}

void QVPlayerViewController::StartAnimationRecordVideo() {
  // Label and dot are shown on every call, but an existing timer is kept, so only one blink timer
  // runs.
  if (labelRecordTime) labelRecordTime->setHidden(false);
  if (recordDotView) recordDotView->setHidden(false);
  if (animationRecord_) return;
  std::weak_ptr<QVPlayerViewController> weak = self();
  // The repeating timer holds the page weakly; StopAnimationRecordVideo invalidates it.
  animationRecord_ = NSTimer::scheduledTimerWithTimeInterval(
      kRecordBlinkSeconds,
      [weak] {
        if (auto p = weak.lock()) p->changeAnimationRecord();
      },
      true);
}

void QVPlayerViewController::changeAnimationRecord() {
  // Frames 0, 1 and 2, at 0, 0.5 and 1 s, show, clear and show the dot, which gives a one-second
  // blink.
  if (recordDotView)
    recordDotView->setImage(recordBlinkFrame_ % 2 == 0 ? UIImage::imageNamed(kRecordDotImage)
                                                       : nullptr);
  // The label shows the seconds reported by the last successful write, turned into clock text.
  if (labelRecordTime)
    labelRecordTime->setText(QVTimeManager::SecondConvertTime(recordSeconds_.load()));
  ++recordBlinkFrame_;
}

void QVPlayerViewController::StopAnimationRecordVideo() {
  if (labelRecordTime) {
    labelRecordTime->setHidden(true);
    labelRecordTime->setText("00:00:00");
  }
  if (recordDotView) recordDotView->setHidden(true);
  // Resetting the counter makes the next recording start with the dot visible.
  recordBlinkFrame_ = 0;
  if (animationRecord_) animationRecord_->invalidate();
  animationRecord_.reset();
}

void QVPlayerViewController::wireCaptureButtons() {
  // Both buttons capture the page weakly, so a tap after the page is gone does nothing.
  std::weak_ptr<QVPlayerViewController> weak = self();
  if (btnSnapshot)
    btnSnapshot->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->snapshotButn();
        },
        UIControlEventTouchUpInside);
  if (btnRecord)
    btnRecord->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->recordButn();
        },
        UIControlEventTouchUpInside);
}
