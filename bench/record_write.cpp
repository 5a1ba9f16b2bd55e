// Recording write throughput: the SDK's recording writer against plain
// write(2) of the same records (head, frame bytes and padding made
// beforehand, one call per record) into the same folder. A third run gives
// a floor for a writer handed the frames as they come, whose head and frame
// lie apart: one writev(2) per record from the record's head, the frame's
// own bytes and the padding, with nothing else done: the writer's goal is
// held against that floor. The frames are a
// libx264 720p stream at 2 Mbit/s with two G.711 audio frames per picture,
// as a camera sends them; the stream is repeated to make one long file.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/protocol/frame_data.h"
#include "sdk/utility/local_record.h"
#include "sdk/utility/qvv_format.h"
#include "tests/support/h264_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr int k_repeats = 20;          // passes over the stream per file
constexpr size_t k_audio_bytes = 320;  // G.711 at 8 kHz, 40 ms

struct frame_t {
  _FRAME_INFO info{};
  std::vector<uint8_t> data;  // frame information, then the payload
};

bool make_frames(std::vector<frame_t>* out) {
  qvtest::h264_stream_spec spec;
  spec.width = 1280;
  spec.height = 720;
  spec.frames = 250;
  spec.fps = 25;
  spec.gop = 50;
  spec.bitrate_kbps = 2000;
  spec.preset = "veryfast";
  spec.filter = "noise=alls=10:allf=t";
  spec.threads = 0;
  std::string error;
  const auto stream = qvtest::make_h264_stream(spec, &error);
  if (stream.empty()) {
    std::fprintf(stderr, "record_write: no input: %s\n", error.c_str());
    return false;
  }
  const auto pictures = qvtest::camera_frames(stream);
  uint64_t ts = 1000;
  auto add = [&](uint16_t type, uint16_t media, const uint8_t* p, size_t n) {
    frame_t f;
    f.info = _FRAME_INFO{1, media, 0, type, ts};
    f.data.resize(sizeof(_FRAME_INFO) + n);
    std::memcpy(f.data.data(), &f.info, sizeof f.info);
    if (n) std::memcpy(f.data.data() + sizeof f.info, p, n);
    out->push_back(std::move(f));
  };
  std::vector<uint8_t> tone(k_audio_bytes);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(0xD5 ^ (i * 7));
  for (int r = 0; r < k_repeats; ++r)
    for (const qvtest::camera_frame& c : pictures) {
      const bool picture = c.kind == qvtest::camera_frame_kind::picture;
      add(picture && !c.key ? FRAME_TYPE_VIDEO : FRAME_TYPE_KEY, FRAME_MEDIA_LIVE_VIDEO,
          c.bytes.data(), c.bytes.size());
      if (!picture) continue;
      add(FRAME_TYPE_AUDIO_ALAW, FRAME_MEDIA_AUDIO, tone.data(), tone.size());
      ts += 20;
      add(FRAME_TYPE_AUDIO_ALAW, FRAME_MEDIA_AUDIO, tone.data(), tone.size());
      ts += 20;
    }
  return true;
}

// The file's records as the format lays them out, each ready for one write
// from a buffer of its own (as the frames are), and all of them in a row
// for the check.
struct image_t {
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> bytes;
};

image_t record_image(const std::vector<frame_t>& frames) {
  image_t img;
  bool key_run = false;
  const uint64_t base = frames.front().info.timestamp;
  for (const frame_t& f : frames) {
    uint32_t type = utility::QVV_V3_AUDIO_ALAW;
    if (f.info.frame_type == FRAME_TYPE_VIDEO) {
      type = utility::QVV_V3_VIDEO;
      key_run = false;
    } else if (f.info.frame_type == FRAME_TYPE_KEY) {
      type = key_run ? utility::QVV_V3_KEY_RUN_MORE : utility::QVV_V3_KEY_RUN_FIRST;
      key_run = true;
    }
    const auto len = static_cast<uint32_t>(f.data.size());
    utility::qvv_record_head_v23_t head{type, f.info.timestamp - base, len};
    const uint8_t* h = reinterpret_cast<const uint8_t*>(&head);
    std::vector<uint8_t> rec(h, h + sizeof head);
    rec.insert(rec.end(), f.data.begin(), f.data.end());
    rec.resize(rec.size() + utility::qvv_v3_padding(len), 0);
    img.bytes.insert(img.bytes.end(), rec.begin(), rec.end());
    img.records.push_back(std::move(rec));
  }
  return img;
}

// Milliseconds to write the whole recording through the writer.
double project_run(const std::vector<frame_t>& frames, const std::string& path) {
  _LOCAL_RECORD_PARAM_INL p{};
  std::snprintf(p.file_name, sizeof p.file_name, "%s", path.c_str());
  p.video_fmt = 1;
  p.video_fps = 25;
  p.video_width = 1280;
  p.video_height = 720;
  p.audio_fmt = 5;
  p.audio_channel = 1;
  p.audio_sample = 8000;
  std::snprintf(p.device_sn, sizeof p.device_sn, "SIM0001");
  const double start = bench::now_ms();
  local_record_r rec;
  if (!rec.create() || rec.init(p) != 0) return -1;
  uint32_t seconds = 0;
  for (const frame_t& f : frames) {
    PROTO_FRAME_DATA_ d{f.info, static_cast<uint32_t>(f.data.size()),
                        const_cast<uint8_t*>(f.data.data())};
    if (rec.record(&d, &seconds) != 0) return -1;
  }
  if (rec.uninit() != 0) return -1;
  rec.release();
  return bench::now_ms() - start;
}

