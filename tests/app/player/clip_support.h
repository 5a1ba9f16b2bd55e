// A small H.264 clip of one lavfi source as a camera sends it (parameter
// sets, then one frame per picture), made once per process and source.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/h264_stream.h"

namespace app_test {

inline const std::vector<qvtest::camera_frame>& smallClip(const std::string& source, int frames) {
  static std::map<std::pair<std::string, int>, std::vector<qvtest::camera_frame>> made;
  auto& clip = made[{source, frames}];
  if (clip.empty()) {
    qvtest::h264_stream_spec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = frames;
    spec.source = source;
    std::string error;
    const auto stream = qvtest::make_h264_stream(spec, &error);
    EXPECT_FALSE(stream.empty()) << error;
    clip = qvtest::camera_frames(stream);
  }
  return clip;
}

}  // namespace app_test
