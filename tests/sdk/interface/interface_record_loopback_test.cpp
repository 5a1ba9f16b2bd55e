// Record query and remote playback functions on a session logged in to the
// simulated device, in both header versions: the query's items in the
// device's order, playback controls, the end of a recording, refusals and
// the handle rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "tests/sdk/interface/interface_device_support.h"
#include "tests/sdk/protocol/netport_test_support.h"

using namespace ifacetest;

namespace {

constexpr uint16_t k_query = 0x0701;
constexpr uint16_t k_open = 0x0702;
constexpr uint16_t k_stop = 0x0705;

// What the playback sink saw of one call.
struct seen_t {
  int end = 0;
  int code = 0;
  bool all_zero = false;  // the record itself
  uint16_t frame_type = 0;
  std::string payload;  // after the 16-byte header
};
using seen_log = netporttest::value_log_t<seen_t>;

void log_playback(void* user, unsigned char end, _FRAME_DATA* f, int code) {
  seen_t s;
  s.end = end;
  s.code = code;
  _FRAME_DATA copy;
  memcpy(&copy, f, sizeof(copy));
  static const _FRAME_DATA zero{};
  s.all_zero = memcmp(&copy, &zero, sizeof(copy)) == 0;
  s.frame_type = copy.info.frame_type;
  if (copy.data && copy.len > 16)
    s.payload.assign(reinterpret_cast<const char*>(copy.data) + 16, copy.len - 16);
  static_cast<seen_log*>(user)->add(s);
}

qvsim::media_frame_t media(uint16_t media_type, uint16_t frame_type, std::string payload) {
  qvsim::media_frame_t m;
  m.media_type = media_type;
  m.frame_type = frame_type;
  m.timestamp = 1000;
  m.payload = std::move(payload);
  return m;
}

// A camera and a guest session on it.
struct record_session {
  scoped_timings t;
  sim_camera cam;
  void* session = nullptr;
  explicit record_session(int version) : cam(version) { session = guest_login(cam); }
  ~record_session() {
    if (session) pu_logout(session, 0);
    EXPECT_TRUE(sessions_gone());
  }
};

pu_record_query_param query_param(int channel) {
  pu_record_query_param p{};
  p.channel = channel;
  p.record_type = 255;
  p.search_mode = 1;
  snprintf(p.start_time, sizeof(p.start_time), "2026-12-01 00:00:00");
  snprintf(p.end_time, sizeof(p.end_time), "2026-12-01 23:59:59");
  return p;
}

pu_open_playback_param playback_param(seen_log* log) {
  pu_open_playback_param p{};
  p.channel = 2;
  p.play_mode = 1;
  snprintf(p.file_name, sizeof(p.file_name), "/rec/a.264");
  p.play_time = 30;
  p.sink = &log_playback;
  p.user = log;
  return p;
}

// Two frames, the first sent at once, the second on resume.
qvsim::sim_device_t::playback_script_t two_frames(uint32_t control_status = 0) {
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/></Message>";
  script.frames = {media(3, 1, "key"), media(3, 0, "p1")};
  script.first_burst = 1;
  script.control_status = control_status;
  return script;
}

// The playback of playback_param opened on the session; null on failure.
void* open_playback(void* session, seen_log* log) {
  const pu_open_playback_param p = playback_param(log);
  _PLAYBACK_RES res;
  void* playback = nullptr;
  EXPECT_EQ(SDK_OK, pu_open_playback(session, &p, &res, &playback));
  return playback;
}

class Records : public ::testing::TestWithParam<int> {};

TEST_P(Records, QueryHandsOutTheDevicesItemsInOrderThenNoMore) {
  const std::string long_name = "/" + std::string(258, 'f');  // 259 characters
  struct case_t {
    std::vector<qvsim::sim_device_t::record_file_t> files;
  } cases[] = {
      {{}},
      {{{"2026-12-01 08:00:00", "2026-12-01 09:00:00", "/rec/a.264", 1},
        {"2026-12-01 10:00:00", "2026-12-01 10:30:00", "/rec/b.264", 2},
        {"2026-12-01 11:00:00", "2026-12-01 11:05:00", long_name, 4}}},
  };
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.files.size());
    r.cam.dev.set_records(2, c.files);
    const pu_record_query_param p = query_param(2);
    void* query = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_record_query(r.session, &p, &query));
    ASSERT_NE(nullptr, query);
    for (const auto& want : c.files) {
      pu_record_item item;
      memset(&item, 0xEE, sizeof(item));
      ASSERT_EQ(SDK_OK, pu_get_record_item(query, &item));
      EXPECT_EQ(want.start_time, item.start_time);
      EXPECT_EQ(want.end_time, item.end_time);
      EXPECT_EQ(want.file_name, item.file_name);
      const int type = item.record_type;
      EXPECT_EQ(want.record_type, type);
    }
    pu_record_item item;
    EXPECT_EQ(SDK_ERR_NO_MORE, pu_get_record_item(query, &item));
    EXPECT_EQ(SDK_ERR_NO_MORE, pu_get_record_item(query, &item));
    EXPECT_EQ(SDK_ERR_ARGUMENT, pu_get_record_item(query, nullptr));
    EXPECT_EQ(SDK_OK, pu_close_record_query(query, 0));
    EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_record_query(query, 0));
    EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_get_record_item(query, &item));
  }
  // The request carried the search.
  const auto sent = r.cam.dev.frames_with(k_query);
  ASSERT_FALSE(sent.empty());
  for (const char* part : {"<Channel>2</Channel>", "<RecordType>255</RecordType>",
                           "<StartTime>2026-12-01 00:00:00</StartTime>",
                           "<EndTime>2026-12-01 23:59:59</EndTime>", "<SearchMode>1</SearchMode>"})
    EXPECT_NE(std::string::npos, sent.back().body.find(part)) << part;
}

