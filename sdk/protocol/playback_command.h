// Remote playback of one recording kept on a device (open 0x0702, frames
// 0x0703, end 0x0704; controls stop 0x0705, pause 0x0707, resume 0x0708).
//
//   auto* pb = playback_command_t::create(req, on_open, on_frame);
//   session->post_add_command(pb);    // gives it the session's strand and
//                                     // sends the open request
//   ... on_open(params, status); on_frame(false, frame, 0) per frame ...
//   pb->pause(on_paused); pb->resume(on_resumed); pb->stop(on_stopped);
//   pb->post_close(); pb->release();  // the creator's reference
//
// The controls and post_close run on the command's strand, the one its
// messages are handled on, so they never overlap the message handling; the
// session gives the command its strand when it adds it, and a command
// without one (used from one thread) runs them inline. A control repeated
// while the same control still waits for its answer answers the earlier
// caller NET_ERR_SUPERSEDED first. Each
// caller hears exactly once: the open callback when the answer or a
// failure comes (or the command closes first), a control when its answer
// or a failure comes (or the command closes), and a control on a closed
// command at once with NET_ERR_NOT_RUNNING.
//
// Frames reach the frame callback inline on that strand (a callback bound
// to a strand of its own is refused with NET_ERR_CALLBACK_REFUSED): (false, frame, 0)
// per frame, (true, zeroed record, 0) at the end of the recording, (false,
// null, status) for a failure while running. The record and its bytes are
// valid during the call only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/device_command.h"
#include "sdk/protocol/frame_data.h"
#include "sdk/runtime/strand.h"

namespace net {
constexpr uint16_t NET_CMD_PLAYBACK_STOP = 0x0705;
constexpr uint16_t NET_CMD_PLAYBACK_PAUSE = 0x0707;
constexpr uint16_t NET_CMD_PLAYBACK_RESUME = 0x0708;
constexpr uint16_t NET_CMD_PLAYBACK_CONTROL4 = 0x0709;
constexpr uint16_t NET_CMD_PLAYBACK_CONTROL5 = 0x0710;
}  // namespace net

#pragma pack(push, 1)
struct PROTO_PLAYBACK_REQ_ {
  int32_t channel;
  char file_name[260];
  int64_t play_time;
  int32_t play_mode;
  int64_t start_time;
  int64_t end_time;
  char key[512];
  int32_t frame_type;
};

struct PROTO_PLAYBACK_RESP_ {
  int32_t video_format;
  int32_t video_fps;
  int32_t video_width;
  int32_t video_height;
  int32_t audio_format;
  int32_t audio_channels;
  int32_t audio_sample_rate;
  int64_t continuous_time;
  int64_t base_time;
};
#pragma pack(pop)

static_assert(sizeof(PROTO_PLAYBACK_REQ_) == 808);
static_assert(offsetof(PROTO_PLAYBACK_REQ_, play_time) == 264);
static_assert(offsetof(PROTO_PLAYBACK_REQ_, play_mode) == 272);
static_assert(offsetof(PROTO_PLAYBACK_REQ_, start_time) == 276);
static_assert(offsetof(PROTO_PLAYBACK_REQ_, key) == 292);
static_assert(offsetof(PROTO_PLAYBACK_REQ_, frame_type) == 804);
static_assert(sizeof(PROTO_PLAYBACK_RESP_) == 44);
static_assert(offsetof(PROTO_PLAYBACK_RESP_, continuous_time) == 28);
static_assert(offsetof(PROTO_PLAYBACK_RESP_, base_time) == 36);

class playback_command_t : public net::net_port_command_t {
 public:
  using control_callback_t = bas::callback<void(int)>;
  using open_callback_t = bas::callback<void(PROTO_PLAYBACK_RESP_, int)>;
  using frame_callback_t = bas::callback<void(bool, PROTO_FRAME_DATA_*, int)>;

  // Play states: who receives a failure status.
  enum : int32_t {
    k_opening = 0,
    k_stop_sent = 1,
    k_pause_sent = 2,
    k_resume_sent = 3,
    k_control4_sent = 4,
    k_control5_sent = 5,
    k_running = 6,
  };

  control_callback_t stop_callback;
  control_callback_t pause_callback;
  control_callback_t resume_callback;
  control_callback_t control4_callback;  // answer 0x0709; never requested here
  control_callback_t control5_callback;  // answer 0x0710; never requested here
  open_callback_t open_callback;
  frame_callback_t frame_callback;
  int32_t play_state = k_opening;
  xml_doc_t doc;
  int32_t channel = 0;
  PROTO_PLAYBACK_RESP_ stream{};  // parameters of the open answer

  static playback_command_t* create(const PROTO_PLAYBACK_REQ_& request,
                                    const open_callback_t& on_open,
                                    const frame_callback_t& on_frame);

  playback_command_t(const PROTO_PLAYBACK_REQ_& request, const open_callback_t& on_open,
                     const frame_callback_t& on_frame);
  ~playback_command_t() override;

  // The strand the command's messages are handled on (the session's); set
  // before the command is placed.
  void set_strand(strand_r s);
  void adopt_strand(strand_r s) override { set_strand(s); }
  // Frames are valid during the call only: a frame callback bound to a
  // strand is refused.
  uint32_t link_refusal() const override;

  void stop(const control_callback_t& on_result);
  void pause(const control_callback_t& on_result);
  void resume(const control_callback_t& on_result);
  // Closes the command on its strand.
  void post_close();
  // A lost link leaves the command open (the session sends it again); the
  // logout closes it.
  void session_ended() override { i_close(); }

  void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

 private:
  template <class F>
  void serialised(F fn);
  void i_control(int32_t kind, const control_callback_t& on_result);
  void i_close();
  void on_failure(const net::net_port_header_t& header);
  void on_open_answer(const net::net_port_header_t& header, const retained<buffer*>& body);
  void on_frame(const net::net_port_header_t& header, const retained<buffer*>& body);
  control_callback_t* slot(int32_t kind);
  // Hands status to the slot's callback once and empties the slot.
  void complete(int32_t kind, uint32_t status);
  // Everyone still waiting hears the status.
  void release_waiters(uint32_t open_status, uint32_t control_status);
  bool waiting(int32_t kind) const { return (waiting_ & (1u << kind)) != 0; }

  strand_r strand_;       // one reference, or empty
  uint32_t waiting_ = 0;  // bit per control kind whose answer is awaited
};
