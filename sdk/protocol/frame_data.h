// One media frame as it travels upward from a device session: a 16-byte
// frame header and a pointer to the frame bytes, which begin with a copy of
// the same header followed by the payload.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct _FRAME_INFO {
  uint16_t channel;
  uint16_t media_type;
  uint16_t stream_type;
  uint16_t frame_type;
  uint64_t timestamp;  // milliseconds
};

struct PROTO_FRAME_DATA_ {
  _FRAME_INFO info;
  uint32_t length;  // bytes at data: the frame header plus the payload
  uint8_t* data;
};
#pragma pack(pop)

static_assert(sizeof(_FRAME_INFO) == 16);
static_assert(offsetof(_FRAME_INFO, frame_type) == 6);
static_assert(offsetof(_FRAME_INFO, timestamp) == 8);
static_assert(sizeof(void*) == 8, "the frame record is laid out for 64-bit pointers");
static_assert(sizeof(PROTO_FRAME_DATA_) == 28);
static_assert(offsetof(PROTO_FRAME_DATA_, length) == 16);
static_assert(offsetof(PROTO_FRAME_DATA_, data) == 20);

// Values of _FRAME_INFO::media_type in headers the system builds; the
// remote-playback command also takes 4 from a device as the audio mark.
constexpr uint16_t FRAME_MEDIA_LIVE_VIDEO = 1;
constexpr uint16_t FRAME_MEDIA_PLAYBACK = 3;
constexpr uint16_t FRAME_MEDIA_AUDIO = 4;

// Values of _FRAME_INFO::frame_type. Audio packets carry their audio coding
// number (5 G.711 A-law, 6 G.711 mu-law, ...).
constexpr uint16_t FRAME_TYPE_VIDEO = 0;
constexpr uint16_t FRAME_TYPE_KEY = 1;
constexpr uint16_t FRAME_TYPE_AUDIO_ALAW = 5;
constexpr uint16_t FRAME_TYPE_AUDIO_ULAW = 6;
constexpr uint16_t FRAME_TYPE_OSD_TEXT = 9;
constexpr uint16_t FRAME_TYPE_AUDIO_UNKNOWN = 100;
