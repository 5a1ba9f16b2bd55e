// A host that uses the SDK as the app does and returns from main while
// everything runs: signed in to the platform, live video and audio flowing
// from a camera, a NAT traversal attempt under way and a LAN search
// repeating its broadcasts. The simulated peers run in this process and
// are never stopped, so traffic flows while the process ends.
//
//   exit_host_sdk LAN_INTERFACE
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo/live_road.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/nat2/nat2.h"
#include "sdk/nat2/nat2_settings.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/utility/device_search_settings.h"
#include "sim/device/sim_device.h"
#include "sim/nat/sim_trav.h"
#include "sim/platform/sim_service.h"

namespace {

constexpr const char* k_salt = "qvexit";
constexpr const char* k_sn = "SIM0001";
constexpr uint16_t k_video_open = 0x0101;
constexpr uint16_t k_audio_open = 0x0201;
// Frames each kind delivers to the host before main returns.
constexpr int k_frames_before_return = 10;
// Longest the host waits for a step, in 10 ms turns.
constexpr int k_turns = 3000;

std::atomic<int> video_frames{0};
std::atomic<int> audio_frames{0};
std::atomic<int> nat_results{0};
// The host keeps its traversal object and socket for its whole life.
nat2_r nat;
socket_r sock;

void count_video(void*, _FRAME_DATA* f, int code) {
  if (f && code == 0) video_frames.fetch_add(1);
}
void count_audio(void*, _FRAME_DATA* f, int code) {
  if (f && code == 0) audio_frames.fetch_add(1);
}
void ignore_lan(void*, _LAN_DEVICE_SEARCH_RES, int) {}

template <class P>
bool wait_for(P done) {
  for (int i = 0; i < k_turns; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::string answer_body(const char* element) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>0</Channel>\n    ") +
         element + "\n</Message>\n";
}

qvsim::media_frame_t frame(bool audio, int i) {
  qvsim::media_frame_t m;
  m.media_type = audio ? FRAME_MEDIA_AUDIO : FRAME_MEDIA_LIVE_VIDEO;
  m.frame_type = audio ? 5 : (i % 10 == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO);
  m.timestamp = static_cast<uint32_t>(40 * i);
  m.payload = std::string(audio ? 160 : 1200, static_cast<char>('a' + i % 26));
  return m;
}

int fail(const char* what) {
  std::printf("sdk host: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: exit_host_sdk LAN_INTERFACE");
  if (sdk_init() != SDK_OK) return fail("sdk_init failed");
  connection_settings_t c = connection_settings();
  c.login_salt = k_salt;
  set_connection_settings(c);

  // The peers, kept running until the process is gone.
  auto* platform = new qvsim::sim_platform_t;
  auto* service = new qvsim::sim_service_t(*platform);
  if (!start_simulated_platform(*service)) return fail("no platform");
  auto* camera = new qvsim::sim_device_t(2);
  qvsim::sim_device_t::login_answer_t login;
  login.body = "<Message><Ver>2.0</Ver></Message>";
  camera->answer_login(login);
  camera->check_login(k_salt, "guest");
  camera->serve_live(answer_body("<Video Encoding=\"1\" ImageWidth=\"176\" ImageHeight=\"144\" "
                                 "Fps=\"25\" GopSize=\"10\" />"),
                     answer_body("<Audio Type=\"5\" Sample=\"8000\" AudioChannel=\"1\" />"));
  if (!camera->start()) return fail("no camera");
  std::thread([camera] {
    for (int i = 0;; ++i) {
      camera->stream_live(k_video_open, {frame(false, i)});
      camera->stream_live(k_audio_open, {frame(true, i)});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  nat2_settings_t ns = nat2_settings();
  auto* trav_server = new qvsim::sim_trav_server_t(ns.tsx_tag);
  auto* trav_device = new qvsim::sim_trav_device_t(k_sn);
  trav_server->add_device(trav_device);
  if (!trav_device->start("127.0.0.1") || !trav_server->start("127.0.0.1"))
    return fail("no traversal server");

  // Signed in.
  if (!platform_sign_in(service->platform().port(), "alice", "alice-Pa55"))
    return fail("sign-in failed");

  // Live video and audio.
  void* session = nullptr;
  if (pu_login("127.0.0.1", camera->port(), k_sn, "guest", "", 0, &session) != SDK_OK)
    return fail("device login failed");
  const pu_open_video_param vp{0, 0, 1, &count_video, 0, nullptr};
  void* video = nullptr;
  _OPEN_VIDEO_RES vres{};
  if (pu_open_video(session, &vp, &video) != SDK_OK || pu_start_video(video, &vres) != SDK_OK)
    return fail("live video did not start");
  const pu_open_audio_param ap{0, &count_audio, nullptr};
  void* audio = nullptr;
  _OPEN_AUDIO_RES ares{};
  if (pu_open_audio(session, &ap, &ares, &audio) != SDK_OK || pu_start_audio(audio) != SDK_OK)
    return fail("live audio did not start");

  // A traversal attempt, not waited for.
  if (!nat.create() || !sock.create()) return fail("no NAT object");
  bas::callback<void(int, socket_r)> done([](int, socket_r) { nat_results.fetch_add(1); });
  nat.connect(sock, k_sn, "127.0.0.1", trav_server->port(), "", 0, "", 0, 0, done.get());

  // A LAN search on the given interface, re-sending every period.
  device_search_settings_t ds = device_search_settings();
  ds.interface_name = argv[1];
  ds.period_unit_ms = 20;
  set_device_search_settings(ds);
  const lan_search_param lp{3, nullptr, nullptr, nullptr, 1, &ignore_lan, nullptr};
  void* search = nullptr;
  const int lan = lan_search_open(&lp, &search);
  if (lan != SDK_OK) {
    std::printf("sdk host: LAN search did not open (0x%x)\n", static_cast<unsigned>(lan));
    return 1;
  }
  lan_search_probe(search);

  if (!wait_for([] {
        return video_frames.load() >= k_frames_before_return &&
               audio_frames.load() >= k_frames_before_return;
      }))
    return fail("no frames");
  std::printf("sdk host: signed in, %d video and %d audio frames, NAT attempt %s, LAN search "
              "open; returning from main\n",
              video_frames.load(), audio_frames.load(),
              nat_results.load() ? "ended" : "running");
  return 0;
}