TEST_P(Records, AQueryTheDeviceRefusesGivesItsCode) {
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  r.cam.dev.set_records(2, {}, std::string(), 0x40900105);
  const pu_record_query_param p = query_param(2);
  void* query = reinterpret_cast<void*>(1);
  EXPECT_EQ(0x00900105, pu_open_record_query(r.session, &p, &query));
  EXPECT_EQ(nullptr, query);
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_record_query(nullptr, &p, &query));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_record_query(r.session, nullptr, &query));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_record_query(r.session, &p, nullptr));
}

TEST_P(Records, PlaybackPausesResumesAndEndsWithAZeroFrame) {
  seen_log log;  // outlives the session
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"1280\" Height=\"720\"/>"
      "<Audio Format=\"5\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>3600</ContinuousTime>"
      "<Basetime>77</Basetime></Message>";
  script.frames = {media(3, 1, "key"), media(3, 0, "p1"), media(4, 5, "aud"), media(3, 0, "p2")};
  script.first_burst = 2;
  r.cam.dev.set_playback(script);

  const pu_open_playback_param p = playback_param(&log);
  _PLAYBACK_RES res;
  memset(&res, 0xEE, sizeof(res));
  void* playback = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_playback(r.session, &p, &res, &playback));
  ASSERT_NE(nullptr, playback);
  const _PLAYBACK_RES want{1, 25, 1280, 720, 5, 1, 8000, 3600};
  EXPECT_EQ(0, memcmp(&want, &res, sizeof(res)));
  const auto opens = r.cam.dev.frames_with(k_open);
  ASSERT_EQ(1u, opens.size());
  for (const char* part :
       {"<Channel>2</Channel>", "<FileName>/rec/a.264</FileName>", "<PlayTime>30</PlayTime>"})
    EXPECT_NE(std::string::npos, opens[0].body.find(part)) << part;

  EXPECT_EQ(SDK_OK, pu_start_playback(playback));
  ASSERT_TRUE(log.wait(2));
  EXPECT_EQ(SDK_OK, pu_pause_playback(playback));
  EXPECT_EQ(2u, log.count()) << "paused: nothing more until resumed";
  EXPECT_EQ(SDK_OK, pu_resume_playback(playback));
  ASSERT_TRUE(log.wait(5));
  const std::vector<seen_t> got = log.values();
  const char* payloads[] = {"key", "p1", "aud", "p2"};
  const int types[] = {1, 0, -1, 0};  // the audio frame's type is the version's own
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, got[i].end);
    EXPECT_EQ(0, got[i].code);
    EXPECT_EQ(payloads[i], got[i].payload);
    if (types[i] >= 0) {
      EXPECT_EQ(types[i], got[i].frame_type);
    } else {
      EXPECT_GT(got[i].frame_type, 1);
    }
  }
  EXPECT_EQ(1, got[4].end);
  EXPECT_EQ(0, got[4].code);
  EXPECT_TRUE(got[4].all_zero);

  EXPECT_EQ(SDK_OK, pu_stop_playback(playback));
  EXPECT_TRUE(asynctest::eventually([&] { return !r.cam.dev.frames_with(k_stop).empty(); }));
  EXPECT_EQ(SDK_OK, pu_close_playback(playback));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_playback(playback));
  int (*controls[])(void*) = {pu_start_playback, pu_stop_playback, pu_pause_playback,
                              pu_resume_playback, pu_close_playback};
  for (auto control : controls) {
    EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, control(playback));
    EXPECT_EQ(SDK_ERR_ARGUMENT, control(nullptr));
  }
  EXPECT_EQ(5u, log.count()) << "nothing after the close";
}

