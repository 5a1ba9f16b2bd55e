// A simulated camera's sound and controls: a 1 kHz tone as G.711 µ-law
// (made with sox) or AAC (made with ffmpeg) played to every running live
// audio stream at its own pace (20 ms µ-law frames, 1024-sample AAC
// frames), the talk-back packets it received, the PTZ orders and the arm
// and disarm requests; each request can be made to fail.
//
//   qvsim::sim_camera_audio_t sound(cam.dev, qvsim::sim_audio_kind::mulaw);
//   sound.start();
//   ... the page listens, talks, steers and arms ...
//   sound.talk_frames(); sound.ptz_orders(); sound.arm_requests();
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device/sim_device.h"

namespace qvsim {

enum class sim_audio_kind { mulaw, aac };

// The tone's frames: 160 µ-law bytes per 20 ms, or one ADTS frame each.
std::vector<media_frame_t> tone_frames(sim_audio_kind kind, double hz, double seconds,
                                       std::string* error);
std::string camera_audio_answer(int type, int sample, int channels);

class sim_camera_audio_t {
 public:
  static constexpr uint16_t k_audio_open = 0x0201;
  static constexpr uint16_t k_talk_open = 0x0301;
  static constexpr uint16_t k_talk_stop = 0x0303;
  static constexpr uint16_t k_ptz = 0x0401;
  static constexpr uint16_t k_arm = 0x1201;
  static constexpr uint16_t k_disarm = 0x1202;
  static constexpr double k_tone_hz = 1000;
  // The tone's length before it starts again.
  static constexpr double k_tone_seconds = 30;

  sim_camera_audio_t(sim_device_t& dev, sim_audio_kind kind);
  ~sim_camera_audio_t();
  sim_camera_audio_t(const sim_camera_audio_t&) = delete;
  sim_camera_audio_t& operator=(const sim_camera_audio_t&) = delete;

  // Makes the tone and answers the audio, talk, PTZ and arming requests
  // with status 0; call before the device starts. False with the reason.
  bool start(std::string* error = nullptr);
  void stop();
  // Later requests with this code are answered with `status`.
  void fail(uint16_t code, uint32_t status);
  int codec_type() const;

  struct talk_frame_t {
    uint16_t frame_type = 0;  // 0 on version 1, which carries no frame header
    std::string payload;
  };
  std::vector<talk_frame_t> talk_frames() const;
  struct ptz_order_t {
    int channel = 0, command = 0, speed = 0;
  };
  std::vector<ptz_order_t> ptz_orders() const;
  // "arm" and "disarm", in arrival order.
  std::vector<std::string> arm_requests() const;
  size_t frames_sent() const { return sent_.load(); }
  // Frames that reached at least one running audio stream.
  size_t frames_streamed() const { return streamed_.load(); }

 private:
  void run();
  sim_device_t& dev_;
  const sim_audio_kind kind_;
  std::vector<media_frame_t> frames_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<size_t> sent_{0};
  std::atomic<size_t> streamed_{0};
};

}  // namespace qvsim
