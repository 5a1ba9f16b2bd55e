// A simulated platform web service on 127.0.0.1 for tests and the demo
// run: an HTTP peer that records every request byte for byte and answers
// from a script.
//
// Answers are looked up by key: the operation named by the request's
// SOAPAction (the text after the configured service or token namespace),
// or the request path when there is no SOAPAction. For a key, one-time
// replies queued with `script` go first, in order; then the handler set
// with `on`; then the default handler (a 404 page unless replaced). Later
// features teach the platform an operation by adding a handler:
//
//   qvsim::sim_platform_t platform;
//   platform.on("GetTime", [](const qvsim::platform_request_t& r) {
//     return qvsim::soap_ok("GetTime", "2024-01-02 03:04:05");
//   });
//   platform.script("Logout", qvsim::platform_reply_t::silence());
//   platform.start();
//   ... the SDK sends to 127.0.0.1:platform.port() ...
//   platform.wait_requests(2);
//
// A reply is a list of byte chunks written with optional delays, and how
// the connection ends afterwards: kept open for the next request, closed,
// reset, or left silent (nothing written, connection held open). The token
// service is simply a second instance.
//
// Threads: one accepting thread and one thread per connection; every wait
// is bounded and stop() interrupts delays and silences.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvsim {

// One request as the platform read it.
struct platform_request_t {
  int connection = 0;  // 1 for the first connection accepted, and so on
  std::string raw;     // head and body exactly as received
  std::string method, path;
  std::string soap_action;       // the header's value without its quotes
  std::string operation;         // what the SOAPAction names after its namespace
  bool namespace_known = false;  // the SOAPAction began with a configured namespace
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  // The value of the first header of that name (any letter case), without
  // the blank after the colon; "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct platform_reply_t {
  enum class end_t { keep, close, reset, silent };

  std::vector<std::string> chunks;
  int delay_ms = 0;        // before the first chunk
  int chunk_delay_ms = 0;  // between chunks
  end_t end = end_t::keep;
  // Before a close or a reset, the connection is held this long with
  // nothing read: a request that comes meanwhile is lost, as on a server
  // that has closed.
  int end_delay_ms = 0;

  // Nothing is ever written; the connection stays open.
  static platform_reply_t silence();
  // Closed (or reset) before any byte of a reply.
  static platform_reply_t close_now();
  static platform_reply_t reset_now();
  // The reply's bytes in one piece.
  std::string bytes() const;
  // The same bytes cut at the given offsets into separate chunks.
  platform_reply_t split_at(std::vector<size_t> offsets, int chunk_delay) const;
  // Cut into pieces of n bytes.
  platform_reply_t split_every(size_t n, int chunk_delay) const;
  // The same reply with one more header line ("Name: value") right after
  // its status line; the chunks keep their cuts.
  platform_reply_t with_header(const std::string& line) const;
};

// An HTTP/1.1 reply: status line, the given header lines (each "Name:
// value"), a Content-Length line unless told not to, the empty line and the
// body.
platform_reply_t http_reply(int status, const std::string& reason, const std::string& body,
                            const std::vector<std::string>& headers = {},
                            bool content_length = true);
// "200 OK" with a SOAP 1.2 envelope around "<{op}Response xmlns=...><{op}Result>"
// + result_xml + "</{op}Result></{op}Response>"; the namespace is the
// configured service namespace (token namespace when token is set).
platform_reply_t soap_ok(const std::string& operation, const std::string& result_xml,
                         const std::vector<std::string>& headers = {}, bool token = false);
// "200 OK" with the operation's response element but no result in it.
platform_reply_t soap_ok_without_result(const std::string& operation);
// The envelope text alone, for replies built by hand.
std::string soap_response_envelope(const std::string& operation, const std::string& result_xml,
                                   bool token = false);
// "500 Internal Server Error" with a SOAP fault whose reason text carries
// `reason` the way the platform's stack traces do.
platform_reply_t soap_fault(const std::string& reason);
// An HTML error page with that status.
platform_reply_t html_page(int status, const std::string& reason);
// Text with &, <, >, " and ' escaped for XML.
std::string xml_escape(const std::string& text);

class sim_platform_t {
 public:
  using handler_t = std::function<platform_reply_t(const platform_request_t&)>;

  // Longest any observing call waits by default.
  static constexpr int k_wait_ms = 5000;
  // Largest request it reads; a longer one closes the connection.
  static constexpr size_t k_max_request = 1024 * 1024;

