// The gate between a live stream's frames and the host's sink.
//
// Frames arrive on an SDK worker thread while the host may close the stream
// from any other thread. The host must be able to free what its sink uses
// as soon as the close returns, so the gate runs each sink call under its
// lock and the close shuts the gate under the same lock: once shut() has
// returned, no sink call is running and none starts. A close made inside
// the sink itself (on the thread that holds the lock) shuts the gate
// without waiting for itself.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "sdk/interface/qvsdk.h"
#include "sdk/runtime/bio_base.h"

class frame_gate_t : public bio_base_t<frame_gate_t> {
 public:
  // A null sink makes a gate that passes nothing.
  frame_gate_t(frame_callback sink, void* user) : live_sink_(sink), user_(user) {}
  frame_gate_t(playback_frame_callback sink, void* user) : playback_sink_(sink), user_(user) {}

  // A live frame or stream failure.
  void pass(_FRAME_DATA* frame, int code) { pass(0, frame, code); }
  // A remote playback frame; end 1 with the end-of-recording record.
  void pass(unsigned char end, _FRAME_DATA* frame, int code);
  void shut();
  // Lets no new sink call start, without waiting for one still running.
  void bar() { shut_.store(true); }

 private:
  std::mutex m_;
  const frame_callback live_sink_ = nullptr;
  const playback_frame_callback playback_sink_ = nullptr;
  void* const user_;
  // Set before the close takes the lock: a stream of frames that keeps
  // taking the lock first cannot hold the close back.
  std::atomic<bool> shut_{false};
  std::atomic<std::thread::id> in_sink_;  // the thread inside the sink, if any
};
