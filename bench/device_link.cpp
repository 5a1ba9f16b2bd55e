// Device link: frames of a 4 Mbit/s and a 16 Mbit/s 1080p stream (libx264)
// sent by the simulated device through a version 2 net port of a logged-in
// device session to a live video consumer, against the same bytes over a
// raw loopback TCP socket read by a plain receiver thread.
//
// Throughput: every frame as fast as the device can send, the stream
// repeated; bytes per second from the first send to the last frame seen.
// Latency: one frame every k_gap_ms, sent in turn through the session and
// the raw socket so that both see the same load, device send to consumer
// callback (or to the raw receiver having the whole frame), median and 99th
// percentile.
//
// System calls per frame (--syscall-phase, counted by scripts/bench.sh under
// strace): one throughput pass through the session; and its floor
// (--syscall-floor): the same frames over a raw loopback socket read the way
// the SDK's two workers read a device link, by two threads serving one
// io_context with reads bound to a strand, with no protocol at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/connect_info.h"
#include "sdk/protocol/live_video_command.h"
#include "sdk/protocol/pu_proxy.h"
#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/times.h"
#include "sim/device/sim_device.h"
#include "tests/support/h264_stream.h"

namespace {

constexpr int k_wait_ms = 60000;  // longest any phase may take
constexpr double k_gap_ms = 2.0;  // between frames of the latency phase
constexpr size_t k_latency_frames = 500;
constexpr double k_throughput_mib = 192;  // bytes sent per throughput measurement
constexpr uint16_t k_video_frame = 0x0102;
constexpr char k_salt[] = "qvbench";

const std::string k_video_answer =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>1</Channel>\n"
    "    <Video Encoding=\"1\" ImageWidth=\"1920\" ImageHeight=\"1080\" Fps=\"25\" "
    "GopSize=\"50\" />\n</Message>\n";

// Frames as the device sends them: each frame's information carries its
// index in the list as its timestamp, so that the receiver can match it.
std::vector<qvsim::media_frame_t> make_frames(int kbps) {
  qvtest::h264_stream_spec spec;
  spec.width = 1920;
  spec.height = 1080;
  spec.frames = 250;
  spec.fps = 25;
  spec.gop = 50;
  spec.bitrate_kbps = kbps;
  spec.preset = "veryfast";
  spec.filter = "noise=alls=12:allf=t";
  spec.threads = 0;
  std::string error;
  const auto stream = qvtest::make_h264_stream(spec, &error);
  if (stream.empty()) std::fprintf(stderr, "device_link: no input: %s\n", error.c_str());
  std::vector<qvsim::media_frame_t> out;
  for (const qvtest::camera_frame& c : qvtest::camera_frames(stream)) {
    qvsim::media_frame_t m;
    m.channel = 1;
    m.media_type = FRAME_MEDIA_LIVE_VIDEO;
    m.frame_type =
        c.kind == qvtest::camera_frame_kind::picture && !c.key ? FRAME_TYPE_VIDEO : FRAME_TYPE_KEY;
    m.timestamp = out.size();
    m.payload.assign(c.bytes.begin(), c.bytes.end());
    out.push_back(std::move(m));
  }
  return out;
}

// What the receiving side saw: frames counted, and when each indexed frame
// of the latency phase arrived.
struct sink_t {
  std::mutex m;
  std::condition_variable cv;
  size_t frames = 0;
  double last_ms = 0;
  std::vector<double> arrived;  // by frame index; 0 when not seen

  void reset(size_t n) {
    std::lock_guard<std::mutex> g(m);
    frames = 0;
    arrived.assign(n, 0);
  }
  void seen(uint64_t index) {
    const double t = bench::now_ms();
    std::lock_guard<std::mutex> g(m);
    ++frames;
    last_ms = t;
    if (index < arrived.size() && arrived[index] == 0) arrived[index] = t;
    cv.notify_all();
  }
  bool wait(size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return frames >= n; });
  }
};

// One side of the measurement: how to send one encoded frame.
struct link_t {
  virtual ~link_t() = default;
  virtual bool send(const std::string& bytes) = 0;
  sink_t sink;
};

struct result_t {
  double mib_s = 0;
  double p50_ms = 0, p99_ms = 0;
  double wakeups_fast = 0, wakeups_paced = 0;  // the workers', per frame
};

