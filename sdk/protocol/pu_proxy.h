// pu_proxy_t: the session with one device.
//
// It keeps whom to log in as and how to reach the device, starts an
// authentication whenever it has work and no usable link, binds every
// authenticated socket to a port of the device's protocol version, and
// keeps every command launched on it, so that commands go out once a port
// exists and go out again after a reconnection.
//
//   pu_proxy_t* s = pu_proxy_t::create();
//   s->set_auth_info("guest", "", "SN0001", AUTH_TYPE_DEFAULT);
//   s->set_connect_info(slots, "SN0001", 1, CONNECT_MANAGER_MULTI_PATH, 7);
//   s->start_auth(waiter.callback().get());   // 0, an error code, or 2
//   s->post_add_command(retained<net::net_port_command_t*>(cmd));
//   ...
//   s->close();     // logout: links, heartbeats, timers, authentication end
//   s->release();   // the session is destroyed once nothing runs for it
//
// Threads: the public operations run on the caller's thread and post their
// work to the session's strand, which the ports share; the strand is made
// with the session, before anything else can reach it. `lock` guards
// working_commands, which the caller's thread, the strand and the check
// timer reach.
//
// Lost links: the session logs in again at once; while the new links keep
// failing before a heartbeat period has passed it pauses before each login
// (relogin_backoff_ms, doubling up to retry_delay_ms). A new request of
// the host during such a pause starts one login at once; if it fails, the
// pause goes on. Logout, and stopping the streams that wanted the link, end
// the re-logins.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/protocol/connect_info.h"
#include "sdk/protocol/net_port_command.h"
#include "sdk/protocol/protocol_result_codes.h"
#include "sdk/protocol/session_auth.h"
#include "sdk/protocol/session_port.h"
#include "sdk/protocol/session_settings.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/timer.h"
#include "sdk/runtime/type_counter.h"

class real_time_video_command_t;
class real_time_audio_command_t;
class talk_command_t;
struct PROTO_OPEN_RTV_REQ_;
struct PROTO_OPEN_RTA_REQ_;

class pu_proxy_t : public bas::active_object_tt<pu_proxy_t>, public type_counter_t<pu_proxy_t> {
 public:
  using command_t = net::net_port_command_t;
  using command_ref = retained<command_t*>;
  using v1_port_t = pu_proxy_tt<qv_v1_protocol>;
  using v2_port_t = pu_proxy_tt<qv_v2_protocol>;

  std::vector<v1_port_t*> v1_ports;  // one reference each
  v2_port_t* v2_port = nullptr;      // one reference when set
  bas::callback<void()> check_callback;
  retained<callback_m*> start_callback;  // the pending start's result; guarded by lock
  // Live video and audio streams the session keeps (one reference each);
  // their commands also sit in working_commands while they are wanted.
  std::vector<command_t*> video_links;
  std::vector<command_t*> audio_links;
  std::vector<command_t*> working_commands;  // one reference each; guarded by lock
  timer_r check_timer;
  timer_r reconnect_timer;
  timer_r start_timer;
  bool authenticated = false;  // guarded by lock
  mutex_r lock;
  auth_info_t auth_info;
  connect_info_t connect_info;
  int32_t connect_type = 0;  // read from any thread
  int32_t authenticating = 0;
  // The ports' error_callback and close_command_callback: on_error and
  // on_cmd_close on the session's strand, holding no reference to the
  // session (its last step clears them).
  bas::callback<void(unsigned)> port_error_callback;
  bas::callback<void(command_t*)> cmd_close_callback;

  // Beyond the shared layout: the running authentication (cancelled when
  // the session closes), the start's generation (a deadline armed for an
  // earlier start does nothing), the closed mark and the timings.
  retained<session_auth_t*> auth;
  uint64_t start_generation = 0;  // guarded by lock
  bool closed = false;
  session_settings_t timing;
  // Re-login back-off (on the strand): when the last link was bound, the
  // pause before the next login after a link that failed soon, and whether
  // such a pause runs now (no authentication starts meanwhile).
  int64_t bound_at_ms = 0;
  int relogin_backoff_ms = 0;
  bool relogin_held = false;

  pu_proxy_t();
  ~pu_proxy_t();
  static pu_proxy_t* create() { return bio_new<pu_proxy_t>(); }

