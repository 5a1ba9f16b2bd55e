#include "sim/device/sim_live_feed.h"

#include <chrono>

namespace qvsim {

namespace {
constexpr uint16_t k_video_open = 0x0101;
constexpr uint16_t k_media_live_video = 1;
constexpr uint16_t k_frame_video = 0;
constexpr uint16_t k_frame_key = 1;
constexpr uint64_t k_first_timestamp_ms = 1000;
}  // namespace

std::vector<media_frame_t> camera_media(const std::vector<camera_frame>& frames, int fps) {
  std::vector<media_frame_t> out;
  const uint64_t step = fps > 0 ? 1000u / static_cast<unsigned>(fps) : 40u;
  uint64_t ts = k_first_timestamp_ms;
  for (const camera_frame& f : frames) {
    media_frame_t m;
    m.media_type = k_media_live_video;
    m.frame_type = f.kind == camera_frame_kind::picture && !f.key ? k_frame_video : k_frame_key;
    if (f.kind == camera_frame_kind::picture) ts += step;
    m.timestamp = ts;
    m.payload.assign(f.bytes.begin(), f.bytes.end());
    out.push_back(std::move(m));
  }
  return out;
}

sim_live_feed_t::sim_live_feed_t(sim_device_t& dev, std::vector<media_frame_t> frames,
                                 int period_ms)
    : dev_(dev), frames_(std::move(frames)), period_ms_(period_ms) {}

sim_live_feed_t::~sim_live_feed_t() { stop(); }

void sim_live_feed_t::start() {
  if (thread_.joinable() || frames_.empty()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void sim_live_feed_t::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void sim_live_feed_t::run() {
  size_t next = 0;
  // The clip plays in a loop; its time stamps go on rising as a camera's do.
  uint64_t offset = 0;
  const uint64_t loop_ms =
      frames_.back().timestamp - frames_.front().timestamp + static_cast<uint64_t>(period_ms_);
  std::unique_lock<std::mutex> g(m_);
  while (!stopping_) {
    g.unlock();
    media_frame_t frame = frames_[next];
    frame.timestamp += offset;
    dev_.stream_live(k_video_open, {frame});
    ++sent_;
    next = (next + 1) % frames_.size();
    if (next == 0) offset += loop_ms;
    g.lock();
    cv_.wait_for(g, std::chrono::milliseconds(period_ms_), [this] { return stopping_; });
  }
}

}  // namespace qvsim
