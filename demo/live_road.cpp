/*
 * Runs the whole user path against a simulated platform, camera and relay, then tears it all down.
 * live_road starts the platform and builds an H.264 test stream. It sets up a camera that answers
 * logins, live requests and device information, plus a relay that forwards to that camera, and
 * starts a feed pushing the stream's frames. It then scripts the account's device list with the
 * live ports and signs in. It fetches and prints the tree, finds the camera by serial, logs in
 * through its node, prints its channels, watches live video and records. received_video is the
 * only state shared between the SDK's callback and the demo thread, and its mutex guards it.
 */
#include "demo/live_road.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "demo/record_road.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/timer.h"
#include "sdk/utility/local_capture.h"
#include "sim/device/sim_device.h"
#include "sim/device/sim_live_feed.h"
#include "sim/media/h264_source.h"
#include "sim/platform/sim_records.h"
#include "sim/platform/sim_service.h"
#include "sim/relay/sim_relay.h"

namespace {

// The simulated account and its camera.
constexpr const char* k_user = "alice";
constexpr const char* k_password = "alice-Pa55";
constexpr const char* k_camera_sn = "SIM0002";
constexpr int k_camera_id = 501;
constexpr int k_group_id = 50;
constexpr const char* k_relay_service = "TS-DEMO";
// How often the watcher reports while the video runs.
constexpr int k_report_period_ms = 1000;

// The camera's answer to a live video request.
std::string video_answer(const qvsim::h264_stream_spec& spec) {
  // The announced format comes from the spec, so it matches the generated stream; with
  // live_road_camera_spec that is 176x144 at 25 fps with a GOP of 10.
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>0</Channel>\n"
         "    <Video Encoding=\"1\" ImageWidth=\"" +
         std::to_string(spec.width) + "\" ImageHeight=\"" + std::to_string(spec.height) +
         "\" Fps=\"" + std::to_string(spec.fps) + "\" GopSize=\"" + std::to_string(spec.gop) +
         "\" />\n</Message>\n";
}
// The appended zero byte makes the terminator part of the body; the serial inside matches
// k_camera_sn.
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
  // Guards payloads and failures, which the SDK callback writes and the demo thread reads.
  std::mutex m;
  std::vector<std::vector<uint8_t>> payloads;
  // Counts callbacks that came with a null frame or a nonzero code.
  int failures = 0;

  // The C callback handed to pu_open_video; user is the received_video passed alongside it in the
  // open parameters.
  static void sink(void* user, _FRAME_DATA* frame, int code) {
    auto* self = static_cast<received_video*>(user);
    std::lock_guard<std::mutex> g(self->m);
    if (!frame || code != 0) {
      ++self->failures;
      return;
    }
    // The bytes begin with the 16-byte frame header.
    constexpr uint32_t k_header = sizeof(_FRAME_INFO);
    // A frame no longer than the header carries no payload and is dropped without counting as a
    // failure.
    if (frame->len <= k_header) return;
    // Copies the payload into an owned vector, so decoding later does not depend on the callback's
    // buffer.
    self->payloads.emplace_back(frame->data + k_header, frame->data + frame->len);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return payloads.size();
  }
};

