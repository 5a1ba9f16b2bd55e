// The simulated device's recordings: the answer to record queries and the
// playback stream.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "sim/device/sim_device.h"
#include "sim/platform/sim_platform.h"

namespace qvsim {

namespace {
// Request command codes. An answer is the request's command with k_answer_flag set, and requests
// that carry that flag are not handled here.
constexpr uint16_t k_record_query = 0x0701;
constexpr uint16_t k_open = 0x0702;
constexpr uint16_t k_frame = 0x0703;
constexpr uint16_t k_end = 0x0704;
constexpr uint16_t k_stop = 0x0705;
constexpr uint16_t k_pause = 0x0707;
constexpr uint16_t k_resume = 0x0708;

}  // namespace

// Each file gets a numbered element starting from 1, so two files give FileInfo1 and FileInfo2,
// with TotalCount 2. Element names such as MonReasult are written exactly as the reader expects
// them.
void sim_device_t::set_records(int channel, const std::vector<record_file_t>& files,
                               const std::string& month_result, uint32_t status) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
  body += "    <Channel>" + std::to_string(channel) + "</Channel>\n";
  body += "    <TotalCount>" + std::to_string(files.size()) + "</TotalCount>\n";
  body += "    <MonReasult>" + xml_escape(month_result) + "</MonReasult>\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const record_file_t& f = files[i];
    body += "    <FileInfo" + std::to_string(i + 1) + " StartTime=\"" + xml_escape(f.start_time) +
            "\" EndTime=\"" + xml_escape(f.end_time) + "\" FileName=\"" + xml_escape(f.file_name) +
            "\" RecordType=\"" + std::to_string(f.record_type) + "\" />\n";
  }
  body += "</Message>\n";
  // A terminating NUL is appended, so the body's length includes it.
  body.push_back('\0');
  answer(k_record_query, status, std::move(body));
}

// A new script replaces the old one and resets the position, sequence and stopped flag, so the
// next open starts at frame 0.
void sim_device_t::set_playback(playback_script_t script) {
  std::lock_guard<std::mutex> g(m_);
  playback_ = std::move(script);
  playback_set_ = true;
  playback_next_ = 0;
  playback_sequence_ = 0;
  playback_stopped_ = false;
}

// Runs on the device thread without any lock held.
bool sim_device_t::answer_playback(const device_frame_t& f) {
  // The low 16 bits carry the command code.
  const auto code = static_cast<uint16_t>(f.command & 0xFFFF);
  if ((f.command & k_answer_flag) != 0) return false;
  if (code != k_open && code != k_stop && code != k_pause && code != k_resume) return false;

  // What to send, decided under the lock, sent after it.
  std::vector<device_frame_t> out;
  std::vector<media_frame_t> media;
  bool end = false;
  uint32_t sequence = 0;
  {
    std::unique_lock<std::mutex> g(m_);
    // Without a script this returns false, leaving the command to the caller.
    if (!playback_set_) return false;
    // Waits while the pacer is sending a frame outside the lock, so this answer is not sent during
    // that frame and the state does not change under it.
    pacer_cv_.wait(g, [this] { return !pacer_sending_; });
    if (code == k_open) {
      // The open's sequence is used for every later frame and end marker, while the controls keep
      // it.
      playback_sequence_ = f.sequence;
      playback_next_ = 0;
      playback_stopped_ = false;
    }
    sequence = playback_sequence_;
    const uint32_t status = code == k_open ? playback_.open_status : playback_.control_status;
    device_frame_t a;
    a.command = f.command | k_answer_flag;
    a.status = status;
    a.sequence = f.sequence;
    if (code == k_open) a.body = playback_.open_body;
    out.push_back(std::move(a));

    // until is how far frames may go. An open that succeeds allows first_burst frames, and a
    // resume that succeeds allows all of them. For example, with 10 frames and first_burst 3, the
    // open sends frames 0 to 2 and the resume sends 3 to 9 plus the end marker.
    size_t until = playback_next_;
    if (code == k_open && status == 0) until = playback_.first_burst;
    if (code == k_resume && status == 0 && !playback_stopped_) until = playback_.frames.size();
    if (code == k_stop) playback_stopped_ = true;
    if (until > playback_.frames.size()) until = playback_.frames.size();
    if (playback_.paced) {
      // The pacer sends; it starts once the open's answer is out.
      if (code == k_open) {
        // Raising the generation makes the pacer restart its clock. Clearing pacer_armed_ keeps it
        // waiting until this open's answer has gone out.
        ++playback_generation_;
        playback_connection_ = f.connection;
        pacer_armed_ = false;
        pacer_paused_ = false;
        if (status != 0) playback_stopped_ = true;
        if (!pacer_.joinable()) pacer_ = std::thread([this] { pace_playback(); });
      }
      if (code == k_pause && status == 0) pacer_paused_ = true;
      if (code == k_resume && status == 0) pacer_paused_ = false;
      // Pause and resume only raise the limit, while an open overrides it, even when the open
      // failed and the limit drops to 0.
      if (code != k_stop && status == 0) playback_until_ = std::max(playback_until_, until);
      if (code == k_open) playback_until_ = until;
    } else if (!playback_stopped_ && (code == k_open || code == k_resume)) {
      // Unpaced: the frames are queued here and sent in this call, after the answer.
      for (; playback_next_ < until; ++playback_next_)
        media.push_back(playback_.frames[playback_next_]);
      end = status == 0 && playback_next_ == playback_.frames.size();
      if (end) playback_stopped_ = true;
    }
  }
  // Everything is sent after the lock is released, with the answer first.
  for (const device_frame_t& a : out) send(a, f.connection);
  for (const media_frame_t& m : media) send_media(k_frame, sequence, m, f.connection);
  if (end) send(device_frame_t{k_end, 0, 0, sequence, std::string()}, f.connection);
  {
    std::lock_guard<std::mutex> g(m_);
    // Arms the pacer only if no newer open has replaced the sequence in the meantime.
    if (playback_.paced && code == k_open && sequence == playback_sequence_) pacer_armed_ = true;
  }
  pacer_cv_.notify_all();
  return true;
}

