#include "sdk/service/server_impl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "sdk/runtime/log.h"
#include "sdk/runtime/result_codes.h"
#include "sdk/runtime/times.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/timeout_assist.h"

namespace {
constexpr size_t k_request_reserve = 1024;
constexpr size_t k_reply_reserve = 10240;

bool head_text_ok(const char* text) { return text && soap_head_text_ok(text); }
}  // namespace

ServerImpl::ServerImpl() : ServerImpl(service_settings()) {}

service_lane_t::service_lane_t(ServerImpl* owner, bool token_lane, strand_r s)
    : engine(owner), token(token_lane) {
  if (socket.create()) socket.set_strand(s);
  if (connector.create()) connector.open(s);
  guard = bio_new<timeout_assist_t>();
  guard->set_strand(s);
  request.reserve(k_request_reserve);
  if (!token) reply.text.reserve(k_reply_reserve);
}

service_lane_t::~service_lane_t() {
  // A disarmed guard never closes the socket after it is gone.
  guard->cancel();
  guard->release();
  if (!connector.empty()) {
    connector.close();
    connector.release();
  }
  if (!socket.empty()) {
    socket.close_socket();
    socket.release();
  }
}

ServerImpl::ServerImpl(const service_settings_t& settings) : settings_(settings) {
  platform_lane = std::make_shared<service_lane_t>(this, false, get_strand());
  queue_timer.create();
}

ServerImpl::~ServerImpl() {
  // Runs on the strand. A token exchange still under way stops here: its
  // step completions, still to come, find no engine, and its request ends
  // now, as what it is by then.
  std::vector<std::shared_ptr<service_lane_t>> lanes;
  lanes.swap(token_lanes);
  for (auto& l : lanes) {
    l->engine = nullptr;
    l->guard->cancel();
    l->socket.close_socket();
    if (l->current && !l->current->ended) {
      l->current->ended = true;
      l->current->done.i_call(l->current->sent ? SVC_ERR_NO_ANSWER : SVC_ERR_CANCELLED, nullptr);
    }
  }
  platform_lane->engine = nullptr;
  if (!queue_timer.empty()) {
    queue_timer.cancel();
    queue_timer.release();
  }
}

template <class... A>
bas::callback<void(A...)> ServerImpl::i_step_handler(service_lane_t& l,
                                                     void (ServerImpl::*fn)(service_lane_t&,
                                                                            A...)) {
  retained<ServerImpl*> keep;
  if (!l.token) keep = this;
  return bas::callback<void(A...)>([lane = l.shared_from_this(), fn, keep](A... a) {
    if (lane->engine) (lane->engine->*fn)(*lane, a...);
  });
}

// --- public calls: checked here, applied on the strand

void ServerImpl::set_addr(const char* host, unsigned short port) {
  if (!head_text_ok(host)) {
    bio_log("platform address refused: it is missing or holds CR, LF or a double quote\n");
    return;
  }
  post_member(&ServerImpl::i_set_addr, std::string(host), port, false);
}

void ServerImpl::set_token_addr(const char* host, unsigned short port) {
  if (!head_text_ok(host)) {
    bio_log("token-service address refused: it is missing or holds CR, LF or a double quote\n");
    return;
  }
  post_member(&ServerImpl::i_set_addr, std::string(host), port, true);
}

void ServerImpl::set_plat_info(const char* type, const char* screen, const char* version) {
  if (!type || !screen || !version) return;
  if (!soap_head_text_ok(type) || !soap_head_text_ok(screen) || !soap_head_text_ok(version)) {
    bio_log("platform information refused: it holds CR, LF or a double quote\n");
    return;
  }
  post_member(&ServerImpl::i_set_plat_info, std::string(type), std::string(screen),
              std::string(version));
}

void ServerImpl::set_keep_time(unsigned int seconds) {
  post_member(&ServerImpl::i_set_keep_time, seconds);
}

