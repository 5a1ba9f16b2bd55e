// Local playback in push mode: the reader thread's pacing with a recording
// clock, the end marker, steps, and ending a playback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sdk/runtime/times.h"
#include "sdk/utility/local_playback.h"
#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/playback_helpers.h"

namespace {

using events_t = std::vector<std::string>;
using pbtest::v3_rec;
using qvtest::bytes_t;

// Long enough for any thread hand-over; only reached when a test fails.
constexpr auto EVENT_DEADLINE = std::chrono::seconds(20);

// What the playback did, in order: frames as "K120" (key), "V40"
// (picture), "A10" (audio), "T9" (other), with "/0" when not to be shown;
// "end" for the end marker; "sleep 40" for a pacing wait.
class recorder {
 public:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(m_);
    if (events_.empty()) first_at_ms_ = bio_steady_ms();
    events_.push_back(e);
    cv_.notify_all();
  }
  void frame(const playback_frame_info_* f) {
    if (f->type == 0 && f->length == 0 && f->time == 0 && f->data == nullptr && f->display == 0) {
      add("end");
      return;
    }
    const char* kind = f->type == 1 ? "K" : f->type == 0 ? "V" : f->type == 2 ? "A" : "T";
    add(kind + std::to_string(f->time) + (f->display ? "" : "/0"));
  }
  // Waits until `n` events in all have come.
  events_t wait_for(size_t n) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, EVENT_DEADLINE, [&] { return events_.size() >= n; });
    return events_;
  }
  events_t take() {
    std::lock_guard<std::mutex> g(m_);
    events_t e;
    e.swap(events_);
    return e;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m_);
    return events_.size();
  }
  // When the first event came (steady milliseconds).
  int64_t first_at_ms() {
    std::lock_guard<std::mutex> g(m_);
    return first_at_ms_;
  }

 private:
  int64_t first_at_ms_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  events_t events_;
};

struct PlaybackPush : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(pb.create());
    cb = bas::callback<void(playback_frame_info_*)>(
        [this](playback_frame_info_* f) { rec.frame(f); });
  }
  void TearDown() override {
    if (pb.h) {
      pb.set_recv(nullptr);
      pb.uninit();
      pb.release();
    }
  }
  utility::local_playback_t* object() { return static_cast<utility::local_playback_t*>(pb.h); }

  uint32_t init(const std::string& path, bool record_sleeps = true,
                _PLAYBACK_MODE mode = PLAYBACK_MODE_PUSH) {
    if (record_sleeps)
      object()->set_pacing_sleep([this](uint32_t ms) { rec.add("sleep " + std::to_string(ms)); });
    uint32_t rc = pb.init(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mode);
    if (rc == 0) pb.set_recv(cb.get());
    return rc;
  }
  std::string file(const std::vector<v3_rec>& recs) {
    return pbtest::put_file("push.qvv", qvtest::build_qvv_v3(pbtest::v3_file(recs)));
  }

  local_playback_r pb;
  recorder rec;
  bas::callback<void(playback_frame_info_*)> cb;
};

struct pacing_case {
  const char* name;
  _PLAY_RATE rate;
  events_t events;
};

void PrintTo(const pacing_case& c, std::ostream* os) { *os << c.name << " rate " << c.rate; }

class PlaybackPacing : public PlaybackPush, public ::testing::WithParamInterface<pacing_case> {};

