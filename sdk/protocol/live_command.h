// What live video and live audio commands share.
//
// A live command is either a consumer (one per open call of the caller,
// never sent to the device) or a device stream (one per stream the session
// keeps, the only one registered with the connection). Consumers are linked
// to their stream; the stream's open answer, frames and errors are handed
// to its consumers, and the stream is stopped on the device when no linked
// consumer is started any more.
//
// Threads: a consumer's caller-side operations (start, stop, re-request,
// close) are handed over to its home strand, the session's strand, where
// the stream, its consumers and every handler of this file run. So each
// field and callback of a live command is touched on that strand only.
//
// Restarts: a device stream that was stopped, refused or failed while
// opening remembers it (`reopen_wanted`), and the start that wants it again
// sends its open request again, so every start ends with an open result.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/protocol/command_body.h"
#include "sdk/protocol/command_home.h"
#include "sdk/protocol/frame_record.h"
#include "sdk/protocol/net_port_command.h"
#include "sdk/protocol/protocol_result_codes.h"

namespace net {

// Further codes of the live commands (the requests are in net_port_header.h).
constexpr uint16_t NET_CMD_VIDEO_STOP = 0x0103;
constexpr uint16_t NET_CMD_VIDEO_REQUEST_AGAIN = 0x0104;
constexpr uint16_t NET_CMD_AUDIO_STOP = 0x0203;

inline bool is_stream_error(uint32_t status) { return status >= NET_STREAM_ERROR_MIN; }

// The text of a received body (the port puts a NUL behind every body).
inline const char* body_text(buffer* b) {
  if (!b) return nullptr;
  buffer_reader_t r(b, 0);
  const char* p = nullptr;
  int n = 0;
  r.get_span(&p, &n);
  return p;
}

// A body buffer that owns a request body's bytes (text and NUL).
inline retained<buffer*> body_buffer(command_body_t body) {
  const int n = static_cast<int>(body.length());
  char* block = body.detach();
  if (!block) return {};
  return retained<buffer*>::adopt(buffer::create(block, n));
}

// D: the command class; R: its open result record.
template <class D, class R>
class live_command_tt : public net_port_command_t {
 public:
  using frame_callback_t = bas::callback<void(PROTO_FRAME_DATA_*, int)>;
  using open_callback_t = bas::callback<void(R, int)>;
  using stop_callback_t = bas::callback<void(unsigned int)>;

  int32_t state = 0;
  int32_t channel = 0;
  uint8_t started = 0;
  uint8_t answered = 0;  // consumer: its open result was delivered
  int32_t status = 0;    // stream: status of the last open answer, or an error while opening
  buffer* reply =
      nullptr;          // stream: body of the last successful open answer (empty when none came)
  D* stream = nullptr;  // consumer: the stream it is linked to (one reference)
  std::vector<D*> consumers;  // stream: linked consumers, in link order
  open_callback_t open_callback;
  frame_callback_t frame_callback;
  stop_callback_t stop_callback;
  command_home_t home;  // consumer: the session's strand, given before linking
  bool device_stream = false;
  bool reopen_wanted = false;

  ~live_command_tt() override { drop_reply(); }

  // Consumers and device streams are made alike (D::make fills the
  // request); only consumers carry the caller's callbacks.
  template <class Q>
  static D* make_consumer(const Q& req, const open_callback_t& on_open,
                          const frame_callback_t& on_frame) {
    D* c = D::make(req);
    c->open_callback = on_open;
    c->frame_callback = on_frame;
    return c;
  }
  template <class Q>
  static D* make_stream(const Q& req) {
    D* s = D::make(req);
    s->device_stream = true;
    return s;
  }
  // The open request every live command carries; only streams send it.
  void set_request(uint16_t code, command_body_t b) {
    body = body_buffer(std::move(b));
    header = {code, body.get() ? static_cast<uint32_t>(body.get()->length) : 0u, 0, 0};
  }

  bool is_bound() const { return !send_callback.empty(); }

