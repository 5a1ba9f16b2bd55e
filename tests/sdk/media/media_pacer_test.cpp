#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/media/frame_pacer.h"

namespace {

std::atomic<int64_t> g_now{1'000'000};
int64_t test_clock() { return g_now.load(); }

constexpr int k_key = 0;
constexpr int k_inter = 1;
constexpr int k_large = 600;  // a type-1 frame above 512 bytes

struct Pacer : ::testing::Test {
  void SetUp() override { g_now = 1'000'000; }

  void push(int type, int length = k_large) { pacer.push_frame(&type, &length); }
  void push_at(int64_t t, int type, int length = k_large) {
    g_now = t;
    push(type, length);
  }
  long long pop(int type, int length = k_large) {
    long long at = 0;
    pacer.pop_frame(&type, &length, &at);
    return at;
  }
  // Interval of the next displayable pop, with the clock standing still.
  long long next_interval(int type = k_key, int length = k_large) {
    const long long before = g_now;
    if (first_pop_) {
      EXPECT_EQ(pop(k_key), before);  // the first pop shows at once
      first_pop_ = false;
    }
    return pop(type, length) - before;
  }
  // One group: frames of type 1 at the given gaps, then the key frame
  // that closes it. Returns the time of that key frame.
  int64_t group(int64_t start, std::initializer_list<int64_t> gaps, int length = k_large) {
    int64_t t = start;
    size_t i = 0;
    for (int64_t gap : gaps) {
      t += gap;
      push_at(t, ++i == gaps.size() ? k_key : k_inter, length);
    }
    return t;
  }

  frame_pacer_t pacer{&test_clock};
  bool first_pop_ = true;
};

TEST_F(Pacer, DisplayIntervalWorkedValues) {
  struct row {
    int queued;
    bool with_large;
    long long interval;
  };
  // 25 frames per second, marks 10 and 20.
  const row rows[] = {{4, false, 47},  {15, false, 40}, {30, false, 32}, {12, true, 31},
                      {10, false, 40}, {20, false, 40}, {3, true, 40},   {40, true, 28}};
  for (const row& r : rows) {
    pacer.init(25);
    first_pop_ = true;
    for (int i = 0; i < r.queued - (r.with_large ? 1 : 0); ++i) push(k_key);
    if (r.with_large) push(k_inter, k_large);  // after the key frames: no group boundary
    ASSERT_EQ(pacer.queued(), r.queued);
    EXPECT_EQ(next_interval(), r.interval)
        << r.queued << (r.with_large ? " with a large frame" : "");
  }
}

TEST_F(Pacer, FirstPopShowsAtOnceAndLeavesTheQueue) {
  pacer.init(25);
  push(k_key);
  push(k_key);
  g_now = 1'234'567;
  EXPECT_EQ(pop(k_key), 1'234'567);
  EXPECT_EQ(pacer.queued(), 2);
  EXPECT_EQ(pop(k_key), 1'234'567 + 49);  // 2 queued: 40 * (1 + 0.03 * 8)
  EXPECT_EQ(pacer.queued(), 1);
}

TEST_F(Pacer, ShowTimeNeverLiesInThePast) {
  pacer.init(25);
  for (int i = 0; i < 15; ++i) push(k_key);
  EXPECT_EQ(pop(k_key), 1'000'000);
  g_now = 1'005'000;
  EXPECT_EQ(pop(k_key), 1'005'000);
  EXPECT_EQ(pop(k_key), 1'005'040);  // paced from the late frame on
}

TEST_F(Pacer, SmallType1FramesAreNeitherQueuedNorPaced) {
  pacer.init(25);
  for (int i = 0; i < 15; ++i) push(k_key);
  push(k_inter, 512);
  EXPECT_EQ(pacer.queued(), 15);
  EXPECT_EQ(pacer.queued_large(), 0);
  push(k_inter, 513);
  EXPECT_EQ(pacer.queued(), 16);
  EXPECT_EQ(pacer.queued_large(), 1);

  EXPECT_EQ(pop(k_key), 1'000'000);
  g_now = 1'000'010;
  EXPECT_EQ(pop(k_inter, 512), 1'000'010);  // now, and the last display time stays
  EXPECT_EQ(pacer.queued(), 16);
  g_now = 1'000'000;
  // 16 queued with a large one: 40 * (1 - 0.03 * 10) = 28, from the first pop.
  EXPECT_EQ(pop(k_inter, 513), 1'000'028);
  EXPECT_EQ(pacer.queued(), 15);
  EXPECT_EQ(pacer.queued_large(), 0);
}

TEST_F(Pacer, RateFallsBackTo25UntilMeasured) {
  for (int fps : {0, -3}) {
    pacer.init(fps);
    first_pop_ = true;
    for (int i = 0; i < 15; ++i) push(k_key);
    EXPECT_EQ(next_interval(), 40) << fps;
  }
}

TEST_F(Pacer, ConstructedAtElevenFramesPerSecond) {
  for (int i = 0; i < 15; ++i) push(k_key);
  EXPECT_EQ(next_interval(), 90);  // 1000 / 11
}

// The first boundary after a reset only starts the measurements; the
// second sets marks and rate from the jitter and rate of the group between.
TEST_F(Pacer, JitterSetsTheMarksAndTheMeasuredRateReplacesTheGivenOne) {
  pacer.init(25);
  int64_t t = group(1'000'000, {0, 40, 40});  // two type-1 frames, then a key: first boundary
  EXPECT_EQ(pacer.low_mark(), 10);
  EXPECT_EQ(pacer.high_mark(), 20);
  EXPECT_EQ(pacer.frame_rate(), 25);
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 0u);