void ServerImpl::clear_cookies() { post_member(&ServerImpl::i_clear_cookies); }

void ServerImpl::cancel() { post_member(&ServerImpl::i_cancel); }

void ServerImpl::end_all() { post_member(&ServerImpl::i_end_all); }

namespace {
std::shared_ptr<pending_request> new_request(std::string operation, const char* body,
                                             ServerImpl::done_t done, MSG_TYPE_ type) {
  auto r = std::make_shared<pending_request>();
  r->operation = std::move(operation);
  r->body.reset(const_cast<char*>(body));
  r->type = type;
  r->done = std::move(done);
  return r;
}
}  // namespace

void ServerImpl::send_message(std::string operation, const char* body, done_t done,
                              MSG_TYPE_ type) {
  post_member(&ServerImpl::i_send, new_request(std::move(operation), body, std::move(done), type));
}

void ServerImpl::send_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type) {
  i_post_final(std::move(operation), body, std::move(done), type, false);
}

void ServerImpl::close() { post_member(&ServerImpl::i_close); }

void ServerImpl::close_with_final(std::string operation, const char* body, done_t done,
                                  MSG_TYPE_ type) {
  i_post_final(std::move(operation), body, std::move(done), type, true);
}

void ServerImpl::i_post_final(std::string operation, const char* body, done_t done, MSG_TYPE_ type,
                              bool closes) {
  auto r = new_request(std::move(operation), body, std::move(done), type);
  r->deadline_at_ms = bio_steady_ms() + std::max(settings_.logout_timeout_ms, 1);
  post_member(&ServerImpl::i_send_final, r, closes);
}

void ServerImpl::reopen() { post_member(&ServerImpl::i_reopen); }

void ServerImpl::send_token_message(std::string operation, const char* body, done_t done,
                                    const char* host, unsigned short port) {
  auto r = new_request(std::move(operation), body, std::move(done), MSG_TYPE_TOKEN);
  // A registration may be a sign-out's last word ("stop pushing"): it never
  // takes longer than the sign-out itself may.
  r->deadline_at_ms = bio_steady_ms() + std::max(settings_.logout_timeout_ms, 1);
  r->addressed = true;
  if (head_text_ok(host)) {
    r->host = host;
    r->port = port;
  } else {
    bio_log("token-service address refused: it is missing or holds CR, LF or a double quote\n");
    r->refused = true;
  }
  post_member(&ServerImpl::i_send, r);
}

// --- settings, on the strand

void ServerImpl::i_set_addr(std::string h, unsigned short p, bool token) {
  std::string header = "Host: " + h;
  if (token) {
    token_host = std::move(h);
    token_port = p;
    token_host_header = std::move(header);
  } else {
    host = std::move(h);
    port = p;
    host_header = std::move(header);
  }
}

void ServerImpl::i_set_plat_info(std::string type, std::string screen, std::string version) {
  plat_type = std::move(type);
  plat_screen = std::move(screen);
  plat_version = std::move(version);
}

void ServerImpl::i_set_keep_time(unsigned int seconds) { keep_time = seconds; }

void ServerImpl::i_clear_cookies() {
  cookie.clear();
  cookie2.clear();
}

void ServerImpl::i_cancel() {
  std::deque<std::shared_ptr<pending_request>> cancelled;
  cancelled.swap(pending);
  i_arm_queue_deadline();
  for (auto& r : cancelled) {
    r->done.i_call(SVC_ERR_CANCELLED, nullptr);
    r.reset();
  }
}

void ServerImpl::i_end_all() {
  i_cancel();
  service_lane_t& l = *platform_lane;
  if (!l.current || l.current->ended) return;
  // Once sent whole the platform may have applied it: the caller must be
  // able to tell that from a request it never saw.
  i_complete(l, l.current->sent ? SVC_ERR_CANCELLED_SENT : SVC_ERR_CANCELLED, nullptr);
  // Its pending step completes with an error now and only moves the queue
  // on; the connection stopped mid-exchange and cannot be reused.
  l.connect_time = 0;
  l.guard->cancel();
  l.socket.close_socket();
}

