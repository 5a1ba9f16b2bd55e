// A simulated camera's live picture: plays media frames in a loop to every
// open live video stream of a simulated device, one frame per period, on a
// thread of its own until stopped. A new stream starts with the parameter
// sets and key picture nearest before the clip's current place.
//
//   qvsim::sim_live_feed_t feed(dev, qvsim::camera_media(frames, 25), 40);
//   feed.start();
//   ... the client opens and starts live video ...
//   feed.stop();
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/device/sim_device.h"
#include "sim/media/h264_source.h"

namespace qvsim {

// Camera frames as live video media frames of channel 0, main stream:
// parameter sets and IDR pictures as key frames, time stamps 1000 / fps
// apart.
std::vector<media_frame_t> camera_media(const std::vector<camera_frame>& frames, int fps);

class sim_live_feed_t {
 public:
  sim_live_feed_t(sim_device_t& dev, std::vector<media_frame_t> frames, int period_ms);
  ~sim_live_feed_t();
  sim_live_feed_t(const sim_live_feed_t&) = delete;
  sim_live_feed_t& operator=(const sim_live_feed_t&) = delete;

  void start();
  void stop();
  // Frames sent so far (counted once per frame, however many streams).
  size_t sent() const { return sent_.load(); }

 private:
  void run();
  // Where a stream joining at clip place `at` starts.
  size_t stream_start(size_t at) const;
  bool is_stream_start(size_t i) const;

  sim_device_t& dev_;
  const std::vector<media_frame_t> frames_;
  const int period_ms_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<size_t> sent_{0};
};

}  // namespace qvsim