// Throughput: every frame of `passes` passes over the stream as fast as
// the link takes them; MiB/s, or 0 when frames went missing.
double throughput(link_t& link, const std::vector<std::string>& wire) {
  size_t pass_bytes = 0;
  for (const std::string& w : wire) pass_bytes += w.size();
  const auto passes = static_cast<size_t>(k_throughput_mib * 1024 * 1024 / double(pass_bytes)) + 1;
  link.sink.reset(0);
  const double start = bench::now_ms();
  for (size_t p = 0; p < passes; ++p)
    for (const std::string& w : wire)
      if (!link.send(w)) return 0;
  if (!link.sink.wait(passes * wire.size())) return 0;
  const double ms = link.sink.last_ms - start;
  return double(passes * pass_bytes) / (1024.0 * 1024.0) / (ms / 1000.0);
}

// Latency, one frame at a time, the two links taking turns every k_gap_ms
// so that both meet the same load on the machine; false when frames went
// missing.
bool latency(link_t& project, link_t& limit, const std::vector<std::string>& wire, result_t* p,
             result_t* l, bool limit_first) {
  const size_t n = std::min(wire.size(), k_latency_frames);
  link_t* links[2] = {&project, &limit};
  std::vector<double> sent[2] = {std::vector<double>(n), std::vector<double>(n)};
  for (link_t* k : links) k->sink.reset(n);
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 2 * n; ++i) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i * k_gap_ms * 1000)));
    const size_t side = (i + (limit_first ? 1 : 0)) % 2, frame = i / 2;
    sent[side][frame] = bench::now_ms();
    if (!links[side]->send(wire[frame])) return false;
  }
  result_t* out[2] = {p, l};
  for (size_t side = 0; side < 2; ++side) {
    sink_t& sink = links[side]->sink;
    if (!sink.wait(n)) return false;
    std::vector<double> lat;
    {
      std::lock_guard<std::mutex> g(sink.m);
      for (size_t i = 0; i < n; ++i) lat.push_back(sink.arrived[i] - sent[side][i]);
    }
    out[side]->p50_ms = bench::percentile(lat, 50);
    out[side]->p99_ms = bench::percentile(lat, 99);
  }
  return true;
}

// --- the project: simulated device -> session's version 2 port -> consumer

class session_link_t : public link_t {
 public:
  explicit session_link_t(qvsim::sim_device_t& dev) : dev_(dev) {}
  ~session_link_t() override { close(); }

  bool open() {
    session_ = pu_proxy_t::create();
    host_port_arg_t slots[5] = {{"127.0.0.1", dev_.port()}, {}, {}, {}, {}};
    session_->set_connect_info(slots, "SIM0001", 1, CONNECT_MANAGER_MULTI_PATH, CONNECT_PATH_ALL);
    session_->set_auth_info("guest", "", "SIM0001", AUTH_TYPE_DEFAULT);
    bas::TAsynWaiter<void(int)> login;
    session_->start_auth(login.callback().get());
    if (login.wait(k_wait_ms) != 0 || login.get<0>() != 0) {
      std::fprintf(stderr, "device_link: login failed\n");
      return false;
    }
    const PROTO_OPEN_RTV_REQ_ req{1, 0, 1};
    std::atomic<int> open_status{-1};
    auto on_open = [&open_status, this](PROTO_OPEN_RTV_RESP_, int st) {
      std::lock_guard<std::mutex> g(sink.m);
      open_status = st;
      sink.cv.notify_all();
    };
    consumer_ =
        real_time_video_command_t::create(req, on_open, [this](PROTO_FRAME_DATA_* f, int st) {
          if (f && st == 0) sink.seen(f->info.timestamp);
        });
    session_->post_link_rtv_command(retained<real_time_video_command_t*>(consumer_), req);
    consumer_->start(on_open, true);
    {
      std::unique_lock<std::mutex> g(sink.m);
      sink.cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return open_status >= 0; });
    }
    if (open_status != 0) {
      std::fprintf(stderr, "device_link: live video did not open (%d)\n", open_status.load());
      return false;
    }
    const auto streams = dev_.live_streams(0x0101);
    if (streams.empty()) return false;
    sequence_ = streams.back().sequence;
    connection_ = streams.back().connection;
    return true;
  }
  uint32_t sequence() const { return sequence_; }
  bool send(const std::string& bytes) override { return dev_.send_raw(bytes, connection_); }

 private:
  void close() {
    if (consumer_) {
      consumer_->close();
      consumer_->release();
      consumer_ = nullptr;
    }
    if (session_) {
      session_->close();
      session_->release();
      session_ = nullptr;
      for (int i = 0; i < k_wait_ms && pu_proxy_t::live_count() > 0; ++i) sleep_ms(1);
    }
  }

  qvsim::sim_device_t& dev_;
  pu_proxy_t* session_ = nullptr;
  real_time_video_command_t* consumer_ = nullptr;
  uint32_t sequence_ = 0;
  int connection_ = -1;
};

