// Calls on every kind of device handle racing the logout or close of the
// same handle on another thread: each call answers 0, the closed object's
// own failure, or -1 once the holder is empty. None may touch the object
// after it is freed (AddressSanitizer) or race its close (ThreadSanitizer),
// and none may be left waiting for an answer the close dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/protocol/protocol_result_codes.h"
#include "sdk/runtime/result_codes.h"
#include "tests/sdk/interface/handle_race_support.h"
#include "tests/sdk/interface/interface_device_support.h"
#include "tests/sdk/protocol/live_test_support.h"

using namespace ifacetest;

namespace {

// Each round opens a fresh handle and races its close once.
constexpr int k_rounds = 15;

using handlerace::race_calls_with_close;

void ignore_frame(void*, _FRAME_DATA*, int) {}
void ignore_playback(void*, unsigned char, _FRAME_DATA*, int) {}

// What a device command answers when its session was logged out.
int aborted() { return sdk_component_code(pu_link_error_code(BIO_ERR_ABORTED)); }
// What a stream's control answers once the stream is closed.
int ended() { return sdk_component_code(NET_ERR_NO_STREAM); }

// A camera that answers everything the races ask for.
struct answering_camera {
  scoped_timings t;
  sim_camera cam;
  explicit answering_camera(int version) : cam(version) {
    cam.dev.serve_live(livetest::video_answer(0), livetest::audio_answer(0));
    cam.dev.answer(net::NET_CMD_DEVICE_INFO, 0,
                   std::string("<Message><DevName>Gate</DevName><TotalChannel>0</TotalChannel>"
                               "</Message>") +
                       '\0');
    cam.dev.set_records(0, {{"2026-12-01 08:00:00", "2026-12-01 08:10:00", "/rec/a.264", 1},
                            {"2026-12-01 09:00:00", "2026-12-01 09:10:00", "/rec/b.264", 1}});
    qvsim::sim_device_t::playback_script_t script;
    script.open_body = "<Message><Video Format=\"1\"/></Message>";
    cam.dev.set_playback(script);
  }
};

class HandleRace : public ::testing::TestWithParam<int> {};

TEST_P(HandleRace, SessionCallsRacingTheLogout) {
  answering_camera c(GetParam());
  for (int round = 0; round < k_rounds; ++round) {
    void* s = guest_login(c.cam);
    ASSERT_NE(nullptr, s);
    int ct = 0;
    _DEVICE_INFO info{};
    race_calls_with_close(
        "session",
        {[&] { return pu_get_connect_type(s, &ct); }, [&] { return pu_get_device_info(s, &info); },
         [&] { return pu_ptz_control(s, 0, 1, 1); }},
        [&] { return pu_logout(s, 0); }, {SDK_OK, SDK_ERR_EMPTY_HANDLE, aborted()});
  }
  EXPECT_TRUE(sessions_gone());
}

TEST_P(HandleRace, StreamCallsRacingTheirClose) {
  answering_camera c(GetParam());
  void* s = guest_login(c.cam);
  ASSERT_NE(nullptr, s);
  const std::set<int> allowed{SDK_OK, SDK_ERR_EMPTY_HANDLE, ended()};
  for (int round = 0; round < k_rounds; ++round) {
    const pu_open_video_param vp{0, 0, 1, &ignore_frame, 0, nullptr};
    void* video = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_video(s, &vp, &video));
    _OPEN_VIDEO_RES vres{};
    ASSERT_EQ(SDK_OK, pu_start_video(video, &vres));
    race_calls_with_close("video",
                          {[&] { return pu_request_video(video); },
                           [&] { return pu_stop_video(video); },
                           [&] { return pu_start_video(video, &vres); }},
                          [&] { return pu_close_video(video); }, allowed);

    const pu_open_audio_param ap{0, &ignore_frame, nullptr};
    _OPEN_AUDIO_RES ares{};
    void* audio = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_audio(s, &ap, &ares, &audio));
    race_calls_with_close("audio",
                          {[&] { return pu_start_audio(audio); },
                           [&] { return pu_stop_audio(audio); }},
                          [&] { return pu_close_audio(audio, 0); }, allowed);

