/*
 * Carries live video from the SDK's frame callback to the screen. QVLiveFrameCallback routes each
 * frame by the kind in its user data. Video passes through addObjcTOVideoDataArray into the frame
 * pacer and the videoBuffer ring. A loop started by startDisplayLoop dequeues, decodes, packs with
 * QVPackI420 and draws under videoLock, while stopDisplayLoop clears IsRunning, wakes parked loops
 * and waits for their queues.
 */
#include "app/player/qv_live_display.h"

#include <cstring>

#include "platform/core/thread.h"
#include "sdk/media/frame_pacer.h"

namespace {
constexpr int64_t kVideoKind = 0;
constexpr int64_t kAudioKind = 1;
// The ring carries no frame type; the pacer's answer is not used anyway.
constexpr int kTakenFrameType = 0;
}  // namespace

frame_pacer_t& QVFramePacer() {
  static auto* pacer = new frame_pacer_t;  // outlives every page and thread
  return *pacer;
}

void QVLiveFrameCallback(void* user, _FRAME_DATA* frame, int flag) {
  auto* data = static_cast<QVFrameUserData*>(user);
  if (!data) return;
  auto page = data->page.lock();
  // A stream failure is ignored: the last picture stays.
  if (!page || flag != 0 || !frame) return;
  // A display-text frame still goes on to the recording hook and to its kind's path below.
  if (frame->info.frame_type == FRAME_TYPE_OSD_TEXT) page->setOSDInformation(*frame);
  page->writeRecordToIphone(*frame);
  if (data->kind == kAudioKind)
    page->addObjcTOAudioDataArray(frame->data, frame->len);
  else if (data->kind == kVideoKind)
    page->addObjcTOVideoDataArray(frame->data, frame->len, frame->info.frame_type);
}

std::vector<uint8_t> QVPackI420(const yuv_planes& p) {
  if (p.width <= 0 || p.height <= 0) return {};
  const QVI420Layout l(p.width, p.height);
  std::vector<uint8_t> out(l.size());
  size_t at = 0;
  // Copies `count` rows of `width` bytes from a plane whose rows lie `stride` bytes apart, packing
  // them end to end at `at`.
  auto rows = [&](const uint8_t* plane, int stride, size_t width, size_t count) {
    if (!plane) return;
    for (size_t i = 0; i < count; ++i, at += width)
      std::memcpy(&out[at], plane + i * static_cast<size_t>(stride), width);
  };
  // By the header's rule a 5 x 3 picture gives 15 Y bytes, then 3 x 2 = 6 U bytes and 6 V bytes.
  rows(p.y, p.y_stride, l.w, l.h);
  rows(p.u, p.u_stride, l.cw, l.ch);
  rows(p.v, p.v_stride, l.cw, l.ch);
  return out;
}

QVLiveDisplay::QVLiveDisplay() = default;

QVLiveDisplay::~QVLiveDisplay() = default;

QVFrameUserData* QVLiveDisplay::videoUserData() {
  // weak_from_this is empty unless the display is already owned by a shared_ptr; the returned raw
  // pointer stays valid as long as the display does.
  if (!video_user_) video_user_.reset(new QVFrameUserData{weak_from_this(), kVideoKind});
  return video_user_.get();
}

QVFrameUserData* QVLiveDisplay::audioUserData() {
  if (!audio_user_) audio_user_.reset(new QVFrameUserData{weak_from_this(), kAudioKind});
  return audio_user_.get();
}

void QVLiveDisplay::setOSDInformation(const _FRAME_DATA&) {}
void QVLiveDisplay::writeRecordToIphone(const _FRAME_DATA&) {}
void QVLiveDisplay::addObjcTOAudioDataArray(const uint8_t*, int64_t) {}
void QVLiveDisplay::SaveImage(void*) {}
void QVLiveDisplay::setShopRoundImageBy(void*) {}

void QVLiveDisplay::addObjcTOVideoDataArray(const uint8_t* bytes, int64_t length, int type) {
  if (length < 1 || !bytes) return;
  const int len = static_cast<int>(length);
  QVFramePacer().push_frame(&type, &len);
  // A full ring drops the frame: the SDK's thread never waits for the display.
  if (videoBuffer) videoBuffer->enqueue(bytes, length);
}

void QVLiveDisplay::park() {
  std::shared_ptr<NSCycleBuffer> ring = videoBuffer;
  // The ring pointer is copied so the wake test holds its own reference; wakeParkedThreads in
  // stopDisplayLoop ends the wait once IsRunning is cleared.
  parkThreadUntil([this, ring] { return !IsRunning.load() || (ring && ring->count() > 0); });
}

void QVLiveDisplay::QVRundisplayThread() {
  NSThread::setCurrentName("Run display thread");
  bool running = IsRunning.load();
  std::unique_lock<FairMutex> lock(videoLock);
  while (running) {
    // Releasing and retaking videoLock on each pass lets other waiters on the fair mutex in
    // between frames.
    lock.unlock();
    lock.lock();
    int64_t length = 0;
    const uint8_t* bytes = videoBuffer ? videoBuffer->dequeue(&length) : nullptr;
    if (!bytes) {
      lock.unlock();
      park();
    } else {
      const int type = kTakenFrameType, len = static_cast<int>(length);
      long long show_at = 0;
      QVFramePacer().pop_frame(&type, &len, &show_at);
      void* picture = nullptr;
      sdk().video_decoder_decode(localVideoHandle, bytes, len, &picture);
      // The lock covers only the dequeue and the decode. Snapshot, patrol and drawing work on the
      // decoded picture without it, and drawing takes it again.
      lock.unlock();
      if (picture) {
        yuv_planes planes{};
        sdk().yuv_get_planes(picture, &planes);
        // exchange(false) makes each request flag serve exactly one decoded picture.
        if (snapshotPending.exchange(false)) SaveImage(picture);
        if (isClickingShopRound.exchange(false)) setShopRoundImageBy(picture);
        if (paintView && IsRunning.load()) {
          std::lock_guard<FairMutex> draw(videoLock);
          std::vector<uint8_t> block = QVPackI420(planes);
          if (!block.empty())
            paintView->displayYUV420pData(block.data(), planes.width, planes.height);
        }
        sdk().yuv_release(picture);
      }
    }
    running = IsRunning.load();
    lock.lock();
  }
  if (paintView) paintView->clearFrame();
}

void QVLiveDisplay::startDisplayLoop() {
  IsRunning = true;
  // Each call gets its own queue, kept in queues_ so a stop can wait for it; the block keeps the
  // display alive until the loop returns.
  auto queue = std::make_shared<NSOperationQueue>();
  queue->setName("Run display thread");
  {
    std::lock_guard<std::mutex> l(queues_m_);
    queues_.push_back(queue);
  }
  queue->addOperationWithBlock([self = shared_from_this()] { self->QVRundisplayThread(); });
}

void QVLiveDisplay::stopDisplayLoop() {
  IsRunning = false;
  wakeParkedThreads();
  std::vector<std::shared_ptr<NSOperationQueue>> queues;
  {
    std::lock_guard<std::mutex> l(queues_m_);
    queues.swap(queues_);
  }
  // The wait happens outside queues_m_, on the swapped-out queues, so a start during the wait is
  // not blocked.
  for (auto& q : queues) q->waitUntilAllOperationsAreFinished();
}
