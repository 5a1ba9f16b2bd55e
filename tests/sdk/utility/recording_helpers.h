// Shared pieces of the recording tests: a writer handle with its parameter
// record, and frames built the way a device delivers them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/protocol/frame_data.h"
#include "sdk/runtime/virtual_clock.h"
#include "sdk/utility/local_record.h"
#include "tests/support/qvv_generator.h"
#include "tests/support/test_support.h"

namespace rectest {

// A large wall-clock time stamp, as live frames carry.
constexpr uint64_t T0 = 1700000000000ull;

inline std::string test_file(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return qvtest::output_dir(std::string("recording_") + info->test_suite_name() + "_" +
                            info->name()) +
         "/" + name;
}

inline _LOCAL_RECORD_PARAM_INL make_param(const std::string& path) {
  _LOCAL_RECORD_PARAM_INL p;
  memset(&p, 0, sizeof(p));
  strncpy(p.file_name, path.c_str(), sizeof(p.file_name) - 1);
  p.video_fmt = 1;
  p.video_fps = 25;
  p.video_width = 704;
  p.video_height = 576;
  p.audio_fmt = 5;
  p.audio_channel = 1;
  p.audio_sample = 8000;
  p.record_type = 2;
  strcpy(p.device_sn, "SN-1");
  strcpy(p.device_name, "cam");
  return p;
}

// One frame: the record and the bytes it points to.
struct frame_t {
  PROTO_FRAME_DATA_ rec;
  qvtest::bytes_t bytes;

  // Bytes as the device delivers them: frame information, then payload.
  frame_t(uint16_t frame_type, uint64_t ts, size_t payload, uint8_t fill = 0xAB)
      : frame_t(frame_type, ts, qvtest::qvv_device_frame(frame_type, ts,
                                                         qvtest::bytes_t(payload, fill))) {}
  // Any bytes, with the record's own frame information.
  frame_t(uint16_t frame_type, uint64_t ts, qvtest::bytes_t b) : bytes(std::move(b)) {
    memset(&rec, 0, sizeof(rec));
    rec.info.frame_type = frame_type;
    rec.info.timestamp = ts;
    rec.length = static_cast<uint32_t>(bytes.size());
    rec.data = bytes.data();
  }
  frame_t(const frame_t&) = delete;
};

// The writer reads a virtual clock that stands still unless a test moves
// it: frames are handed at once unless the test says when they arrive.
struct writer_fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(rec.create());
    rec.set_clock(clock.get());
  }
  void TearDown() override { rec.release(); }

  uint32_t put(uint16_t frame_type, uint64_t ts, size_t payload = 20, uint32_t* secs = nullptr) {
    frame_t f(frame_type, ts, payload);
    uint32_t s = 0xFFFFFFFF;
    uint32_t r = rec.record(&f.rec, &s);
    if (secs) *secs = s;
    return r;
  }

  qvtest::qvv_v3_parsed parse(const std::string& path) {
    qvtest::qvv_v3_parsed p;
    std::string why;
    EXPECT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
    return p;
  }

  // The phone's clock reaches `ms` after the start (never goes back).
  void arrive(uint64_t ms) { clock->advance(static_cast<int64_t>(ms) - clock->now_ms()); }

  retained<bas::virtual_clock_t*> clock = bas::virtual_clock_t::make(0);
  local_record_r rec;
};

}  // namespace rectest