// Audio comes right behind the picture in front of it; only pictures wait;
// a jump of more than a second and a step back in time are not waited for.
TEST_P(PlaybackPacing, WaitsScaleWithTheRate) {
  const pacing_case& c = GetParam();
  ASSERT_EQ(init(file({{1, 0}, {5, 10}, {0, 40}, {0, 80}, {0, 1200}, {0, 1190}})), 0u);
  pb.set_rate(c.rate);
  EXPECT_EQ(pb.get_rate(), c.rate);
  EXPECT_TRUE(pb.start());
  EXPECT_EQ(rec.wait_for(c.events.size()), c.events);
  EXPECT_NEAR(pb.get_position(), 1190.0 / 1200.0 * 100.0, 1e-9);

  // Paused at the end; a resume finds the end again.
  EXPECT_TRUE(pb.resume());
  events_t again = c.events;
  again.push_back("end");
  EXPECT_EQ(rec.wait_for(again.size()), again);

  EXPECT_TRUE(pb.stop());
  EXPECT_EQ(pb.get_rate(), 1);
  EXPECT_EQ(pb.get_position(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PlaybackPacing,
    ::testing::Values(
        pacing_case{"normal",
                    1,
                    {"K0", "A10", "sleep 40", "V40", "sleep 40", "V80", "V1200", "V1190", "end"}},
        pacing_case{"double",
                    2,
                    {"K0", "A10", "sleep 20", "V40", "sleep 20", "V80", "sleep 560", "V1200",
                     "V1190", "end"}},
        pacing_case{"half",
                    -2,
                    {"K0", "A10", "sleep 80", "V40", "sleep 80", "V80", "V1200", "V1190", "end"}},
        pacing_case{"unpaced", 0, {"K0", "A10", "V40", "V80", "V1200", "V1190", "end"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackPush, StepsBackAndForth) {
  ASSERT_EQ(
      init(file(
          {{1, 0}, {0, 40}, {0, 80}, {1, 120}, {0, 160}, {0, 200}, {0, 240}, {0, 280}, {0, 320}})),
      0u);
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  EXPECT_EQ(rec.size(), 0u) << "nothing before the start";
  pb.step_frame(PLAYBACK_STEP_FORWARD);
  EXPECT_EQ(rec.take(), (events_t{"K0/0", "V40"}));

  pb.set_rate(0);
  pb.start();
  EXPECT_EQ(rec.wait_for(8).back(), "end");
  rec.take();

  // Each step back shows one picture earlier, decoding from the key picture.
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  EXPECT_EQ(rec.take(), (events_t{"K120/0", "V160/0", "V200/0", "V240/0", "V280/0", "V320"}));
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  EXPECT_EQ(rec.take(), (events_t{"K120/0", "V160/0", "V200/0", "V240/0", "V280"}));
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  EXPECT_EQ(rec.take(), (events_t{"K120/0", "V160/0", "V200/0", "V240"}));
  EXPECT_NEAR(pb.get_position(), 240.0 / 320.0 * 100.0, 1e-9);

  // Forwards again: the picture after the one shown.
  pb.step_frame(PLAYBACK_STEP_FORWARD);
  EXPECT_EQ(rec.take(), (events_t{"V280"}));
  pb.step_frame(PLAYBACK_STEP_FORWARD);
  EXPECT_EQ(rec.take(), (events_t{"V320"}));
}

TEST_F(PlaybackPush, ResumeAfterAStepBackPlaysOnBehindTheShownPicture) {
  ASSERT_EQ(init(file({{1, 0}, {0, 40}, {0, 80}, {0, 120}, {0, 160}})), 0u);
  pb.set_rate(0);
  pb.start();
  EXPECT_EQ(rec.wait_for(6).back(), "end");
  rec.take();
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  pb.step_frame(PLAYBACK_STEP_BACKWARD);
  EXPECT_EQ(rec.take().back(), "V120");
  pb.resume();
  EXPECT_EQ(rec.wait_for(2), (events_t{"V160", "end"}));
}

TEST_F(PlaybackPush, PositioningFindsTheKeyPictureInFront) {
  ASSERT_EQ(init(file({{1, 0}, {0, 40}, {0, 80}, {1, 120}, {0, 160}, {0, 200}})), 0u);
  pb.set_position(75);  // 150 ms: back to the key picture at 120
  EXPECT_NEAR(pb.get_position(), 60.0, 1e-9);
  pb.set_position(-1);
  pb.set_position(100.5);
  EXPECT_NEAR(pb.get_position(), 60.0, 1e-9) << "out of range changes nothing";
  pb.set_rate(0);
  pb.start();
  EXPECT_EQ(rec.wait_for(4), (events_t{"K120", "V160", "V200", "end"}));
}

// Released while playing, without uninit: the thread stops at once, even
// in the middle of a real pacing wait, and nothing is delivered afterwards.
// The wait is the longest pacing allows; a release that sat out the rest of
// it would end no earlier than that long after the key picture came.
TEST_F(PlaybackPush, ReleaseWithoutUninitEndsTheThread) {
  ASSERT_EQ(init(file({{1, 0}, {0, utility::PLAYBACK_MAX_PACING_WAIT_MS},
                       {0, 2 * utility::PLAYBACK_MAX_PACING_WAIT_MS}}),
                 false),
            0u);
  pb.start();
  EXPECT_EQ(rec.wait_for(1), (events_t{"K0"}));
  EXPECT_EQ(pb.release(), 0);
  EXPECT_LT(bio_steady_ms() - rec.first_at_ms(), utility::PLAYBACK_MAX_PACING_WAIT_MS);
  EXPECT_EQ(rec.size(), 1u);
}

// A frame callback may end the playback while a step delivers to it, even
// release it: the step stops delivering, and nothing it walks or holds goes
// away under it (the sanitizers see any use of what the ending freed).
struct reentrant_case {
  const char* name;
  _DIRECTION direction;
  bool release;
  const char* first;  // the one frame delivered
};

void PrintTo(const reentrant_case& c, std::ostream* os) { *os << c.name; }

class PlaybackReentrant : public PlaybackPush,
                          public ::testing::WithParamInterface<reentrant_case> {};

TEST_P(PlaybackReentrant, UninitFromAStepDelivery) {
  const reentrant_case& c = GetParam();
  ASSERT_EQ(init(file({{1, 0}, {0, 40}, {0, 80}, {1, 120}, {0, 160}, {0, 200}})), 0u);
  if (c.direction == PLAYBACK_STEP_BACKWARD) {
    pb.set_rate(0);
    pb.start();
    ASSERT_EQ(rec.wait_for(7).back(), "end");
    rec.take();
  }
  uint32_t rc = 99;
  bas::callback<void(playback_frame_info_*)> ending([&](playback_frame_info_* f) {
    rec.frame(f);
    rc = pb.uninit();
    if (c.release) {
      pb.release();  // our last reference: the handle is gone for us
      pb.h = nullptr;
    }
  });
  pb.set_recv(ending.get());
  pb.step_frame(c.direction);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(rec.take(), (events_t{c.first}));
  // Released, the object went when the step returned (a leak or a late
  // use would show under the sanitizers).
  if (!c.release) {
    EXPECT_EQ(pb.uninit(), static_cast<uint32_t>(LOCAL_ERR_STATE));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PlaybackReentrant,
    ::testing::Values(reentrant_case{"backward", PLAYBACK_STEP_BACKWARD, false, "K120/0"},
                      reentrant_case{"forward", PLAYBACK_STEP_FORWARD, false, "K0/0"},
                      reentrant_case{"backward_release", PLAYBACK_STEP_BACKWARD, true, "K120/0"},
                      reentrant_case{"forward_release", PLAYBACK_STEP_FORWARD, true, "K0/0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Time for the reader thread to come to the playback's lock once it may;
// a step that delivered with the lock held would then never get it back
// from an uninit that waits for that thread.
constexpr auto READER_SETTLE = std::chrono::milliseconds(20);

TEST_F(PlaybackPush, UninitFromAStepWhileTheReaderThreadPlays) {
  std::mutex gate_m;
  std::condition_variable gate_cv;
  bool gate_open = false;
  object()->set_pacing_sleep([&](uint32_t ms) {
    rec.add("sleep " + std::to_string(ms));
    std::unique_lock<std::mutex> g(gate_m);
    gate_cv.wait_for(g, EVENT_DEADLINE, [&] { return gate_open; });
  });
  ASSERT_EQ(init(file({{1, 0}, {0, 40}, {0, 80}, {0, 120}, {0, 160}}), false), 0u);
  const std::thread::id stepper = std::this_thread::get_id();
  uint32_t rc = 99;
  std::string stepped;
  bas::callback<void(playback_frame_info_*)> ending([&](playback_frame_info_* f) {
    if (std::this_thread::get_id() != stepper) {
      rec.frame(f);
      return;
    }
    stepped = std::to_string(f->type) + "@" + std::to_string(f->time);
    {
      std::lock_guard<std::mutex> g(gate_m);
      gate_open = true;
    }
    gate_cv.notify_all();
    rec.wait_for(3);  // the reader thread delivered the picture it waited for
    std::this_thread::sleep_for(READER_SETTLE);
    rc = pb.uninit();
  });
  pb.set_recv(ending.get());
  pb.start();
  EXPECT_EQ(rec.wait_for(2), (events_t{"K0", "sleep 40"}));
  pb.step_frame(PLAYBACK_STEP_FORWARD);  // takes the picture behind the waiting one
  EXPECT_EQ(stepped, "0@80");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(rec.take().at(2), "V40");
  EXPECT_EQ(pb.uninit(), static_cast<uint32_t>(LOCAL_ERR_STATE));
}

TEST_F(PlaybackPush, InitReportsTheFileAndItsRefusals) {
  const std::string path = file({{1, 0}, {0, 40}});
  qvtest::log_capture log;
  uint32_t version = 0, sub = 9, fmt = 0, w = 0, h = 0, fps = 0, afmt = 0, ach = 0, arate = 0;
  uint64_t duration = 0;
  char name[68] = {}, sn[68] = {};
  ASSERT_EQ(pb.init(path.c_str(), &version, &sub, &duration, &fmt, &w, &h, &fps, &afmt, &ach,
                    &arate, name, sn, PLAYBACK_MODE_PUSH),
            0u);
  EXPECT_TRUE(log.contains("before return"));
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(sub, 0u);
  EXPECT_EQ(duration, 40u);
  EXPECT_EQ(std::vector<uint32_t>({fmt, w, h, fps, afmt, ach, arate}),
            std::vector<uint32_t>({1, 704, 576, 25, 5, 1, 8000}));
  EXPECT_STREQ(name, "camera");
  EXPECT_STREQ(sn, "SN0123456789");
  playback_frame_info_ f{};
  EXPECT_FALSE(pb.get_one_frame(&f)) << "push mode has no pull";
  EXPECT_EQ(pb.uninit(), 0u);
  EXPECT_EQ(pb.uninit(), static_cast<uint32_t>(LOCAL_ERR_STATE));

  // Without a playback behind it, every operation does nothing.
  EXPECT_FALSE(pb.start());
  EXPECT_EQ(pb.get_rate(), 0);
  EXPECT_EQ(pb.get_position(), 0.0);
  pb.step_frame(PLAYBACK_STEP_FORWARD);

  struct refusal {
    const char* path;
    uint32_t code;
  };
  const std::string unknown = pbtest::put_file("unknown.qvv", bytes_t(300, 'x'));
  const std::string missing = rectest::test_file("missing.qvv");
  for (const refusal& c :
       {refusal{nullptr, LOCAL_ERR_ARGUMENT}, refusal{missing.c_str(), LOCAL_ERR_OPEN},
        refusal{unknown.c_str(), LOCAL_ERR_NOT_RECORDING}}) {
    local_playback_r other;
    ASSERT_TRUE(other.create());
    EXPECT_EQ(other.init(c.path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, PLAYBACK_MODE_PUSH),
              c.code);
    EXPECT_EQ(other.uninit(), static_cast<uint32_t>(LOCAL_ERR_STATE));
    other.release();
  }
}

}  // namespace