    const pu_open_talk_param tp{0, 2, 8000, 1};
    void* talk = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_talk(s, &tp, &talk));
    uint8_t bytes[16] = {};
    _FRAME_DATA f{};
    f.len = sizeof bytes;
    f.data = bytes;
    race_calls_with_close("talk",
                          {[&] { return pu_start_talk(talk); },
                           [&] { return pu_send_talk_data(talk, &f); },
                           [&] { return pu_stop_talk(talk); }},
                          [&] { return pu_close_talk(talk); }, allowed);
  }
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
  EXPECT_TRUE(sessions_gone());
}

TEST_P(HandleRace, RecordCallsRacingTheirClose) {
  answering_camera c(GetParam());
  void* s = guest_login(c.cam);
  ASSERT_NE(nullptr, s);
  for (int round = 0; round < k_rounds; ++round) {
    pu_record_query_param qp{};
    qp.record_type = 255;
    qp.search_mode = 1;
    snprintf(qp.start_time, sizeof qp.start_time, "2026-12-01 00:00:00");
    snprintf(qp.end_time, sizeof qp.end_time, "2026-12-01 23:59:59");
    void* query = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_record_query(s, &qp, &query));
    pu_record_item item{};
    race_calls_with_close("record query", {[&] { return pu_get_record_item(query, &item); }},
                          [&] { return pu_close_record_query(query, 0); },
                          {SDK_OK, SDK_ERR_EMPTY_HANDLE, SDK_ERR_NO_MORE});

    pu_open_playback_param pp{};
    snprintf(pp.file_name, sizeof pp.file_name, "/rec/a.264");
    pp.play_mode = 1;
    pp.sink = &ignore_playback;
    _PLAYBACK_RES res{};
    void* playback = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_playback(s, &pp, &res, &playback));
    race_calls_with_close("playback",
                          {[&] { return pu_start_playback(playback); },
                           [&] { return pu_pause_playback(playback); },
                           [&] { return pu_resume_playback(playback); },
                           [&] { return pu_stop_playback(playback); }},
                          [&] { return pu_close_playback(playback); },
                          {SDK_OK, SDK_ERR_EMPTY_HANDLE, sdk_component_code(NET_ERR_NOT_RUNNING)});
  }
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
  EXPECT_TRUE(sessions_gone());
}

// A logout racing the calls of the streams opened on the session: the
// streams end, their handles stay full until closed. A call the logout
// caught waiting for the device answers the session's abort instead.
TEST_P(HandleRace, StreamCallsRacingTheSessionsLogout) {
  answering_camera c(GetParam());
  for (int round = 0; round < k_rounds; ++round) {
    void* s = guest_login(c.cam);
    ASSERT_NE(nullptr, s);
    const pu_open_video_param vp{0, 0, 1, &ignore_frame, 0, nullptr};
    void* video = nullptr;
    ASSERT_EQ(SDK_OK, pu_open_video(s, &vp, &video));
    _OPEN_VIDEO_RES vres{};
    ASSERT_EQ(SDK_OK, pu_start_video(video, &vres));
    std::map<int, int> seen;
    asynctest::race(
        [&] {
          for (int i = 0; i < 6; ++i) {
            ++seen[pu_request_video(video)];
            ++seen[pu_stop_video(video)];
            ++seen[pu_start_video(video, &vres)];
          }
        },
        [&] { EXPECT_EQ(SDK_OK, pu_logout(s, 0)); });
    EXPECT_EQ(SDK_OK, pu_close_video(video));
    for (const auto& [code, n] : seen)
      EXPECT_TRUE(code == SDK_OK || code == ended() || code == aborted())
          << "answered 0x" << std::hex << code << std::dec << " (" << n << " times)";
  }
  EXPECT_TRUE(sessions_gone());
}

INSTANTIATE_TEST_SUITE_P(Versions, HandleRace, ::testing::Values(1, 2));

}  // namespace