// The account's device list as the platform lists it: one group with the
// camera, reached directly at its address or through the relay.
void teach_account_tree(qvsim::sim_service_t& service, uint16_t device_port, uint16_t relay_port) {
  using qvsim::sim_element;
  qvsim::sim_platform_t& p = service.platform();
  const std::string id = std::to_string(k_camera_id);
  // One group, ID 50 with parent 0, that lists only the camera's id.
  p.script("GetGroupList",
           qvsim::soap_ok("GetGroupList",
                          "<GroupInfo>" + sim_element("ID", std::to_string(k_group_id)) +
                              sim_element("Name", "Shop") + sim_element("ParentID", "0") +
                              "<Devices>" + sim_element("int", id) + "</Devices></GroupInfo>"));
  // Reported at the platform's clock: online.
  const std::string now = service.server_time();
  // The URI gives the direct path to the simulated camera. LastUpdate cuts the server time at its
  // first '.'; with no '.', find returns npos and the whole string stays.
  p.script("GetDeviceList",
           qvsim::soap_ok("GetDeviceList",
                          "<DeviceInfo>" + sim_element("ID", id) + sim_element("SN", k_camera_sn) +
                              sim_element("Name", "Front door camera") +
                              sim_element("URI", "tcp://127.0.0.1:" + std::to_string(device_port)) +
                              sim_element("LastUpdate", now.substr(0, now.find('.'))) +
                              sim_element("MediaType", "1") + "</DeviceInfo>"));
  // Points the relay service at the local relay's port under the ID the device's transfer config
  // names.
  p.script("GetTransferServiceInfoEx",
           qvsim::soap_ok("GetTransferServiceInfoEx",
                          "<TransferServiceInfoEx>" + sim_element("ServiceName", "Relay") +
                              sim_element("RelayServerIP", "127.0.0.1") +
                              sim_element("RelayServerPort", std::to_string(relay_port)) +
                              sim_element("TransferServiceID", k_relay_service) +
                              "</TransferServiceInfoEx>"));
  // Binds the camera to that relay service with UseTransferService 1, so the relay is one of its
  // paths.
  p.script("GetDeviceTransferConfig",
           qvsim::soap_ok("GetDeviceTransferConfig",
                          "<DeviceTransferConfig>" + sim_element("DeviceID", id) +
                              sim_element("ServiceID", k_relay_service) +
                              sim_element("DeviceSN", k_camera_sn) +
                              sim_element("UseTransferService", "1") + "</DeviceTransferConfig>"));
}

// One line per node below `node`, indented by depth.
void print_subtree(void* node, int depth) {
  // Prints depth first: each child's line comes before the lines of its own children.
  int count = 0;
  node_get_children_count(node, &count);
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    // A child that cannot be read is skipped; its siblings are still printed.
    if (node_get_child_at(node, i, &child) != SDK_OK || !child) continue;
    int type = 0;
    char* name = nullptr;
    node_get_type(child, &type);
    node_get_name(child, &name);
    // Two spaces per level: a node at depth 2 gets four.
    const std::string indent(static_cast<size_t>(2 * depth), ' ');
    const char* shown = name ? name : "?";
    if (type == NODE_TYPE_GROUP) {
      int online = 0, total = 0;
      node_group_statistics(child, &online, &total);
      std::printf("qvdemo:   %s%s/ (%d of %d online)\n", indent.c_str(), shown, online, total);
    } else {
      char* sn = nullptr;
      bool online = false;
      node_get_sn(child, &sn);
      node_is_online(child, &online);
      // With no serial, both the separating space and the serial are left out.
      std::printf("qvdemo:   %s%s%s%s, %s\n", indent.c_str(), shown, sn ? " " : "", sn ? sn : "",
                  online ? "online" : "offline");
    }
    // Recurses into every child, device or group, so anything listed under a device is printed
    // too.
    print_subtree(child, depth + 1);
  }
}

// Decodes every received frame and writes the last picture; the number of
// pictures decoded. *saved_rc is the last capture's result (-1: no picture
// to save).
int decode_and_snapshot(received_video& video, const std::string& path, int* saved_rc) {
  codec_video_r codec;
  yuv_r picture;
  *saved_rc = -1;
  // If either object cannot be made, nothing is decoded: 0 pictures and *saved_rc stays -1.
  if (!codec.create() || !picture.create()) return 0;
  codec.init();
  int pictures = 0;
  // Held for the whole loop so the payload list cannot change while it is walked.
  std::lock_guard<std::mutex> g(video.m);
  for (const std::vector<uint8_t>& f : video.payloads) {
    // A frame that does not yield a picture is skipped and leaves the last saved result unchanged.
    if (codec.decode(&picture, f.data(), static_cast<int>(f.size())) != 0) continue;
    ++pictures;
    // The picture lives until the next decode: keep the newest on disk.
    *saved_rc = local_capture_t::capture(path.c_str(), &picture, BITMAP_FORMAT_RGB32);
  }
  picture.release();
  codec.release();
  return pictures;
}

