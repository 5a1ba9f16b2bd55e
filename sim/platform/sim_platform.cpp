/*
 * Plays the HTTP and SOAP platform on loopback for tests. An accept thread starts one thread per
 * connection, and each thread reads requests (head plus a Content-Length body), records them and
 * picks a reply: one-time scripted replies for the key first, then the handler for it, then the
 * default. The key is the SOAP operation, or the path when there is no SOAPAction. A reply is a
 * list of chunks with delays and an ending (keep, close, reset or silent). Stop writes to a wake
 * pipe that is never drained, so every thread's poll returns.
 */
#include "sim/platform/sim_platform.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sdk/service/service_settings.h"
#include "sim/common/loopback_listener.h"

namespace qvsim {

namespace {

constexpr const char* k_soap_env_ns = "http://www.w3.org/2003/05/soap-envelope";

bool starts_with(const std::string& s, const std::string& head) {
  return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// Trims spaces and tabs only.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Fills method, path, headers, the SOAPAction and the operation from the
// head (without its empty line).
void parse_head(const std::string& head, platform_request_t& r) {
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (first) {
      first = false;
      size_t a = line.find(' ');
      size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
      r.method = line.substr(0, a);
      if (a != std::string::npos)
        r.path = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  // Surrounding quotes are stripped. An action under the service namespace plus "/" or under the
  // token namespace gives the rest as the operation, with namespace_known set; any other gives the
  // part after its last slash and stays unknown.
  std::string action = r.header("SOAPAction");
  if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
    action = action.substr(1, action.size() - 2);
  r.soap_action = action;
  if (action.empty()) return;
  service_settings_t s = service_settings();
  if (starts_with(action, s.service_namespace + "/")) {
    r.operation = action.substr(s.service_namespace.size() + 1);
    r.namespace_known = true;
  } else if (starts_with(action, s.token_namespace)) {
    r.operation = action.substr(s.token_namespace.size());
    r.namespace_known = true;
  } else {
    size_t slash = action.rfind('/');
    r.operation = slash == std::string::npos ? action : action.substr(slash + 1);
  }
}

std::string status_line(int status, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace

// --- requests and replies

std::string platform_request_t::header(const std::string& name) const {
  // Matches names without regard to case and returns the first; an absent header and an empty one
  // both give "", and has_header tells them apart.
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return {};
}

bool platform_request_t::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
}

platform_reply_t platform_reply_t::silence() {
  platform_reply_t r;
  r.end = end_t::silent;
  return r;
}

platform_reply_t platform_reply_t::close_now() {
  platform_reply_t r;
  r.end = end_t::close;
  return r;
}

platform_reply_t platform_reply_t::reset_now() {
  platform_reply_t r;
  r.end = end_t::reset;
  return r;
}

std::string platform_reply_t::bytes() const {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

// Offsets are sorted, clamped to the length, and repeats or zeros are skipped. For 10 bytes and
// {7, 3, 3, 20} the chunks are bytes 0-3, 3-7 and 7-10. The ending and delay_ms are copied
// unchanged.
platform_reply_t platform_reply_t::split_at(std::vector<size_t> offsets, int chunk_delay) const {
  std::string all = bytes();
  std::sort(offsets.begin(), offsets.end());
  platform_reply_t r = *this;
  r.chunks.clear();
  r.chunk_delay_ms = chunk_delay;
  size_t from = 0;
  for (size_t at : offsets) {
    at = std::min(at, all.size());
    if (at <= from) continue;
    r.chunks.push_back(all.substr(from, at - from));
    from = at;
  }
  if (from < all.size()) r.chunks.push_back(all.substr(from));
  return r;
}

// With n of 0 there are no cuts and the reply stays one chunk; 10 bytes with n 4 give chunks of 4,
// 4 and 2.
platform_reply_t platform_reply_t::split_every(size_t n, int chunk_delay) const {
  std::vector<size_t> offsets;
  size_t total = bytes().size();
  for (size_t at = n; n > 0 && at < total; at += n) offsets.push_back(at);
  return split_at(std::move(offsets), chunk_delay);
}

// Inserts the line as the second line, right after the status line, and keeps the chunk
// boundaries: a boundary before the insertion point stays put, and one after it moves by the added
// length. A reply without CRLF is returned unchanged.
platform_reply_t platform_reply_t::with_header(const std::string& line) const {
  const std::string all = bytes();
  const size_t at = all.find("\r\n");
  if (at == std::string::npos) return *this;
  const std::string added = "\r\n" + line;
  std::vector<size_t> cuts;
  size_t from = 0;
  for (size_t i = 0; i + 1 < chunks.size(); ++i) {
    from += chunks[i].size();
    cuts.push_back(from > at ? from + added.size() : from);
  }
  platform_reply_t edited = *this;
  edited.chunks = {all.substr(0, at) + added + all.substr(at)};
  return edited.split_at(std::move(cuts), chunk_delay_ms);
}

// Each header gets its own CRLF, and Content-Length, when asked for, is the body's size in bytes.
platform_reply_t http_reply(int status, const std::string& reason, const std::string& body,
                            const std::vector<std::string>& headers, bool content_length) {
  std::string text = status_line(status, reason);
  for (const auto& h : headers) text += h + "\r\n";
  if (content_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  platform_reply_t r;
  r.chunks.push_back(std::move(text));
  return r;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
std::string envelope(const std::string& body_xml) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
         "<soap:Envelope xmlns:soap=\"" + k_soap_env_ns +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
         body_xml + "</soap:Body></soap:Envelope>";
}
}  // namespace

// Wraps result_xml unescaped in OperationResponse and OperationResult elements under the token or
// service namespace.
std::string soap_response_envelope(const std::string& operation, const std::string& result_xml,
                                   bool token) {
  service_settings_t s = service_settings();
  const std::string& ns = token ? s.token_namespace : s.service_namespace;
  return envelope("<" + operation + "Response xmlns=\"" + xml_escape(ns) + "\"><" + operation +
                  "Result>" + result_xml + "</" + operation + "Result></" + operation +
                  "Response>");
}

platform_reply_t soap_ok(const std::string& operation, const std::string& result_xml,
                         const std::vector<std::string>& headers, bool token) {
  std::vector<std::string> h = {"Content-Type: application/soap+xml; charset=utf-8"};
  h.insert(h.end(), headers.begin(), headers.end());
  return http_reply(200, "OK", soap_response_envelope(operation, result_xml, token), h);
}

platform_reply_t soap_ok_without_result(const std::string& operation) {
  const std::string body = envelope("<" + operation + "Response xmlns=\"" +
                                    xml_escape(service_settings().service_namespace) + "\" />");
  return http_reply(200, "OK", body, {"Content-Type: application/soap+xml; charset=utf-8"});
}

// A 500 reply whose fault text carries the reason, escaped into the XML.
platform_reply_t soap_fault(const std::string& reason) {
  std::string text =
      "System.Web.Services.Protocols.SoapException: Server was unable to process "
      "request. ---> System.Exception:" +
      reason + " at Brightseeing.Platform.Service.Clientex.Invoke()";
  std::string body = envelope(
      "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
      "<soap:Reason><soap:Text xml:lang=\"en\">" +
      xml_escape(text) + "</soap:Text></soap:Reason><soap:Detail /></soap:Fault>");
  return http_reply(500, "Internal Server Error", body,
                    {"Content-Type: application/soap+xml; charset=utf-8"});
}

platform_reply_t html_page(int status, const std::string& reason) {
  std::string body = "<html><head><title>" + reason + "</title></head><body><h1>" +
                     std::to_string(status) + " " + reason + "</h1></body></html>\r\n";
  return http_reply(status, reason, body, {"Content-Type: text/html"});
}

// --- the peer

sim_platform_t::sim_platform_t() {
  // Requests with no script or handler get a 404 page until set_default replaces it.
  default_ = [](const platform_request_t&) { return html_page(404, "Not Found"); };
}

sim_platform_t::~sim_platform_t() { stop(); }

bool sim_platform_t::start(uint16_t port) {
  // A second start while running succeeds without opening anything.
  if (accept_thread_.joinable()) return true;
  if (!open_loopback_listener(&listen_fd_, &port_, wake_fd_, port)) return false;
  stopping_ = false;
  accept_thread_ = std::thread([this] { accept_loop(); });
  return true;
}

// The accept thread is joined first so no new connection threads appear, then the connection
// threads, which all see the wake pipe; descriptors are closed last.
void sim_platform_t::stop() {
  if (!accept_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  // Never drained: every thread's poll sees the pipe readable from now on.
  char b = 1;
  ssize_t n = ::write(wake_fd_[1], &b, 1);
  (void)n;
  accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_);
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_[0]);
  ::close(wake_fd_[1]);
  listen_fd_ = wake_fd_[0] = wake_fd_[1] = -1;
}

bool sim_platform_t::stopping() const {
  std::lock_guard<std::mutex> g(m_);
  return stopping_;
}

void sim_platform_t::on(const std::string& key, handler_t handler) {
  std::lock_guard<std::mutex> g(m_);
  handlers_[key] = std::move(handler);
}

void sim_platform_t::script(const std::string& key, platform_reply_t reply) {
  std::lock_guard<std::mutex> g(m_);
  scripted_[key].push_back(std::move(reply));
}

void sim_platform_t::set_default(handler_t handler) {
  std::lock_guard<std::mutex> g(m_);
  default_ = std::move(handler);
}

void sim_platform_t::clear_requests() {
  std::lock_guard<std::mutex> g(m_);
  requests_.clear();
}

std::vector<platform_request_t> sim_platform_t::requests() const {
  std::lock_guard<std::mutex> g(m_);
  return requests_;
}

bool sim_platform_t::wait_requests(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

int sim_platform_t::connections() const {
  std::lock_guard<std::mutex> g(m_);
  return connections_;
}

int sim_platform_t::open_connections() const {
  std::lock_guard<std::mutex> g(m_);
  return open_;
}

bool sim_platform_t::wait_open_connections(int n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return open_ == n; });
}

int sim_platform_t::idle_closes() const {
  std::lock_guard<std::mutex> g(m_);
  return idle_closes_;
}

bool sim_platform_t::wait_idle_closes(int n, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return idle_closes_ >= n; });
}

// Before the first answer, or with idle closing off, the next request is read at once; otherwise
// it waits idle ms for data and gives up on timeout or stop.
bool sim_platform_t::wait_next_request(int fd, bool answered_before) {
  const int idle = idle_close_ms_.load();
  return idle <= 0 || !answered_before || wait_fd(fd, POLLIN, idle);
}

// True only when fd is ready and stop has not been signalled; a stop wins even if fd is also
// ready. An interrupted poll restarts with the full timeout.
bool sim_platform_t::wait_fd(int fd, short events, int ms) {
  pollfd p[2] = {{fd, events, 0}, {wake_fd_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, 2, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (p[1].revents) return false;
    return true;
  }
}

// True when the whole time passes, false once stop is signalled; the remaining time is recomputed
// each loop, so interrupts do not lengthen it.
bool sim_platform_t::pause(int ms) {
  if (ms <= 0) return !stopping();
  pollfd p{wake_fd_[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return true;
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return false;  // stopping
    if (n < 0 && errno != EINTR) return false;
  }
}

// Before starting each new connection thread, it reaps threads that have ended. serve adds its id
// to finished_ as its last step under the lock, so those threads only have to return; they are
// joined after the lock is released. Connections are numbered from 1.
void sim_platform_t::accept_loop() {
  for (;;) {
    if (!wait_fd(listen_fd_, POLLIN, -1)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> g(m_);
      for (const auto& id : finished_)
        for (auto& t : conn_threads_)
          if (t.get_id() == id) {
            // Swapping with the last one removes it in constant time; the order of conn_threads_
            // is not kept.
            std::swap(t, conn_threads_.back());
            ended.push_back(std::move(conn_threads_.back()));
            conn_threads_.pop_back();
            break;
          }
      finished_.clear();
      int number = ++connections_;
      ++open_;
      conn_threads_.emplace_back([this, fd, number] { serve(fd, number); });
      cv_.notify_all();
    }
    // They have let the lock go and only return.
    for (auto& t : ended) t.join();
  }
}

// Hooks are held as shared pointers to const, so serve can copy one under the lock and call it
// without the lock while a setter replaces it.
void sim_platform_t::set_hold(std::function<int(const platform_request_t&)> hold) {
  std::lock_guard<std::mutex> g(m_);
  hold_ =
      hold ? std::make_shared<const std::function<int(const platform_request_t&)>>(std::move(hold))
           : nullptr;
}

void sim_platform_t::set_answer_hold(std::function<int(const platform_request_t&)> hold) {
  std::lock_guard<std::mutex> g(m_);
  answer_hold_ =
      hold ? std::make_shared<const std::function<int(const platform_request_t&)>>(std::move(hold))
           : nullptr;
}

void sim_platform_t::set_reply_edit(reply_edit_t edit) {
  std::lock_guard<std::mutex> g(m_);
  reply_edit_ = edit ? std::make_shared<const reply_edit_t>(std::move(edit)) : nullptr;
}

// Each request is waited for, read, recorded, held, answered, edited, held again and then sent.
// The idle-close count grows only when waiting ended without a stop.
void sim_platform_t::serve(int fd, int number) {
  std::string pending;
  bool idle_closed = false;
  bool answered = false;
  for (;;) {
    platform_request_t r;
    r.connection = number;
    // Bytes already in pending are the next request, so it is read without waiting.
    if (pending.empty() && !wait_next_request(fd, answered)) {
      idle_closed = !stopping();
      break;
    }
    if (!read_request(fd, pending, r)) break;
    {
      std::lock_guard<std::mutex> g(m_);
      requests_.push_back(r);
      cv_.notify_all();
    }
    // Held before it is handled: a held Logout ends its session only then.
    std::shared_ptr<const std::function<int(const platform_request_t&)>> hold, answer_hold;
    std::shared_ptr<const reply_edit_t> edit;
    {
      std::lock_guard<std::mutex> g(m_);
      hold = hold_;
      answer_hold = answer_hold_;
      edit = reply_edit_;
    }
    if (hold && !pause((*hold)(r))) break;
    platform_reply_t reply = answer(r);
    if (edit) (*edit)(r, reply);
    if (answer_hold) {
      const int ms = (*answer_hold)(r);
      // The reply is built, so its effects apply, but it is never sent.
      if (ms == k_never) {
        // Applied, never answered: silent until stop.
        while (pause(60 * 1000)) {
        }
        break;
      }
      if (!pause(ms)) break;
    }
    if (!perform(fd, reply)) break;
    answered = true;
  }
  ::close(fd);
  std::lock_guard<std::mutex> g(m_);
  --open_;
  if (idle_closed) ++idle_closes_;
  finished_.push_back(std::this_thread::get_id());
  cv_.notify_all();
}

// Keeps reading until the head and its Content-Length body are in: with the head ending at 100 and
// Content-Length 20, total is 124. Bytes past that stay in pending for the next call; a body or
// buffer above k_max_request, a closed socket or a stop give false.
bool sim_platform_t::read_request(int fd, std::string& pending, platform_request_t& out) {
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t total = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        parse_head(pending.substr(0, head_end), out);
        std::string length = out.header("Content-Length");
        size_t body = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
        if (body > k_max_request) return false;
        total = head_end + 4 + body;
      }
    }
    if (head_end != std::string::npos && pending.size() >= total) break;
    if (pending.size() > k_max_request) return false;
    if (!wait_fd(fd, POLLIN, -1)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  out.raw = pending.substr(0, total);
  out.body = pending.substr(head_end + 4, total - head_end - 4);
  pending.erase(0, total);
  return true;
}

namespace {
// A SOAP request whose action, or whose operation element, names another
// namespace than the one this build was given is not the platform's: the
// client and the platform were built for different deployments.
// The operation element's namespace must be the action's own.
bool namespace_mismatch(const platform_request_t& r) {
  if (r.soap_action.empty()) return false;
  if (!r.namespace_known) return true;
  service_settings_t s = service_settings();
  const bool token = !starts_with(r.soap_action, s.service_namespace + "/");
  const std::string& ns = token ? s.token_namespace : s.service_namespace;
  for (const std::string& open : {"<" + r.operation + " ", "<" + r.operation + ">"}) {
    size_t at = r.body.find(open);
    if (at == std::string::npos) continue;
    size_t close = r.body.find('>', at);
    std::string tag = r.body.substr(at, close == std::string::npos ? close : close - at);
    // Without a namespace of its own the element names none to check.
    size_t x = tag.find("xmlns=");
    if (x == std::string::npos) return false;
    if (x + 6 >= tag.size()) return true;
    const char quote = tag[x + 6];
    size_t end = tag.find(quote, x + 7);
    if (end == std::string::npos) return true;
    const std::string named = tag.substr(x + 7, end - x - 7);
    return named != xml_escape(ns);
  }
  return false;
}
}  // namespace

// A silent platform swallows everything. Scripted replies are used up in order and skip the
// namespace check; the handler is copied under the lock and run without it.
platform_reply_t sim_platform_t::answer(const platform_request_t& r) {
  if (silent_) return platform_reply_t::silence();
  const std::string& key = r.soap_action.empty() ? r.path : r.operation;
  handler_t handler;
  {
    std::lock_guard<std::mutex> g(m_);
    auto s = scripted_.find(key);
    if (s != scripted_.end() && !s->second.empty()) {
      platform_reply_t reply = std::move(s->second.front());
      s->second.pop_front();
      return reply;
    }
    auto h = handlers_.find(key);
    handler = h != handlers_.end() ? h->second : default_;
  }
  // The operations it knows are the platform's own: they answer only in
  // this build's namespaces (a one-time scripted reply answers anything).
  if (namespace_mismatch(r)) {
    std::fprintf(stderr, "sim platform: %s refused: not this deployment's namespace\n",
                 r.operation.c_str());
    return soap_fault("Unknown namespace");
  }
  return handler(r);
}

// Returns whether the connection stays open. A silent reply drains input until the client closes
// or stop, then ends the connection.
bool sim_platform_t::perform(int fd, const platform_reply_t& reply) {
  using end_t = platform_reply_t::end_t;
  if (reply.end == end_t::silent) {
    // Read and drop whatever comes until the client gives up.
    char buf[4096];
    while (wait_fd(fd, POLLIN, -1)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    return false;
  }
  // The global reply delay comes first, then delay_ms before the first chunk and chunk_delay_ms
  // before each later one.
  if (!pause(reply_delay_ms_.load())) return false;
  for (size_t i = 0; i < reply.chunks.size(); ++i) {
    if (!pause(i == 0 ? reply.delay_ms : reply.chunk_delay_ms)) return false;
    const std::string& c = reply.chunks[i];
    size_t done = 0;
    while (done < c.size()) {
      // Non-blocking sends wait up to k_wait_ms for room each time; a client that stops reading
      // ends the connection.
      ssize_t n = ::send(fd, c.data() + done, c.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(fd, POLLOUT, k_wait_ms))
        continue;
      return false;
    }
  }
  // A reply with no chunks still waits its delay before its ending.
  if (reply.chunks.empty() && !pause(reply.delay_ms)) return false;
  if (reply.end != end_t::keep && !pause(reply.end_delay_ms)) return false;
  if (reply.end == end_t::reset) {
    // A zero linger makes the close below send a reset.
    linger l{1, 0};  // close with a reset instead of an orderly end
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  return reply.end == end_t::keep;
}

}  // namespace qvsim
