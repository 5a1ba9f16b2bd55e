// The main job: runs what the SDK can do so far on its embedded default and
// prints what a user would see.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "demo/live_road.h"
#include "demo/record_road.h"
#include "sdk/connection/connect_path.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/device_info_command.h"
#include "sdk/protocol/net_port.h"
#include "sdk/protocol/pu_proxy.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/times.h"
#include "sim/device/sim_device.h"
#include "sim/platform/sim_service.h"
#include "sim/relay/sim_relay.h"

namespace {
// Longest the demo waits for the simulated device.
constexpr int k_device_wait_ms = 5000;

// One request and its answer over a version 2 link to the simulated device.
bool device_link_step() {
  qvsim::sim_device_t dev(2);
  const std::string answer("<Message><DeviceName>sim camera</DeviceName></Message>");
  dev.answer(net::NET_CMD_DEVICE_INFO, 0, answer + std::string(1, '\0'));
  if (!dev.start()) {
    std::printf("qvdemo: cannot start the simulated device\n");
    return false;
  }
  socket_r sock;
  connector_r connector;
  if (!sock.create() || !connector.create() ||
      connector.connect_il(sock, "127.0.0.1", dev.port()) != 0) {
    std::printf("qvdemo: cannot connect to the simulated device\n");
    return false;
  }
  connector.release();

  using port_t = net::net_port_tt<qv_v2_protocol>;
  using command_t = net::net_port_command_t;
  port_t* port = bio_new<port_t>();
  strand_r strand = port->get_strand();
  strand.retain();  // outlives the port, for the wait below
  event2_r done;
  done.create();
  std::string text;
  uint32_t status = 0;
  retained<command_t*> cmd = retained<command_t*>::adopt(command_t::create());
  cmd->header.command = net::NET_CMD_DEVICE_INFO;
  cmd->response_callback = [&](net::net_port_header_t h, retained<buffer*> body) {
    status = h.status;
    if (body) {
      buffer_reader_t r(body.get(), 0);
      const char* p = nullptr;
      r.get_span(&p, nullptr);
      text = p ? p : "";  // bodies carry a NUL behind their end
    }
    done.set();
  };
  // A socket handle holds no reference of its own: the posted bind keeps one.
  bas::callback<void()> bind([port, s = retained<socket_r>(sock)] { port->bind_socket(s.get()); });
  bind.set_strand(strand);
  bind();
  sock.release();
  port->post_member(&port_t::i_add_command, cmd);
  port->post_member(&port_t::i_send_command_ex, cmd);
  bool answered = done.wait(k_device_wait_ms) == 0;
  if (answered)
    std::printf("qvdemo: device answered 0x%04x (sequence %u) with status %u: %s\n",
                net::NET_CMD_DEVICE_INFO, cmd->header.sequence, status, text.c_str());
  else
    std::printf("qvdemo: the simulated device did not answer\n");
  cmd->close();
  port->close();
  port->release();
  // The port goes away on its strand; wait for it before the device stops.
  event2_r gone;
  gone.create();
  bas::callback<void()> mark([&gone] { gone.set(); });
  mark.set_strand(strand);
  mark();
  gone.wait(k_device_wait_ms);
  gone.release();
  strand.release();
  done.release();
  return answered;
}

// The simulated camera's description of itself.
const char k_device_info_answer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
    "    <DevName>sim camera</DevName>\n    <DevType>IPC</DevType>\n    <SN>SIM0001</SN>\n"
    "    <TotalChannel>2</TotalChannel>\n    <AlarmInCount>1</AlarmInCount>\n"
    "    <AlarmOutCount>1</AlarmOutCount>\n    <Sensor>0</Sensor>\n    <AudioMix>0</AudioMix>\n"
    "    <WebPort>80</WebPort>\n"
    "    <Channel0><Video Support=\"1\" Name=\"main\"/><Audio Support=\"1\" Type=\"2\" "
    "Sample=\"8000\" AudioChannel=\"1\"/><Talk Support=\"1\"/><Ptz Support=\"1\"/>"
    "<Channel Name=\"Front door\"/></Channel0>\n"
    "    <Channel1><Video Support=\"1\" Name=\"sub\"/><Audio Support=\"0\"/>"
    "<Channel Name=\"Yard\"/></Channel1>\n"
    "</Message>\n";

// A device session that logs in to the simulated device through the
// simulated relay, and the device information it returns.
bool device_session_step() {
  qvsim::sim_device_t dev(2);
  dev.answer(net::NET_CMD_DEVICE_INFO, 0, std::string(k_device_info_answer) + std::string(1, '\0'));
  if (!dev.start()) {
    std::printf("qvdemo: cannot start the simulated device\n");
    return false;
  }
  // The relay checks the login digest with the salt this build uses.
  qvsim::sim_relay_t relay(connection_settings().login_salt);
  relay.set_credentials("guest", "");
  relay.accept("<Message><Ver>2.0</Ver></Message>", qvsim::relay_target_t{"127.0.0.1", dev.port()});
  if (!relay.start()) {
    std::printf("qvdemo: cannot start the simulated relay\n");
    return false;
  }

  pu_proxy_t* session = pu_proxy_t::create();
  host_port_arg_t slots[5] = {{}, {}, {}, {}, {"127.0.0.1", relay.port()}};
  session->set_connect_info(slots, "SIM0001", 4, CONNECT_MANAGER_MULTI_PATH, CONNECT_PATH_ALL);
  session->set_auth_info("guest", "", "SIM0001", AUTH_TYPE_DEFAULT);
  bas::TAsynWaiter<void(int)> login;
  session->start_auth(login.callback().get());
  const int login_wait = session_settings().start_deadline_ms + k_device_wait_ms;
  int result = login.wait(login_wait) == 0 ? login.get<0>() : -1;
  bool ok = result == 0;
  int ct = session->get_connect_type();
  std::printf(
      "qvdemo: session through the relay at 127.0.0.1:%u: login result %d, connection "
      "type %d (%s)\n",
      static_cast<unsigned>(relay.port()), result, ct, connection_type_name(ct));
  if (ok) {
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> info;
    // The command keeps its creation reference until it has reported.
    session->post_add_command(
        retained<net::net_port_command_t*>(get_device_info_command_t::create(info.callback())));
    ok = info.wait() == 0 && info.get<1>() == 0;
    if (ok) {
      const PROTO_DEV_INFO_RESP_& d = info.get<0>();
      std::printf(
          "qvdemo: device \"%s\" type %s serial %s, %d channels, %d alarm in, %d alarm out, "
          "web port %d\n",
          d.DevName, d.DevType, d.SN, d.TotalChannel, d.AlarmInCount, d.AlarmOutCount, d.WebPort);
      for (int32_t i = 0; i < d.TotalChannel; ++i) {
        const PROTO_CHANNEL_CAPACITY_* c = d.channel(i);
        if (!c) continue;
        std::printf(
            "qvdemo:   channel %d \"%s\": video %d, audio %d (type %d, %d Hz), talk %d, "
            "ptz %d\n",
            i, c->ChannelName, c->VideoSupport, c->AudioSupport, c->AudioType, c->AudioSample,
            c->TalkSupport, c->PtzSupport);
      }
    } else {
      std::printf("qvdemo: no device information (status %d)\n", info.get<1>());
    }
  }
  // Logout: the session ends its link and goes away.
  session->close();
  session->release();
  for (int i = 0; i < k_device_wait_ms && pu_proxy_t::live_count() > 0; ++i) sleep_ms(1);
  relay.stop();
  dev.stop();
  return ok;
}

// Signs in to the simulated platform as the fixture's account and prints
// its device tree: groups, devices, recorders and their channels.
bool platform_account_step() {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service(platform);
  if (!start_simulated_platform(service)) return false;
  void* server = platform_sign_in(platform.port(), "alice", "alice-Pa55");
  void* tree = server ? fetch_device_tree(server) : nullptr;
  if (tree) tree_release(tree);
  if (server) server_logout(server);
  platform.stop();
  return tree != nullptr;
}

// Makes the folder when it is missing and checks that a file can be made
// in it; false with the reason otherwise.
bool usable_output_dir(const std::string& dir, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    *why = ec ? ec.message() : "not a folder";
    return false;
  }
  const std::string probe = dir + "/.qvdemo-write-check";
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

void print_usage() {
  std::printf(
      "qvdemo: usage: qvdemo [folder [milliseconds]]\n"
      "qvdemo:   folder: where the snapshot and the recording go (made when missing, taken\n"
      "qvdemo:     from where the command is started); as an absolute path it takes at most\n"
      "qvdemo:     %zu bytes. A folder whose name begins with '-' is given as ./-x\n"
      "qvdemo:   milliseconds: how long the live video is watched and then recorded\n"
      "qvdemo:   -h, --help: this text\n",
      k_output_dir_max);
}

}  // namespace

