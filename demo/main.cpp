// The main job: runs what the SDK can do so far on its embedded default and
// prints what a user would see.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "sdk/protocol/net_port.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/times.h"
#include "sim/device/sim_device.h"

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
}  // namespace

int main() {
  std::printf("qvdemo: %zu SDK components registered at load\n", bio_registry_size());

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
  return device_link_step() ? 0 : 1;
}
