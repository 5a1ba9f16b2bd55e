// The live page's frame path: the frame callback the SDK calls on its
// worker thread, the video intake into the frame pacer and the ring, and the
// display loop that decodes, packs and draws each frame on its own thread.
// The live page builds on it; the overlay, recording, audio, snapshot and
// patrol steps are its overridable hooks.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/player/fair_mutex.h"
#include "app/player/ns_cycle_buffer.h"
#include "app/player/opengl_view20.h"
#include "app/shell/sdk_port.h"
#include "platform/core/operation_queue.h"
#include "sdk/interface/qvsdk.h"

class frame_pacer_t;
class QVLiveDisplay;

// The frame pacer of the process (the live page is its only user).
frame_pacer_t& QVFramePacer();

// What the frame callback is given as user data: the page and the kind of
// stream (0 video, 1 audio).
struct QVFrameUserData {
  std::weak_ptr<QVLiveDisplay> page;
  int64_t kind = 0;
};

// The frame callback handed to the live video and audio opens.
void QVLiveFrameCallback(void* user, _FRAME_DATA* frame, int flag);

// The planes as one I420 block (QVI420Layout): Y rows, then U rows, then V
// rows, each row cut to the picture's width (halves, rounded up, for
// chroma); a null plane adds no rows.
std::vector<uint8_t> QVPackI420(const yuv_planes& planes);

class QVLiveDisplay : public std::enable_shared_from_this<QVLiveDisplay> {
 public:
  static constexpr int64_t kVideoSlots = 120;
  static constexpr int64_t kVideoSlotBytes = 2048;

  QVLiveDisplay();
  virtual ~QVLiveDisplay();

  // The two user-data records, [page, 0] and [page, 1]; made by the first
  // call, once the page is owned.
  QVFrameUserData* videoUserData();
  QVFrameUserData* audioUserData();

  void addObjcTOVideoDataArray(const uint8_t* bytes, int64_t length, int type);
  // The display loop; runs as an operation of the loop's queue.
  void QVRundisplayThread();

  // Sets IsRunning and starts a display loop on a new operation queue.
  void startDisplayLoop();
  // Clears IsRunning and waits until every loop started has ended.
  void stopDisplayLoop();

  // Hooks filled by the page's other parts; all run on the calling thread.
  virtual void setOSDInformation(const _FRAME_DATA& frame);
  virtual void writeRecordToIphone(const _FRAME_DATA& frame);
  virtual void addObjcTOAudioDataArray(const uint8_t* bytes, int64_t length);
  virtual void SaveImage(void* picture);
  virtual void setShopRoundImageBy(void* picture);

  // Guards the ring's consumer side, the decoder and drawing.
  FairMutex videoLock;
  std::atomic<bool> IsRunning{false};
  std::atomic<bool> snapshotPending{false};
  std::atomic<bool> isClickingShopRound{false};
  std::shared_ptr<NSCycleBuffer> videoBuffer;  // made by the page before its loop starts
  void* localVideoHandle = nullptr;            // under videoLock once the loop runs
  std::shared_ptr<OpenGLView20> paintView;

 private:
  void park();  // until the ring has a block or the loop is stopped

  std::mutex queues_m_;
  std::vector<std::shared_ptr<NSOperationQueue>> queues_;
  std::unique_ptr<QVFrameUserData> video_user_;
  std::unique_ptr<QVFrameUserData> audio_user_;
};