void ServerImpl::i_send_final(std::shared_ptr<pending_request> r, bool closes) {
  i_end_all();
  // The last word goes out even on a closed engine.
  const bool was_closed = closed;
  closed = false;
  i_send(std::move(r));
  closed = closes || was_closed;
}

void ServerImpl::i_close() {
  i_end_all();
  closed = true;
}

void ServerImpl::i_reopen() { closed = false; }

// --- the request chain

void ServerImpl::i_send(std::shared_ptr<pending_request> r) {
  if (closed) {
    r->done.i_call(SVC_ERR_CANCELLED, nullptr);
    return;
  }
  bool token = r->type == MSG_TYPE_TOKEN;
  if (r->addressed && !r->refused) i_set_addr(r->host, r->port, token);
  if (!r->refused) {
    r->host = token ? token_host : host;
    r->port = token ? token_port : port;
    r->host_header = token ? token_host_header : host_header;
  }
  if (token) {
    // Never behind another request: a connection of its own, now.
    auto l = std::make_shared<service_lane_t>(this, true, get_strand());
    l->current = std::move(r);
    token_lanes.push_back(l);
    return i_start(l);
  }
  pending.push_back(std::move(r));
  if (platform_lane->current) return i_arm_queue_deadline();
  i_start_next();
}

void ServerImpl::i_start_next() {
  // A request whose own deadline passed while it waited is never sent.
  i_end_overdue();
  if (!pending.empty()) {
    platform_lane->current = std::move(pending.front());
    pending.pop_front();
  }
  i_arm_queue_deadline();
  if (platform_lane->current) i_start(platform_lane);
}

void ServerImpl::i_end_overdue() {
  const int64_t now = bio_steady_ms();
  std::vector<std::shared_ptr<pending_request>> overdue;
  for (auto it = pending.begin(); it != pending.end();) {
    if ((*it)->deadline_at_ms != 0 && (*it)->deadline_at_ms <= now) {
      overdue.push_back(std::move(*it));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : overdue) r->done.i_call(SVC_ERR_TIMEOUT, nullptr);
}

void ServerImpl::i_arm_queue_deadline() {
  int64_t earliest = 0;
  for (const auto& r : pending)
    if (r->deadline_at_ms != 0 && (earliest == 0 || r->deadline_at_ms < earliest))
      earliest = r->deadline_at_ms;
  if (earliest == queue_deadline_ms || queue_timer.empty()) return;
  queue_deadline_ms = earliest;
  if (earliest == 0) {
    queue_timer.cancel();
    return;
  }
  const int64_t left = earliest - bio_steady_ms();
  queue_timer.wait(static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)),
                   make_handler<void()>(&ServerImpl::i_on_queue_deadline));
}

void ServerImpl::i_on_queue_deadline() {
  queue_deadline_ms = 0;  // the wait is over
  i_end_overdue();
  i_arm_queue_deadline();
}

