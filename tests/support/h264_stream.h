// H.264 test streams (made by the simulated devices' source, sim/media) and
// FFmpeg's own decode of the same stream as the reference to compare
// pictures with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/media/h264_source.h"

namespace qvtest {

using qvsim::camera_frame;
using qvsim::camera_frame_kind;
using qvsim::camera_frames;
using qvsim::h264_nal;
using qvsim::h264_stream_spec;
using qvsim::make_h264_stream;
using qvsim::split_nal_units;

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
