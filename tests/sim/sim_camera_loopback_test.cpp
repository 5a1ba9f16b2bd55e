// The simulated camera as the SDK meets it on loopback: however far its
// clip has played, every new live video stream starts with the parameter
// sets and a key picture, so its first picture decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sim/device/sim_camera.h"

namespace {

constexpr size_t kFrameHeader = 16;

struct seen_t {
  std::mutex m;
  std::vector<std::string> payloads;
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return payloads.size();
  }
};

void keep(void* user, _FRAME_DATA* f, int code) {
  if (!f || code != 0 || f->len < kFrameHeader) return;
  auto* s = static_cast<seen_t*>(user);
  std::lock_guard<std::mutex> g(s->m);
  s->payloads.emplace_back(reinterpret_cast<const char*>(f->data) + kFrameHeader,
                           f->len - kFrameHeader);
}

// The type of the first unit of an Annex-B payload; -1 without one.
int first_unit(const std::string& p) {
  size_t at = 0;
  while (at < p.size() && p[at] == 0) ++at;
  if (at < 2 || at + 1 >= p.size() || p[at] != 1) return -1;
  return static_cast<uint8_t>(p[at + 1]) & 0x1F;
}

// Polls until `done` or a generous limit; the limit only keeps a broken
// run from hanging.
template <class F>
bool eventually(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(sim_camera, EveryNewStreamStartsWithParameterSetsAndAKeyPicture) {
  sdk_init();
  qvsim::sim_camera_spec_t spec;
  spec.width = 64;
  spec.height = 48;
  spec.frames = 50;  // two groups of 25 pictures
  qvsim::sim_camera_t cam(2, spec);
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  void* session = nullptr;
  ASSERT_EQ(pu_login("127.0.0.1", cam.dev.port(), spec.sn.c_str(), "guest", "", 0, &session), 0);
  void* decoder = nullptr;
  ASSERT_EQ(video_decoder_create(1, &decoder), 0);
  size_t joined = 0;
  // Joining in the middle of the first group, then of the second.
  for (size_t join_at : {13u, 40u}) {
    SCOPED_TRACE("joined after " + std::to_string(join_at) + " frames");
    ASSERT_TRUE(eventually([&] { return cam.sent() >= joined + join_at; }));
    joined = cam.sent();
    seen_t seen;
    pu_open_video_param p{0, 0, 1, &keep, 0, &seen};
    void* video = nullptr;
    ASSERT_EQ(pu_open_video(session, &p, &video), 0);
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(pu_start_video(video, &res), 0);
    ASSERT_TRUE(eventually([&] { return seen.count() >= 3; }));
    pu_stop_video(video);
    pu_close_video(video);
    std::lock_guard<std::mutex> g(seen.m);
    EXPECT_EQ(first_unit(seen.payloads[0]), 7);  // sequence parameter set
    EXPECT_EQ(first_unit(seen.payloads[1]), 8);  // picture parameter set
    // The parameter sets give no picture; the key picture then decodes.
    void* yuv = nullptr;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NE(video_decoder_decode(decoder, seen.payloads[i].data(),
                                     static_cast<int>(seen.payloads[i].size()), &yuv),
                0);
      if (yuv) yuv_release(yuv);
      yuv = nullptr;
    }
    const std::string& picture = seen.payloads[2];
    ASSERT_EQ(video_decoder_decode(decoder, picture.data(), static_cast<int>(picture.size()), &yuv),
              0);
    yuv_planes planes{};
    yuv_get_planes(yuv, &planes);
    EXPECT_EQ(planes.width, 64);
    yuv_release(yuv);
  }
  video_decoder_destroy(decoder);
  pu_logout(session, 0);
  cam.stop();
}

}  // namespace