// Opens and starts the stream, reports the count each period, and stops and closes it before
// decoding what was kept. Returns true only when a picture was decoded and the last capture
// returned 0.
bool watch_live(void* session, const live_road_options& o) {
  received_video video;
  // video is the callback's user pointer, so it must outlive the stream; the stream is closed
  // before video leaves scope.
  const pu_open_video_param p{0, 0, 1, &received_video::sink, 0, &video};
  void* stream = nullptr;
  _OPEN_VIDEO_RES res{};
  int rc = pu_open_video(session, &p, &stream);
  // Starts only after a successful open; rc then holds the first failure.
  if (rc == SDK_OK) rc = pu_start_video(stream, &res);
  if (rc != SDK_OK) {
    std::printf("qvdemo: live video did not start (%d)\n", rc);
    // An open may have produced a stream even when the start failed, so it is closed here.
    if (stream) pu_close_video(stream);
    return false;
  }
  std::printf("qvdemo: live video of channel %u: %dx%d at %d fps\n",
              static_cast<unsigned>(res.channel), int{res.image_width}, int{res.image_height},
              int{res.fps});
  // The last sleep is shortened to what remains: 2500 ms sleeps 1000, 1000 and 500 and prints
  // three reports.
  for (int waited = 0; waited < o.live_ms; waited += k_report_period_ms) {
    sleep_ms(std::min(k_report_period_ms, o.live_ms - waited));
    std::printf("qvdemo:   %zu frames received\n", video.count());
  }
  pu_stop_video(stream);
  pu_close_video(stream);

  const std::string path = o.output_dir + "/" + k_live_snapshot_name;
  int saved_rc = -1;
  const int pictures = decode_and_snapshot(video, path, &saved_rc);
  std::printf("qvdemo: %zu frames received, %d pictures decoded; snapshot %s", video.count(),
              pictures, path.c_str());
  // Three outcomes: written; nothing to write; or pictures decoded but the capture returned
  // nonzero.
  if (saved_rc == 0)
    std::printf("\n");
  else if (pictures == 0)
    std::printf(" NOT written: no picture decoded\n");
  else
    std::printf(" NOT written: the file could not be made (result 0x%x)\n",
                static_cast<unsigned>(saved_rc));
  return pictures > 0 && saved_rc == 0;
}

}  // namespace

// Any value outside the three connection types maps to "none".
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

// The service is installed before the fixtures load; any failed load or start ends with false.
bool start_simulated_platform(qvsim::sim_service_t& service) {
  service.install();
  if (!service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")) ||
      !service.load_records(qvsim::sim_platform_fixture("account_records.ini")) ||
      !service.platform().start()) {
    std::printf("qvdemo: cannot start the simulated platform\n");
    return false;
  }
  return true;
}

void* platform_sign_in(uint16_t port, const char* user, const char* password) {
  // Writable arrays, as the login parameters take char pointers.
  char host[] = "127.0.0.1", type[] = "ios", screen[] = "iphone5", version[] = "1.0";
  server_login_param p{
      host, port, const_cast<char*>(user), const_cast<char*>(password), type, screen, version, 60};
  void* server = nullptr;
  // Starts empty, so nothing follows the result on the printed line when the login leaves no
  // notice.
  char notice[256] = "";
  const int r = server_login(&p, &server, notice, sizeof notice);
  std::printf("qvdemo: signed in to the platform at 127.0.0.1:%u as %s: result %d%s%s\n",
              static_cast<unsigned>(port), user, r, notice[0] ? ", " : "", notice);
  // Returned whatever r is; callers test only for null.
  return server;
}

// Each call runs only when the one before returned SDK_OK; the relay list is fetched only when the
// user info asks for the transfer service.
void* fetch_device_tree(void* server) {
  int r = server_get_group_list(server);
  _USER_INFO* u = nullptr;
  if (r == SDK_OK) r = server_get_user_info(server, &u);
  if (r == SDK_OK && u && u->UseTransferService) r = server_get_transfer_service_info(server);
  void* tree = nullptr;
  void* root = nullptr;
  if (r == SDK_OK) r = server_get_tree(server, &tree);
  if (r == SDK_OK) r = tree_get_root(tree, &root);
  // A missing root counts as failure; a tree already obtained is released so only a full success
  // hands one back.
  if (r != SDK_OK || !root) {
    std::printf("qvdemo: device list: result 0x%x\n", static_cast<unsigned>(r));
    if (tree) tree_release(tree);
    return nullptr;
  }
  // Sorted before counting and printing, so the listing shows the sorted order.
  tree_sort(tree, nullptr, SORT_MODE_DEFAULT);
  int devices = 0, online = 0, total = 0;
  tree_get_all_device_count(tree, &devices);
  node_group_statistics(root, &online, &total);
  std::printf("qvdemo: device tree of \"%s\": %d device(s), %d of %d cameras online\n",
              u && u->NickName ? u->NickName : "", devices, online, total);
  print_subtree(root, 0);
  return tree;
}

