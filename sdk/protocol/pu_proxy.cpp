#include "sdk/protocol/pu_proxy.h"

#include <algorithm>

#include "sdk/runtime/log.h"
#include "sdk/runtime/result_codes.h"

namespace {
using command_t = pu_proxy_t::command_t;
using command_ref = pu_proxy_t::command_ref;
using report_sig = void(int, retained<socket_r>, int, int, int);

std::optional<std::string> text_copy(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}
const char* text_of(const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; }

void release_all(std::vector<command_t*>& list) {
  for (command_t* c : list) c->release();
  list.clear();
}

// The answer a command receives when the session fails it: no command
// word, no body, the failure as status.
void fail_command(command_t* c, uint32_t status) {
  // A copy: the receiver may close the command, which empties the member.
  command_t::frame_callback cb = c->response_callback;
  cb(net::net_port_header_t{0, 0, status, 0}, retained<buffer*>());
}

uint32_t now_seconds() { return command_t::now(); }
}  // namespace

pu_proxy_t::pu_proxy_t() : timing(session_settings()) {
  // The strand exists before anything else can reach the session (the
  // check timer below is the first), so no two threads ever create it.
  const strand_r s = session_strand();
  lock.create();
  for (timer_r* t : {&check_timer, &reconnect_timer, &start_timer}) {
    t->create();
    t->set_clock(timing.clock.get());
  }
  // On the strand, so a tick never runs beside the close that empties the
  // callback (and with it the reference it holds).
  check_callback = bas::make_callback<void()>(this, &pu_proxy_t::check_cmd_list);
  check_callback.set_strand(s);
  check_timer.wait(timing.check_period_ms, check_callback);
}

pu_proxy_t::~pu_proxy_t() {
  for (timer_r* t : {&check_timer, &reconnect_timer, &start_timer}) {
    if (t->empty()) continue;
    t->cancel();
    t->release();
  }
  if (auth) auth->cancel();
  auth.reset();
  for (v1_port_t* p : v1_ports) {
    p->x_detach();
    p->release();
  }
  v1_ports.clear();
  if (v2_port) {
    v2_port->x_detach();
    v2_port->release();
    v2_port = nullptr;
  }
  release_all(video_links);
  release_all(audio_links);
  release_all(working_commands);
  if (!lock.empty()) lock.release();
}

void pu_proxy_t::x_pre_delete() {
  port_error_callback.clear_functor();
  cmd_close_callback.clear_functor();
}

