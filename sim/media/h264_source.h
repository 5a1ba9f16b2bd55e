// H.264 camera streams made with libx264 through the ffmpeg command-line
// tool, split the way a camera sends them: for the simulated devices of
// the tests and of the demo run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// failure, with the reason in *error. With a clip folder set (below), a
// clip encoded once is kept there and read back on later calls.
std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error = nullptr);

// Where encoded clips are kept (made when missing); empty, the default:
// none are kept. A kept clip's name holds a hash of everything that shapes
// it, the encoder's whole argument list and its version, so a change to
// any of them encodes anew. It is written under a temporary name and
// renamed once the encoder succeeded; one that is missing, damaged or of
// another picture count is encoded again.
void keep_clips_in(const std::string& folder);
// The simulated peers' clip folder: $QV_CLIP_CACHE, else "clips" in the
// build folder (beside the program's own bin folder).
std::string default_clip_folder();
// The kept clip's file name for `spec` with an encoder of that version.
std::string kept_clip_name(const h264_stream_spec& spec, const std::string& encoder_version);
// The encoder program, "ffmpeg" (looked up in PATH) by default; tests put
// a stand-in there.
void use_encoder(const std::string& program);
// How many times this process has started the encoder for a clip.
int encoder_runs();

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

// A scratch folder removed with the object: in the system's temporary
// folder, or in `parent`.
class scratch_dir_t {
 public:
  scratch_dir_t();
  explicit scratch_dir_t(const std::string& parent);
  ~scratch_dir_t();
  scratch_dir_t(const scratch_dir_t&) = delete;
  scratch_dir_t& operator=(const scratch_dir_t&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string file(const char* name) const;

 private:
  std::string path_;
};

std::vector<uint8_t> read_file_bytes(const std::string& path);
bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs ffmpeg with `args` through the shell; its messages go to the file
// `log`, and to *error when it fails.
bool run_ffmpeg(const std::string& args, const std::string& log, std::string* error);

}  // namespace qvsim