  // Frames are handed by pointer and valid during the call only: a
  // consumer whose frame callback is bound to a strand is refused.
  uint32_t link_refusal() const override {
    return frame_callback.get_strand().empty() ? 0u : NET_ERR_CALLBACK_REFUSED;
  }
  // A device stream no consumer wants started is not placed on a new
  // connection (and no login is made for it) until a consumer starts it.
  bool wants_link() const override { return !device_stream || started != 0; }

  // Closes a consumer from the caller's thread (on its home strand); a
  // command without a home closes at once. A start, stop or re-request of
  // its caller still waiting is answered NET_ERR_NO_STREAM: no answer
  // reaches a closed command, and the caller would wait for ever.
  void close() {
    if (!home.post(self(), [](D* c) { c->i_close_by_caller(); })) i_close_by_caller();
  }
  void i_close() { close_at_home(this); }
  void i_close_by_caller() {
    i_close();
    self()->answer_waiting(NET_ERR_NO_STREAM);
  }
  // Answers every request of the caller still waiting with st (a command
  // class with requests of its own hides this and calls it).
  void answer_waiting(uint32_t st) {
    if (!open_callback.empty()) deliver_open(self(), R{}, static_cast<int>(st));
    if (!stop_callback.empty()) deliver_stop(self(), st);
  }

  // Finds the device stream for a request in the owner's list; a stream
  // that has closed (its last consumer left) is replaced by a fresh one in
  // its slot, which then sends its own open request. The list keeps one
  // reference per stream. *made: the stream was created now.
  template <class T, class Q>
  static D* find_or_make_stream(std::vector<T*>& list, const Q& req, bool* made) {
    *made = false;
    for (T*& entry : list) {
      D* s = static_cast<D*>(entry);
      if (!s->same_stream(req)) continue;
      if (s->is_open) return s;
      D* fresh = D::create_stream(req);
      entry = fresh;
      s->release();
      *made = true;
      return fresh;
    }
    D* fresh = D::create_stream(req);
    list.push_back(fresh);
    *made = true;
    return fresh;
  }

  // Unlinks the consumer from its stream (closing the stream when it was
  // the last one) and links it to s (may be null).
  static void set_stream(D* consumer, D* s) {
    if (D* old = consumer->stream) {
      auto& list = old->consumers;
      auto it = std::find(list.begin(), list.end(), consumer);
      if (it != list.end()) list.erase(it);
      if (list.empty()) {
        // Stopped on the device first: it would otherwise go on streaming
        // to a link that drops the frames.
        if (old->started) old->i_stop(stop_callback_t());
        old->i_close();
      }
      consumer->stream = nullptr;
      old->release();
    }
    consumer->stream = s;
    if (s) {
      s->retain();
      s->consumers.push_back(consumer);
    }
  }

  static bool any_started(const D* s) {
    for (const D* c : s->consumers)
      if (c->started) return true;
    return false;
  }

  // After a consumer's start or stop: starts the stream when a consumer
  // wants it (sending the open request again when it is bound and was
  // stopped, refused or failed), stops it when none does. True when the
  // stream is wanted but not bound: the owner places it on the connection,
  // which sends its open request.
  static bool update_stream(D* s) {
    if (any_started(s)) {
      if (!s->started) {
        const bool reopen = s->reopen_wanted;
        s->started = 1;
        s->status = 0;
        s->state = 0;
        if (reopen && s->is_bound()) {
          s->reopen_wanted = false;
          s->send(s->header, s->body);
        }
      }
      return !s->is_bound();
    }
    if (s->started) s->i_stop(stop_callback_t());
    return false;
  }

  // Hands the stream's open result to a consumer that has none yet.
  static void answer_consumer(D* s, D* c) {
    if (c->answered) return;
    if (s->status != 0) {
      c->answered = 1;
      deliver_open(c, R{}, s->status);
      return;
    }
    if (!s->reply) return;  // on_open_answer delivers it later
    R result = D::parse_open_answer(body_text(s->reply));
    c->state = 1;
    c->answered = 1;
    deliver_open(c, result, 0);
  }

