// A blocking POSIX-socket TCP peer on 127.0.0.1 for scripted byte
// exchanges with the SDK's sockets, and free-port helpers. Every wait is
// bounded: a call that times out reports failure instead of hanging.
#pragma once
#include <cstddef>
#include <string>

namespace qvtest {

// How long a peer call waits for its peer before giving up.
constexpr int k_peer_wait_ms = 5000;

class tcp_peer {
 public:
  tcp_peer() = default;
  ~tcp_peer();
  tcp_peer(const tcp_peer&) = delete;
  tcp_peer& operator=(const tcp_peer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks.
  bool listen();
  unsigned short port() const { return port_; }
  // Takes one pending connection (closing a previous one).
  bool accept(int ms = k_peer_wait_ms);
  // Connects to 127.0.0.1:port (closing a previous connection).
  bool connect(unsigned short port);

  bool send_all(const void* data, size_t n);
  bool send_all(const std::string& s) { return send_all(s.data(), s.size()); }
  // Writes one byte per system call, with TCP_NODELAY, so the receiver
  // sees the bytes arrive in separate segments.
  bool send_bytewise(const void* data, size_t n);
  // Reads exactly n bytes; the count read (short on time-out or close).
  size_t recv_exact(void* data, size_t n, int ms = k_peer_wait_ms);
  std::string recv_exact(size_t n, int ms = k_peer_wait_ms);
  // True when the connection reports end of stream within ms.
  bool wait_closed(int ms = k_peer_wait_ms);

  void shutdown_write();
  void close_connection();
  int connection_fd() const { return conn_; }
  // Hands the connected descriptor over (the peer forgets it).
  int release_connection();
  // The port of the connection's own end.
  unsigned short local_port() const;

 private:
  int listen_ = -1;
  int conn_ = -1;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 that had nothing bound a moment ago (type
// SOCK_STREAM or SOCK_DGRAM). Another process may take it at any time:
// only for a bind that is tried again on failure.
unsigned short free_port(int type);

// A TCP port on 127.0.0.1 held for as long as this lives by a socket bound
// to it. Not listening, it refuses every connection; neither a parallel
// test nor the system's choice of an ephemeral port can take it over.
// With `shared`, the socket allows SO_REUSEADDR and SO_REUSEPORT, so code
// under test that binds the same way can bind there too.
class held_port {
 public:
  explicit held_port(bool shared = false);
  ~held_port();
  held_port(const held_port&) = delete;
  held_port& operator=(const held_port&) = delete;
  // 0 when no port could be bound.
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace qvtest
