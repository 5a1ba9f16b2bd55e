// H.264 test streams made at test time with libx264 (through the ffmpeg
// command-line tool), split the way a camera sends them, and FFmpeg's own
// decode of the same stream as the reference to compare pictures with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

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
// failure, with the reason in *error.
std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error = nullptr);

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

// One picture as tightly packed planes (chroma (w+1)/2 x (h+1)/2).
struct yuv420_frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  bool operator==(const yuv420_frame&) const = default;
};
yuv420_frame pack_planes(int width, int height, const uint8_t* y, int ystride, const uint8_t* u,
                         int ustride, const uint8_t* v, int vstride);

// FFmpeg's decode of `stream` (every picture, in output order). Empty on
// failure, with the reason in *error.
std::vector<yuv420_frame> ffmpeg_reference_decode(const std::vector<uint8_t>& stream, int width,
                                                  int height, std::string* error = nullptr);

uint64_t fnv1a64(const std::vector<uint8_t>& bytes);

}  // namespace qvtest