TEST_P(Records, StopDoesNotWaitForTheDeviceButPauseDoes) {
  seen_log log;
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  r.cam.dev.set_playback(two_frames(0x40900107));  // every control refused
  void* playback = open_playback(r.session, &log);
  ASSERT_NE(nullptr, playback);
  EXPECT_EQ(0x00900107, pu_pause_playback(playback));
  EXPECT_EQ(0x00900107, pu_resume_playback(playback));
  EXPECT_EQ(SDK_OK, pu_stop_playback(playback));
  EXPECT_EQ(SDK_OK, pu_close_playback(playback));
}

TEST_P(Records, APlaybackTheDeviceRefusesGivesItsCodeAndNoHandle) {
  seen_log log;
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  qvsim::sim_device_t::playback_script_t script;
  script.open_status = 0x40900105;
  r.cam.dev.set_playback(script);
  const pu_open_playback_param p = playback_param(&log);
  _PLAYBACK_RES res;
  memset(&res, 0xEE, sizeof(res));
  void* playback = reinterpret_cast<void*>(1);
  EXPECT_EQ(0x00900105, pu_open_playback(r.session, &p, &res, &playback));
  EXPECT_EQ(nullptr, playback);
  const _PLAYBACK_RES zero{};
  EXPECT_EQ(0, memcmp(&zero, &res, sizeof(res)));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_playback(r.session, &p, nullptr, &playback));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_playback(r.session, &p, &res, nullptr));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_open_playback(nullptr, &p, &res, &playback));
  EXPECT_EQ(0u, log.count());
}

TEST_P(Records, ControlsAfterTheLogoutAnswerAtOnceThatThePlaybackEnded) {
  seen_log log;
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  r.cam.dev.set_playback(two_frames());
  void* playback = open_playback(r.session, &log);
  ASSERT_NE(nullptr, playback);
  ASSERT_TRUE(log.wait(1));
  ASSERT_EQ(SDK_OK, pu_logout(r.session, 0));
  r.session = nullptr;
  // The blocking time-out would answer SDK_ERR_TIMEOUT instead.
  const int not_running = sdk_component_code(NET_ERR_NOT_RUNNING);
  struct row {
    const char* call;
    int (*control)(void*);
  } rows[] = {{"pause", pu_pause_playback},
              {"resume", pu_resume_playback},
              {"stop", pu_stop_playback},
              {"pause again", pu_pause_playback}};
  for (const row& c : rows) EXPECT_EQ(not_running, c.control(playback)) << c.call;
  EXPECT_EQ(SDK_OK, pu_start_playback(playback));
  EXPECT_EQ(SDK_OK, pu_close_playback(playback));
  EXPECT_TRUE(r.cam.dev.frames_with(0x0707).empty()) << "nothing sent after the logout";
}

// A playback sink that notes any call running once the close returned. Its
// held call waits until the test lets it go, then returns (the host closes
// meanwhile) or closes the playback itself.
struct playback_close_watch {
  static constexpr int k_held_call = 5;
  // Longest the held call waits to be let go.
  static constexpr int k_hold_ms = 2000;
  bool close_inside = false;
  void* playback = nullptr;
  std::atomic<bool> closed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
  std::atomic<int> inside_result{1};
  asynctest::gate_t held, let_go;

  static void sink(void* user, unsigned char, _FRAME_DATA*, int) {
    auto* w = static_cast<playback_close_watch*>(user);
    if (w->closed.load()) ++w->late;
    if (++w->calls == k_held_call) {
      if (w->close_inside) {
        // Frames may come before the open call has handed out the handle.
        w->let_go.wait(k_hold_ms);
        w->inside_result = pu_close_playback(w->playback);
      } else {
        w->held.open();
        w->let_go.wait(k_hold_ms);
      }
    }
    if (w->closed.load()) ++w->late;  // still running after the close returned
  }
};