// Each stage runs only if the one before succeeded. Teardown runs after any failure past the
// camera's start; the earlier failures return at once.
bool live_road(const live_road_options& o) {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!start_simulated_platform(service)) return false;

  const qvsim::h264_stream_spec spec = live_road_camera_spec();
  std::string error;
  const std::vector<uint8_t> h264 = qvsim::make_h264_stream(spec, &error);
  // An empty stream is the failure sign; error then says why.
  if (h264.empty()) {
    std::printf("qvdemo: cannot make the camera's picture: %s\n", error.c_str());
    return false;
  }
  // The camera and the relay check login digests with the same salt the SDK uses.
  const std::string salt = connection_settings().login_salt;
  qvsim::sim_device_t dev(2);
  qvsim::sim_device_t::login_answer_t login;
  dev.answer_login(login);
  // The camera and the relay both accept the guest user, the relay with an empty password.
  dev.check_login(salt, "guest");
  dev.serve_live(video_answer(spec), std::string());
  dev.answer(net::NET_CMD_DEVICE_INFO, 0, k_device_info);
  qvsim::sim_relay_t relay(salt);
  relay.set_credentials("guest", "");
  // Relay sessions are forwarded to the camera's port; this is set before the relay starts.
  relay.accept("<Message><Ver>2.0</Ver></Message>", qvsim::relay_target_t{"127.0.0.1", dev.port()});
  // Both must run before the account tree is scripted, since their ports go into it.
  if (!dev.start() || !relay.start()) {
    std::printf("qvdemo: cannot start the simulated camera\n");
    return false;
  }
  // One frame per 1000/fps ms: 40 ms at 25 fps.
  qvsim::sim_live_feed_t feed(dev, qvsim::camera_media(qvsim::camera_frames(h264), spec.fps),
                              1000 / spec.fps);
  feed.start();

  // Scripted after the camera and relay start, because it needs their ports, and before sign-in,
  // because the tree fetch reads these answers.
  teach_account_tree(service, dev.port(), relay.port());
  void* server = platform_sign_in(platform.port(), k_user, k_password);
  void* tree = server ? fetch_device_tree(server) : nullptr;
  bool ok = tree != nullptr;

  void* node = nullptr;
  void* session = nullptr;
  // The camera must be found by serial in the fetched tree.
  if (ok) ok = tree_find_device_by_sn(tree, k_camera_sn, &node) == SDK_OK && node;
  if (ok) {
    static const int k_connect_param[3] = {0, 4, 7};
    const int rc = pu_login_by_node(node, k_connect_param, &session);
    int ct = 0;
    // ct stays 0 when the login failed.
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
      // Each channel entry is freed with sdk_free once printed.
      for (int i = 0; i < info.total_channel; ++i) {
        std::printf("qvdemo:   channel %d \"%s\": video %d, audio %d, talk %d, ptz %d\n", i,
                    info.channel[i]->channel_name, info.channel[i]->video, info.channel[i]->audio,
                    info.channel[i]->talk, info.channel[i]->ptz);
        sdk_free(info.channel[i]);
      }
    }
    // Recording runs only after live viewing worked, on the same session and for the same length.
    ok = watch_live(session, o);
    if (ok) ok = record_road(session, o.output_dir, o.live_ms);
  }
  // Handles are released newest first: session, tree and platform login, then the feed, relay,
  // camera and platform they used.
  if (session) pu_logout(session, 0);
  if (tree) tree_release(tree);
  if (server) server_logout(server);
  feed.stop();
  relay.stop();
  dev.stop();
  platform.stop();
  return ok;
}