void ServerImpl::i_start(const std::shared_ptr<service_lane_t>& lane) {
  service_lane_t& l = *lane;
  pending_request& r = *l.current;
  bool action_ok = soap_head_text_ok(r.operation) && !r.refused;
  if (!action_ok || l.socket.empty() || l.connector.empty()) {
    bio_log(action_ok ? "platform request failed: no socket or connector\n"
                      : "platform request refused: its action or address holds CR, LF or a "
                        "double quote\n");
    // Ended from the queue, not from here, so a run of refused requests
    // never nests.
    post_member(&ServerImpl::i_finish_later, lane, SVC_ERR_TRANSPORT);
    return;
  }
  uint32_t now = static_cast<uint32_t>(times_r::get_local_time());
  // A connection that the peer has closed while it was idle (as servers
  // and proxies do after their own idle time) would take the request and
  // lose it.
  bool reuse = !l.token && keep_time != 0 && l.connect_time != 0 &&
               static_cast<uint32_t>(now - l.connect_time) <= keep_time &&
               l.connected_host == r.host && l.connected_port == r.port && !l.socket.peer_ended();
  l.reused = reuse;
  if (reuse) {
    i_send_header(l);
    return;
  }
  l.socket.close_socket();
  // A token-service connection is never reused.
  l.connect_time = l.token ? 0 : now;
  l.connected_host = r.host;
  l.connected_port = r.port;
  bas::callback<void(int, socket_r)> connected = i_step_handler(l, &ServerImpl::on_connect);
  connected.set_strand(get_strand());
  l.connector.connect(l.socket, r.host.c_str(), r.port, connected.get());
  l.guard->start(i_step_ms(l, settings_.connect_timeout_ms), l.socket);
}

int ServerImpl::i_step_ms(const service_lane_t& l, int step_ms) {
  if (!l.current || l.current->deadline_at_ms == 0) return step_ms;
  const int64_t left = l.current->deadline_at_ms - bio_steady_ms();
  return static_cast<int>(std::clamp<int64_t>(left, 1, step_ms));
}

uint32_t ServerImpl::i_step_result(service_lane_t& l, int error) {
  l.guard->cancel();
  if (l.current->ended) return SVC_ERR_CANCELLED;
  if (l.guard->is_timeout()) return SVC_ERR_TIMEOUT;
  return error != 0 ? SVC_ERR_TRANSPORT : 0;
}

void ServerImpl::on_connect(service_lane_t& l, int error, socket_r) {
  if (uint32_t code = i_step_result(l, error)) return i_finish(l, code);
  i_send_header(l);
}

void ServerImpl::i_send_header(service_lane_t& l) {
  const pending_request& r = *l.current;
  soap_head_t h;
  h.type = r.type;
  h.host_header = r.host_header;
  h.content_length = r.body.size();
  std::string prefix = soap_action_prefix(r.type, settings_);
  h.action_prefix = prefix;
  h.operation = r.operation;
  h.plat_type = plat_type;
  h.plat_screen = plat_screen;
  h.plat_version = plat_version;
  h.cookie = cookie;
  h.cookie2 = cookie2;
  l.request = soap_request_head(h);
  l.socket.send(l.request.data(), static_cast<unsigned>(l.request.size()),
                i_step_handler(l, &ServerImpl::on_header_sent).get());
  l.guard->start(i_step_ms(l, settings_.send_timeout_ms), l.socket);
}

void ServerImpl::on_header_sent(service_lane_t& l, unsigned int error, unsigned int) {
  if (uint32_t code = i_step_result(l, static_cast<int>(error))) return i_send_failed(l, code);
  i_send_body(l);
}

void ServerImpl::i_send_body(service_lane_t& l) {
  const pending_request& r = *l.current;
  const char* body = r.body ? r.body.get() : "";
  // Handed to the socket, all of it may reach the peer, even when a cut
  // closes the connection before the send's completion has run.
  l.current->sent = true;
  l.socket.send(body, static_cast<unsigned>(r.body.size()),
                i_step_handler(l, &ServerImpl::on_body_sent).get());
  l.guard->start(i_step_ms(l, settings_.send_timeout_ms), l.socket);
}

void ServerImpl::on_body_sent(service_lane_t& l, unsigned int error, unsigned int) {
  if (uint32_t code = i_step_result(l, static_cast<int>(error))) return i_send_failed(l, code);
  i_recv(l);
}