// qvdemo [output folder [milliseconds of live video]]
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      print_usage();
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::printf("qvdemo: unknown option %s\n", argv[i]);
      print_usage();
      return 2;
    }
  }
  std::printf("qvdemo: %zu SDK components registered at load\n", bio_registry_size());
  sdk_init();
  live_road_options road;
  if (argc > 1) road.output_dir = argv[1];
  if (argc > 2) road.live_ms = std::atoi(argv[2]);
  const std::string typed = road.output_dir;
  // Every file goes by its absolute path: that is what must fit the SDK's
  // file name. Only the spelling is tidied, no link is followed, so the
  // path is the one the user named.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(road.output_dir, ec).lexically_normal();
  if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "a/b/"
  road.output_dir = dir.string();
  if (road.output_dir.size() > k_output_dir_max) {
    std::printf(
        "qvdemo: the output folder %s is %zu bytes long as an absolute path (%s); at most %zu "
        "fit, as the SDK takes file names of at most %zu bytes and the recording adds /%s\n",
        typed.c_str(), road.output_dir.size(), road.output_dir.c_str(), k_output_dir_max,
        k_sdk_file_name_max, k_live_recording_name);
    return 2;
  }
  // The snapshot and the recording go there: a folder that cannot take
  // them is named with its reason now, not as a file "NOT written" later.
  std::string why;
  if (!usable_output_dir(road.output_dir, &why)) {
    std::printf("qvdemo: the output folder %s cannot be used: %s\n", road.output_dir.c_str(),
                why.c_str());
    return 2;
  }
  if (road.live_ms < 1) {
    std::printf("qvdemo: the video length %s is not a number of milliseconds above 0\n", argv[2]);
    return 2;
  }

  char* now = times_r::time2string(static_cast<uint64_t>(times_r::get_local_time()));
  std::printf("qvdemo: local time %s\n", now);
  std::printf("qvdemo: read back as %lld seconds since the epoch\n",
              static_cast<long long>(times_r::string2time(now)));
  mem_free(now);

  event2_r ev;
  if (!ev.create()) {
    std::printf("qvdemo: cannot create an event\n");
    return 1;
  }
  int64_t start = bio_steady_ms();
  std::thread t([ev]() mutable {
    sleep_ms(20);
    ev.set();
  });
  int r = ev.wait(2000);
  t.join();
  std::printf("qvdemo: event from another thread: %s after %lld ms\n",
              r == 0 ? "signalled" : "timed out", static_cast<long long>(bio_steady_ms() - start));
  ev.release();
  if (r != 0) return 1;
  if (!platform_account_step()) return 1;
  if (!device_link_step()) return 1;
  if (!device_session_step()) return 1;
  return live_road(road) ? 0 : 1;
}
