// Live video, live audio and talk on the simulated device.
#include "sim/device/sim_device.h"

namespace qvsim {

namespace {
constexpr uint16_t k_video_open = 0x0101;
constexpr uint16_t k_video_stop = 0x0103;
constexpr uint16_t k_video_again = 0x0104;
constexpr uint16_t k_audio_open = 0x0201;
constexpr uint16_t k_audio_stop = 0x0203;
constexpr uint16_t k_talk_open = 0x0301;
constexpr uint16_t k_talk_data = 0x0302;
constexpr uint16_t k_talk_stop = 0x0303;

// Takes the low 16 bits of a command word, the part that the script and the live codes compare on.
uint16_t code_of(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
}  // namespace

// Adds ordinary script entries, so a later answer call for any of these codes overrides them.
void sim_device_t::serve_live(const std::string& video_answer, const std::string& audio_answer) {
  answer(k_video_open, 0, video_answer);
  answer(k_audio_open, 0, audio_answer);
  for (uint16_t code : {k_video_stop, k_video_again, k_audio_stop, k_talk_open, k_talk_stop})
    answer(code, 0, std::string());
}

// Rebuilt from the recorded frames on every call. Each open adds a stream, and a stop marks the
// earlier streams on its connection (on version 2, only those with the same sequence). Any
// open_code other than video uses the audio stop code.
std::vector<sim_device_t::live_stream_t> sim_device_t::live_streams(uint16_t open_code) const {
  const uint16_t stop_code = open_code == k_video_open ? k_video_stop : k_audio_stop;
  std::vector<live_stream_t> out;
  for (const device_frame_t& f : frames()) {
    if ((f.command & k_answer_flag) != 0) continue;
    const uint16_t code = code_of(f.command);
    if (code == open_code) {
      live_stream_t s;
      s.code = open_code;
      s.connection = f.connection;
      s.sequence = f.sequence;
      s.request = f.body;
      out.push_back(s);
    } else if (code == stop_code) {
      for (live_stream_t& s : out)
        if (s.connection == f.connection && (version_ == 1 || s.sequence == f.sequence))
          s.stopped = true;
    }
  }
  return out;
}

size_t sim_device_t::stream_live(uint16_t open_code, const std::vector<media_frame_t>& frames) {
  // The frame code is the open code plus one: 0x0101 gives 0x0102, and 0x0201 gives 0x0202.
  const uint16_t frame_code = static_cast<uint16_t>(open_code + 1);
  size_t served = 0;
  for (const live_stream_t& s : live_streams(open_code)) {
    if (s.stopped) continue;
    bool ok = true;
    // After the first failed send, the rest of that stream's frames are skipped and the stream is
    // not counted.
    for (const media_frame_t& m : frames) ok = ok && send_media(frame_code, s.sequence, m, s.connection);
    if (ok) ++served;
  }
  return served;
}

std::vector<std::string> sim_device_t::talk_data() const {
  std::vector<std::string> out;
  for (const device_frame_t& f : frames_with(k_talk_data)) out.push_back(f.body);
  return out;
}

}  // namespace qvsim