void ServerImpl::i_send_failed(service_lane_t& l, uint32_t code) {
  // A send that failed handed the connection less than the whole request,
  // and its length is framed: the peer cannot hold all of it. On a reused
  // connection the peer most likely closed it just after the look before
  // reuse: the request goes again on a new connection, so never a third
  // time.
  pending_request& r = *l.current;
  if (code != SVC_ERR_TRANSPORT || !l.reused) return i_finish(l, code);
  bio_log("platform request %s sent once more: its send failed on a reused connection\n",
          r.operation.c_str());
  r.sent = false;
  l.connect_time = 0;
  i_start(l.shared_from_this());
}

void ServerImpl::i_recv(service_lane_t& l) {
  l.reply.clear();
  i_read_more(l);
  // One deadline for the whole reply: later reads run under it.
  l.guard->start(i_step_ms(l, settings_.reply_timeout_ms), l.socket);
}

void ServerImpl::i_read_more(service_lane_t& l) {
  std::memset(l.chunk, 0, sizeof l.chunk);
  l.socket.recv_some(l.chunk, k_chunk_size, i_step_handler(l, &ServerImpl::on_recv).get());
}

void ServerImpl::on_recv(service_lane_t& l, unsigned int error, unsigned int bytes) {
  if (l.current->ended) {
    l.guard->cancel();
    return i_finish(l, SVC_ERR_CANCELLED);
  }
  // From here on the request went out whole: whatever stops the reply
  // short leaves it unanswered, not failed.
  if (l.guard->is_timeout()) return i_finish(l, SVC_ERR_NO_ANSWER);
  int err = static_cast<int>(error);
  if ((err != 0 && err != BIO_ERR_EOF) || bytes == 0) {
    // Reset, failed, or the stream ended before the reply was complete
    // (a complete one has been handled on its last bytes).
    l.guard->cancel();
    return i_finish(l, SVC_ERR_NO_ANSWER);
  }
  l.reply.append(l.chunk, bytes);
  const size_t cap = service_reply_cap(settings_, l.current->operation);
  if (l.reply.received > cap) {
    l.guard->cancel();
    bio_log("platform reply refused: longer than %zu bytes\n", cap);
    return i_finish(l, SVC_ERR_TRANSPORT);
  }
  soap_reply_check_t check = soap_check_reply(l.reply.text, l.reply.received);
  if (!check.complete) return i_read_more(l);
  l.guard->cancel();
  // Bytes still owed to this reply (or read beyond it) would be taken for
  // the start of the next one; after a reply that ends its connection the
  // peer closes it and would lose the next request.
  if (!check.leaves_connection_open(l.reply.received)) l.connect_time = 0;
  i_handle_reply(l);
}

void ServerImpl::i_handle_reply(service_lane_t& l) {
  soap_reply_t r = soap_interpret_reply(l.reply.text);
  if (r.code == 0) soap_capture_cookies(r.head, cookie, cookie2);
  // The fault text is a suffix of the reply text, so it is terminated.
  if (r.fault) fault_listener.i_call(static_cast<int>(SVC_ERR_SOAP_FAULT), r.fault_text.data());
  i_complete(l, r.code, r.code == 0 ? r.body.data() : nullptr);
  i_lane_done(l);
}

void ServerImpl::i_complete(service_lane_t& l, uint32_t code, const char* text) {
  // Called in place: the text lives in the reply buffer only during the
  // call. A request cut earlier has had its answer.
  if (!l.current || l.current->ended) return;
  l.current->ended = true;
  l.current->done.i_call(code, text);
}

void ServerImpl::i_lane_done(service_lane_t& l) {
  l.current.reset();
  if (!l.token) return i_start_next();
  l.guard->cancel();
  l.socket.close_socket();
  std::erase_if(token_lanes, [&](const auto& t) { return t.get() == &l; });
}

void ServerImpl::i_finish(service_lane_t& l, uint32_t code) {
  if (code == 0) return;
  l.connect_time = 0;
  i_complete(l, code, nullptr);
  i_lane_done(l);
}

void ServerImpl::i_finish_later(std::shared_ptr<service_lane_t> l, uint32_t code) {
  i_finish(*l, code);
}
