// Live links on a bare net port: what the device session does for live
// video and audio consumers (one device stream per kind, consumers linked
// to it, streams placed on the port), for the command suites. Plus test
// media: H.264 from libx264 split as a camera sends it, G.711 from sox.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdk/protocol/live_audio_command.h"
#include "sdk/protocol/live_video_command.h"
#include "sdk/protocol/talk_command.h"
#include "tests/sdk/protocol/netport_test_support.h"
#include "tests/support/h264_stream.h"

namespace livetest {

using namespace netporttest;
using rtv = real_time_video_command_t;
using rta = real_time_audio_command_t;

inline std::string video_answer(int channel) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>" +
         std::to_string(channel) +
         "</Channel>\n    <Video Encoding=\"1\" ImageWidth=\"176\" ImageHeight=\"144\" Fps=\"25\" "
         "GopSize=\"6\" />\n</Message>\n";
}
inline std::string audio_answer(int channel) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>" +
         std::to_string(channel) +
         "</Channel>\n    <Audio Type=\"5\" Sample=\"8000\" AudioChannel=\"1\" />\n</Message>\n";
}

// H.264 pictures as a camera sends them: SPS and PPS as small frames of
// their own (key frames), then one frame per picture.
inline std::vector<qvsim::media_frame_t> h264_frames(int channel, int stream_type, int pictures) {
  qvtest::h264_stream_spec spec;
  spec.frames = pictures;
  std::vector<qvsim::media_frame_t> out;
  uint64_t ts = 1000;
  for (const qvtest::camera_frame& f : qvtest::camera_frames(qvtest::make_h264_stream(spec))) {
    qvsim::media_frame_t m;
    m.channel = static_cast<uint16_t>(channel);
    m.media_type = FRAME_MEDIA_LIVE_VIDEO;
    m.stream_type = static_cast<uint16_t>(stream_type);
    m.frame_type = f.kind == qvtest::camera_frame_kind::picture && !f.key ? FRAME_TYPE_VIDEO
                                                                           : FRAME_TYPE_KEY;
    m.timestamp = ts += 40;
    m.payload.assign(f.bytes.begin(), f.bytes.end());
    out.push_back(std::move(m));
  }
  return out;
}

// G.711 A-law tone from sox, cut into frames of `frame_bytes`.
inline std::vector<qvsim::media_frame_t> alaw_frames(int channel, size_t frame_bytes, int count) {
  std::string cmd = "sox -q -n -r 8000 -c 1 -e a-law -t raw - synth " +
                    std::to_string(static_cast<double>(frame_bytes * count) / 8000.0) +
                    " sine 440 2>/dev/null";
  std::string pcm;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) pcm.append(buf, n);
    pclose(p);
  }
  std::vector<qvsim::media_frame_t> out;
  for (int i = 0; i < count && (i + 1) * frame_bytes <= pcm.size(); ++i) {
    qvsim::media_frame_t m;
    m.channel = static_cast<uint16_t>(channel);
    m.media_type = FRAME_MEDIA_AUDIO;
    m.frame_type = FRAME_TYPE_AUDIO_ALAW;
    m.timestamp = 2000 + static_cast<uint64_t>(i) * 20;
    m.payload = pcm.substr(i * frame_bytes, frame_bytes);
    out.push_back(std::move(m));
  }
  return out;
}

// A frame as a consumer saw it.
struct seen_frame_t {
  int status = 0;
  bool null_record = false;
  _FRAME_INFO info{};
  std::string bytes;  // length bytes at data
};

inline bas::callback<void(PROTO_FRAME_DATA_*, int)> frame_sink(
    const std::shared_ptr<value_log_t<seen_frame_t>>& log) {
  return [log](PROTO_FRAME_DATA_* f, int st) {
    seen_frame_t s;
    s.status = st;
    s.null_record = f == nullptr;
    if (f) {
      s.info = f->info;
      if (f->data) s.bytes.assign(reinterpret_cast<const char*>(f->data), f->length);
    }
    log->add(s);
  };
}

