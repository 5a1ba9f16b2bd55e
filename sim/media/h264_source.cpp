/*
 * Turns an H.264 Annex B byte stream into camera frames, and makes such streams by running an
 * encoder. split_nal_units cuts the stream at start codes, and camera_frames groups the units into
 * parameter-set frames and pictures. Each picture takes the non-picture units before it and the
 * further slices after it. clip_output turns a stream spec into a lavfi/libx264 command line plus
 * a check that the output holds exactly the requested number of pictures; make_h264_stream and
 * kept_clip_name hand that to make_kept_output and kept_output_name.
 */
#include "sim/media/h264_source.h"

#include <cstddef>
#include <string>
#include <utility>

namespace qvsim {
namespace {

// Start of each start code (00 00 01, or 00 00 00 01) and its length.
struct start_code {
  size_t pos;
  size_t len;
};
std::vector<start_code> find_start_codes(const std::vector<uint8_t>& s) {
  std::vector<start_code> out;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // Bytes 00 00 00 01 match at index 1, and the zero before them makes this a 4-byte code at
      // position 0.
      if (i > 0 && s[i - 1] == 0)
        out.push_back({i - 1, 4});
      else
        out.push_back({i, 3});
      // Skips past the matched bytes, so the 01 cannot start another match.
      i += 2;
    }
  }
  return out;
}

bool is_slice(int type) { return type == 1 || type == 5; }
// first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
bool starts_picture(const h264_nal& n, size_t start_code_len) {
  // The byte after the one-byte NAL header opens the slice header. Later slices of the same
  // picture fail this test, and camera_frames appends them to it.
  return is_slice(n.type) && n.bytes.size() > start_code_len + 1 &&
         (n.bytes[start_code_len + 1] & 0x80) != 0;
}

// The encoder's arguments for `spec`, short of the output file.
std::vector<std::string> encoder_args(const h264_stream_spec& spec) {
  // A source with options of its own ("color=c=red") takes the size as one more.
  const char* size_sep = spec.source.find('=') == std::string::npos ? "=" : ":";
  // For example, "testsrc" gives "testsrc=size=640x480:rate=25", while "color=c=red" gives
  // "color=c=red:size=640x480:rate=25".
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                spec.source + size_sep + "size=" + std::to_string(spec.width) +
                                    "x" + std::to_string(spec.height) +
                                    ":rate=" + std::to_string(spec.fps)};
  if (!spec.filter.empty()) a.insert(a.end(), {"-vf", spec.filter});
  // With no B pictures, equal -g and -keyint_min, and scene-cut detection off, key pictures fall
  // exactly every gop pictures and decode order equals display order.
  a.insert(a.end(), {"-frames:v", std::to_string(spec.frames), "-c:v", "libx264", "-profile:v",
                     "baseline", "-pix_fmt", "yuv420p", "-bf", "0", "-threads",
                     std::to_string(spec.threads), "-g", std::to_string(spec.gop), "-keyint_min",
                     std::to_string(spec.gop), "-sc_threshold", "0"});
  if (!spec.preset.empty()) a.insert(a.end(), {"-preset", spec.preset});
  if (spec.bitrate_kbps > 0) {
    const std::string rate = std::to_string(spec.bitrate_kbps) + "k";
    a.insert(a.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", rate});
  }
  // Repeats SPS and PPS before each key picture, so every key picture can open a stream.
  if (spec.repeat_headers) a.insert(a.end(), {"-x264-params", "repeat-headers=1"});
  a.insert(a.end(), {"-f", "h264"});
  return a;
}

size_t picture_count(const std::vector<uint8_t>& stream) {
  size_t n = 0;
  for (const auto& f : camera_frames(stream))
    if (f.kind == camera_frame_kind::picture) ++n;
  return n;
}

// The encode of `spec` as a kept output: whole when it holds every picture.
kept_output_spec clip_output(const h264_stream_spec& spec, const std::string& encoder) {
  kept_output_spec out;
  // For example, 640x480 with 50 frames gives the stem "640x480-50".
  out.stem = std::to_string(spec.width) + "x" + std::to_string(spec.height) + "-" +
             std::to_string(spec.frames);
  out.program = encoder;
  out.before = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  for (auto& a : encoder_args(spec)) out.before.push_back(std::move(a));
  const size_t frames = static_cast<size_t>(spec.frames);
  out.whole = [frames](const std::vector<uint8_t>& s) { return picture_count(s) == frames; };
  return out;
}

}  // namespace

std::string kept_clip_name(const h264_stream_spec& spec, const std::string& encoder_identity) {
  // Builds the output with an empty program, so only the arguments and the given identity reach
  // kept_output_name.
  return kept_output_name(clip_output(spec, std::string()), encoder_identity);
}

std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error) {
  return make_kept_output(clip_output(spec, encoder_program()), error);
}

std::vector<h264_nal> split_nal_units(const std::vector<uint8_t>& stream) {
  std::vector<h264_nal> out;
  auto codes = find_start_codes(stream);
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t begin = codes[k].pos;
    size_t end = k + 1 < codes.size() ? codes[k + 1].pos : stream.size();
    h264_nal n;
    n.bytes.assign(stream.begin() + static_cast<ptrdiff_t>(begin),
                   stream.begin() + static_cast<ptrdiff_t>(end));
    size_t hdr = begin + codes[k].len;
    // The type is the low 5 bits of the header byte; a start code at the very end of the stream
    // gives type 0.
    n.type = hdr < stream.size() ? stream[hdr] & 0x1F : 0;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<camera_frame> camera_frames(const std::vector<uint8_t>& stream) {
  std::vector<camera_frame> out;
  std::vector<uint8_t> pending;  // non-picture units waiting for their picture
  camera_frame* current = nullptr;
  for (auto& n : split_nal_units(stream)) {
    // A 4-byte start code has zero as its third byte, while a 3-byte code has 01 there.
    size_t sc = (n.bytes.size() > 3 && n.bytes[2] == 0) ? 4 : 3;
    if (n.type == 7 || n.type == 8) {
      camera_frame f;
      f.kind = n.type == 7 ? camera_frame_kind::sps : camera_frame_kind::pps;
      f.bytes = std::move(n.bytes);
      out.push_back(std::move(f));
      // A parameter set ends the current picture, so later slices are not attached to it.
      current = nullptr;
    } else if (starts_picture(n, sc)) {
      camera_frame f;
      f.kind = camera_frame_kind::picture;
      f.key = n.type == 5;
      f.bytes = std::move(pending);
      pending.clear();
      f.bytes.insert(f.bytes.end(), n.bytes.begin(), n.bytes.end());
      out.push_back(std::move(f));
      // current points into out. Every push_back is followed by resetting or reassigning it, so it
      // never outlives a reallocation.
      current = &out.back();
    } else if (is_slice(n.type) && current) {
      current->bytes.insert(current->bytes.end(), n.bytes.begin(), n.bytes.end());
    } else {
      // Non-picture units still pending at the end of the stream are dropped.
      pending.insert(pending.end(), n.bytes.begin(), n.bytes.end());
      current = nullptr;
    }
  }
  return out;
}

}  // namespace qvsim
