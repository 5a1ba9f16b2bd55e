#include "demo/live_road.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "demo/record_road.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/device/device.h"
#include "sdk/device/device_manager.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/tree_holder.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/timer.h"
#include "sdk/service/websvc.h"
#include "sdk/utility/local_capture.h"
#include "sim/device/sim_device.h"
#include "sim/device/sim_live_feed.h"
#include "sim/media/h264_source.h"
#include "sim/platform/sim_service.h"
#include "sim/relay/sim_relay.h"

namespace {

// The simulated account and its camera.
constexpr const char* k_user = "alice";
constexpr const char* k_password = "alice-Pa55";
constexpr const char* k_camera_sn = "SIM0002";
constexpr int k_camera_id = 501;
constexpr int k_group_id = 50;
// How often the watcher reports while the video runs.
constexpr int k_report_period_ms = 1000;

// The camera's answer to a live video request.
std::string video_answer(const qvsim::h264_stream_spec& spec) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>0</Channel>\n"
         "    <Video Encoding=\"1\" ImageWidth=\"" +
         std::to_string(spec.width) + "\" ImageHeight=\"" + std::to_string(spec.height) +
         "\" Fps=\"" + std::to_string(spec.fps) + "\" GopSize=\"" + std::to_string(spec.gop) +
         "\" />\n</Message>\n";
}
const std::string k_device_info =
    std::string(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
        "    <DevName>shop camera</DevName>\n    <DevType>IPC</DevType>\n    <SN>SIM0002</SN>\n"
        "    <TotalChannel>1</TotalChannel>\n    <AlarmInCount>1</AlarmInCount>\n"
        "    <AlarmOutCount>0</AlarmOutCount>\n    <Sensor>0</Sensor>\n"
        "    <Channel0><Video Support=\"1\" Name=\"main\"/><Audio Support=\"1\" Type=\"5\" "
        "Sample=\"8000\" AudioChannel=\"1\"/><Talk Support=\"1\"/><Ptz Support=\"0\"/>"
        "<Channel Name=\"Front door\"/></Channel0>\n</Message>\n") +
    std::string(1, '\0');

// The frames the live video sink received, copied out of the callback.
struct received_video {
  std::mutex m;
  std::vector<std::vector<uint8_t>> payloads;
  int failures = 0;

  static void sink(void* user, _FRAME_DATA* frame, int code) {
    auto* self = static_cast<received_video*>(user);
    std::lock_guard<std::mutex> g(self->m);
    if (!frame || code != 0) {
      ++self->failures;
      return;
    }
    // The bytes begin with the 16-byte frame header.
    constexpr uint32_t k_header = sizeof(_FRAME_INFO);
    if (frame->len <= k_header) return;
    self->payloads.emplace_back(frame->data + k_header, frame->data + frame->len);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return payloads.size();
  }
};

// The account's tree as the device list fills it: one group with the
// camera, reached directly at its address or through the relay.
device_t* add_camera(device_manager_r tree, uint16_t device_port, uint16_t relay_port) {
  device_t* group = tree.get_node(k_group_id, NODE_TYPE_GROUP);
  group_detail_record g{const_cast<char*>("Shop"), nullptr};
  node_info grec{k_group_id, NODE_TYPE_GROUP, &g, nullptr};
  device_r(group).set_device_config(DEVICE_COMMAND_NODE, &grec, sizeof grec);
  device_r(tree.get_root()).append_child(group);

  device_t* cam = tree.get_node(k_camera_id, NODE_TYPE_DEVICE);
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(device_port);
  device_detail_record d{};
  d.URI = const_cast<char*>(uri.c_str());
  d.SN = const_cast<char*>(k_camera_sn);
  d.Name = const_cast<char*>("Front door camera");
  device_relay_record r{};
  r.RelayServerIP = const_cast<char*>("127.0.0.1");
  r.RelayServerPort = relay_port;
  node_info rec{k_camera_id, NODE_TYPE_DEVICE, &d, &r};
  device_r(cam).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof rec);
  device_r(cam).set_device_config(DEVICE_COMMAND_NODE_RELAY, &rec, sizeof rec);
  device_r(cam).set_online(true);
  device_r(group).append_child(cam);
  tree.update_sn(cam, k_camera_sn);
  return cam;
}

bool sign_in(websvc_r ws, uint16_t port) {
  ws.set_addr("127.0.0.1", port);
  ws.set_plat_info("iPhone", "640*1136", "8.0");
  ws.set_keep_time(60);
  bas::TAsynWaiter<void(int, bool)> w;
  ws.authenticate(k_user, k_password, w.callback().get());
  const bool answered = w.wait() == 0;
  const bool ok = answered && w.get<1>();
  std::printf("qvdemo: signed in to the platform at 127.0.0.1:%u as %s: %s (reply %d)\n",
              static_cast<unsigned>(port), k_user, ok ? "yes" : "no", w.get<0>());
  return ok;
}

void sign_out(websvc_r ws) {
  bas::TAsynWaiter<void(int, bool)> w;
  ws.logout(w.callback().get());
  w.wait();
}

// Decodes every received frame and writes the last picture; the number of
// pictures decoded.
int decode_and_snapshot(received_video& video, const std::string& path, bool* saved) {
  codec_video_r codec;
  yuv_r picture;
  *saved = false;
  if (!codec.create() || !picture.create()) return 0;
  codec.init();
  int pictures = 0;
  std::lock_guard<std::mutex> g(video.m);
  for (const std::vector<uint8_t>& f : video.payloads) {
    if (codec.decode(&picture, f.data(), static_cast<int>(f.size())) != 0) continue;
    ++pictures;
    // The picture lives until the next decode: keep the newest on disk.
    *saved = local_capture_t::capture(path.c_str(), &picture, BITMAP_FORMAT_RGB32) == 0;
  }
  picture.release();
  codec.release();
  return pictures;
}