// The device sends a long recording in one burst; the playback closes while
// its frames are still arriving: no sink call once the close returned, and
// a close during a sink call waits for it.
TEST_P(Records, CloseWhileFramesArriveEndsTheSinkCalls) {
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/></Message>";
  script.frames.assign(400, media(3, 0, std::string(512, 'p')));
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "closed inside the sink" : "closed by the host");
    record_session r(GetParam());
    ASSERT_NE(nullptr, r.session);
    r.cam.dev.set_playback(script);
    playback_close_watch w;
    w.close_inside = inside;
    pu_open_playback_param p = playback_param(nullptr);
    p.sink = &playback_close_watch::sink;
    p.user = &w;
    _PLAYBACK_RES res;
    ASSERT_EQ(SDK_OK, pu_open_playback(r.session, &p, &res, &w.playback));
    if (inside) {
      w.let_go.open();
      ASSERT_TRUE(asynctest::eventually([&] { return w.inside_result.load() != 1; }));
      EXPECT_EQ(SDK_OK, w.inside_result.load());
      w.closed = true;
      EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_close_playback(w.playback));
    } else {
      ASSERT_TRUE(w.held.wait(k_wait_ms)) << "frames did not flow";
      std::thread closer([&] {
        EXPECT_EQ(SDK_OK, pu_close_playback(w.playback));
        w.closed = true;
      });
      // Once the handle reads empty the close has begun; it must still be
      // waiting for the running call.
      ASSERT_TRUE(asynctest::eventually(
          [&] { return pu_start_playback(w.playback) == SDK_ERR_EMPTY_HANDLE; }));
      EXPECT_FALSE(w.closed.load());
      w.let_go.open();
      closer.join();
    }
    // Frames still on their way must not reach the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0, w.late.load());
    EXPECT_EQ(playback_close_watch::k_held_call, w.calls.load());
  }
}

// A user moving from one record to the next: the first playback is
// stopped and closed while the device still sends its frames, and the
// second opens on the same session and plays.
TEST_P(Records, ASecondPlaybackOpensWhileTheFirstsFramesStillArrive) {
  seen_log first_log, second_log;  // outlive the session
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/><ContinuousTime>8</ContinuousTime></Message>";
  for (int i = 0; i < 200; ++i) {
    qvsim::media_frame_t m = media(3, i % 25 == 0 ? 1 : 0, "picture " + std::to_string(i));
    m.timestamp = 1000 + 40 * static_cast<uint64_t>(i);
    script.frames.push_back(m);
  }
  script.paced = true;
  r.cam.dev.set_playback(script);
  void* first = open_playback(r.session, &first_log);
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(SDK_OK, pu_start_playback(first));
  ASSERT_TRUE(first_log.wait(5));
  pu_stop_playback(first);
  EXPECT_EQ(SDK_OK, pu_close_playback(first));

  void* second = open_playback(r.session, &second_log);
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(SDK_OK, pu_start_playback(second));
  ASSERT_TRUE(second_log.wait(5));
  EXPECT_EQ("picture 0", second_log.at(0).payload);
  pu_stop_playback(second);
  EXPECT_EQ(SDK_OK, pu_close_playback(second));
  // The session stayed on its one connection: the closed stream does not
  // keep its link busy for the next one.
  const auto opens = r.cam.dev.frames_with(k_open);
  ASSERT_EQ(2u, opens.size());
  EXPECT_EQ(opens[0].connection, opens[1].connection);
  EXPECT_EQ(1, r.cam.dev.connections());
}

// The same road many times over, each record left as soon as its first
// frame is in and the next opened straight away: every opening plays from
// its own first frame, on the session's one link.
TEST_P(Records, RecordAfterRecordLeftMidStreamOpensEveryTime) {
  constexpr int k_rounds = 25;
  std::vector<std::unique_ptr<seen_log>> logs;  // outlive the session
  for (int i = 0; i < k_rounds; ++i) logs.push_back(std::make_unique<seen_log>());
  record_session r(GetParam());
  ASSERT_NE(nullptr, r.session);
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/><ContinuousTime>8</ContinuousTime></Message>";
  for (int i = 0; i < 200; ++i) {
    qvsim::media_frame_t m = media(3, i % 25 == 0 ? 1 : 0, "picture " + std::to_string(i));
    m.timestamp = 1000 + 10 * static_cast<uint64_t>(i);
    script.frames.push_back(m);
  }
  script.paced = true;
  // Each frame takes a while to go out, so that a stop, close and the next
  // open often arrive while the last frame taken is still being sent.
  script.send_cost = std::chrono::milliseconds(5);
  r.cam.dev.set_playback(script);
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pu_open_playback_param p = playback_param(logs[round].get());
    _PLAYBACK_RES res;
    void* playback = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_playback(r.session, &p, &res, &playback));
    ASSERT_NE(nullptr, playback);
    ASSERT_EQ(SDK_OK, pu_start_playback(playback));
    ASSERT_TRUE(logs[round]->wait(3));
    EXPECT_EQ("picture 0", logs[round]->at(0).payload);
    if (round % 2 == 0) pu_stop_playback(playback);  // a close with or without a stop first
    EXPECT_EQ(SDK_OK, pu_close_playback(playback));
  }
  EXPECT_EQ(static_cast<size_t>(k_rounds), r.cam.dev.count_with(k_open));
  EXPECT_EQ(1, r.cam.dev.connections());
}

INSTANTIATE_TEST_SUITE_P(Versions, Records, ::testing::Values(1, 2));

}  // namespace