  // The device's answer to the open request.
  static void on_open_answer(D* s, uint32_t st, const retained<buffer*>& body) {
    s->drop_reply();
    if (st == 0) {
      // An accepted open without a body still opens the stream: its
      // consumers get a zeroed result instead of waiting for one that
      // never comes while frames flow.
      if (body.get()) {
        buffer::retain(body.get());
        s->reply = body.get();
      } else {
        s->reply = buffer::create_empty();
      }
      s->reopen_wanted = false;
      s->state = 1;
    } else {
      s->started = 0;
      s->reopen_wanted = true;
    }
    s->status = static_cast<int32_t>(st);
    for (size_t i = 0; i < s->consumers.size(); ++i) answer_consumer(s, s->consumers[i]);
  }

  // A media message: one record, handed by pointer to every started
  // consumer in link order.
  static void on_frame(D* s, const net_port_header_t& h, const retained<buffer*>& body) {
    proto_frame_t frame(h, body.get(), s->frame_origin());
    if (!frame.usable()) return;
    for (size_t i = 0; i < s->consumers.size(); ++i) {
      D* c = s->consumers[i];
      if (c->started) c->frame_callback(frame.get(), 0);
    }
  }

  // A status at or above NET_STREAM_ERROR_MIN on any packet of the stream,
  // the session's failures included. A consumer closed on its caller's
  // side but not yet unlinked is skipped.
  static void on_stream_error(D* s, uint32_t error) {
    const int err = static_cast<int>(error);
    if (s->state == 0) {
      s->started = 0;
      s->status = err;
      s->reopen_wanted = true;
      s->drop_reply();
    }
    for (size_t i = 0; i < s->consumers.size(); ++i) {
      D* c = s->consumers[i];
      if (!c->is_open) continue;
      if (c->state == 0) {
        if (!c->answered) {
          c->answered = 1;
          deliver_open(c, R{}, err);
        }
      } else if (c->state == 1) {
        if (c->started) c->frame_callback(nullptr, err);
      } else if (c->state == D::k_stopping) {
        deliver_stop(c, error);
      }
    }
    if ((s->state == 0 || s->state == D::k_stopping) && s->consumers.empty()) s->i_close();
  }

  // The owner's response handler of a device stream.
  static void handle_stream_response(D* s, const net_port_header_t& h,
                                     const retained<buffer*>& body) {
    if (is_stream_error(h.status)) {
      on_stream_error(s, h.status);
      return;
    }
    const uint16_t code = command_code(h.command);
    if (code == D::k_open_code)
      on_open_answer(s, h.status, body);
    else if (code == D::k_frame_code)
      on_frame(s, h, body);
  }

  // Invoked once: the record is emptied before the call.
  static void deliver_open(D* c, const R& result, int st) {
    open_callback_t cb = std::move(c->open_callback);
    c->open_callback = nullptr;
    cb(result, st);
  }
  static void deliver_stop(D* c, unsigned int st) {
    stop_callback_t cb = std::move(c->stop_callback);
    c->stop_callback = nullptr;
    cb(st);
  }
  // A request of the same kind still waiting (its callback set) is
  // answered NET_ERR_SUPERSEDED before a new one takes the slot.
  template <class Cb>
  static void supersede(Cb& pending) {
    Cb cb = std::move(pending);
    pending = nullptr;
    cb(NET_ERR_SUPERSEDED);
  }

  // Sends one of this command's packets: a device stream's goes to the
  // connection, a consumer's to its link's handler, at once (both run on
  // the same strand).
  void route(header_type h, retained<buffer*> b = {}) {
    if (device_stream) {
      send(h, std::move(b));
      return;
    }
    active_time = now();
    send_callback.i_call(h, std::move(b));
  }
  header_type packet(uint32_t word, const retained<buffer*>& b = {}) const {
    return header_type{word, b.get() ? static_cast<uint32_t>(b.get()->length) : 0u, 0,
                       header.sequence};
  }

  void drop_reply() {
    if (!reply) return;
    buffer::release(reply);
    reply = nullptr;
  }

 protected:
  D* self() { return static_cast<D*>(this); }
};

}  // namespace net
