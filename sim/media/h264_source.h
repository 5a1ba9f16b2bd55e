// H.264 camera streams made with libx264 through the ffmpeg command-line
// tool, split the way a camera sends them: for the simulated devices of
// the tests and of the demo run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/media/kept_output.h"

namespace qvsim {

struct h264_stream_spec {
  int width = 176;
  int height = 144;
  int frames = 12;
  int fps = 25;
  int gop = 6;                      // pictures between IDR pictures
  bool repeat_headers = true;       // SPS/PPS before every IDR, as cameras send them
  std::string source = "testsrc2";  // lavfi picture source
  // For streams of a given size and character (benchmarks): an average bit
  // rate (0: libx264's default quality), a libx264 preset (empty: its
  // default), a filter chain after the source (e.g. "noise=alls=12:allf=t")
  // and encoder threads (0: as many as ffmpeg likes).
  int bitrate_kbps = 0;
  std::string preset;
  std::string filter;
  int threads = 1;
};

// Annex-B byte stream: baseline profile, yuv420p, no B pictures. Empty on
// failure, with the reason in *error. With a clip folder set
// (keep_clips_in), a clip encoded once is kept there and read back on
// later calls.
std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error = nullptr);

// A kept clip's name holds a hash of everything that shapes it, the
// encoder's whole argument list and its identity (kept_output.h), so a
// change to any of them encodes anew; one that is missing, damaged or of
// another picture count is encoded again.
// The kept clip's file name for `spec` with an encoder of that identity.
std::string kept_clip_name(const h264_stream_spec& spec, const std::string& encoder_identity);

struct h264_nal {
  int type = 0;                // nal_unit_type
  std::vector<uint8_t> bytes;  // with its start code
};
std::vector<h264_nal> split_nal_units(const std::vector<uint8_t>& stream);

enum class camera_frame_kind { sps, pps, picture };
struct camera_frame {
  camera_frame_kind kind = camera_frame_kind::picture;
  bool key = false;            // an IDR picture
  std::vector<uint8_t> bytes;  // Annex-B units with start codes
};
// SPS and PPS each as a small frame of their own, then one frame per
// picture; SEI and other units travel with the picture that follows them.
std::vector<camera_frame> camera_frames(const std::vector<uint8_t>& stream);

}  // namespace qvsim
