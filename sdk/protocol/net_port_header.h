// Frame header of the device protocol and the tables of command codes.
//
// A frame is a header of big-endian 32-bit words followed by `length` body
// bytes. Version 1 links carry three words (command, length, status),
// version 2 links a fourth, the sequence number. Headers are always decoded
// from and encoded to a byte array with explicit big-endian accesses of
// exactly the version's size, so a 12-byte header is never touched as 16.
//
// Command word: bit 31 is the answer flag, bits 24-30 must be 0 in every
// received frame, bits 16-23 are not interpreted, bits 0-15 are the code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace net {

// The header in memory, host byte order. `sequence` stays 0 on version 1.
struct net_port_header_t {
  uint32_t command;
  uint32_t length;
  uint32_t status;
  uint32_t sequence;
};

}  // namespace net

// Protocol tags: the header's size on the wire is the one thing that tells
// the two versions apart; the port derives its sequence numbering and its
// matching rule from it.
struct qv_v1_protocol {
  static constexpr uint32_t header_size = 12;
};
struct qv_v2_protocol {
  static constexpr uint32_t header_size = 16;
};

namespace net {

constexpr uint32_t NET_HEADER_MAX_SIZE = 16;

constexpr uint32_t NET_ANSWER_FLAG = 0x80000000u;
// Bits 24-30 of a received command word; any of them set is malformed.
constexpr uint32_t NET_RESERVED_BITS = 0x7F000000u;
// Largest body a received header may announce (accepted as is).
constexpr uint32_t NET_MAX_BODY_LENGTH = 0x01000000u;

// Request codes of this system's commands and of the codes the port knows.
constexpr uint16_t NET_CMD_LIVE_VIDEO = 0x0101;
constexpr uint16_t NET_CMD_VIDEO_FRAME = 0x0102;
constexpr uint16_t NET_CMD_LIVE_AUDIO = 0x0201;
constexpr uint16_t NET_CMD_AUDIO_FRAME = 0x0202;
constexpr uint16_t NET_CMD_TALK = 0x0301;
constexpr uint16_t NET_CMD_TALK_STOP = 0x0303;
constexpr uint16_t NET_CMD_PTZ = 0x0401;
constexpr uint16_t NET_CMD_DEVICE_INFO = 0x0502;
constexpr uint16_t NET_CMD_RECORD_QUERY = 0x0701;
constexpr uint16_t NET_CMD_PLAYBACK = 0x0702;
constexpr uint16_t NET_CMD_PLAYBACK_FRAME = 0x0703;
constexpr uint16_t NET_CMD_PLAYBACK_END = 0x0704;
constexpr uint16_t NET_CMD_HEARTBEAT = 0x0A01;
constexpr uint16_t NET_CMD_NOTICE = 0x1104;
constexpr uint16_t NET_CMD_ARM = 0x1201;
constexpr uint16_t NET_CMD_DISARM = 0x1202;
constexpr uint16_t NET_CMD_AREA_INFO = 0x1203;

// The full command word that gets the heartbeat header in front of it on
// the wire (the live-video request, nothing else).
constexpr uint32_t NET_LIVE_VIDEO_REQUEST_WORD = 0x00000101u;

inline uint16_t command_code(uint32_t command_word) {
  return static_cast<uint16_t>(command_word & 0xFFFFu);
}

// Big-endian conversion of the first `size` bytes (12 or 16) of a wire
// header. Decoding 12 bytes leaves the sequence 0.
void header_encode(const net_port_header_t& h, uint8_t* out, uint32_t size);
net_port_header_t header_decode(const uint8_t* in, uint32_t size);

// True when a received header (host order) must not be used: reserved
// command bits set, or a body longer than NET_MAX_BODY_LENGTH.
bool header_is_malformed(const net_port_header_t& h);

// Codes whose commands live in a port's streaming list.
bool is_streaming_code(uint32_t command_word);

// A received frame is a request unless its code is a data code or its
// answer flag is set.
bool is_data_code(uint32_t command_word);
bool is_request(uint32_t command_word);

// Version 1 matching: the frame's code equals the command's word, or it is
// one of the further codes listed for that command's request code.
bool family_matches(uint32_t frame_command_word, uint32_t command_word);

}  // namespace net
