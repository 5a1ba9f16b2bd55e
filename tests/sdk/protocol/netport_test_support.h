// A net port on a real socket to the simulated device, for the port suites
// (and the session suites built on ports).
#pragma once
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/protocol/net_port.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/net/connector.h"
#include "sim/device/sim_device.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace netporttest {

using asynctest::k_wait_ms;
using command_t = net::net_port_command_t;
using command_ref = retained<command_t*>;
using header_t = net::net_port_header_t;

// Runs fn on the strand and waits until it has run. What fn captured is
// destroyed before the wait ends, so reference counts can be checked next.
inline bool run_on(strand_r s, std::function<void()> fn) {
  auto done = std::make_shared<asynctest::gate_t>();
  auto job = std::make_shared<std::function<void()>>(std::move(fn));
  bas::callback<void()> cb([job, done] {
    (*job)();
    *job = nullptr;
    done->open();
  });
  cb.set_strand(s);
  cb();
  return done->wait();
}

// A body buffer as senders make them: a copy of the bytes.
inline retained<buffer*> make_body(const std::string& bytes) {
  if (bytes.empty()) return {};
  void* block = mem_malloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  return retained<buffer*>::adopt(buffer::create(block, static_cast<int>(bytes.size())));
}

// A command with a request header (length from the body) and body.
inline command_ref make_command(uint32_t word, const std::string& body = std::string()) {
  command_ref c = command_ref::adopt(command_t::create());
  c->header.command = word;
  c->header.length = static_cast<uint32_t>(body.size());
  c->body = make_body(body);
  return c;
}

// One frame handed to a callback.
struct delivery_t {
  header_t header{};
  bool has_body = false;
  std::string body;
  bool nul_after = false;  // the byte behind the body's end is 0
};

// Collects values handed to callbacks (errors, commands, frames); the
// callbacks it makes may outlive the test body.
template <class T>
class value_log_t : public std::enable_shared_from_this<value_log_t<T>> {
 public:
  static std::shared_ptr<value_log_t> make() { return std::make_shared<value_log_t>(); }
  bas::callback<void(T)> sink() {
    return [self = this->shared_from_this()](T v) { self->add(std::move(v)); };
  }
  void add(T v) {
    std::lock_guard<std::mutex> g(m_);
    got_.push_back(std::move(v));
    cv_.notify_all();
  }
  bool wait(size_t n, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return got_.size();
  }
  T at(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    return got_.at(i);
  }
  std::vector<T> values() {
    std::lock_guard<std::mutex> g(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> got_;
};

// A frame as a callback saw it. received: the body comes from a port's
// reader, whose blocks carry a NUL behind their end.
inline delivery_t delivery_of(const header_t& h, buffer* b, bool received) {
  delivery_t d;
  d.header = h;
  if (!b) return d;
  d.has_body = true;
  buffer_reader_t r(b, 0);
  char* p = nullptr;
  int n = 0;
  r.get_span(&p, &n);
  if (p) {
    d.body.assign(p, static_cast<size_t>(n));
    d.nul_after = received && p[n] == 0;
  }
  return d;
}

class frame_log_t : public value_log_t<delivery_t> {
 public:
  static std::shared_ptr<frame_log_t> make() { return std::make_shared<frame_log_t>(); }
  bas::callback<void(header_t, retained<buffer*>)> sink(bool received = true) {
    return [self = shared_from_this(), received](header_t h, retained<buffer*> b) {
      self->add(delivery_of(h, b.get(), received));
    };
  }
  bas::callback<void(header_t, buffer*)> raw_sink() {
    return [self = shared_from_this()](header_t h, buffer* b) {
      self->add(delivery_of(h, b, true));
    };
  }
};

// A port of protocol P on its own strand, and the simulated device of the
// same version it connects to.
template <class P>
class port_harness_t {
 public:
  using port_t = net::net_port_tt<P>;
  static constexpr int version = P::header_size == 16 ? 2 : 1;

  qvsim::sim_device_t dev{version};
  strand_r strand;
  port_t* port = nullptr;

  port_harness_t() {
    dev.start();
    strand.create();
    port = bio_new<port_t>();
    port->set_strand(strand);
  }
  ~port_harness_t() {
    run_on(strand, [p = port] { p->close_port(); });
    port->release();  // destruction is queued on the strand
    asynctest::drain(strand);
    strand.release();
    dev.stop();
  }
  port_harness_t(const port_harness_t&) = delete;
  port_harness_t& operator=(const port_harness_t&) = delete;

  // Connects a new socket to the device and binds it; the connection's id
  // at the device, or 0.
  int bind() {
    int before = dev.connections();
    socket_r s;
    if (!s.create()) return 0;
    connector_r c;
    c.create();
    int err = c.connect_il(s, "127.0.0.1", dev.port());
    c.release();
    if (err == 0) run_on(strand, [p = port, s] { p->bind_socket(s); });
    s.release();  // the port holds its own reference
    if (err != 0 || !dev.wait_connections(before + 1)) return 0;
    return dev.newest_connection();
  }

  // Registers commands on the strand, in order.
  void add(std::initializer_list<command_ref> cmds) {
    std::vector<command_ref> list(cmds);
    run_on(strand, [p = port, list] {
      for (const command_ref& c : list) p->i_add_command(c);
    });
  }
  void on_strand(std::function<void()> fn) { run_on(strand, std::move(fn)); }
  // Waits until everything queued on the strand has run.
  void settle() { asynctest::drain(strand); }
};

}  // namespace netporttest
