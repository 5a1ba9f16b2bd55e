// A real HTTP gateway in front of a peer on loopback: Debian's nginx,
// started as a child process with a configuration of the test's own, as
// the platform's operators put one in front of it. What nginx does on its
// own (its error pages, how and when it ends connections, how it frames
// its replies) is exactly what a hand-written proxy would get wrong.
#pragma once
#include <cstdint>
#include <string>

namespace qvtest {

struct nginx_gateway_options {
  // How long a kept-alive client connection may idle before nginx ends it;
  // 0: every reply says "Connection: close" and ends its connection.
  int keepalive_timeout_ms = 75000;
  // How long nginx waits for the peer's reply before it answers "504
  // Gateway Time-out" itself.
  int proxy_read_timeout_ms = 60000;
};

class nginx_gateway {
 public:
  static constexpr const char* k_binary = "/usr/sbin/nginx";

  nginx_gateway(uint16_t upstream_port, nginx_gateway_options options);
  ~nginx_gateway();
  nginx_gateway(const nginx_gateway&) = delete;
  nginx_gateway& operator=(const nginx_gateway&) = delete;

  // Starts nginx and waits until it takes connections; false with the
  // reason in error() (nginx missing, no port it could bind, ...).
  bool start();
  void stop();
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // nginx's own error log so far (a failed start, an upstream it lost).
  std::string log() const;

 private:
  bool start_once(uint16_t port);

  uint16_t upstream_;
  nginx_gateway_options options_;
  std::string dir_;
  std::string error_;
  int pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace qvtest
