// Encodes one clip with its folder kept, as the simulated peers start:
//   sim_clip_host FOLDER ENCODER
// prints "encoder runs N, BYTES bytes" and exits 0, or the error and 1.
#include <csignal>
#include <cstdio>
#include <string>

#include "sim/media/h264_source.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // As in a terminal's foreground, whatever the test runner ignores.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  qvsim::keep_clips_in(argv[1]);
  qvsim::use_encoder(argv[2]);
  qvsim::h264_stream_spec spec;
  spec.frames = 25;
  std::string error;
  const auto stream = qvsim::make_h264_stream(spec, &error);
  if (stream.empty()) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("encoder runs %d, %zu bytes\n", qvsim::encoder_runs(), stream.size());
  return 0;
}
