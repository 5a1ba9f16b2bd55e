// The simulated device's recordings: the answer to record queries and the
// playback stream.
#include <string>

#include "sim/device/sim_device.h"

namespace qvsim {

namespace {
constexpr uint16_t k_record_query = 0x0701;
constexpr uint16_t k_open = 0x0702;
constexpr uint16_t k_frame = 0x0703;
constexpr uint16_t k_end = 0x0704;
constexpr uint16_t k_stop = 0x0705;
constexpr uint16_t k_pause = 0x0707;
constexpr uint16_t k_resume = 0x0708;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

void sim_device_t::set_records(int channel, const std::vector<record_file_t>& files,
                               const std::string& month_result, uint32_t status) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
  body += "    <Channel>" + std::to_string(channel) + "</Channel>\n";
  body += "    <TotalCount>" + std::to_string(files.size()) + "</TotalCount>\n";
  body += "    <MonReasult>" + escaped(month_result) + "</MonReasult>\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const record_file_t& f = files[i];
    body += "    <FileInfo" + std::to_string(i + 1) + " StartTime=\"" + escaped(f.start_time) +
            "\" EndTime=\"" + escaped(f.end_time) + "\" FileName=\"" + escaped(f.file_name) +
            "\" RecordType=\"" + std::to_string(f.record_type) + "\" />\n";
  }
  body += "</Message>\n";
  body.push_back('\0');
  answer(k_record_query, status, std::move(body));
}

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
  const auto code = static_cast<uint16_t>(f.command & 0xFFFF);
  if ((f.command & k_answer_flag) != 0) return false;
  if (code != k_open && code != k_stop && code != k_pause && code != k_resume) return false;

  // What to send, decided under the lock, sent after it.
  std::vector<device_frame_t> out;
  std::vector<media_frame_t> media;
  bool end = false;
  uint32_t sequence = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!playback_set_) return false;
    if (code == k_open) {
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

    size_t until = playback_next_;
    if (code == k_open && status == 0) until = playback_.first_burst;
    if (code == k_resume && status == 0 && !playback_stopped_) until = playback_.frames.size();
    if (code == k_stop) playback_stopped_ = true;
    if (until > playback_.frames.size()) until = playback_.frames.size();
    if (!playback_stopped_ && (code == k_open || code == k_resume)) {
      for (; playback_next_ < until; ++playback_next_) media.push_back(playback_.frames[playback_next_]);
      end = status == 0 && playback_next_ == playback_.frames.size();
      if (end) playback_stopped_ = true;
    }
  }
  for (const device_frame_t& a : out) send(a, f.connection);
  for (const media_frame_t& m : media) send_media(k_frame, sequence, m, f.connection);
  if (end) send(device_frame_t{k_end, 0, 0, sequence, std::string()}, f.connection);
  return true;
}

}  // namespace qvsim
