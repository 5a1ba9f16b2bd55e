// The NAT-traversal component ("uid.impl.nat2"): the SDK's face of the
// traversal layer. connect() takes an empty socket object, the device's
// serial number, the traversal server and a connect policy; a worker
// thread starts a control link to the server, the traversal layer's
// threads carry the attempt on, and the result comes back exactly once
// through the caller's callback as (0, socket now holding the connection)
// or (NAT2_ERR_FAILED / NAT2_ERR_NO_SOCKET, socket). After every attempt
// the server gets a report of how it ended.
//
// One attempt per object at a time: a connect while one runs is refused
// with NAT2_ERR_FAILED. The traversal client, the host cache and thread
// registration with the traversal layer are process-wide.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/connection/nat2_ref.h"
#include "sdk/nat2/connecter.h"
#include "sdk/nat2/pj2/os.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/type_counter.h"

// Longest texts kept of the serial number and the server names.
constexpr size_t NAT2_SN_MAX = 19;
constexpr size_t NAT2_SERVER_MAX = 49;
// What the control link offers as the phone's relay transport.
constexpr const char* NAT2_RELAY_ADDR = "127.0.0.1";
constexpr uint16_t NAT2_RELAY_PORT = 9768;

// The text logged for a connect policy.
const char* nat2_policy_text(int32_t policy);

class nat2_t : public bas::active_object_tt<nat2_t>, public type_counter_t<nat2_t> {
 public:
  // Registry create: the object, and the process's traversal client when
  // there is none yet. Without a client every connect fails.
  static nat2_t* bio_create();
  nat2_t();
  ~nat2_t();

  static bool connect(void* h, socket_r& s, const char* sn, const char* server1, int32_t port1,
                      const char* server2, int32_t port2, const char* server3, int32_t port3,
                      int32_t policy, callback_m* cb);
  // The traversal client's completion function.
  static void connected_to_peer(connecter* link, pj2::sock_t sock, trav_status_t status,
                                void* user_data);

  bool i_connect(socket_r s, const char* sn, const char* server1, int32_t port1,
                 const char* server2, int32_t port2, const char* server3, int32_t port3,
                 int32_t policy, callback_m* cb);
  void i_do_connect();

 private:
  // What the threads of one attempt read of it.
  struct view_t {
    sockaddr_in server;
    char sn[NAT2_SN_MAX + 1];
    int32_t policy;
    int64_t start;
  };
  view_t i_view();
  // Resolves server text 1 into server_addr_; false on failure.
  bool i_server_address();
  // The attempt's one report; false when it was made already.
  bool i_finish(int code, pj2::sock_t sock, bool attach);
  void i_on_result(connecter* link, pj2::sock_t sock, trav_status_t status);

  std::mutex m_;  // fields below, between the caller, the worker and the traversal threads
  bas::callback<void(int, socket_r)> done_;
  socket_r socket_;
  sockaddr_in server_addr_{};
  int64_t start_ms_ = 0;
  int64_t end_ms_ = 0;
  char sn_[NAT2_SN_MAX + 1] = {};
  char server1_[NAT2_SERVER_MAX + 1] = {};
  int32_t port1_ = 0;
  char server2_[NAT2_SERVER_MAX + 1] = {};
  int32_t port2_ = 0;
  char server3_[NAT2_SERVER_MAX + 1] = {};
  int32_t port3_ = 0;
  int32_t policy_ = 0;
  // An attempt runs (from connect until its report); its report was made.
  std::atomic<bool> busy_{false};
  std::atomic<bool> reported_{false};
};

// The process's traversal client, or null while none could be made.
xstun_client_t* nat2_client();
void register_nat2_interfaces();