bool watch_live(void* session, const live_road_options& o) {
  received_video video;
  const pu_open_video_param p{0, 0, 1, &received_video::sink, 0, &video};
  void* stream = nullptr;
  _OPEN_VIDEO_RES res{};
  int rc = pu_open_video(session, &p, &stream);
  if (rc == SDK_OK) rc = pu_start_video(stream, &res);
  if (rc != SDK_OK) {
    std::printf("qvdemo: live video did not start (%d)\n", rc);
    if (stream) pu_close_video(stream);
    return false;
  }
  std::printf("qvdemo: live video of channel %u: %dx%d at %d fps\n",
              static_cast<unsigned>(res.channel), int{res.image_width}, int{res.image_height},
              int{res.fps});
  for (int waited = 0; waited < o.live_ms; waited += k_report_period_ms) {
    sleep_ms(std::min(k_report_period_ms, o.live_ms - waited));
    std::printf("qvdemo:   %zu frames received\n", video.count());
  }
  pu_stop_video(stream);
  pu_close_video(stream);

  const std::string path = o.output_dir + "/" + k_live_snapshot_name;
  bool saved = false;
  const int pictures = decode_and_snapshot(video, path, &saved);
  std::printf("qvdemo: %zu frames received, %d pictures decoded; snapshot %s%s\n", video.count(),
              pictures, path.c_str(), saved ? "" : " NOT written");
  return pictures > 0 && saved;
}

}  // namespace

const char* connection_type_name(int ct) {
  switch (ct) {
    case PU_CONNECT_DIRECT:
      return "direct";
    case PU_CONNECT_NAT:
      return "traversal";
    case PU_CONNECT_RELAY:
      return "relay";
    default:
      return "none";
  }
}

bool live_road(const live_road_options& o) {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")) || !platform.start()) {
    std::printf("qvdemo: cannot start the simulated platform\n");
    return false;
  }
  service.install();

  const qvsim::h264_stream_spec spec = live_road_camera_spec();
  std::string error;
  const std::vector<uint8_t> h264 = qvsim::make_h264_stream(spec, &error);
  if (h264.empty()) {
    std::printf("qvdemo: cannot make the camera's picture: %s\n", error.c_str());
    return false;
  }
  const std::string salt = connection_settings().login_salt;
  qvsim::sim_device_t dev(2);
  qvsim::sim_device_t::login_answer_t login;
  dev.answer_login(login);
  dev.check_login(salt, "guest");
  dev.serve_live(video_answer(spec), std::string());
  dev.answer(net::NET_CMD_DEVICE_INFO, 0, k_device_info);
  qvsim::sim_relay_t relay(salt);
  relay.set_credentials("guest", "");
  relay.accept("<Message><Ver>2.0</Ver></Message>", qvsim::relay_target_t{"127.0.0.1", dev.port()});
  if (!dev.start() || !relay.start()) {
    std::printf("qvdemo: cannot start the simulated camera\n");
    return false;
  }
  qvsim::sim_live_feed_t feed(dev, qvsim::camera_media(qvsim::camera_frames(h264), spec.fps),
                              1000 / spec.fps);
  feed.start();

  websvc_r ws;
  bool ok = ws.create() && sign_in(ws, platform.port());

  // The tree the device list brings (the simulated platform does not
  // serve device lists yet, so the demo fills it the same way).
  device_manager_r manager;
  manager.create();
  device_t* camera = add_camera(manager, dev.port(), relay.port());
  void* tree = tree_holder_new(manager);
  int devices = 0;
  tree_get_all_device_count(tree, &devices);
  std::printf("qvdemo: device tree: %d device(s)\n", devices);

  void* node = nullptr;
  void* session = nullptr;
  if (ok) ok = tree_find_device_by_sn(tree, k_camera_sn, &node) == SDK_OK && node == camera;
  if (ok) {
    static const int k_connect_param[3] = {0, 4, 7};
    const int rc = pu_login_by_node(node, k_connect_param, &session);
    int ct = 0;
    if (rc == SDK_OK) pu_get_connect_type(session, &ct);
    std::printf("qvdemo: logged in to %s: result %d, connection %s\n", k_camera_sn, rc,
                connection_type_name(ct));
    ok = rc == SDK_OK;
  }
  if (ok) {
    _DEVICE_INFO info{};
    if (pu_get_device_info(session, &info) == SDK_OK) {
      std::printf("qvdemo: device \"%s\" (%s), %d channel(s)\n", info.dev_name, info.dev_type,
                  int{info.total_channel});
      for (int i = 0; i < info.total_channel; ++i) {
        std::printf("qvdemo:   channel %d \"%s\": video %d, audio %d, talk %d, ptz %d\n", i,
                    info.channel[i]->channel_name, info.channel[i]->video, info.channel[i]->audio,
                    info.channel[i]->talk, info.channel[i]->ptz);
        sdk_free(info.channel[i]);
      }
    }
    ok = watch_live(session, o);
    if (ok) ok = record_road(session, o.output_dir, o.live_ms);
  }
  if (session) pu_logout(session, 0);
  tree_release(tree);
  if (!ws.empty()) {
    sign_out(ws);
    ws.release();
  }
  feed.stop();
  relay.stop();
  dev.stop();
  platform.stop();
  return ok;
}