// The same records with one write(2) each, behind the same 224 header bytes.
double limit_run(const image_t& img, const std::string& path) {
  const uint8_t header[utility::QVV_V23_HEADER_SIZE] = {};
  const double start = bench::now_ms();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  for (const std::vector<uint8_t>& rec : img.records)
    ok = ok && ::write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
  ok = ::close(fd) == 0 && ok;
  return ok ? bench::now_ms() - start : -1;
}

// The floor: one writev(2) per record, the head and padding from the image,
// the frame's bytes from where they were handed over.
double floor_run(const std::vector<frame_t>& frames, const image_t& img, const std::string& path) {
  const uint8_t header[utility::QVV_V23_HEADER_SIZE] = {};
  static const uint8_t zeros[utility::QVV_V3_RECORD_ALIGN] = {};
  constexpr size_t head = sizeof(utility::qvv_record_head_v23_t);
  const double start = bench::now_ms();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    const std::vector<uint8_t>& rec = img.records[i];
    const std::vector<uint8_t>& data = frames[i].data;
    iovec parts[3] = {{const_cast<uint8_t*>(rec.data()), head},
                      {const_cast<uint8_t*>(data.data()), data.size()},
                      {const_cast<uint8_t*>(zeros), rec.size() - head - data.size()}};
    ok = ::writev(fd, parts, parts[2].iov_len ? 3 : 2) == static_cast<ssize_t>(rec.size());
  }
  ok = ::close(fd) == 0 && ok;
  return ok ? bench::now_ms() - start : -1;
}

// The writer's records must be exactly the limit's bytes.
bool same_records(const std::string& path, const image_t& img) {
  std::vector<uint8_t> got(img.bytes.size());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, got.data(), got.size(), utility::QVV_V23_HEADER_SIZE);
  ::close(fd);
  return n == static_cast<ssize_t>(got.size()) && got == img.bytes;
}

}  // namespace

int main() {
  std::vector<frame_t> frames;
  if (!make_frames(&frames)) return 1;
  const image_t img = record_image(frames);
  std::string dir_tmpl = (fs::temp_directory_path() / "qv-bench-record-XXXXXX").string();
  if (!mkdtemp(dir_tmpl.data())) return 1;
  const fs::path dir(dir_tmpl);
  const std::string project_file = (dir / "project.qvv").string();
  const std::string limit_file = (dir / "limit.qvv").string();
  const std::string floor_file = (dir / "floor.qvv").string();

  const int runs = bench::runs(7);
  std::vector<double> project_ms, limit_ms, floor_ms;
  bool checked = false;
  for (int r = 0; r < runs; ++r) {
    std::error_code ec;
    fs::remove(project_file, ec);
    fs::remove(limit_file, ec);
    fs::remove(floor_file, ec);
    // The writer and the floor read the same frame bytes, and the second of
    // the two finds them still in the processor's cache: the copy into the
    // file costs it less. Each goes second in every other run, so that
    // neither is handed the other's warm cache; the write(2) limit, which
    // reads bytes of its own, comes after both.
    double p, f;
    if (r % 2) {
      f = floor_run(frames, img, floor_file);
      p = project_run(frames, project_file);
    } else {
      p = project_run(frames, project_file);
      f = floor_run(frames, img, floor_file);
    }
    const double l = limit_run(img, limit_file);
    if (p < 0 || l < 0 || f < 0) {
      std::fprintf(stderr, "record_write: a write failed\n");
      fs::remove_all(dir, ec);
      return 1;
    }
    if (!checked && (!same_records(project_file, img) || !same_records(floor_file, img))) {
      std::fprintf(stderr,
                   "record_write: the writer's or the floor's records differ from the limit's\n");
      fs::remove_all(dir, ec);
      return 1;
    }
    checked = true;
    project_ms.push_back(p);
    limit_ms.push_back(l);
    floor_ms.push_back(f);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double mb = static_cast<double>(img.bytes.size()) / (1024.0 * 1024.0);
  const double p = bench::median(project_ms), l = bench::median(limit_ms);
  std::fprintf(stderr, "record_write: %zu records, %.1f MiB; writer runs", frames.size(), mb);
  for (double v : project_ms) std::fprintf(stderr, " %.1f", v);
  std::fprintf(stderr, " ms, write(2) runs");
  for (double v : limit_ms) std::fprintf(stderr, " %.1f", v);
  std::fprintf(stderr, " ms, floor runs");
  for (double v : floor_ms) std::fprintf(stderr, " %.1f", v);
  std::fprintf(stderr, " ms\n");
  const double fl = bench::median(floor_ms);
  // The writer against the floor of a writer handed its frames as they
  // come: one gathered write per record.
  bench::row("recording write (MiB/s; ratio: speed / floor's)", bench::fmt("%.0f", mb / (p / 1000)),
             "floor " + bench::fmt("%.0f", mb / (fl / 1000)) + ", write(2) " +
                 bench::fmt("%.0f", mb / (l / 1000)),
             fl / p, bench::goal_t::at_least, 0.97);
  bench::row_report(
      "recording write floor: one writev(2) per record from the head and the "
      "frame's own bytes (MiB/s)",
      bench::fmt("%.0f", mb / (fl / 1000)), "write(2) " + bench::fmt("%.0f", mb / (l / 1000)),
      l / fl);
  return 0;
}
