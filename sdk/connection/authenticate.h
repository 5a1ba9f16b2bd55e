// The front of the device connection: runs the login on every socket the
// connection manager delivers and lets the connect policy choose what
// reaches the client.
//
//   authenticate_t* a = authenticate_t::create();
//   a->connect(&login, &info, result);   // result: (err, socket, ver, is_auth, ct)
//   a->release();                         // the attempts keep it alive
//
// connect() builds the manager of info.manager_kind and, when it has paths
// to try, the policy of info.connect_type (3 relay first, else default) and
// starts the paths. Each path result is processed in arrival order, one at
// a time: a socket that still needs the login gets the login request and a
// handshake_timeout_ms deadline, and its answer is read (12-byte header,
// then the body); a relay result carries the answer already. The policy
// then decides whether the outcome is reported; a successful socket it does
// not take is closed. Reports:
//   (0, socket, ver, is_auth, ct)            logged in; ver 1 or 2 from the
//        answer's Ver (text starting with '1', absent or empty: 1; else 2)
//   (CONN_ERR_REFUSED, {}, 0, is_auth, ct)   the answer's status was not 0
//   (CONN_ERR_FAILED, {}, 0, is_auth, ct)    the path failed, the exchange
//        failed or ran out of time, the answer was empty or too long
// is_auth is 1 while further reports may follow, 0 for the last one; ct is
// the path type (1 direct, 2 NAT traversal, 3 relay). A manager kind that
// does not exist is reported at once as (CONN_ERR_FAILED, {}, 0, 0, 0); a
// connection with no path to try reports nothing.
//
// The result callback runs on its own strand when it has one, else on the
// thread that produced the outcome (the front's strand or a path's thread).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sdk/connection/connect_manager.h"
#include "sdk/connection/connect_policy.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/connection/relay_protocol.h"
#include "sdk/connection/sock_info.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/timer.h"

// What the front reads when a login answer announces no body.
inline constexpr char AUTH_DEFAULT_REPLY[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t<Message> \t\t\t\t"
    "<UserName>\"xxx\"</UserName> \t\t\t\t<UserType>0</UserType> \t\t\t\t"
    "<Ver>\"1.0\"</Ver> \t\t\t\t</Message>";

// The protocol version a login answer selects: 1 when its root has no Ver
// child, or one whose text is empty or starts with '1'; 2 otherwise. A text
// that is not XML has no Ver.
int login_reply_version(const char* reply);

class authenticate_t : public bas::active_object_tt<authenticate_t> {
 public:
  using result_cb_t = authenticate::result_cb_t;
  using sock_info_t = authenticate::qv_sock_info_t;

  static authenticate_t* create() { return bio_new<authenticate_t>(); }
  authenticate_t();
  ~authenticate_t();

  // Once per object. Copies both records.
  void connect(const auth_info_t* login, const connect_info_t* info, const result_cb_t& result);
  // The client is going away: nothing is reported any more (sockets that
  // would have been are closed), the running exchange is aborted, the
  // manager's paths are stopped (no login is sent after this returns) and
  // the result callback's function is dropped.
  void cancel();

  // A path result (the manager's thread).
  void i_on_connect(const result_cb_t& cb, sock_info_t* rec);
  // Handshake steps (the front's strand); exchange names the record's turn.
  void i_on_send(uint64_t exchange, const retained<socket_r>& s, int type, const result_cb_t& cb,
                 unsigned error, unsigned bytes);
  void i_on_recv_header(uint64_t exchange, const retained<socket_r>& s, int type,
                        const result_cb_t& cb, unsigned error, unsigned bytes);
  void i_on_recv_body(uint64_t exchange, const retained<socket_r>& s, int type,
                      const result_cb_t& cb, unsigned error, unsigned bytes);
  void i_on_timeout(uint64_t exchange, const retained<socket_r>& s);
  void i_do_timeout(uint64_t exchange, const retained<socket_r>& s);

 private:
  // Manager and policy; false when nothing is to start.
  bool i_prepare(const auth_info_t* login, const connect_info_t* info, const result_cb_t& result);
  void i_start_connect();
  void i_auth_sock();
  void i_send_request(const retained<socket_r>& s, int type, const result_cb_t& cb);
  // The answer in reply_ decides the record.
  void i_evaluate(const retained<socket_r>& s, int type, const result_cb_t& cb);
  void i_fail(int code, int type, const result_cb_t& cb);
  void i_auth_next();
  // False for a completion that belongs to an exchange already over.
  bool i_current(uint64_t exchange) const;
  // A transfer's completion: false when it is stale, or failed (the record
  // is failed then).
  bool i_step(uint64_t exchange, unsigned error, int type, const result_cb_t& cb);

  void set_result(int type, bool ok);
  bool decide(int error, int type);
  void report(const result_cb_t& cb, int err, const retained<socket_r>& s, int ver, int type);

  // Everything below. Taken after a manager's lock, never before it: the
  // front does not call its manager while holding it.
  std::recursive_mutex lock_;
  std::deque<sock_info_t*> queue_;
  login_header_t header_{};
  sock_info_t* current_ = nullptr;
  std::array<char, LOGIN_REPLY_LIMIT> reply_{};
  std::string request_;
  auth_info_t login_;
  connect_manager_t* manager_ = nullptr;
  int kind_ = 0;
  connect_policy_t* policy_ = nullptr;
  int path_count_ = 0;
  int result_count_ = 0;
  int keep_waiting_ = 0;
  timer_r timer_;
  bool done_ = false;

  connection_settings_t settings_;
  result_cb_t result_;
  uint64_t exchange_ = 0;  // advances with every record that becomes current
  bool cancelled_ = false;
};
