/*
 * Makes a simulated camera's tone, plays it, and reads back what the app sent. start encodes the
 * tone once through make_kept_output, cuts it into frames, registers answers for the audio, talk,
 * PTZ and arming requests, then runs a thread that streams one frame per period until stop. The
 * read-back methods parse the frames the device recorded up to the call.
 */
#include "sim/device/sim_camera_audio.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/media/kept_output.h"

namespace qvsim {

namespace {
constexpr size_t k_mulaw_frame = 160;  // 20 ms at 8000 Hz
constexpr int k_period_ms = 20;
constexpr int k_sample_rate = 8000;
constexpr uint16_t k_media_audio = 2;
constexpr size_t k_frame_info = 16;
constexpr uint16_t k_type_mulaw = 6;
constexpr uint16_t k_type_aac = 4;

// The whole ADTS frames of a stream, each as it stands.
std::vector<std::string> adts_frames(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  // The scan stops at the first bad sync word, at a length under the 7-byte header, or at a frame
  // running past the end; everything after that is dropped.
  while (at + 7 <= s.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) break;
    // The 13-bit length spans bytes 3 to 5: the low 2 bits of byte 3, all of byte 4 and the top 3
    // bits of byte 5; 0x00, 0x20, 0x40 give 256 + 2 = 258.
    const size_t len = ((p[3] & 0x03u) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    if (len < 7 || at + len > s.size()) break;
    out.push_back(s.substr(at, len));
    at += len;
  }
  return out;
}

// The integer text of <name>…</name> in a request body, 0 when absent.
int element_int(const std::string& body, const std::string& name) {
  const auto a = body.find("<" + name + ">");
  if (a == std::string::npos) return 0;
  // The offset skips "<", the name and ">"; atoi stops at the closing tag, so "<Dir>3</Dir>" gives
  // 3, and non-numeric text gives 0.
  return std::atoi(body.c_str() + a + name.size() + 2);
}

// The tone's encode as a kept output: µ-law from sox, AAC (ADTS) from the
// encoder.
kept_output_spec tone_output(sim_audio_kind kind, double hz, double seconds) {
  const std::string hzs = std::to_string(hz), secs = std::to_string(seconds);
  kept_output_spec out;
  if (kind == sim_audio_kind::mulaw) {
    out.stem = "tone-ulaw";
    out.program = "sox";
    // Repeatable: the dither's noise the same on every run, so that a tone
    // made again equals the one kept.
    out.before = {"-R", "-n", "-r", "8000", "-c", "1", "-t", "ul"};
    out.after = {"synth", secs, "sine", hzs, "vol", "0.5"};
    // A sample for every 1/8000 s asked (give or take the rounding).
    const double samples = seconds * k_sample_rate;
    out.whole = [samples](const std::vector<uint8_t>& s) {
      // The output counts as whole if it holds at least one 160-byte frame and its length is
      // within one sample of seconds × 8000, e.g. 240000 bytes for 30 s.
      return s.size() >= k_mulaw_frame && std::abs(static_cast<double>(s.size()) - samples) <= 1;
    };
  } else {
    out.stem = "tone-aac";
    out.program = encoder_program();
    out.before = {"-nostdin", "-hide_banner", "-loglevel",
                  "error",    "-y",           "-f",
                  "lavfi",    "-i",           "sine=frequency=" + hzs + ":sample_rate=8000",
                  "-t",       secs,           "-ac",
                  "1",        "-c:a",         "aac",
                  "-b:a",     "32k",          "-f",
                  "adts"};
    // ADTS frames from end to end.
    out.whole = [](const std::vector<uint8_t>& s) {
      const std::string text(s.begin(), s.end());
      size_t total = 0;
      for (const std::string& f : adts_frames(text)) total += f.size();
      // Whole only when the ADTS frames cover every byte; a trailing partial frame fails the
      // check.
      return total > 0 && total == text.size();
    };
  }
  return out;
}
}  // namespace

std::vector<media_frame_t> tone_frames(sim_audio_kind kind, double hz, double seconds,
                                       std::string* error) {
  const std::vector<uint8_t> made = make_kept_output(tone_output(kind, hz, seconds), error);
  const std::string all(made.begin(), made.end());
  std::vector<media_frame_t> out;
  if (kind == sim_audio_kind::mulaw) {
    // The tone is cut into 160-byte frames and a short tail is dropped, so 30 s gives exactly 1500
    // frames.
    for (size_t at = 0; at + k_mulaw_frame <= all.size(); at += k_mulaw_frame) {
      media_frame_t m;
      m.media_type = k_media_audio;
      m.frame_type = k_type_mulaw;
      m.payload = all.substr(at, k_mulaw_frame);
      out.push_back(std::move(m));
    }
  } else {
    for (std::string& f : adts_frames(all)) {
      media_frame_t m;
      m.media_type = k_media_audio;
      m.frame_type = k_type_aac;
      m.payload = std::move(f);
      out.push_back(std::move(m));
    }
  }
  if (out.empty() && error && error->empty()) *error = "no tone frames were made";
  // An AAC frame holds 1024 samples.
  const uint64_t step = kind == sim_audio_kind::aac ? 1024 * 1000 / k_sample_rate : k_period_ms;
  uint64_t ts = 1000;
  // Timestamps start one step after 1000 ms: µ-law frames get 1020, 1040, and so on; AAC frames
  // (1024 × 1000 / 8000 = 128 ms) get 1128, 1256, and so on.
  for (auto& m : out) m.timestamp = ts += step;
  return out;
}

std::string camera_audio_answer(int type, int sample, int channels) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n<Channel>0</Channel><Audio "
         "Type=\"" +
         std::to_string(type) + "\" Sample=\"" + std::to_string(sample) + "\" AudioChannel=\"" +
         std::to_string(channels) + "\"/></Message>\n" + std::string(1, '\0');
}