  sim_platform_t();
  ~sim_platform_t();
  sim_platform_t(const sim_platform_t&) = delete;
  sim_platform_t& operator=(const sim_platform_t&) = delete;

  // On an ephemeral port unless one is asked (a peer the client reaches
  // at a fixed port).
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const { return port_; }

  // --- the script
  // Every reply waits this long before its first byte, as over a slow link
  // (0: none). Any thread, at any time.
  void set_reply_delay(int ms) { reply_delay_ms_ = ms > 0 ? ms : 0; }
  // While set, every request read is answered with silence, as by a
  // platform that has stopped answering. Any thread, at any time.
  void set_silent(bool silent) { silent_ = silent; }
  // Closes a connection on which no request has begun for this many ms
  // since its last answer, as web servers and proxies end idle kept-alive
  // connections (0: never). A connection that has carried no request yet
  // is never closed for it: a client on a busy machine may take its time
  // between its connect and its first request. Any thread; it applies from
  // the next wait for a request.
  void set_idle_close(int ms) { idle_close_ms_ = ms > 0 ? ms : 0; }
  // Ms a request is held before it is handled, decided per request (a
  // test's hold of one account's call); 0: none. Any thread, at any time.
  void set_hold(std::function<int(const platform_request_t&)> hold);
  // Ms the answer to a request is held once the request has been handled
  // (its change applied), decided per request: a peer that applies a
  // change and answers late. k_never: the answer never comes (the
  // connection stays open and silent until stop). 0: none. Any thread, at
  // any time.
  static constexpr int k_never = -1;
  void set_answer_hold(std::function<int(const platform_request_t&)> hold);
  // Changes the answer to each request once the request has been handled
  // (its change applied), before it is written: a peer in front that adds
  // a header or ends the connection after each reply, or a gateway that
  // answers with a page of its own for a platform that closed the
  // connection without a reply. Null: none. Any thread, at any time.
  using reply_edit_t = std::function<void(const platform_request_t&, platform_reply_t&)>;
  void set_reply_edit(reply_edit_t edit);
  void on(const std::string& key, handler_t handler);
  void script(const std::string& key, platform_reply_t reply);
  void set_default(handler_t handler);

  // --- observing
  std::vector<platform_request_t> requests() const;
  bool wait_requests(size_t n, int ms = k_wait_ms) const;
  // Forgets the requests read so far (a long run that never looks at them
  // keeps its memory); wait_requests counts from here.
  void clear_requests();
  // Connections accepted so far, and how many of them are still open.
  int connections() const;
  int open_connections() const;
  bool wait_open_connections(int n, int ms = k_wait_ms) const;
  // Connections closed for being idle so far (counted once closed).
  int idle_closes() const;
  bool wait_idle_closes(int n, int ms = k_wait_ms) const;

 private:
  void accept_loop();
  void serve(int fd, int number);
  // false when the connection is to end (peer gone, stop, refused request).
  bool read_request(int fd, std::string& pending, platform_request_t& out);
  // Waits for the next request's first byte: false when the idle time
  // passed first (or on stop).
  bool wait_next_request(int fd, bool answered_before);
  platform_reply_t answer(const platform_request_t& r);
  bool perform(int fd, const platform_reply_t& reply);
  // Waits up to ms for fd to become ready for `events`; false on stop.
  bool wait_fd(int fd, short events, int ms);
  bool pause(int ms);
  bool stopping() const;

  uint16_t port_ = 0;
  std::atomic<int> reply_delay_ms_{0};
  std::atomic<bool> silent_{false};
  std::atomic<int> idle_close_ms_{0};
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread accept_thread_;

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<platform_reply_t>> scripted_;
  std::map<std::string, handler_t> handlers_;
  handler_t default_;
  std::shared_ptr<const std::function<int(const platform_request_t&)>> hold_;
  std::shared_ptr<const std::function<int(const platform_request_t&)>> answer_hold_;
  std::shared_ptr<const reply_edit_t> reply_edit_;
  std::vector<platform_request_t> requests_;
  int connections_ = 0;
  int open_ = 0;
  int idle_closes_ = 0;
  std::vector<std::thread> conn_threads_;
  // Connections served to their end, whose threads are joined at the next
  // accept: a long run (a fuzzer's) opens one connection per input.
  std::vector<std::thread::id> finished_;
};

}  // namespace qvsim
