// The session's side of live video and audio links and of talks.
//
// The session keeps one device stream per live video triple and per audio
// channel (video_links, audio_links), links every consumer to its stream,
// and places a stream on the connection like any working command, so a
// rebind sends every wanted stream's open request again. Everything here
// runs on the session's strand, which the consumers call through.
#include "sdk/protocol/live_audio_command.h"
#include "sdk/protocol/live_video_command.h"
#include "sdk/protocol/pu_proxy.h"
#include "sdk/protocol/talk_command.h"
#include "sdk/runtime/result_codes.h"

namespace {

// Binds a consumer's send and close paths to the session's handlers on the
// session's strand; each holds the session. The session takes a reference
// to the consumer for the link, dropped when the consumer's close arrives.
template <class C, class R, class X>
void bind_consumer(pu_proxy_t* self, C* c, strand_r s, R on_request, X on_close) {
  c->retain();
  c->send_callback = [ref = retained<pu_proxy_t*>(self), c, on_request](net::net_port_header_t h,
                                                                        retained<buffer*> b) {
    (ref.get()->*on_request)(c, h, std::move(b));
  };
  c->send_callback.set_strand(s);
  c->close_callback = [ref = retained<pu_proxy_t*>(self), on_close](net::net_port_command_t* cmd) {
    (ref.get()->*on_close)(cmd);
  };
  c->close_callback.set_strand(s);
}

// The stream of a link: found, or made (a closed one is replaced), with
// its answers routed to the session's handler (which needs no reference:
// the session's lists hold the stream while anything delivers to it).
template <class C, class Q, class H>
C* link_stream(pu_proxy_t* self, std::vector<net::net_port_command_t*>& links, const Q& req,
               H on_response) {
  bool made = false;
  C* s = C::find_or_make_stream(links, req, &made);
  if (made) {
    s->response_callback = [self, s, on_response](net::net_port_header_t h, retained<buffer*> b) {
      (self->*on_response)(s, h, std::move(b));
    };
    self->i_keep_working(s);
  }
  return s;
}

// Unlinks a consumer whose close reached the session.
template <class C>
void unlink_consumer(net::net_port_command_t* cmd) {
  C* c = static_cast<C*>(cmd);
  C::set_stream(c, nullptr);
  c->send_callback = nullptr;
  c->close_callback = nullptr;
  c->release();
}

template <class C>
void close_links(std::vector<net::net_port_command_t*>& links) {
  for (net::net_port_command_t* entry : links) {
    // A link added through i_add_link may be any command: only the live
    // streams have consumers to let go of.
    C* s = dynamic_cast<C*>(entry);
    if (!s) continue;
    while (!s->consumers.empty()) unlink_consumer<C>(s->consumers.front());
    s->i_close();
  }
}

}  // namespace

void pu_proxy_t::i_place_stream(command_t* stream) {
  if (closed || !stream) return;
  i_keep_working(stream);
  i_check_commands(stream);
}

// --- live video

void pu_proxy_t::post_link_rtv_command(retained<real_time_video_command_t*> consumer,
                                       PROTO_OPEN_RTV_REQ_ req) {
  if (consumer.empty()) return;
  // Refused: left without a home, so its start answers the refusal.
  if (consumer->link_refusal()) return;
  consumer->home.set(session_strand());
  post_member(&pu_proxy_t::i_link_rtv_command, consumer, req);
}

void pu_proxy_t::i_link_rtv_command(retained<real_time_video_command_t*> consumer,
                                    PROTO_OPEN_RTV_REQ_ req) {
  if (closed || consumer.empty()) return;
  auto* s =
      link_stream<real_time_video_command_t>(this, video_links, req, &pu_proxy_t::on_rtv_response);
  bind_consumer(this, consumer.get(), strand, &pu_proxy_t::do_rtv_request,
                &pu_proxy_t::do_rtv_close);
  real_time_video_command_t::set_stream(consumer.get(), s);
}

void pu_proxy_t::do_rtv_request(real_time_video_command_t* consumer, net::net_port_header_t h,
                                retained<buffer*>) {
  if (real_time_video_command_t::handle_consumer_request(consumer, h))
    i_place_stream(consumer->stream);
}

void pu_proxy_t::do_rtv_close(command_t* consumer) {
  unlink_consumer<real_time_video_command_t>(consumer);
}

void pu_proxy_t::on_rtv_response(real_time_video_command_t* stream, net::net_port_header_t h,
                                 retained<buffer*> body) {
  real_time_video_command_t::handle_stream_response(stream, h, body);
}

// --- live audio

void pu_proxy_t::post_link_rta_command(retained<real_time_audio_command_t*> consumer,
                                       PROTO_OPEN_RTA_REQ_ req) {
  if (consumer.empty()) return;
  if (const uint32_t refused = consumer->link_refusal()) {
    // Not shared with anyone yet: answered here, never linked.
    real_time_audio_command_t::deliver_open(consumer.get(), PROTO_OPEN_RTA_RESP_{},
                                            static_cast<int>(refused));
    return;
  }
  consumer->home.set(session_strand());
  post_member(&pu_proxy_t::i_link_rta_command, consumer, req);
}

void pu_proxy_t::i_link_rta_command(retained<real_time_audio_command_t*> consumer,
                                    PROTO_OPEN_RTA_REQ_ req) {
  if (consumer.empty()) return;
  if (closed) {
    // A listener is answered by its link; after logout nothing else would.
    real_time_audio_command_t::deliver_open(consumer.get(), PROTO_OPEN_RTA_RESP_{},
                                            static_cast<int>(pu_link_error_code(BIO_ERR_ABORTED)));
    return;
  }
  auto* s =
      link_stream<real_time_audio_command_t>(this, audio_links, req, &pu_proxy_t::on_rta_response);
  bind_consumer(this, consumer.get(), strand, &pu_proxy_t::do_rta_request,
                &pu_proxy_t::do_rta_close);
  if (real_time_audio_command_t::on_linked(s, consumer.get())) i_place_stream(s);
}

void pu_proxy_t::do_rta_request(real_time_audio_command_t* consumer, net::net_port_header_t h,
                                retained<buffer*>) {
  if (real_time_audio_command_t::handle_consumer_request(consumer, h))
    i_place_stream(consumer->stream);
}

void pu_proxy_t::do_rta_close(command_t* consumer) {
  unlink_consumer<real_time_audio_command_t>(consumer);
}

void pu_proxy_t::on_rta_response(real_time_audio_command_t* stream, net::net_port_header_t h,
                                 retained<buffer*> body) {
  real_time_audio_command_t::handle_stream_response(stream, h, body);
}

// --- talk and closing

void pu_proxy_t::post_add_talk_command(retained<talk_command_t*> talk) {
  if (talk.empty()) return;
  post_add_command(command_ref(talk.get()));
}

void pu_proxy_t::i_close_live_links() {
  close_links<real_time_video_command_t>(video_links);
  close_links<real_time_audio_command_t>(audio_links);
}