sim_camera_audio_t::sim_camera_audio_t(sim_device_t& dev, sim_audio_kind kind)
    : dev_(dev), kind_(kind) {}

sim_camera_audio_t::~sim_camera_audio_t() { stop(); }

int sim_camera_audio_t::codec_type() const {
  return kind_ == sim_audio_kind::mulaw ? k_type_mulaw : k_type_aac;
}

bool sim_camera_audio_t::start(std::string* error) {
  frames_ = tone_frames(kind_, k_tone_hz, k_tone_seconds, error);
  if (frames_.empty()) return false;
  dev_.answer(k_audio_open, 0, camera_audio_answer(codec_type(), k_sample_rate, 1));
  for (uint16_t code : {k_talk_open, k_talk_stop, k_ptz, k_arm, k_disarm})
    dev_.answer(code, 0, std::string());
  {
    std::lock_guard<std::mutex> g(m_);
    // Reset so that a start after stop runs the thread again.
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void sim_camera_audio_t::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void sim_camera_audio_t::fail(uint16_t code, uint32_t status) { dev_.answer(code, status, ""); }

void sim_camera_audio_t::run() {
  // An AAC frame lasts 1024 samples; a µ-law frame 20 ms.
  const auto period = kind_ == sim_audio_kind::aac
                          ? std::chrono::microseconds(1024 * 1000000 / k_sample_rate)
                          : std::chrono::microseconds(k_period_ms * 1000);
  // The first frame goes out at once; each later deadline is one period on, 128000 µs for AAC
  // (1024 × 1000000 / 8000) or 20000 µs for µ-law.
  auto next = std::chrono::steady_clock::now();
  size_t i = 0;
  std::unique_lock<std::mutex> g(m_);
  while (!stopping_) {
    // The lock is dropped while streaming, so stop can set stopping_ without waiting for a send.
    g.unlock();
    if (dev_.stream_live(k_audio_open, {frames_[i]}) > 0) ++streamed_;
    ++sent_;
    // frames_ is non-empty here because start returns false before creating the thread when no
    // frames were made.
    i = (i + 1) % frames_.size();
    g.lock();
    // Adding to the previous deadline rather than to now keeps slow sends from making the playback
    // drift.
    next += period;
    cv_.wait_until(g, next, [this] { return stopping_; });
  }
}

std::vector<sim_camera_audio_t::talk_frame_t> sim_camera_audio_t::talk_frames() const {
  std::vector<talk_frame_t> out;
  for (const std::string& body : dev_.talk_data()) {
    talk_frame_t t;
    // Version 2 bodies carry a 16-byte frame header whose frame type is copied from bytes 6–7 in
    // host byte order; shorter bodies and other versions keep the whole body as payload.
    if (dev_.version() == 2 && body.size() >= k_frame_info) {
      std::memcpy(&t.frame_type, body.data() + 6, sizeof t.frame_type);
      t.payload = body.substr(k_frame_info);
    } else {
      t.payload = body;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<sim_camera_audio_t::ptz_order_t> sim_camera_audio_t::ptz_orders() const {
  std::vector<ptz_order_t> out;
  // The order's Dir element becomes the command; missing elements read as 0.
  for (const device_frame_t& f : dev_.frames_with(k_ptz))
    out.push_back(
        {element_int(f.body, "Channel"), element_int(f.body, "Dir"), element_int(f.body, "Speed")});
  return out;
}

std::vector<std::string> sim_camera_audio_t::arm_requests() const {
  std::vector<std::string> out;
  for (const device_frame_t& f : dev_.frames())
    if ((f.command & sim_device_t::k_answer_flag) == 0) {
      if ((f.command & 0xFFFF) == k_arm) out.push_back("arm");
      if ((f.command & 0xFFFF) == k_disarm) out.push_back("disarm");
    }
  return out;
}

}  // namespace qvsim
