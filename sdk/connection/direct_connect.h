// The direct path: plain TCP connects to the device's own two addresses,
// both tried at once.
//
// connect() starts one timed attempt per present address (host not empty,
// device address 1 first) and reports once for the whole path through
// path_done_t, with path type 1, need_auth 1 and no text:
//   - the first successful socket, at once; a later success is closed;
//   - when every attempt failed, the failure that arrived last, with its
//     code (CONN_ERR_TIMEOUT for a deadline, else the connector's error).
// With no present address nothing starts and nothing is reported.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/timed_connect.h"

class direct_connect_t : public bio_base_t<direct_connect_t> {
 public:
  static direct_connect_t* create() { return bio_new<direct_connect_t>(); }
  direct_connect_t() = default;
  virtual ~direct_connect_t() = default;

  // Once per object: a new connection gets a new connector.
  void connect(const char* host1, uint16_t port1, const char* host2, uint16_t port2,
               const path_done_t& done);

  // The owner gave up: running attempts end now, nothing more is
  // reported, and a socket that connects anyway is closed.
  void cancel();

  // Result of one attempt; index 1 or 2 names the address.
  void i_on_connect(int index, const path_done_t& done, int error, socket_r s);

 private:
  void i_start(int index, const char* host, uint16_t port, int timeout_ms, const path_done_t& done);

  std::mutex lock_;
  int started_ = 0;
  int finished_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  std::vector<retained<timed_connect_t*>> attempts_;
};
