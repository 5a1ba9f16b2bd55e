#include "sdk/interface/frame_gate.h"

void frame_gate_t::pass(unsigned char end, _FRAME_DATA* frame, int code) {
  std::lock_guard<std::mutex> g(m_);
  if (shut_ || (!live_sink_ && !playback_sink_)) return;
  in_sink_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (live_sink_)
    live_sink_(user_, frame, code);
  else
    playback_sink_(user_, end, frame, code);
  in_sink_.store(std::thread::id(), std::memory_order_relaxed);
}

void frame_gate_t::shut() {
  shut_.store(true);
  // Inside our own sink the lock is already ours.
  if (in_sink_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  // Waits for a sink call still running; none starts after it.
  std::lock_guard<std::mutex> g(m_);
}
