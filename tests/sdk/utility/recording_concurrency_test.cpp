#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/recording_helpers.h"

namespace {

using namespace rectest;

// Frames keep arriving on two threads while a third rewrites the stream
// description and the test closes the recording: every frame that record
// accepted is in the file whole, nothing else is, and the header is never
// torn.
TEST(WriterConcurrency, RecordRacingUninitIsClean) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = test_file("race_" + std::to_string(round) + ".qvv");
    local_record_r rec;
    ASSERT_TRUE(rec.create());
    _LOCAL_RECORD_PARAM_INL param = make_param(path);
    param.video_fmt = param.video_fps = param.video_width = param.video_height = 0;
    ASSERT_EQ(rec.init(param), 0u);
    {
      frame_t first(1, T0, 32);
      uint32_t secs = 0;
      ASSERT_EQ(rec.record(&first.rec, &secs), 0u);
    }

    std::atomic<int> accepted{1};
    std::atomic<int> unexpected{0};
    std::atomic<int> running{2};
    auto recorder = [&](uint16_t frame_type, uint8_t fill) {
      for (uint32_t i = 0;; ++i) {
        frame_t f(frame_type, T0 + 1 + i * 10, 40 + i % 7, fill);
        uint32_t secs = 0;
        uint32_t r = rec.record(&f.rec, &secs);
        if (r == LOCAL_ERR_OPEN) break;
        if (r != 0) {
          ++unexpected;
          break;
        }
        ++accepted;
      }
      --running;
    };
    std::thread video(recorder, uint16_t{0}, uint8_t{0x11});
    std::thread audio(recorder, uint16_t{5}, uint8_t{0x22});
    std::atomic<uint32_t> rewrites{0};
    std::thread rewriter([&] {
      for (uint32_t i = 1;; ++i) {
        if (rec.rewrite_video_param(i, i, i, i) != 0) break;
        rewrites = i;
      }
    });

    const int target = 20 + round * 15;
    while ((accepted.load() < target || rewrites.load() == 0) && running.load() == 2)
      std::this_thread::yield();
    EXPECT_EQ(rec.uninit(), 0u);
    video.join();
    audio.join();
    rewriter.join();
    ASSERT_EQ(unexpected.load(), 0);
    EXPECT_EQ(rec.release(), 0);

    qvtest::qvv_v3_parsed p;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
    ASSERT_EQ(p.records.size(), static_cast<size_t>(accepted.load())) << "round " << round;
    EXPECT_GE(p.video_format, 1u);
    EXPECT_EQ(p.video_format, p.video_fps);
    EXPECT_EQ(p.video_format, p.video_width);
    EXPECT_EQ(p.video_format, p.video_height);
    uint64_t latest = 0;
    // Pictures keep their stamps' times. Audio, whose first frame may come
    // far behind the pictures when its thread was held up, may have been
    // taken for a clock that jumped and moved: then all of it by the same.
    std::optional<uint64_t> audio_shift;
    for (const qvtest::qvv_record& r : p.records) {
      // Each record holds exactly the frame that was handed over.
      ASSERT_GE(r.data.size(), 16u);
      const uint16_t frame_type = static_cast<uint16_t>(r.data[6] | r.data[7] << 8);
      const uint64_t ts = qvtest::get_u64(r.data, 8);
      if (frame_type != 5) {
        EXPECT_EQ(r.time, ts - T0);
      } else {
        if (!audio_shift) audio_shift = r.time - (ts - T0);
        EXPECT_EQ(r.time - (ts - T0), *audio_shift);
      }
      EXPECT_EQ(r.type, frame_type == 5 ? 5u : frame_type == 1 ? 1u : 0u);
      const uint8_t fill = frame_type == 5 ? 0x22 : frame_type == 1 ? 0xAB : 0x11;
      for (size_t i = 16; i < r.data.size(); ++i) ASSERT_EQ(r.data[i], fill);
      if (r.time > latest) latest = r.time;
    }
    EXPECT_EQ(p.end_time - p.start_time, latest);
  }
}

}  // namespace
