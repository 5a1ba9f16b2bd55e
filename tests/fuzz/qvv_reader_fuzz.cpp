// The record file readers and pull-mode playback on arbitrary file bytes:
// every read, step, seek and position must stay inside what the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/harness/temp_folders.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/mem.h"
#include "sdk/utility/local_playback.h"
#include "sdk/utility/playback_manage.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
// Bounds on how much of one file an input explores.
constexpr int k_max_frames = 64;
constexpr double k_percents[] = {0.0, 12.5, 50.0, 99.9, 100.0};

// The input's file, in a folder this process holds: a run stopped by a
// sanitizer mid-input leaves it to the next run's sweep.
const std::string& file_path() {
  static struct held_t {
    platform_test::HeldTempFolder folder = platform_test::makeHeldTempFolder("qvv-reader-fuzz-");
    ~held_t() { platform_test::removeHeldTempFolder(folder); }
  } held;
  static const std::string path = held.folder.path.empty() ? "" : held.folder.path + "/input.qvv";
  return path;
}

void free_frame(playback_frame_info_& f) {
  if (f.data) {
    // Touch the whole block: an undersized one shows up here.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < f.length; ++i) sink = sink ^ f.data[i];
    (void)sink;
    mem_free(f.data);
  }
  f.data = nullptr;
}

void walk(utility::playback_manage_t& r, int forward, int backward, bool with_data) {
  playback_frame_info_ f{};
  for (int i = 0; i < forward && r.next_frame(&f, with_data); ++i) free_frame(f);
  for (int i = 0; i < backward && r.prev_frame(&f, with_data); ++i) free_frame(f);
}

void exercise_reader(const char* path) {
  playback_file_info_t info{};
  uint32_t error = 0;
  utility::playback_manage_t* r = utility::playback_manage_open(path, &info, &error);
  if (r == nullptr) return;
  (void)r->first_frame_time();
  walk(*r, k_max_frames, k_max_frames, true);
  for (double p : k_percents) {
    r->seek(p);
    walk(*r, 4, 2, false);
    walk(*r, 2, 0, true);
  }
  r->close();
  utility::playback_manage_destroy(r);
}

void exercise_pull(const char* path) {
  local_playback_r pb;
  if (!pb.create()) return;
  if (pb.init(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, PLAYBACK_MODE_PULL) == 0) {
    playback_frame_info_ f{};
    for (double p : k_percents) {
      pb.set_position(p);
      for (int i = 0; i < 8 && pb.get_one_frame(&f); ++i) free_frame(f);
      (void)pb.get_position();
    }
    pb.uninit();
  }
  pb.release();
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  // Every opened playback says so on the console: keep the run quiet.
  static const bool quiet = (bio_set_log_sink([](const std::string&) {}), true);
  (void)quiet;
  const std::string& path = file_path();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  exercise_reader(path.c_str());
  exercise_pull(path.c_str());
  std::remove(path.c_str());
  return 0;
}
