// A TCP proxy on 127.0.0.1 that forwards each direction of every
// connection, its connect and each end of stream (a reset or a failure is
// passed on as an end too) after a fixed delay: a link that delays each
// way, in front of a simulated peer.
//
//   qvtest::delaying_proxy_t link(platform.port(), 30);
//   ... the client connects to 127.0.0.1:link.port() ...
//   link.wait_ends_to_client(1);   // the peer's close has reached the client
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvtest {

class delaying_proxy_t {
 public:
  delaying_proxy_t(uint16_t target, int delay_ms) : target_(target), delay_(delay_ms) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(0);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~delaying_proxy_t() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    char b = 1;
    if (::write(wake_[1], &b, 1) != 1) {
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    // No pump starts any more.
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  delaying_proxy_t(const delaying_proxy_t&) = delete;
  delaying_proxy_t& operator=(const delaying_proxy_t&) = delete;

  // 0 when it could not listen.
  uint16_t port() const { return port_; }
  // Waits until n ends of the target's side have been passed on to
  // clients.
  bool wait_ends_to_client(int n, int ms = 5000) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return ends_to_client_ >= n; });
  }

 private:
  static sockaddr_in address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  // Waits for fd to be readable: false on stop.
  bool readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return p[1].revents == 0;
  }
  // Sleeps until `at` unless the proxy stops first: false then.
  bool until(std::chrono::steady_clock::time_point at) {
    std::unique_lock<std::mutex> g(m_);
    return !cv_.wait_until(g, at, [&] { return stopping_; });
  }
  void accept_loop() {
    while (readable(listen_)) {
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = address(target_);
      // The connect itself crosses the link too.
      if (!until(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_))) {
        ::close(target);
        ::close(client);
        return;
      }
      if (::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(target);
        ::close(client);
        continue;
      }
      std::lock_guard<std::mutex> g(m_);
      fds_.push_back(client);
      fds_.push_back(target);
      threads_.emplace_back([this, client, target] { pump(client, target, false); });
      threads_.emplace_back([this, client, target] { pump(target, client, true); });
    }
  }
  // Forwards what `from` sends to `to`, each piece delay ms after it came.
  void pump(int from, int to, bool to_client) {
    char buf[16384];
    for (;;) {
      if (!readable(from)) return;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_);
      if (!until(at)) return;
      if (n > 0 && ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n) continue;
      ::shutdown(to, SHUT_WR);
      std::lock_guard<std::mutex> g(m_);
      if (to_client) ++ends_to_client_;
      cv_.notify_all();
      return;
    }
  }

  const uint16_t target_;
  const int delay_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int ends_to_client_ = 0;
  std::vector<int> fds_;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
};

}  // namespace qvtest