  // Gaps 0, 500, 0, 500: standard deviation 250 -> k = 3; 4 frames in 1 s.
  t = group(t, {0, 500, 0, 500});
  EXPECT_EQ(pacer.low_mark(), 6);
  EXPECT_EQ(pacer.high_mark(), 30);
  EXPECT_EQ(pacer.frame_rate(), 5);  // 4 per second, raised to the floor of 5
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 1u);

  pacer.init(25);
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 0u);
  EXPECT_EQ(frame_pacer_t::rate_samples_size(), 0u);
  EXPECT_EQ(pacer.low_mark(), 10);
}

TEST_F(Pacer, RatesAreClampedAndAveraged) {
  pacer.init(25);
  int64_t t = group(1'000'000, {0, 40, 40});
  // 40 frames in 1000 ms: 40 per second, stored as 30.
  std::initializer_list<int64_t> fast = {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
                                         25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
                                         25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25};
  t = group(t, fast);
  EXPECT_EQ(pacer.frame_rate(), 30);
  // 10 frames in 1000 ms: the mean of 30 and 10.
  t = group(t, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  EXPECT_EQ(pacer.frame_rate(), 20);
  // Evenly spaced frames have no jitter: the marks stay.
  EXPECT_EQ(pacer.low_mark(), 10);
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 0u);
}

TEST_F(Pacer, SmallJitterGivesTheLowestMarks) {
  pacer.init(25);
  int64_t t = group(1'000'000, {0, 40, 40});
  group(t, {30, 50, 30, 50});  // deviation 10
  EXPECT_EQ(pacer.low_mark(), 2);
  EXPECT_EQ(pacer.high_mark(), 10);
}

// Ten values are kept: the eleventh pushes the large first one out.
TEST_F(Pacer, HistoriesKeepTheTenNewestValues) {
  pacer.init(25);
  int64_t t = group(1'000'000, {0, 40, 40});
  t = group(t, {0, 500, 0, 500});  // deviation 250
  for (int i = 0; i < 9; ++i) t = group(t, {30, 50, 30, 50});
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 10u);
  EXPECT_EQ(pacer.low_mark(), 6);  // 250 is still held
  t = group(t, {30, 50, 30, 50});
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 10u);
  EXPECT_EQ(frame_pacer_t::rate_samples_size(), 10u);
  EXPECT_EQ(pacer.low_mark(), 2);
  EXPECT_EQ(pacer.high_mark(), 10);
}

// A stream that never ends a group keeps only the newest intervals, and
// the next boundary measures the jitter of those.
TEST_F(Pacer, IntervalsWithoutBoundaryStayBounded) {
  constexpr size_t cap = frame_pacer_t::k_interval_history;
  pacer.init(25);
  int64_t t = group(1'000'000, {0, 40, 40});  // warm-up boundary
  for (size_t i = 0; i < 3 * cap; ++i) push_at(t += 40, k_key);
  EXPECT_EQ(frame_pacer_t::interval_history_size(), cap);
  // Gaps of 0 and 500 in turn fill the whole list: a deviation of 250 ms
  // (the 40 ms gaps before them would bring it down to about 155).
  for (size_t i = 0; i < cap; ++i) push_at(t += i % 2 ? 500 : 0, i + 2 == cap ? k_inter : k_key);
  EXPECT_EQ(frame_pacer_t::interval_history_size(), 0u);
  EXPECT_EQ(frame_pacer_t::jitter_history_size(), 1u);
  EXPECT_EQ(pacer.low_mark(), 6);
  EXPECT_EQ(pacer.high_mark(), 30);
}

// Key frame after key frame is no boundary: the warm-up lasts until the
// first type-1 frame followed by a key frame, whatever its length.
TEST_F(Pacer, OnlyType1ThenKeyIsAGroupBoundary) {
  pacer.init(25);
  push_at(1'000'000, k_key);
  push_at(1'000'500, k_key);
  push_at(1'000'500, k_key);
  push_at(1'001'000, k_key);
  push_at(1'001'000, k_inter, 100);  // small, still ends a group
  push_at(1'001'500, k_key);         // first boundary: nothing measured yet
  EXPECT_EQ(pacer.low_mark(), 10);
  EXPECT_EQ(pacer.frame_rate(), 25);
  group(1'001'500, {0, 500, 0, 500});
  EXPECT_EQ(pacer.low_mark(), 6);
}

// A push on the delivery thread and a pop on the display thread at the
// same time leave consistent counts.
TEST(PacerThreads, PushAndPopRunTogether) {
  frame_pacer_t pacer;
  pacer.init(25);
  constexpr int k_frames = 20000;
  std::thread producer([&] {
    for (int i = 0; i < k_frames; ++i) {
      int type = i % 10 == 0 ? 0 : 1;
      int length = 1000;
      pacer.push_frame(&type, &length);
    }
  });
  int popped = 0;
  while (popped < k_frames / 2) {
    if (pacer.queued() > 0) {
      int type = 0, length = 1000;
      long long at = 0;
      pacer.pop_frame(&type, &length, &at);
      ++popped;
    }
  }
  producer.join();
  // The first pop takes nothing off the counts.
  EXPECT_EQ(pacer.queued(), k_frames - (popped - 1));
}

}  // namespace
