// The request engine behind every platform request: it queues requests,
// sends them one at a time as HTTP POSTs over one TCP connection that it
// opens, reuses or replaces, watches each step with a deadline, reads the
// reply until it is complete, interprets it and hands the result to the
// request's completion.
//
//   ServerImpl* e = bio_new<ServerImpl>();       // or (settings)
//   e->set_addr("platform.example", 80);
//   e->set_plat_info("iPhone", "640*1136", "1.0");
//   e->set_keep_time(60);
//   e->send_message("Logout", doc.encode_string().detach(),
//                   [](unsigned code, const char* body) { ... }, MSG_TYPE_CLIENT);
//   ...
//   e->release();
//
// Threads: every public call may come from any thread; it only posts its
// work onto the engine's strand, in call order, so a request sent after a
// setter sees the new value. Everything else (steps, completions, the
// fault listener, `done`) runs on that strand. Each request ends exactly
// once: `done` gets 0 and the body text (valid during the call only) or a
// result code of service_result_codes.h and no text.
//
// A request with a whole deadline of its own (a token-service request)
// ends with SVC_ERR_TIMEOUT when that deadline passes, in progress or
// still queued; one whose deadline passed while it waited is never sent.
//
// Connections: a request to the platform address reuses the open
// connection when it goes to the same host and port, the keep time is not
// 0 and the connection was opened no more than keep-time seconds ago, and
// the previous reply on it arrived exactly as its Content-Length framed it.
// Token-service requests always get a connection of their own. After any
// failure the next request connects anew.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/runtime/timer.h"
#include "sdk/service/service_settings.h"
#include "sdk/service/soap_format.h"

class timeout_assist_t;

// One request as the engine holds it. The address is taken when the
// request is queued, so it goes where the settings pointed at send time.
struct pending_request {
  std::string operation;
  mem_text body;
  MSG_TYPE_ type = MSG_TYPE_CLIENT;
  bas::callback<void(unsigned int, char const*)> done;
  std::string host;
  uint16_t port = 0;
  std::string host_header;
  // Sent to its own address (given with the request) instead of the one
  // the settings hold; `refused` when that address was unusable.
  bool addressed = false;
  bool refused = false;
  // A whole deadline of its own, from its queueing to its reply, kept
  // while it waits in the queue too (0: only the step deadlines);
  // steady-clock milliseconds.
  int64_t deadline_at_ms = 0;
  // `done` has run: a request cut while a step was pending stays current
  // until that step's completion, which then only moves the queue on.
  bool ended = false;
};

class ServerImpl : public bas::active_object_tt<ServerImpl> {
 public:
  using done_t = bas::callback<void(unsigned int, char const*)>;
  using fault_listener_t = bas::callback<void(int, char const*)>;

  // Bytes read per receive.
  static constexpr unsigned k_chunk_size = 1024;

  ServerImpl();
  explicit ServerImpl(const service_settings_t& settings);
  ~ServerImpl();

