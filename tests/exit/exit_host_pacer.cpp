// A host that paces live video as the app's live page does: a frame thread
// pushes every frame it gets and a display thread pops it, both on one
// pacer that lives as long as the process. main returns while both run.
#include <atomic>
#include <cstdio>
#include <thread>

#include "sdk/media/frame_pacer.h"

namespace {
// Frames each thread handles before main returns, so that both are in
// their loops when the process ends.
constexpr int k_frames_before_return = 200;

std::atomic<int> pushed{0};
std::atomic<int> popped{0};

// A key frame, then pictures, a small type-1 frame and a large one now and
// then, as a camera sends them.
void frame_at(int i, int* type, int* length) {
  const int k = i % 25;
  *type = k == 0 ? 0 : (k == 12 ? 1 : (k == 24 ? 1 : 0));
  *length = k == 12 ? 100 : (k == 24 ? 4000 : 1500);
}
}  // namespace

int main() {
  frame_pacer_t* pacer = new frame_pacer_t;  // kept until the process is gone
  std::thread([pacer] {
    for (int i = 0;; ++i) {
      int type, length;
      frame_at(i, &type, &length);
      pacer->push_frame(&type, &length);
      pushed.fetch_add(1, std::memory_order_relaxed);
    }
  }).detach();
  std::thread([pacer] {
    for (int i = 0;; ++i) {
      int type, length;
      long long show_at = 0;
      frame_at(i, &type, &length);
      pacer->pop_frame(&type, &length, &show_at);
      if (i % 50 == 0) pacer->init(frame_pacer_t::k_default_fps);
      popped.fetch_add(1, std::memory_order_relaxed);
    }
  }).detach();
  while (pushed.load() < k_frames_before_return || popped.load() < k_frames_before_return)
    std::this_thread::yield();
  std::printf("pacer host: frames flowing, returning from main\n");
  return 0;
}