// Runs on the pacer thread: sends each frame when its time stamp is due,
// then the end marker. Frames are due on the record's clock, counted from
// the first frame sent (or the resume): time the sending itself takes does
// not stretch the record, as a camera keeps the pace of its own clock.
void sim_device_t::pace_playback() {
  using clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> g(m_);
  uint64_t paced_generation = 0;
  bool from_now = true;  // the next frame starts the record's clock anew
  clock::time_point due;
  for (;;) {
    // Wakes only when the pacer is armed, not paused or stopped, and frames below the limit
    // remain.
    pacer_cv_.wait(g, [this] {
      return stopping_ || (pacer_armed_ && !pacer_paused_ && !playback_stopped_ &&
                           playback_next_ < playback_until_);
    });
    if (stopping_) return;
    const uint64_t generation = playback_generation_;
    // A new open restarts the record's clock from the next frame sent.
    if (generation != paced_generation) {
      paced_generation = generation;
      from_now = true;
    }
    const size_t i = playback_next_;
    if (from_now) due = clock::now();
    if (i > 0) {
      const uint64_t prev = playback_.frames[i - 1].timestamp, now = playback_.frames[i].timestamp;
      // The due time advances by the time-stamp gap, capped at 1000 ms and zero when time stamps
      // do not rise. Stamps 1000 and 1040 put the frame 40 ms after the previous due time, while
      // frame 0 is sent at once.
      due += std::chrono::milliseconds(now > prev ? std::min<uint64_t>(now - prev, 1000) : 0);
      // A stop, pause or new open while waiting decides again.
      if (pacer_cv_.wait_until(g, due, [&] {
            return stopping_ || pacer_paused_ || playback_stopped_ ||
                   generation != playback_generation_;
          })) {
        from_now = true;
        continue;
      }
    }
    from_now = false;
    const media_frame_t frame = playback_.frames[i];
    const uint32_t sequence = playback_sequence_;
    const int connection = playback_connection_;
    // send_cost is slept before each send. Because due accumulates, that cost does not stretch the
    // schedule unless it exceeds the gaps.
    const auto cost = playback_.send_cost;
    const bool last = ++playback_next_ == playback_.frames.size();
    if (last) playback_stopped_ = true;
    // pacer_sending_ holds answer_playback off while the frame is sent outside the lock.
    pacer_sending_ = true;
    g.unlock();
    if (cost.count() > 0) std::this_thread::sleep_for(cost);
    send_media(k_frame, sequence, frame, connection);
    if (last) send(device_frame_t{k_end, 0, 0, sequence, std::string()}, connection);
    g.lock();
    pacer_sending_ = false;
    pacer_cv_.notify_all();
  }
}

}  // namespace qvsim
