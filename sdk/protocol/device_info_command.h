// The device-information command (request 0x0502) and its reply record.
//
// One request, one answer: the answer is parsed into PROTO_DEV_INFO_RESP_,
// the command closes itself, hands the record and the answer's status to
// the result callback and drops its creation reference. A session failure
// reaches it as an answer without body whose status is the failure: the
// caller then gets an all-zero record with that code.
//
//   auto* cmd = get_device_info_command_t::create(result_callback);
//   session->post_add_command(retained<net::net_port_command_t*>(cmd));  // keeps no reference
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/net_port_command.h"
#include "sdk/runtime/callback.h"

// Most channels a reply record holds: the channel table the SDK interface
// hands to applications has this many slots.
constexpr int32_t DEV_INFO_MAX_CHANNELS = 64;

// What one channel offers. Support flags of an element without a "Support"
// attribute read as present (video, audio 1; talk, PTZ 255).
struct PROTO_CHANNEL_CAPACITY_ {
  uint8_t VideoSupport;  // 1 when the "Video" Support is not 0
  char VideoName[260];
  uint8_t AudioSupport;  // 1 when the "Audio" Support is not 0
  int32_t AudioType;
  int32_t AudioSample;
  int32_t AudioChannel;
  uint8_t TalkSupport;  // low 8 bits of the "Talk" Support
  uint8_t PtzSupport;   // low 8 bits of the "Ptz" Support
  char ChannelName[260];
};

// The device's identity and capabilities. It owns its channel table (one
// block of TotalChannel entry pointers, each entry its own block or null)
// until a copy takes them over: copying copies every byte and marks the
// source as borrowing, so records travel by value and exactly one holder
// frees the table.
struct PROTO_DEV_INFO_RESP_ {
  char DevName[260];
  char DevType[64];
  char SN[14];
  int32_t TotalChannel;  // slots of Channels: 0 .. DEV_INFO_MAX_CHANNELS
  PROTO_CHANNEL_CAPACITY_** Channels;
  int32_t AlarmInCount;
  int32_t AlarmOutCount;
  int32_t Sensor;
  int32_t AudioMix;
  int32_t WebPort;
  mutable uint8_t Borrowed;  // 0: this record frees the table; 1: a copy took it

  PROTO_DEV_INFO_RESP_();
  PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& other);
  // Frees what this record owned, then takes other's table over.
  PROTO_DEV_INFO_RESP_& operator=(const PROTO_DEV_INFO_RESP_& other);
  ~PROTO_DEV_INFO_RESP_();

  // Entry i, or null (absent element, or i out of range).
  const PROTO_CHANNEL_CAPACITY_* channel(int32_t i) const;
  // Frees the table when owned and returns the record to all zero.
  void clear();
};

class get_device_info_command_t : public net::net_port_command_t {
 public:
  using result_callback_t = bas::callback<void(PROTO_DEV_INFO_RESP_, int)>;

  result_callback_t result_callback;
  xml_doc_t document;

  // The command with one (creation) reference, which it drops itself once
  // it has reported.
  static get_device_info_command_t* create(const result_callback_t& on_result);
  explicit get_device_info_command_t(const result_callback_t& on_result);
  ~get_device_info_command_t() override;

  // Reads the answer, closes, reports, drops the creation reference.
  void f_parse_response(net::net_port_header_t h, retained<buffer*> body);

  // The answer text parsed into a fresh record (text may be null).
  static void parse_answer(xml_doc_t& doc, const char* text, PROTO_DEV_INFO_RESP_& out);
};

// The fixed request text (104 characters) sent with its terminating 0.
extern const char DEV_INFO_REQUEST_TEXT[];