strand_r pu_proxy_t::session_strand() {
  const bool had = !strand.empty();
  strand_r s = get_strand();
  if (!had) {
    if (port_error_callback.empty())
      port_error_callback =
          decltype(port_error_callback)::from_memfun<pu_proxy_t, &pu_proxy_t::on_error>(this);
    port_error_callback.set_strand(s);
    // The ports call it from their removal step, on this same strand.
    if (cmd_close_callback.empty())
      cmd_close_callback =
          decltype(cmd_close_callback)::from_memfun<pu_proxy_t, &pu_proxy_t::on_cmd_close>(this);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Public operations

bool pu_proxy_t::set_auth_info(const char* user, const char* password, const char* sn,
                               AUTH_TYPE_ type) {
  auth_info_t probe;
  if (!probe.set_auth_info(user, password, sn, type)) return false;
  post_member(&pu_proxy_t::i_set_auth_info, text_copy(user), text_copy(password), text_copy(sn),
              type);
  return true;
}

bool pu_proxy_t::set_auth_info(const char* login_key, const char* sn, AUTH_TYPE_ type) {
  auth_info_t probe;
  if (!probe.set_auth_info(login_key, sn, type)) return false;
  post_member(&pu_proxy_t::i_set_login_key, text_copy(login_key), text_copy(sn), type);
  return true;
}

bool pu_proxy_t::set_connect_info(const host_port_arg_t (&slots)[5], const char* sn,
                                  int32_t connect_type_value, int32_t manager_kind,
                                  uint32_t path_mask) {
  connect_info_t info;
  if (!info.set_connect_info(slots, sn, connect_type_value, manager_kind, path_mask)) return false;
  post_member(&pu_proxy_t::i_set_connect_info, info);
  return true;
}

bool pu_proxy_t::set_flow_statistics_info(const char* web_url, const char* user_name) {
  if (!web_url || !user_name) return false;
  post_member(&pu_proxy_t::i_set_flow_statistics_info, std::string(web_url),
              std::string(user_name));
  return true;
}

void pu_proxy_t::start_auth(callback_m* result) {
  // Everything on the strand: the deadline timer is armed and cancelled
  // there only, and a connection bound meanwhile is ordered with it.
  post_member(&pu_proxy_t::i_start_auth, retained<callback_m*>(result));
}

void pu_proxy_t::post_add_command(command_ref cmd) {
  if (cmd.empty()) return;
  cmd->adopt_strand(session_strand());
  post_member(&pu_proxy_t::i_add_command, std::move(cmd));
}

int32_t pu_proxy_t::get_connect_type() const {
  return __atomic_load_n(&connect_type, __ATOMIC_ACQUIRE);
}

// ---------------------------------------------------------------------------
// Records

void pu_proxy_t::i_set_auth_info(std::optional<std::string> user,
                                 std::optional<std::string> password, std::optional<std::string> sn,
                                 AUTH_TYPE_ type) {
  auth_info.set_auth_info(text_of(user), text_of(password), text_of(sn), type);
}

void pu_proxy_t::i_set_login_key(std::optional<std::string> login_key,
                                 std::optional<std::string> sn, AUTH_TYPE_ type) {
  auth_info.set_auth_info(text_of(login_key), text_of(sn), type);
}

void pu_proxy_t::i_set_connect_info(connect_info_t info) { connect_info = info; }

void pu_proxy_t::i_set_flow_statistics_info(std::string web_url, std::string user_name) {
  auth_info.set_flow_statistics_info(web_url.c_str(), user_name.c_str());
}

// ---------------------------------------------------------------------------
// Starting and authenticating

void pu_proxy_t::answer_start(int result) {
  lock.lock();
  retained<callback_m*> cb = std::move(start_callback);
  lock.unlock();
  if (!cb) return;
  start_timer.cancel();
  bas::callback<void(int)>(cb.get())(result);
}

void pu_proxy_t::i_start_auth(retained<callback_m*> result) {
  lock.lock();
  // A start still waiting for its result is answered first.
  retained<callback_m*> superseded = std::move(start_callback);
  start_callback = std::move(result);
  authenticated = false;
  const uint64_t generation = ++start_generation;
  lock.unlock();
  if (superseded) bas::callback<void(int)>(superseded.get())(static_cast<int>(NET_ERR_SUPERSEDED));
  bas::callback<void()> deadline(
      [self = retained<pu_proxy_t*>(this), generation] { self->on_timeout(generation); });
  start_timer.wait(timing.start_deadline_ms, deadline);
  if (closed) {
    answer_start(PU_START_DEADLINE);
    return;
  }
  lock.lock();
  const bool busy = !working_commands.empty();
  // A bare command (word 0) asks the next check for an authentication.
  if (!busy) working_commands.push_back(command_t::create());
  lock.unlock();
  if (busy) {
    answer_start(PU_ERR_START_BUSY);
    return;
  }
  i_check_working_commands();
}

void pu_proxy_t::i_start_authentication() {
  authenticating = 1;
  __atomic_store_n(&connect_type, 0, __ATOMIC_RELEASE);
  // The strand exists before any report can come, so every report is
  // queued on it, never run inside the walk that started the attempt.
  session_strand();
  retained<session_auth_t*> a = create_session_auth();
  if (!a) return;  // nothing can connect: the start deadline answers
  if (auth) auth->cancel();
  auth = a;
  a->connect(auth_info, connect_info,
             bas::make_callback<report_sig>(this, &pu_proxy_t::on_auth_cb));
}

void pu_proxy_t::on_auth_cb(int err, retained<socket_r> sock, int ver, int is_auth, int ct) {
  bio_log("auth err = %d, ver = %d, is_auth = %d, ct = %d\n", err, ver, is_auth, ct);
  if (err != 0) {
    post_member(&pu_proxy_t::i_auth_err, err, is_auth, ct);
    return;
  }
  __atomic_store_n(&connect_type, ct, __ATOMIC_RELEASE);
  post_member(&pu_proxy_t::i_bind_socket, std::move(sock), ver, is_auth);
}

void pu_proxy_t::i_auth_err(int err, int is_auth, int) {
  if (closed) return;
  authenticating = is_auth;
  if (!is_auth) auth.reset();
  if (no_open_port()) answer_commands(static_cast<uint32_t>(err), true, nullptr);
  lock.lock();
  const bool start_pending = !start_callback.empty();
  lock.unlock();
  // Any reported failure answers a waiting start at once: a final refusal
  // would otherwise leave the caller blocked until the deadline.
  if (start_pending) {
    answer_start(err);
    return;
  }
  // The login a new request started during a re-login pause failed: the
  // pause's own timer still runs, and the series goes on from there.
  if (relogin_held) return;
  bas::callback<void()> retry = bas::make_callback<void()>(this, &pu_proxy_t::on_reconnect_cb, 0);
  retry.set_strand(session_strand());
  reconnect_timer.wait(timing.retry_delay_ms, retry);
}

void pu_proxy_t::on_reconnect_cb(int) { post_member(&pu_proxy_t::i_reconnect_due); }

void pu_proxy_t::i_reconnect_due() {
  relogin_held = false;
  i_check_working_commands();
}

int pu_proxy_t::i_next_relogin_delay() {
  // A link that stayed up a heartbeat period was a good one: start over.
  if (session_now_ms(timing) - bound_at_ms >= timing.heartbeat_period_ms) relogin_backoff_ms = 0;
  const int delay = relogin_backoff_ms;
  relogin_backoff_ms = delay == 0 ? timing.relogin_backoff_ms
                                  : std::min(delay * 2, std::max(timing.retry_delay_ms, delay));
  return delay;
}

void pu_proxy_t::on_timeout(uint64_t generation) {
  post_member(&pu_proxy_t::i_on_timeout, generation);
}

void pu_proxy_t::i_on_timeout(uint64_t generation) {
  lock.lock();
  const bool due = generation == start_generation && !authenticated && !start_callback.empty();
  lock.unlock();
  // A deadline of an earlier start, or of a start already answered, never
  // closes a session.
  if (!due) return;
  answer_start(PU_START_DEADLINE);
  i_close_ports();
}

// ---------------------------------------------------------------------------
// Commands

void pu_proxy_t::i_add_command(command_ref cmd) {
  if (cmd.empty()) return;
  if (const uint32_t refused = cmd->link_refusal()) {
    fail_command(cmd.get(), refused);
    return;
  }
  if (closed) {
    // Nothing will ever send it: tell it now instead of never.
    fail_command(cmd.get(), pu_link_error_code(BIO_ERR_ABORTED));
    return;
  }
  cmd->retain();
  lock.lock();
  working_commands.push_back(cmd.get());
  lock.unlock();
  i_check_commands(cmd.get());
}

void pu_proxy_t::i_add_link(std::vector<command_t*>& links, command_ref stream) {
  if (stream.empty() || closed) return;
  stream->retain();
  links.push_back(stream.get());
  i_keep_working(stream.get());
}

void pu_proxy_t::i_keep_working(command_t* cmd) {
  lock.lock();
  if (std::find(working_commands.begin(), working_commands.end(), cmd) == working_commands.end()) {
    cmd->retain();
    working_commands.push_back(cmd);
  }
  lock.unlock();
}

void pu_proxy_t::i_check_working_commands() { i_check_commands(nullptr); }

void pu_proxy_t::i_check_commands(command_t* fresh) {
  lock.lock();
  bool need_auth = false;
  bool fresh_waits = false;
  for (size_t i = 0; i < working_commands.size();) {
    command_t* c = working_commands[i];
    if (c->header.command == 0) {
      working_commands.erase(working_commands.begin() + static_cast<ptrdiff_t>(i));
      c->release();
      need_auth = true;
      continue;
    }
    if (c->response_callback.empty()) {
      working_commands.erase(working_commands.begin() + static_cast<ptrdiff_t>(i));
      c->release();
      continue;
    }
    if (c->send_callback.empty() && c->wants_link() && !place_command(c)) {
      need_auth = true;
      fresh_waits = fresh_waits || c == fresh;
    }
    ++i;
  }
  // A re-login pause holds back the session's own re-sending, not a new
  // request of the host: that starts one login now when none runs.
  if (need_auth && authenticating == 0 && !closed && (!relogin_held || fresh_waits))
    i_start_authentication();
  lock.unlock();
}

bool pu_proxy_t::place_command(command_t* c) {
  auto put = [c](auto* port) {
    port->i_add_command(command_ref(c));
    c->active_time = now_seconds();
    command_t::frame_callback send = c->send_callback;
    send(c->header, c->body);
    return true;
  };
  if (v2_port && v2_port->is_open()) return put(v2_port);
  // A version 1 link carries one stream of a kind; a stream just closed
  // no longer counts, or moving from one record to the next would ask for
  // a new link.
  for (v1_port_t* p : v1_ports)
    if (p->is_open() && !p->has_open_stream(c->header.command)) return put(p);
  return false;
}

bool pu_proxy_t::no_open_port() const {
  if (v2_port && v2_port->is_open()) return false;
  return std::none_of(v1_ports.begin(), v1_ports.end(),
                      [](const v1_port_t* p) { return p->is_open(); });
}

void pu_proxy_t::answer_commands(uint32_t status, bool only_unplaced, bool* saw_notice) {
  lock.lock();
  std::vector<command_ref> told;
  for (command_t* c : working_commands) {
    if (only_unplaced && !(c->is_open && c->send_callback.empty())) continue;
    if (saw_notice && net::command_code(c->header.command) == net::NET_CMD_NOTICE)
      *saw_notice = true;
    told.emplace_back(c);
  }
  for (const command_ref& c : told) fail_command(c.get(), status);
  lock.unlock();
}

void pu_proxy_t::on_cmd_close(command_t* cmd) {
  lock.lock();
  auto it = std::find(working_commands.begin(), working_commands.end(), cmd);
  if (it != working_commands.end()) {
    working_commands.erase(it);
    cmd->release();
  }
  lock.unlock();
}

void pu_proxy_t::check_cmd_list() { post_member(&pu_proxy_t::i_check_cmd_list); }

void pu_proxy_t::i_check_cmd_list() {
  if (closed) return;
  lock.lock();
  for (size_t i = 0; i < working_commands.size();) {
    command_t* c = working_commands[i];
    if (c->is_open) {
      ++i;
      continue;
    }
    working_commands.erase(working_commands.begin() + static_cast<ptrdiff_t>(i));
    c->release();
  }
  lock.unlock();
  check_timer.wait(timing.check_period_ms, check_callback);
}

// ---------------------------------------------------------------------------
// Binding, errors and closing

template <class Port>
Port* pu_proxy_t::new_port() {
  Port* p = Port::create();
  p->heartbeat_period_ms = timing.heartbeat_period_ms;
  p->liveness_ms = timing.heartbeat_liveness_ms;
  p->set_clock(timing.clock.get());
  p->set_strand(session_strand());
  return p;
}

template <class Port>
void pu_proxy_t::attach_port(Port* p) {
  p->error_callback = port_error_callback;
  p->close_command_callback = cmd_close_callback;
}

void pu_proxy_t::i_bind_socket(retained<socket_r> sock, int ver, int is_auth) {
  if (sock.empty()) return;
  if (closed) {
    // A late connection of a cancelled authentication: nobody wants it.
    sock->close_socket();
    return;
  }
  authenticating = is_auth;
  if (!is_auth) auth.reset();
  session_strand();
  bound_at_ms = session_now_ms(timing);
  if (ver == PROTOCOL_VERSION_1) {
    auto idle = std::find_if(v1_ports.begin(), v1_ports.end(),
                             [](const v1_port_t* p) { return !p->is_open(); });
    if (idle != v1_ports.end()) {
      attach_port(*idle);
      (*idle)->bind_socket(sock.get());
      post_member(&pu_proxy_t::i_check_working_commands);
      lock.lock();
      authenticated = true;
      lock.unlock();
      answer_start(0);
      return;
    }
    v1_port_t* p = new_port<v1_port_t>();
    v1_ports.push_back(p);
    attach_port(p);
    p->bind_socket(sock.get());
  } else {
    lock.lock();
    const uint32_t now = now_seconds();
    for (command_t* c : working_commands) c->active_time = now;
    lock.unlock();
    if (!v2_port) v2_port = new_port<v2_port_t>();
    bio_log("---Rebind Socket!!---\n");
    v2_port->heartbeat_timer.cancel();
    attach_port(v2_port);
    v2_port->bind_socket(sock.get());
  }
  lock.lock();
  authenticated = true;
  lock.unlock();
  answer_start(0);
  i_check_working_commands();
}

void pu_proxy_t::on_error(unsigned e) {
  if (closed) return;
  const uint32_t code = pu_link_error_code(e);
  lock.lock();
  if (working_commands.empty() || authenticating == 1) {
    lock.unlock();
    return;
  }
  bool saw_notice = false;
  answer_commands(code, false, &saw_notice);
  lock.unlock();
  if (saw_notice) return;
  // A device that drops every link right after the login would otherwise
  // be logged in to as fast as the links fail.
  const int delay = i_next_relogin_delay();
  if (delay == 0) {
    post_member(&pu_proxy_t::i_check_working_commands);
    return;
  }
  relogin_held = true;
  bas::callback<void()> due = bas::make_callback<void()>(this, &pu_proxy_t::on_reconnect_cb, 0);
  due.set_strand(session_strand());
  reconnect_timer.wait(delay, due);
}

void pu_proxy_t::i_close_ports() {
  closed = true;
  check_timer.cancel();
  reconnect_timer.cancel();
  start_timer.cancel();
  if (auth) auth->cancel();
  auth.reset();
  authenticating = 0;
  for (v1_port_t* p : v1_ports) p->x_detach();
  if (v2_port) v2_port->x_detach();
  // Commands still waiting would otherwise never hear from the session.
  answer_commands(pu_link_error_code(BIO_ERR_ABORTED), false, nullptr);
  lock.lock();
  std::vector<command_ref> ended(working_commands.begin(), working_commands.end());
  release_all(working_commands);
  lock.unlock();
  for (const command_ref& c : ended) c->session_ended();
  // Consumers still linked hold the session through their callbacks.
  i_close_live_links();
  release_all(video_links);
  release_all(audio_links);
  check_callback.clear_functor();
  check_callback = nullptr;
}
