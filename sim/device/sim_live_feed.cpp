#include "sim/device/sim_live_feed.h"

#include <chrono>
#include <map>
#include <utility>

namespace qvsim {

namespace {
constexpr uint16_t k_video_open = 0x0101;
constexpr uint16_t k_media_live_video = 1;
constexpr uint16_t k_frame_video = 0;
constexpr uint16_t k_frame_key = 1;
constexpr uint64_t k_first_timestamp_ms = 1000;
constexpr uint8_t k_nal_sps = 7;

// Whether the payload's first unit is a sequence parameter set.
bool starts_sps(const std::string& payload) {
  size_t at = 0;
  while (at < payload.size() && payload[at] == 0) ++at;
  if (at + 1 >= payload.size() || payload[at] != 1) return false;
  return (static_cast<uint8_t>(payload[at + 1]) & 0x1F) == k_nal_sps;
}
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
  // Each stream has its own place in the clip, and a new stream starts at
  // the parameter sets before the latest key picture, as a camera answers
  // a new stream: its first picture decodes. The clip plays in a loop; its
  // time stamps go on rising as a camera's do.
  const uint64_t loop_ms =
      frames_.back().timestamp - frames_.front().timestamp + static_cast<uint64_t>(period_ms_);
  struct place_t {
    size_t next = 0;
    uint64_t offset = 0;
  };
  std::map<std::pair<int, uint32_t>, place_t> places;  // by (connection, sequence)
  size_t clock = 0;                                    // the clip's place for a new stream
  uint64_t clock_offset = 0;
  std::unique_lock<std::mutex> g(m_);
  while (!stopping_) {
    g.unlock();
    std::map<std::pair<int, uint32_t>, place_t> still;
    for (const auto& s : dev_.live_streams(k_video_open)) {
      if (s.stopped) continue;
      const auto key = std::make_pair(s.connection, s.sequence);
      auto found = places.find(key);
      place_t p =
          found != places.end() ? found->second : place_t{stream_start(clock), clock_offset};
      media_frame_t frame = frames_[p.next];
      frame.timestamp += p.offset;
      dev_.send_media(k_video_open + 1, s.sequence, frame, s.connection);
      if (++p.next == frames_.size()) {
        p.next = 0;
        p.offset += loop_ms;
      }
      still[key] = p;
    }
    places.swap(still);
    ++sent_;
    if (++clock == frames_.size()) {
      clock = 0;
      clock_offset += loop_ms;
    }
    g.lock();
    cv_.wait_for(g, std::chrono::milliseconds(period_ms_), [this] { return stopping_; });
  }
}

size_t sim_live_feed_t::stream_start(size_t at) const {
  // Back to the sequence parameter set before the latest key picture.
  for (size_t i = at + 1; i-- > 0;)
    if (is_stream_start(i)) return i;
  for (size_t i = frames_.size(); i-- > at;)
    if (is_stream_start(i)) return i;
  return 0;
}

bool sim_live_feed_t::is_stream_start(size_t i) const {
  // The sequence parameter set that opens a key picture's group.
  return frames_[i].frame_type == k_frame_key && starts_sps(frames_[i].payload);
}

}  // namespace qvsim
