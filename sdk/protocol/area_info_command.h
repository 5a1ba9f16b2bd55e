// Alarm areas: the area query (0x1203) with its reply record, arming
// (0x1201) and disarming (0x1202). All three are one-shot commands.
//
//   auto* q = get_area_info_command_t::create(on_areas);  // (record, status)
//   auto* a = set_alarm_command_t::create(0, nullptr, on_status);
//   session->post_add_command(q);  // each releases itself when answered
//
// The reply record owns its arrays and travels by value: copying hands the
// arrays to the copy and marks the source borrowed, so the last copy frees
// them. Counts from the device never size an allocation as sent: an area
// gets at most as many sensor slots as it has "Sensor" children (and at
// most AREA_INFO_MAX_SENSORS), and SensorNum then says how many it got.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/device_command.h"

// Most sensor slots one area gets, whatever the device announces.
constexpr uint32_t AREA_INFO_MAX_SENSORS = 1024;

#pragma pack(push, 1)
struct PROTO_AREA_INFO_SENSOR_ {
  int32_t SensorID;
  int32_t SensorType;
};

struct PROTO_AREA_INFO_AREA_ {
  int32_t AreaID;
  char AreaName[260];
  int32_t Emergency;
  uint32_t SensorNum;  // slots in Sensors
  int32_t Channel;
  PROTO_AREA_INFO_SENSOR_** Sensors;
};

struct PROTO_AREA_INFO_RESP_ {
  char Sn[14];
  char DevName[260];
  uint32_t AreaCount;  // slots in Areas
  int32_t AreaStarted;
  PROTO_AREA_INFO_AREA_** Areas;
  uint8_t Borrowed;

  PROTO_AREA_INFO_RESP_();
  // Transfers the arrays: the copy owns what the source owned, and the
  // source becomes borrowed.
  PROTO_AREA_INFO_RESP_(const PROTO_AREA_INFO_RESP_& other);
  PROTO_AREA_INFO_RESP_& operator=(const PROTO_AREA_INFO_RESP_& other);
  ~PROTO_AREA_INFO_RESP_();

 private:
  void free_arrays();
};
#pragma pack(pop)

static_assert(sizeof(PROTO_AREA_INFO_SENSOR_) == 8);
static_assert(sizeof(PROTO_AREA_INFO_AREA_) == 284);
static_assert(offsetof(PROTO_AREA_INFO_AREA_, SensorNum) == 268);
static_assert(offsetof(PROTO_AREA_INFO_AREA_, Sensors) == 276);
static_assert(sizeof(PROTO_AREA_INFO_RESP_) == 291);
static_assert(offsetof(PROTO_AREA_INFO_RESP_, AreaCount) == 274);
static_assert(offsetof(PROTO_AREA_INFO_RESP_, Areas) == 282);
static_assert(offsetof(PROTO_AREA_INFO_RESP_, Borrowed) == 290);

// Reads an area answer's text into a fresh record, using `doc` for the
// document.
void area_info_parse(xml_doc_t& doc, const char* text, PROTO_AREA_INFO_RESP_& out);

class get_area_info_command_t
    : public net::one_shot_command_tt<get_area_info_command_t, PROTO_AREA_INFO_RESP_> {
 public:
  static get_area_info_command_t* create(
      const bas::callback<void(PROTO_AREA_INFO_RESP_, int)>& on_result);

  void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

  explicit get_area_info_command_t(const result_callback_t& on_result);
};

// Arming and disarming differ only in their code.
template <class Self, uint16_t Code>
class alarm_switch_command_tt : public net::one_shot_command_tt<Self> {
  using base = net::one_shot_command_tt<Self>;

 public:
  // expand may be null (an empty "Expand" element).
  static Self* create(int area_id, const char* expand, const bas::callback<void(int)>& on_result) {
    return bio_new<Self>(area_id, expand, on_result);
  }

  void f_parse_response(net::net_port_header_t header, retained<buffer*>) {
    if (this->answered()) return;
    this->close();
    this->report(header.status);
    this->drop_own_reference();
  }

 protected:
  alarm_switch_command_tt(int area_id, const char* expand, const bas::callback<void(int)>& on_result)
      : base(on_result) {
    command_body_builder b;
    b.add_int("AreaID", area_id).add_text("Expand", expand ? expand : "");
    this->doc = b.doc();
    net::set_request(*this, Code, b.finish());
  }
};

class set_alarm_command_t : public alarm_switch_command_tt<set_alarm_command_t, net::NET_CMD_ARM> {
 public:
  set_alarm_command_t(int area_id, const char* expand, const bas::callback<void(int)>& on_result)
      : alarm_switch_command_tt(area_id, expand, on_result) {}
};

class reset_alarm_command_t
    : public alarm_switch_command_tt<reset_alarm_command_t, net::NET_CMD_DISARM> {
 public:
  reset_alarm_command_t(int area_id, const char* expand, const bas::callback<void(int)>& on_result)
      : alarm_switch_command_tt(area_id, expand, on_result) {}
};