template <class R>
struct open_result_t {
  R result{};
  int status = -1;
};
template <class R>
inline bas::callback<void(R, int)> open_sink(const std::shared_ptr<value_log_t<open_result_t<R>>>& log) {
  return [log](R r, int st) { log->add(open_result_t<R>{r, st}); };
}

// The session's side of live links, on one port bound to the device.
template <class P>
class live_links_t {
 public:
  static constexpr uint32_t k_marker = 0x0A01;
  port_harness_t<P> h;
  int connection = 0;
  std::vector<rtv*> video;
  std::vector<rta*> audio;

  live_links_t() { connection = h.bind(); }
  ~live_links_t() {
    h.on_strand([this] {
      for (rtv* s : video) unlink_all(s);
      for (rta* s : audio) unlink_all(s);
    });
    h.settle();
    h.on_strand([this] {
      for (rtv* s : video) s->release();
      for (rta* s : audio) s->release();
      video.clear();
      audio.clear();
    });
    h.settle();
  }

  // The caller's side of a link: the home strand is given at once, the
  // link itself runs later on the strand.
  void link(rtv* c, PROTO_OPEN_RTV_REQ_ req) { post_link(c, req, video); }
  void link(rta* c, PROTO_OPEN_RTA_REQ_ req) { post_link(c, req, audio); }

  // What a session failure does: every stream's response callback gets
  // the failure code with an empty body.
  void fail(uint32_t code) {
    h.on_strand([this, code] {
      for (rtv* s : video) tell(s, code);
      for (rta* s : audio) tell(s, code);
    });
  }
  // Returns once everything the port was asked to write before this call
  // has reached the device: a marker frame goes out behind it.
  void sync() {
    h.settle();
    const size_t before = h.dev.count_with(k_marker);
    command_ref marker = make_command(k_marker);
    h.on_strand([&] {
      h.port->i_add_command(marker);
      marker->send(marker->header, marker->body);
    });
    asynctest::eventually([&] { return h.dev.count_with(k_marker) > before; });
    h.on_strand([&] { marker->close(); });
  }
  // Frames of this code the device has received, once everything sent
  // before has arrived.
  size_t sent(uint32_t code) {
    sync();
    return h.dev.count_with(code);
  }

  size_t consumers_of(size_t i) {
    size_t n = 0;
    h.on_strand([&] { n = video.at(i)->consumers.size(); });
    return n;
  }

 private:
  template <class C>
  static void tell(C* s, uint32_t code) {
    auto cb = s->response_callback;
    cb(header_t{0, 0, code, 0}, {});
  }

  template <class C>
  void unlink_all(C* s) {
    while (!s->consumers.empty()) {
      C* c = s->consumers.front();
      c->send_callback = nullptr;
      c->close_callback = nullptr;
      C::set_stream(c, nullptr);
      c->release();
    }
    s->i_close();
  }

  template <class C>
  void place(C* s) {
    if (s->is_bound()) return;
    h.port->i_add_command(command_ref(s));
    s->send(s->header, s->body);
  }

  template <class C, class Q>
  void post_link(C* c, Q req, std::vector<C*>& list) {
    c->retain();  // the link's reference, dropped when the close reaches it
    c->home.set(h.strand);
    bas::callback<void()> job([this, c, req, &list] {
      bool made = false;
      C* s = C::find_or_make_stream(list, req, &made);
      if (made)
        s->response_callback = [s](header_t hd, retained<buffer*> b) {
          C::handle_stream_response(s, hd, b);
        };
      c->send_callback = [this, c](header_t hd, retained<buffer*>) {
        if (C::handle_consumer_request(c, hd)) place(c->stream);
      };
      c->send_callback.set_strand(h.strand);
      c->close_callback = [](net::net_port_command_t* cmd) {
        C* me = static_cast<C*>(cmd);
        C::set_stream(me, nullptr);
        me->release();
      };
      c->close_callback.set_strand(h.strand);
      if constexpr (std::is_same_v<C, rta>) {
        if (rta::on_linked(s, c)) place(s);
      } else {
        C::set_stream(c, s);
      }
    });
    job.set_strand(h.strand);
    job();
  }
};

}  // namespace livetest
