// The request engine behind every platform request: it queues platform
// requests and sends them one at a time as HTTP POSTs over one TCP
// connection that it opens, reuses or replaces; a token-service request
// goes out at once on a connection of its own, beside whatever else is
// under way. It watches each step with a deadline, reads the reply until
// it is complete, interprets it and hands the result to the request's
// completion.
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
// A request that went out whole (its head sent, its body handed to the
// socket) and got no whole reply (its reply deadline passed, the
// connection ended, was reset or failed first, or a gateway answered "504
// Gateway Time-out") ends with SVC_ERR_NO_ANSWER: the peer may have
// applied it. One that never went out whole keeps the code of what stopped
// it. A request in progress cut by the session's end (end_all, close, a
// last word) ends with SVC_ERR_CANCELLED_SENT once it went out whole, else
// with SVC_ERR_CANCELLED.
//
// A request with a whole deadline of its own (a token-service request)
// ends when that deadline passes: SVC_ERR_NO_ANSWER once sent whole,
// SVC_ERR_TIMEOUT before; a queued one whose deadline passed while it
// waited is never sent.
//
// Token-service requests never wait for another request: a registration
// held by a silent service must not hold back the next one (a sign-out's
// "stop pushing"), nor a platform call, nor be held back by one. cancel,
// end_all and the session's last word leave them to end by their answer or
// their whole deadline; releasing the engine stops those still under way
// (their completions get SVC_ERR_NO_ANSWER once sent whole, else
// SVC_ERR_CANCELLED) and closes their connections.
//
// Connections: a platform request reuses the open connection when it
// goes to the same host and port, the keep time is not 0 and the
// connection was opened no more than keep-time seconds ago, and the
// previous reply on it arrived exactly as its Content-Length framed it and
// did not end the connection (its "Connection" header holds "close", or an
// HTTP/1.0 reply lacks "keep-alive"). Just before, the engine looks
// whether the peer has ended the idle connection meanwhile (an end of
// stream, a reset or another error, or bytes that no request asked for):
// then the request connects anew, under its own deadlines, the Logout and
// every last word included. A close that crosses the request on a reused
// connection and fails its head's or body's send (not by the send's
// deadline) left the peer less than the whole request: the request
// connects anew and goes once more, once, and counts as not sent until its
// body is handed to the new connection. A close that crosses a request
// already written still leaves that request unanswered, and it is never
// sent again. After any failure the next platform request connects anew.
// A token-service connection carries one request and is closed after it.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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
  // Its head went out whole and its body was handed to the socket: from
  // then on the peer may have all of it and apply it.
  bool sent = false;
};

class ServerImpl;

// One connection and the request on it: the platform's (one at a time,
// reused) or one token-service request's.
struct service_lane_t : std::enable_shared_from_this<service_lane_t> {
  static constexpr unsigned k_chunk_size = 1024;

  service_lane_t(ServerImpl* owner, bool token_lane, strand_r s);
  ~service_lane_t();
  service_lane_t(const service_lane_t&) = delete;
  service_lane_t& operator=(const service_lane_t&) = delete;

  // Its steps run on this engine; null once the engine is gone, and then
  // a late completion of a step does nothing.
  ServerImpl* engine;
  const bool token;
  std::shared_ptr<pending_request> current;
  socket_r socket;
  connector_r connector;
  timeout_assist_t* guard = nullptr;
  // Seconds (times_r::get_local_time) when the open connection was made; 0:
  // it must not be reused.
  uint32_t connect_time = 0;
  // The request in progress went on a connection an earlier one used.
  bool reused = false;
  // Where the open connection goes.
  std::string connected_host;
  uint16_t connected_port = 0;
  std::string request;
  soap_reply_buffer_t reply;
  char chunk[k_chunk_size + 1] = {};
};

class ServerImpl : public bas::active_object_tt<ServerImpl> {
 public:
  using done_t = bas::callback<void(unsigned int, char const*)>;
  using fault_listener_t = bas::callback<void(int, char const*)>;

  // Bytes read per receive.
  static constexpr unsigned k_chunk_size = service_lane_t::k_chunk_size;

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
  // SVC_ERR_CANCELLED, in queue order. Token-service requests are never
  // queued.
  void cancel();
  // The session ends: every queued request and the one in progress end
  // with SVC_ERR_CANCELLED (the one in progress at once, its connection
  // closed; SVC_ERR_CANCELLED_SENT when it had gone out whole), so nothing
  // that waits on the engine waits for the platform.
  // Token-service requests under way go on: one may be the sign-out's
  // "stop pushing", and their whole deadline bounds them.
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
  // SVC_ERR_TRANSPORT. It goes out at once on a connection of its own,
  // beside whatever is under way, and ends by a whole deadline of
  // logout_timeout_ms from this call.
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
  void i_start(const std::shared_ptr<service_lane_t>& l);
  void on_connect(service_lane_t& l, int error, socket_r s);
  void i_send_header(service_lane_t& l);
  void on_header_sent(service_lane_t& l, unsigned int error, unsigned int bytes);
  void i_send_body(service_lane_t& l);
  void on_body_sent(service_lane_t& l, unsigned int error, unsigned int bytes);
  // A send step of the request in progress ended with result code `code`.
  void i_send_failed(service_lane_t& l, uint32_t code);
  void i_recv(service_lane_t& l);
  void on_recv(service_lane_t& l, unsigned int error, unsigned int bytes);
  void i_handle_reply(service_lane_t& l);
  void i_finish(service_lane_t& l, uint32_t code);
  void i_finish_later(std::shared_ptr<service_lane_t> l, uint32_t code);
  // The queue's deadline timer fired.
  void i_on_queue_deadline();

 private:
  // A step's completion handler on lane l: engine->fn(l, arguments...). The
  // platform lane's keeps the engine alive until it has run; a token
  // lane's does not, so that releasing the engine stops the lane.
  template <class... A>
  bas::callback<void(A...)> i_step_handler(service_lane_t& l,
                                           void (ServerImpl::*fn)(service_lane_t&, A...));
  // Queues a final request (send_final, close_with_final).
  void i_post_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type,
                    bool closes);
  // The three-way check of a connect or send completion: 0 to go on.
  uint32_t i_step_result(service_lane_t& l, int error);
  void i_read_more(service_lane_t& l);
  void i_complete(service_lane_t& l, uint32_t code, const char* text);
  // The lane's request has ended: the platform lane starts the next queued
  // request, a token lane closes its connection and goes.
  void i_lane_done(service_lane_t& l);
  // A step's deadline, shortened to what is left of the request's own.
  static int i_step_ms(const service_lane_t& l, int step_ms);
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
  // The platform's lane; its request is the one in progress.
  std::shared_ptr<service_lane_t> platform_lane;
  // Token-service requests under way, each on a lane of its own.
  std::vector<std::shared_ptr<service_lane_t>> token_lanes;
  std::string cookie, cookie2;
  std::string plat_type, plat_screen, plat_version;
  std::deque<std::shared_ptr<pending_request>> pending;
  // Closed: nothing more goes out (close, until reopen).
  bool closed = false;
  uint32_t keep_time = 0;
  // Fires at the earliest deadline of a queued request; armed for
  // queue_deadline_ms (0: disarmed).
  timer_r queue_timer;
  int64_t queue_deadline_ms = 0;
  fault_listener_t fault_listener;
};
