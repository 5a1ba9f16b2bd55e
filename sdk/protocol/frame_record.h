// Turning a received media message into the frame record handed upward.
//
// A message whose header carries a sequence word (version 2) brings the
// device's own 16-byte frame header at the start of its body: the record
// points into the body, nothing is copied. A message without one (version 1)
// gets a frame header built from what the receiving command knows, and the
// header and body are copied once into a new block that lives as long as
// the proto_frame_t.
//
//   proto_frame_t frame(header, body.get(), {frame_source::live_audio, channel, 0, 0});
//   if (frame.usable()) callback(frame.get(), 0);
#pragma once
#include <cstdint>

#include "sdk/protocol/frame_data.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/buffer.h"

// Bytes of the frame header in front of every frame's payload.
constexpr uint32_t FRAME_INFO_SIZE = sizeof(_FRAME_INFO);

enum class frame_source : uint16_t {
  live_video = FRAME_MEDIA_LIVE_VIDEO,
  playback = FRAME_MEDIA_PLAYBACK,
  live_audio = FRAME_MEDIA_AUDIO,
};

// What the receiving command knows about its frames.
struct frame_origin_t {
  frame_source source;
  uint16_t channel;
  uint16_t stream_type;       // live video: the type the stream was opened with
  int playback_audio_format;  // playback: the audio format of its answer
};

// Coding number of a remote-playback audio format (100 when unknown).
uint16_t playback_audio_frame_type(int format);

class proto_frame_t {
 public:
  // body may be null (a message without body gives a zeroed record).
  proto_frame_t(const net::net_port_header_t& h, buffer* body, const frame_origin_t& origin);
  ~proto_frame_t();
  proto_frame_t(const proto_frame_t&) = delete;
  proto_frame_t& operator=(const proto_frame_t&) = delete;

  // False for a body too short to hold the frame header its message
  // announces: such a frame is dropped, never read past its end.
  bool usable() const { return usable_; }
  // True when the bytes were copied into a block of our own.
  bool copied() const { return block_ != nullptr; }
  PROTO_FRAME_DATA_* get() { return &record_; }
  const PROTO_FRAME_DATA_& record() const { return record_; }

 private:
  PROTO_FRAME_DATA_ record_{};
  uint8_t* block_ = nullptr;
  bool usable_ = true;
};
