#include "sim/media/h264_source.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qvsim {
namespace {

namespace fs = std::filesystem;

}  // namespace

scratch_dir_t::scratch_dir_t() {
  std::string tmpl = (fs::temp_directory_path() / "qv-h264-XXXXXX").string();
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

scratch_dir_t::~scratch_dir_t() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string scratch_dir_t::file(const char* name) const {
  return (fs::path(path_) / name).string();
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool run_ffmpeg(const std::string& args, const std::string& log, std::string* error) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>'" + log + "'";
  int rc = std::system(cmd.c_str());
  if (rc == 0) return true;
  if (error) {
    std::ostringstream m;
    m << "ffmpeg failed (" << rc << "): ";
    auto msg = read_file_bytes(log);
    m << std::string(msg.begin(), msg.end());
    *error = m.str();
  }
  return false;
}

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
      if (i > 0 && s[i - 1] == 0)
        out.push_back({i - 1, 4});
      else
        out.push_back({i, 3});
      i += 2;
    }
  }
  return out;
}

bool is_slice(int type) { return type == 1 || type == 5; }
// first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
bool starts_picture(const h264_nal& n, size_t start_code_len) {
  return is_slice(n.type) && n.bytes.size() > start_code_len + 1 &&
         (n.bytes[start_code_len + 1] & 0x80) != 0;
}

}  // namespace

std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error) {
  scratch_dir_t dir;
  if (!dir.ok()) {
    if (error) *error = "no temporary folder";
    return {};
  }
  std::ostringstream a;
  // A source with options of its own ("color=c=red") takes the size as one more.
  const char* size_sep = spec.source.find('=') == std::string::npos ? "=" : ":";
  a << "-f lavfi -i " << spec.source << size_sep << "size=" << spec.width << "x" << spec.height
    << ":rate=" << spec.fps;
  if (!spec.filter.empty()) a << " -vf '" << spec.filter << "'";
  a << " -frames:v " << spec.frames
    << " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -bf 0 -threads " << spec.threads
    << " -g " << spec.gop << " -keyint_min " << spec.gop << " -sc_threshold 0";
  if (!spec.preset.empty()) a << " -preset " << spec.preset;
  if (spec.bitrate_kbps > 0)
    a << " -b:v " << spec.bitrate_kbps << "k -maxrate " << spec.bitrate_kbps << "k -bufsize "
      << spec.bitrate_kbps << "k";
  if (spec.repeat_headers) a << " -x264-params repeat-headers=1";
  a << " -f h264 '" << dir.file("out.h264") << "'";
  if (!run_ffmpeg(a.str(), dir.file("log.txt"), error)) return {};
  auto bytes = read_file_bytes(dir.file("out.h264"));
  if (bytes.empty() && error) *error = "ffmpeg wrote an empty stream";
  return bytes;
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
    size_t sc = (n.bytes.size() > 3 && n.bytes[2] == 0) ? 4 : 3;
    if (n.type == 7 || n.type == 8) {
      camera_frame f;
      f.kind = n.type == 7 ? camera_frame_kind::sps : camera_frame_kind::pps;
      f.bytes = std::move(n.bytes);
      out.push_back(std::move(f));
      current = nullptr;
    } else if (starts_picture(n, sc)) {
      camera_frame f;
      f.kind = camera_frame_kind::picture;
      f.key = n.type == 5;
      f.bytes = std::move(pending);
      pending.clear();
      f.bytes.insert(f.bytes.end(), n.bytes.begin(), n.bytes.end());
      out.push_back(std::move(f));
      current = &out.back();
    } else if (is_slice(n.type) && current) {
      current->bytes.insert(current->bytes.end(), n.bytes.begin(), n.bytes.end());
    } else {
      pending.insert(pending.end(), n.bytes.begin(), n.bytes.end());
      current = nullptr;
    }
  }
  return out;
}

}  // namespace qvsim