  // Setters. A host or platform-information text holding CR, LF or a
  // double quote (or a null host) is refused: nothing changes and a line is
  // logged.
  void set_addr(const char* host, unsigned short port);
  void set_token_addr(const char* host, unsigned short port);
  // All three texts or none.
  void set_plat_info(const char* type, const char* screen, const char* version);
  void set_keep_time(unsigned int seconds);
  void clear_cookies();
  // Ends every queued request (not the one in progress) with
  // SVC_ERR_CANCELLED, in queue order.
  void cancel();
  // The session ends: every queued request and the one in progress end
  // with SVC_ERR_CANCELLED (the one in progress at once, its connection
  // closed), so nothing that waits on the engine waits for the platform.
  void end_all();
  // The same, then this request is sent, under the settings' whole
  // logout_timeout_ms deadline: a session's last word must not wait for
  // every call queued before it.
  void send_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type);
  // The session is over: end_all, and from then on every request that
  // reaches the engine ends at once with SVC_ERR_CANCELLED, never sent,
  // until reopen(). A call that took the session before its end cannot
  // reach the platform after it.
  void close();
  // The same with the session's last word, which still goes out as
  // send_final sends it.
  void close_with_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type);
  // A new session begins (a sign-in): requests are sent again.
  void reopen();
  // Takes ownership of body (a NUL-terminated block of the SDK allocator,
  // may be null for an empty body) and queues the request.
  void send_message(std::string operation, const char* body, done_t done, MSG_TYPE_ type);
  // A token-service request that carries its own address, so that no
  // other caller's address change can come between the two; the address
  // also becomes the token-service address of later token requests. A
  // refused host (as set_token_addr refuses it) ends the request with
  // SVC_ERR_TRANSPORT. It ends by a whole deadline of logout_timeout_ms
  // from this call, whether in progress or still waiting behind another
  // request by then.
  void send_token_message(std::string operation, const char* body, done_t done, const char* host,
                          unsigned short port);
  // The owning session installs its fault reader here before it sends.
  fault_listener_t& get_fault_listener() { return fault_listener; }

  // --- strand steps
  void i_set_addr(std::string host, unsigned short port, bool token);
  void i_set_plat_info(std::string type, std::string screen, std::string version);
  void i_set_keep_time(unsigned int seconds);
  void i_clear_cookies();
  void i_cancel();
  void i_end_all();
  void i_send_final(std::shared_ptr<pending_request> r, bool closes);
  void i_close();
  void i_reopen();
  void i_send(std::shared_ptr<pending_request> r);
  void i_start();
  void on_connect(int error, socket_r s);
  void i_send_header();
  void on_header_sent(unsigned int error, unsigned int bytes);
  void i_send_body();
  void on_body_sent(unsigned int error, unsigned int bytes);
  void i_recv();
  void on_recv(unsigned int error, unsigned int bytes);
  void i_handle_reply();
  void i_next();
  void i_finish(uint32_t code);
  // The queue's deadline timer fired.
  void i_on_queue_deadline();

 private:
  // Queues a final request (send_final, close_with_final).
  void i_post_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type,
                    bool closes);
  // The three-way check of a connect or send completion: 0 to go on.
  uint32_t i_step_result(int error);
  void i_read_more();
  void i_complete_current(uint32_t code, const char* text);
  // A step's deadline, shortened to what is left of the request's own.
  int i_step_ms(int step_ms) const;
  // Starts the first queued request (none in progress).
  void i_start_next();
  // Ends every queued request whose own deadline has passed, in queue
  // order, with SVC_ERR_TIMEOUT.
  void i_end_overdue();
  // Arms the queue's timer for the earliest deadline of a queued request,
  // or disarms it when none has one.
  void i_arm_queue_deadline();

  const service_settings_t settings_;
  std::string host;
  uint16_t port = 0;
  std::string host_header;
  std::string token_host;
  uint16_t token_port = 0;
  std::string token_host_header;
  std::shared_ptr<pending_request> current;
  socket_r socket;
  // Seconds (times_r::get_local_time) when the open connection was made; 0:
  // it must not be reused.
  uint32_t connect_time = 0;
  // Where the open connection goes.
  std::string connected_host;
  uint16_t connected_port = 0;
  connector_r connector;
  std::string request;
  soap_reply_buffer_t reply;
  std::string cookie, cookie2;
  std::string plat_type, plat_screen, plat_version;
  std::deque<std::shared_ptr<pending_request>> pending;
  // Closed: nothing more goes out (close, until reopen).
  bool closed = false;
  uint32_t keep_time = 0;
  char chunk[k_chunk_size + 1] = {};
  timeout_assist_t* guard = nullptr;
  // Fires at the earliest deadline of a queued request; armed for
  // queue_deadline_ms (0: disarmed).
  timer_r queue_timer;
  int64_t queue_deadline_ms = 0;
  fault_listener_t fault_listener;
};
