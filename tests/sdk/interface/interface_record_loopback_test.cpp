// Record query and remote playback functions on a session logged in to the
// simulated device, in both header versions: the query's items in the
// device's order, playback controls, the end of a recording, refusals and
// the handle rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Video Format=\"1\"/></Message>";
  script.frames = {media(3, 1, "key"), media(3, 0, "p1")};
  script.first_burst = 1;
  script.control_status = 0x40900107;  // every control refused
  r.cam.dev.set_playback(script);
  const pu_open_playback_param p = playback_param(&log);
  _PLAYBACK_RES res;
  void* playback = nullptr;
  ASSERT_EQ(SDK_OK, pu_open_playback(r.session, &p, &res, &playback));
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

INSTANTIATE_TEST_SUITE_P(Versions, Records, ::testing::Values(1, 2));

}  // namespace