// --- the limit: the same bytes over a raw loopback TCP connection

bool send_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A connected loopback TCP pair: *tx sends, *rx receives. The device side
// of the project writes with Nagle off, as the SDK's sockets do; the same
// here.
bool loopback_pair(int* tx, int* rx) {
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(ls, 1) != 0 || ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (ls >= 0) ::close(ls);
    return false;
  }
  *tx = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*tx < 0 || ::connect(*tx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(ls);
    return false;
  }
  *rx = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(ls);
  if (*rx < 0) return false;
  const int one = 1;
  ::setsockopt(*tx, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Hands every whole frame (16-byte big-endian headers and bodies) in the
// first `end` bytes of `buf` to `sink` by its index (the information's
// timestamp), where it was read, and moves only an unfinished frame's bytes
// to the front; how many bytes are left.
size_t take_frames(std::vector<char>& buf, size_t end, sink_t& sink) {
  size_t at = 0;
  while (end - at >= 16) {
    uint32_t be_len;
    std::memcpy(&be_len, buf.data() + at + 4, 4);
    const size_t body = ntohl(be_len);
    if (end - at < 16 + body) break;
    uint64_t index = 0;
    if (body >= 16) std::memcpy(&index, buf.data() + at + 16 + 8, 8);
    sink.seen(index);
    at += 16 + body;
  }
  if (at > 0) std::memmove(buf.data(), buf.data() + at, end - at);
  return end - at;
}

class raw_link_t : public link_t {
 public:
  ~raw_link_t() override {
    if (tx_ >= 0) ::shutdown(tx_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    for (int fd : {tx_, rx_})
      if (fd >= 0) ::close(fd);
  }
  bool open() {
    if (!loopback_pair(&tx_, &rx_)) return false;
    reader_ = std::thread([this] { read_loop(); });
    return true;
  }
  bool send(const std::string& bytes) override { return send_all(tx_, bytes); }

 private:
  // Reads frames of 16-byte big-endian headers and bodies; a frame counts
  // once all of it has arrived. Frames are parsed where they were read; only
  // an unfinished frame's bytes move to the front, so the limit pays for
  // nothing TCP does not.
  void read_loop() {
    std::vector<char> buf(1 << 20);
    size_t end = 0;
    for (;;) {
      if (end == buf.size()) buf.resize(buf.size() * 2);
      const ssize_t got = ::recv(rx_, buf.data() + end, buf.size() - end, 0);
      if (got <= 0) return;
      end = take_frames(buf, end + size_t(got), sink);
    }
  }

  int tx_ = -1, rx_ = -1;
  std::thread reader_;
};

// --- the floor under the system-call count: the same bytes over a raw
// loopback connection, read as the SDK's workers read a device link (two
// threads serving one io_context, reads of what has arrived into one buffer,
// their completions bound to a strand, every whole frame cut out), with no
// protocol, no copy and no allocation per frame.

class asio_floor_link_t : public link_t {
 public:
  ~asio_floor_link_t() override {
    if (tx_ >= 0) ::shutdown(tx_, SHUT_RDWR);
    work_.reset();
    for (std::thread& t : threads_) t.join();
    if (tx_ >= 0) ::close(tx_);
  }
  bool open() {
    int rx = -1;
    if (!loopback_pair(&tx_, &rx)) return false;
    boost::system::error_code ec;
    socket_.assign(boost::asio::ip::tcp::v4(), rx, ec);
    if (ec) {
      ::close(rx);
      return false;
    }
    read_next();
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        {
          std::lock_guard<std::mutex> g(tids_m_);
          tids_.push_back(::gettid());
        }
        io_.run();
      });
    for (int i = 0; i < k_wait_ms; ++i) {
      {
        std::lock_guard<std::mutex> g(tids_m_);
        if (tids_.size() == threads_.size()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool send(const std::string& bytes) override { return send_all(tx_, bytes); }
  std::vector<long> thread_ids() {
    std::lock_guard<std::mutex> g(tids_m_);
    return tids_;
  }

 private:
  // On the strand, one read at a time; a frame larger than the buffer
  // grows it, as the raw reader's does.
  void read_next() {
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    socket_.async_read_some(
        boost::asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
        boost::asio::bind_executor(strand_, [this](boost::system::error_code ec, size_t n) {
          if (ec) return;
          end_ = take_frames(buffer_, end_ + n, sink);
          read_next();
        }));
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  boost::asio::strand<boost::asio::io_context::executor_type> strand_{io_.get_executor()};
  boost::asio::ip::tcp::socket socket_{io_};
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
  size_t end_ = 0;
  int tx_ = -1;
  std::vector<std::thread> threads_;
  std::mutex tids_m_;
  std::vector<long> tids_;
};

// The frames as the device puts them on the wire for the stream `sequence`.
std::vector<std::string> wire_of(const std::vector<qvsim::media_frame_t>& frames,
                                 uint32_t sequence) {
  std::vector<std::string> wire;
  for (const qvsim::media_frame_t& m : frames) {
    qvsim::device_frame_t f;
    f.command = k_video_frame;
    f.sequence = sequence;
    f.body = qvsim::encode_frame_info(m) + m.payload;
    wire.push_back(qvsim::encode_frame(f, 16));
  }
  return wire;
}

// The SDK's worker threads, by the name the pool gives them.
std::vector<long> worker_tids() {
  std::vector<long> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == IO_SERVICE_POOL_THREAD_NAME) out.push_back(std::stol(e.path().filename()));
  }
  return out;
}

// Voluntary context switches (wake-ups after a wait) of the SDK's workers
// so far.
long worker_wakeups() {
  long sum = 0;
  for (long t : worker_tids()) {
    std::ifstream status("/proc/self/task/" + std::to_string(t) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stol(line.substr(24));
  }
  return sum;
}

// One throughput pass of `wire` through `link` between two marker calls
// that fail harmlessly (writes to fd -1), for counting the system calls of
// the threads `tids` per frame under strace; the frame count and the
// threads are printed for the count.
int counted_pass(link_t& link, const std::vector<std::string>& wire, const std::vector<long>& tids) {
  std::string names;
  for (long t : tids) {
    names += ' ';
    names += std::to_string(t);
  }
  [[maybe_unused]] ssize_t w = ::write(-1, "qv-phase-start", 14);
  if (throughput(link, wire) == 0) return 1;
  size_t seen;
  {
    std::lock_guard<std::mutex> g(link.sink.m);
    seen = link.sink.frames;
  }
  w = ::write(-1, "qv-phase-end", 12);
  std::printf("frames %zu workers%s\n", seen, names.c_str());
  return 0;
}

// The 4 Mbit/s stream through the session, counting the SDK's workers.
int syscall_phase(qvsim::sim_device_t& dev) {
  const auto frames = make_frames(4000);
  session_link_t project(dev);
  if (frames.empty() || !project.open()) return 1;
  return counted_pass(project, wire_of(frames, project.sequence()), worker_tids());
}

// The same stream through the floor, counting its two threads.
int syscall_floor_phase() {
  const auto frames = make_frames(4000);
  asio_floor_link_t floor;
  if (frames.empty() || !floor.open()) return 1;
  return counted_pass(floor, wire_of(frames, 1), floor.thread_ids());
}

}  // namespace

int main(int argc, char** argv) {
  const bool count_syscalls = argc > 1 && std::string(argv[1]) == "--syscall-phase";
  if (argc > 1 && std::string(argv[1]) == "--syscall-floor") return syscall_floor_phase();
  // The app runs the SDK with two workers; QV_BENCH_WORKERS=1 measures the
  // link with one, for comparing their wake-ups.
  const char* workers_env = std::getenv("QV_BENCH_WORKERS");
  const int workers = workers_env && std::atoi(workers_env) == 1 ? 1 : 2;
  io_service_pool_set_threads_count(io_service_pool_get(), workers);
  connection_settings_t cs = connection_settings();
  cs.login_salt = k_salt;
  set_connection_settings(cs);

  qvsim::sim_device_t dev(2);
  qvsim::sim_device_t::login_answer_t a;
  a.body = "<Message><Ver>2.0</Ver></Message>";
  dev.answer_login(a);
  dev.check_login(k_salt, "guest");
  dev.serve_live(k_video_answer, std::string());
  if (!dev.start()) return 1;
  if (count_syscalls) {
    const int st = syscall_phase(dev);
    dev.stop();
    return st;
  }

  const int runs = bench::runs(5);
  int status = 0;
  for (int kbps : {4000, 16000}) {
    const auto frames = make_frames(kbps);
    if (frames.empty()) return 1;
    std::vector<double> p_rate, l_rate, p50, p99, l50, l99, wake_fast, wake_paced;
    for (int r = 0; r < runs && status == 0; ++r) {
      session_link_t project(dev);
      raw_link_t limit;
      if (!project.open() || !limit.open()) {
        status = 1;
        break;
      }
      const std::vector<std::string> wire = wire_of(frames, project.sequence());
      // The two sides take turns at going first, so that neither always
      // meets a warmer (or busier) machine.
      result_t p, l;
      auto project_throughput = [&] {
        const long w0 = worker_wakeups();
        p.mib_s = throughput(project, wire);
        std::lock_guard<std::mutex> g(project.sink.m);
        p.wakeups_fast =
            double(worker_wakeups() - w0) / double(std::max<size_t>(1, project.sink.frames));
      };
      if (r % 2 == 0) {
        project_throughput();
        l.mib_s = throughput(limit, wire);
      } else {
        l.mib_s = throughput(limit, wire);
        project_throughput();
      }
      const long w0 = worker_wakeups();
      const bool paced = latency(project, limit, wire, &p, &l, r % 2 == 1);
      p.wakeups_paced =
          double(worker_wakeups() - w0) / double(std::min(wire.size(), k_latency_frames));
      if (p.mib_s == 0 || l.mib_s == 0 || !paced) {
        std::fprintf(stderr, "device_link: frames went missing\n");
        status = 1;
        break;
      }
      p_rate.push_back(p.mib_s);
      l_rate.push_back(l.mib_s);
      p50.push_back(p.p50_ms);
      p99.push_back(p.p99_ms);
      l50.push_back(l.p50_ms);
      l99.push_back(l.p99_ms);
      wake_fast.push_back(p.wakeups_fast);
      wake_paced.push_back(p.wakeups_paced);
    }
    if (status) break;
    size_t bytes = 0;
    for (const auto& m : frames) bytes += m.payload.size();
    const std::string name = std::to_string(kbps / 1000) + " Mbit/s";
    std::fprintf(stderr, "device_link: %s stream, %zu frames, %.0f KiB per frame; session MiB/s",
                 name.c_str(), frames.size(), double(bytes) / frames.size() / 1024);
    for (double v : p_rate) std::fprintf(stderr, " %.0f", v);
    std::fprintf(stderr, ", raw TCP MiB/s");
    for (double v : l_rate) std::fprintf(stderr, " %.0f", v);
    std::fprintf(stderr, "; session p99 ms");
    for (double v : p99) std::fprintf(stderr, " %.3f", v);
    std::fprintf(stderr, ", raw TCP p99 ms");
    for (double v : l99) std::fprintf(stderr, " %.3f", v);
    std::fprintf(stderr, "\n");
    const double pr = bench::median(p_rate), lr = bench::median(l_rate);
    bench::row("device link " + name + " throughput (MiB/s)", bench::fmt("%.0f", pr),
               "raw TCP " + bench::fmt("%.0f", lr), pr / lr, bench::goal_t::at_least, 0.8);
    const double pp50 = bench::median(p50), pp99 = bench::median(p99);
    bench::row("device link " + name + " latency p50 / p99 ms (ratio: p99 / 1 ms)",
               bench::fmt("%.3f", pp50) + " / " + bench::fmt("%.3f", pp99),
               "raw TCP " + bench::fmt("%.3f", bench::median(l50)) + " / " +
                   bench::fmt("%.3f", bench::median(l99)),
               pp99, bench::goal_t::at_most, 1.0);
    bench::row_report("device link " + name + " SDK worker wake-ups per frame, " +
                          std::to_string(workers) + " worker(s): back to back / paced",
                      bench::fmt("%.2f", bench::median(wake_fast)) + " / " +
                          bench::fmt("%.2f", bench::median(wake_paced)),
                      "-", bench::median(wake_paced));
  }
  dev.stop();
  return status;
}
