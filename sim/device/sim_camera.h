// A simulated camera as the app's live page meets it: it answers the
// device-information, alarm-area and live requests, plays an H.264 clip
// made at start-up (one solid colour or a lavfi source, by default 352x288
// at 25 frames per second) to every running live video stream at the
// clip's frame rate, each stream from a key picture, and
// sends on-screen-display frames (type 9) on request. Login refusal and
// delay come from the device's login answer; a failing live video open
// from answer(0x0101, status, "").
//
//   qvsim::sim_camera_t cam(2, {});
//   cam.start();                        // clip made, device listening
//   ... the page logs in to 127.0.0.1:cam.dev.port() as "guest" ...
//   cam.send_osd(1, "<OSD><Context>a##b</Context></OSD>");
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device/sim_device.h"
#include "sim/device/sim_live_feed.h"
#include "sim/media/h264_source.h"

namespace qvsim {

struct sim_camera_spec_t {
  int width = 352;
  int height = 288;
  int fps = 25;
  int frames = 25;             // pictures in the clip, played in a loop
  std::string colour = "red";  // an ffmpeg colour name or 0xRRGGBB
  // A picture source of ffmpeg's lavfi instead of the colour (e.g.
  // "testsrc2", a test pattern with a running clock) and a filter chain
  // after it (e.g. "hue=h=180"); empty: the solid colour.
  std::string source;
  std::string filter;
  std::string name = "sim camera";
  std::string sn = "SIM0001";
  int channels = 1;
  bool armed = false;
};

// The answers, for tests that script a device by hand.
std::string camera_device_info(const sim_camera_spec_t& spec);
std::string camera_video_answer(const sim_camera_spec_t& spec, int channel);
std::string camera_area_answer(bool armed);
// A display frame: as the receiver sees it behind the 16-byte frame header,
// the piece number big-endian at bytes 16-17 and the document from byte 40.
media_frame_t osd_frame(int piece, const std::string& xml);

class sim_camera_t {
 public:
  static constexpr uint16_t k_device_info = 0x0502;
  static constexpr uint16_t k_area_info = 0x1203;
  static constexpr uint16_t k_video_open = 0x0101;

  // The device accepts the guest login with status 0; `version` is its
  // header version.
  sim_camera_t(int version, sim_camera_spec_t spec);
  ~sim_camera_t();

  // Makes the clip (empty error on success), starts the device and the
  // feed. False with the reason in *error.
  bool start(std::string* error = nullptr);
  void stop();

  // Sends a display frame to every running live video stream; the number
  // of streams.
  size_t send_osd(int piece, const std::string& xml);
  // Frames played so far.
  size_t sent() const { return feed_ ? feed_->sent() : 0; }

  sim_device_t dev;
  const sim_camera_spec_t spec;

 private:
  std::unique_ptr<sim_live_feed_t> feed_;
};

}  // namespace qvsim
