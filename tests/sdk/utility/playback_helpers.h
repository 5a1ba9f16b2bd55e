// Shared pieces of the reader and playback tests: files from the generator,
// an owning reader handle, and frames read out as plain values.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/runtime/mem.h"
#include "sdk/utility/local_playback.h"
#include "sdk/utility/playback_manage.h"
#include "tests/sdk/utility/recording_helpers.h"
#include "tests/support/qvv_generator.h"

namespace pbtest {

using qvtest::bytes_t;

struct reader_deleter {
  void operator()(utility::playback_manage_t* r) const { utility::playback_manage_destroy(r); }
};
using reader_ptr = std::unique_ptr<utility::playback_manage_t, reader_deleter>;

inline std::string put_file(const std::string& name, const bytes_t& bytes) {
  const std::string path = rectest::test_file(name);
  EXPECT_TRUE(qvtest::write_file_bytes(path, bytes));
  return path;
}

inline reader_ptr open_reader(const std::string& path, playback_file_info_t* info = nullptr,
                              uint32_t* error = nullptr) {
  playback_file_info_t local{};
  uint32_t err = 0;
  reader_ptr r(utility::playback_manage_open(path.c_str(), info ? info : &local, &err));
  if (error) *error = err;
  return r;
}

// Opens a created playback on `path` in pull mode; `duration` (may be null)
// receives the duration it shows.
inline uint32_t init_pull(local_playback_r& pb, const std::string& path, uint64_t* duration) {
  return pb.init(path.c_str(), nullptr, nullptr, duration, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, PLAYBACK_MODE_PULL);
}

// One frame as a plain value (the data copied, the block freed).
struct frame_v {
  int32_t type = 0;
  int32_t length = 0;
  uint64_t time = 0;
  bytes_t data;
  uint8_t display = 0;
  bool operator==(const frame_v&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const frame_v& f) {
  return os << "{type " << f.type << ", time " << f.time << ", length " << f.length
            << ", display " << int(f.display) << "}";
}

inline frame_v take(playback_frame_info_& f) {
  frame_v v{f.type, f.length, f.time, {}, f.display};
  if (f.data) {
    v.data.assign(f.data, f.data + f.length);
    mem_free(f.data);
    f.data = nullptr;
  }
  return v;
}

// A frame handed to the writer: its frame type, its time after
// rectest::T0 and its bytes.
struct written {
  uint16_t frame_type;
  uint64_t rel;
  bytes_t bytes;
};

// The frame a version 3 reader returns for it.
inline frame_v read_back(const written& w) {
  const int32_t type = w.frame_type == 1 ? 1 : (w.frame_type == 0 ? 0 : 2);
  return {type, static_cast<int32_t>(w.bytes.size()), w.rel, w.bytes, 1};
}

// Every frame from the cursor on, forwards or backwards; `limit` bounds a
// broken reader.
inline std::vector<frame_v> read_all(utility::playback_manage_t& r, bool forwards,
                                     bool with_data = true, size_t limit = 10000) {
  std::vector<frame_v> out;
  playback_frame_info_ f{};
  while (out.size() < limit &&
         (forwards ? r.next_frame(&f, with_data) : r.prev_frame(&f, with_data)))
    out.push_back(take(f));
  return out;
}
inline std::vector<frame_v> read_forward(utility::playback_manage_t& r) { return read_all(r, true); }
inline std::vector<frame_v> read_backward(utility::playback_manage_t& r) {
  return read_all(r, false);
}

// Data of a version 3 video record as a device delivers it: the frame
// information, then a picture beginning with the start code.
inline bytes_t v3_picture(uint16_t frame_type, uint64_t ts, size_t payload, uint8_t fill) {
  return qvtest::qvv_device_frame(frame_type, ts, qvtest::qvv_video_data(payload, fill));
}

// A version 3 recording laid out as the writer lays it out: one record per
// (record type, time), pictures with frame information and start code,
// audio without; index entry 0 only.
struct v3_rec {
  uint32_t type;
  uint64_t time;
  size_t payload = 20;
};
inline qvtest::qvv_v3_layout v3_file(const std::vector<v3_rec>& recs, uint64_t start = 5000) {
  qvtest::qvv_v3_layout l;
  l.start_time = start;
  uint64_t last = 0;
  uint8_t fill = 1;
  for (const v3_rec& r : recs) {
    qvtest::qvv_record q;
    q.type = r.type;
    q.time = r.time;
    const bool audio = r.type == 5 || r.type == 6;
    const uint16_t ft = r.type == 0 ? 0 : (audio ? static_cast<uint16_t>(r.type) : 1);
    q.data = audio ? qvtest::qvv_device_frame(ft, start + r.time, bytes_t(r.payload, 0xAA))
                   : v3_picture(ft, start + r.time, r.payload, fill++);
    l.records.push_back(q);
    if (r.time > last) last = r.time;
  }
  l.end_time = start + last;
  l.index = {0};
  return l;
}

}  // namespace pbtest