  // --- public operations (caller's thread)
  // False, and nothing posted, when user > 255, password > 49 or serial
  // number > 13 characters. A null text leaves its field unchanged.
  bool set_auth_info(const char* user, const char* password, const char* sn, AUTH_TYPE_ type);
  // Login-key form: false when the key > 32 or the serial number > 13.
  bool set_auth_info(const char* login_key, const char* sn, AUTH_TYPE_ type);
  // False when a host > 99 or the serial number > 13 characters.
  bool set_connect_info(const host_port_arg_t (&slots)[5], const char* sn,
                        int32_t connect_type_value, int32_t manager_kind, uint32_t path_mask);
  // False when either text is null; keeps at most 99 and 255 characters.
  bool set_flow_statistics_info(const char* web_url, const char* user_name);
  // The result (bas::callback<void (int)>) comes once: 0 when a link was
  // bound, PU_ERR_START_BUSY when commands are still kept, an
  // authentication's error code, PU_START_DEADLINE, or NET_ERR_SUPERSEDED
  // when another start came before it was answered.
  void start_auth(callback_m* result);
  // Gives the command the session's strand (adopt_strand) and posts it; a
  // command that refuses the link (link_refusal) is answered that status.
  void post_add_command(command_ref cmd);
  int32_t get_connect_type() const;

  // --- on the strand
  void i_set_auth_info(std::optional<std::string> user, std::optional<std::string> password,
                       std::optional<std::string> sn, AUTH_TYPE_ type);
  void i_set_login_key(std::optional<std::string> login_key, std::optional<std::string> sn,
                       AUTH_TYPE_ type);
  void i_set_connect_info(connect_info_t info);
  void i_set_flow_statistics_info(std::string web_url, std::string user_name);
  void i_start_auth(retained<callback_m*> result);
  void on_auth_cb(int err, retained<socket_r> sock, int ver, int is_auth, int ct);
  void i_auth_err(int err, int is_auth, int ct);
  void on_reconnect_cb(int);
  void i_reconnect_due();
  // A link was lost: 0 when the next login may start at once, else the
  // pause before it (and the back-off grows).
  int i_next_relogin_delay();
  void on_timeout(uint64_t generation);
  void i_on_timeout(uint64_t generation);

  void i_add_command(command_ref cmd);
  void i_check_working_commands();
  // The same check for a request the host just made (`fresh`, may be null):
  // when it waits for a link, a re-login pause does not hold it back.
  void i_check_commands(command_t* fresh);
  bool place_command(command_t* cmd);
  bool no_open_port() const;
  void i_bind_socket(retained<socket_r> sock, int ver, int is_auth);
  void on_error(unsigned e);
  void on_cmd_close(command_t* cmd);
  void i_close_ports();
  // Keeps a live stream in links and in working_commands (one reference
  // each) and places it like any other command.
  void i_add_link(std::vector<command_t*>& links, command_ref stream);
  // Keeps a command in working_commands (one reference) unless it is there.
  void i_keep_working(command_t* cmd);

  // --- live video, live audio and talk
  // Caller's thread: give the consumer the session's strand as its home and
  // post its link. A consumer is linked to the one device stream of its
  // request; the session keeps the consumer's reference from linking until
  // its close reaches the session.
  void post_link_rtv_command(retained<real_time_video_command_t*> consumer,
                             PROTO_OPEN_RTV_REQ_ req);
  void post_link_rta_command(retained<real_time_audio_command_t*> consumer,
                             PROTO_OPEN_RTA_REQ_ req);
  // Gives the talk its home and adds it as a working command.
  void post_add_talk_command(retained<talk_command_t*> talk);

  // On the strand.
  void i_link_rtv_command(retained<real_time_video_command_t*> consumer, PROTO_OPEN_RTV_REQ_ req);
  void i_link_rta_command(retained<real_time_audio_command_t*> consumer, PROTO_OPEN_RTA_REQ_ req);
  void do_rtv_request(real_time_video_command_t* consumer, net::net_port_header_t h,
                      retained<buffer*> body);
  void do_rta_request(real_time_audio_command_t* consumer, net::net_port_header_t h,
                      retained<buffer*> body);
  void do_rtv_close(command_t* consumer);
  void do_rta_close(command_t* consumer);
  void on_rtv_response(real_time_video_command_t* stream, net::net_port_header_t h,
                       retained<buffer*> body);
  void on_rta_response(real_time_audio_command_t* stream, net::net_port_header_t h,
                       retained<buffer*> body);
  // A stream a consumer wants: kept as a working command and placed on the
  // connection (which sends its open request) when a port is open.
  void i_place_stream(command_t* stream);
  // Logout: unlinks every consumer (dropping the session's references and
  // the consumers' hold on the session) and closes every stream.
  void i_close_live_links();

  void check_cmd_list();
  void i_check_cmd_list();

  // Active-object steps: close() runs i_close_ports; the last step before
  // destruction silences the callbacks the ports still hold.
  void i_close_step() { i_close_ports(); }
  void x_pre_delete();

  // The session's strand, created (with the ports' callbacks bound to it)
  // on first use.
  strand_r session_strand();

 private:
  void i_start_authentication();
  void answer_start(int result);
  template <class Port>
  Port* new_port();
  template <class Port>
  void attach_port(Port* p);
  void answer_commands(uint32_t status, bool only_unplaced, bool* saw_notice);
};
