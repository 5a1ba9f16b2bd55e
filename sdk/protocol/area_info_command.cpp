/*
 * Parses the area-information answer into a record of heap-allocated areas, each with its
 * heap-allocated sensors, and runs the command that requests it. Parsing counts Area elements
 * anywhere below the root, allocates one pointer per area, and fills them in a second walk. The
 * record owns these arrays until a copy takes them: copying moves ownership by marking the source
 * as borrowed. The command reports either a parsed record or an empty one with the header's
 * status, then closes and drops its own reference.
 */
#include "sdk/protocol/area_info_command.h"

#include <algorithm>
#include <cstring>

namespace {
// Number of "Sensor" children of the area under `area`, counting no
// further than `limit`.
uint32_t sensors_present(const xml_doc_t& area, uint32_t limit) {
  // A limit of 0 means no sensors are read, even when Sensor children exist.
  if (limit == 0) return 0;
  xml_doc_t s(area);
  if (!s.to_child("Sensor")) return 0;
  uint32_t n = 1;
  while (n < limit && s.next_sibling("Sensor")) ++n;
  return n;
}

void read_sensors(const xml_doc_t& area, PROTO_AREA_INFO_AREA_& entry) {
  const auto announced = static_cast<uint32_t>(area.get_attribute_int("SensorNum", 0));
  // The announced count only caps the read. Example: SensorNum of 5 with 3 Sensor children gives
  // 3, and a negative SensorNum becomes a large unsigned value that the maximum caps.
  const uint32_t n = sensors_present(area, std::min(announced, AREA_INFO_MAX_SENSORS));
  PROTO_AREA_INFO_SENSOR_** sensors = net::new_pointer_array<PROTO_AREA_INFO_SENSOR_>(n);
  // A failed allocation leaves the area with no sensors, so free_arrays walks nothing.
  entry.SensorNum = sensors ? n : 0;
  entry.Sensors = sensors;
  if (!sensors) return;
  xml_doc_t s(area);
  s.to_child("Sensor");
  uint32_t j = 0;
  do {
    auto* sensor = static_cast<PROTO_AREA_INFO_SENSOR_*>(mem_zalloc(sizeof(PROTO_AREA_INFO_SENSOR_)));
    sensor->SensorID = s.get_attribute_int("SensorID", 0);
    sensor->SensorType = s.get_attribute_int("SensorType", 0);
    sensors[j++] = sensor;
  } while (j < n && s.next_sibling("Sensor"));
}
}  // namespace

PROTO_AREA_INFO_RESP_::PROTO_AREA_INFO_RESP_() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// A shallow copy that takes over the arrays. The source is marked Borrowed so its destructor frees
// nothing, and the copy inherits the source's own Borrowed flag.
PROTO_AREA_INFO_RESP_::PROTO_AREA_INFO_RESP_(const PROTO_AREA_INFO_RESP_& other) {
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  const_cast<PROTO_AREA_INFO_RESP_&>(other).Borrowed = 1;
}

PROTO_AREA_INFO_RESP_& PROTO_AREA_INFO_RESP_::operator=(const PROTO_AREA_INFO_RESP_& other) {
  if (this == &other) return *this;
  // This record's arrays are freed before being overwritten, unless it was itself only borrowing
  // them.
  free_arrays();
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  const_cast<PROTO_AREA_INFO_RESP_&>(other).Borrowed = 1;
  return *this;
}

PROTO_AREA_INFO_RESP_::~PROTO_AREA_INFO_RESP_() { free_arrays(); }

void PROTO_AREA_INFO_RESP_::free_arrays() {
  // A borrowing record never frees, so each array is freed by exactly the last owner in a chain of
  // copies.
  if (Borrowed || !Areas) return;
  for (uint32_t i = 0; i < AreaCount; ++i) {
    PROTO_AREA_INFO_AREA_* area = Areas[i];
    // Slots can be null when the second walk found fewer areas than the first counted.
    if (!area) continue;
    if (area->Sensors) {
      for (uint32_t j = 0; j < area->SensorNum; ++j) mem_free(area->Sensors[j]);
      mem_free(area->Sensors);
    }
    mem_free(area);
    Areas[i] = nullptr;
  }
  mem_free(Areas);
  Areas = nullptr;
}

void area_info_parse(xml_doc_t& doc, const char* text, PROTO_AREA_INFO_RESP_& out) {
  command_body_parse(doc, text);
  body_child_text(doc, "Sn", out.Sn);
  body_child_text(doc, "DevName", out.DevName);
  if (auto v = body_child_int(doc, "AreaStarted", 0)) out.AreaStarted = *v;

  // Areas anywhere below the root, in document order; their number is
  // bounded by the answer's own elements.
  size_t count = 0;
  xml_doc_t walk(doc);
  walk.get_root();
  while (walk.find("Area") && count < UINT32_MAX) ++count;
  out.Areas = net::new_pointer_array<PROTO_AREA_INFO_AREA_>(count);
  if (!out.Areas) return;
  out.AreaCount = static_cast<uint32_t>(count);

  // The second walk starts again from the root and fills slots in the same document order. It
  // stops at count even if more areas show up.
  walk.get_root();
  for (size_t i = 0; i < count && walk.find("Area"); ++i) {
    auto* area = static_cast<PROTO_AREA_INFO_AREA_*>(mem_zalloc(sizeof(PROTO_AREA_INFO_AREA_)));
    out.Areas[i] = area;
    area->AreaID = walk.get_attribute_int("AreaID", 0);
    area->Emergency = walk.get_attribute_int("Emergency", 0);
    area->Channel = walk.get_attribute_int("Channel", 0);
    body_attribute_text(walk, "AreaName", area->AreaName);
    read_sensors(walk, *area);
  }
}

get_area_info_command_t* get_area_info_command_t::create(const result_callback_t& on_result) {
  return bio_new<get_area_info_command_t>(on_result);
}

get_area_info_command_t::get_area_info_command_t(const result_callback_t& on_result)
    : one_shot_command_tt(on_result) {
  header.command = net::NET_CMD_AREA_INFO;
}

void get_area_info_command_t::f_parse_response(net::net_port_header_t header,
                                               retained<buffer*> body) {
  // A command that has already answered ignores later responses, so each command reports once.
  if (answered()) return;
  if (!body || body->length < 1) {
    // Nothing to read: the status alone (a failure of the link takes
    // this way too).
    report(PROTO_AREA_INFO_RESP_(), header.status);
    close();
    drop_own_reference();
    return;
  }
  PROTO_AREA_INFO_RESP_ record;
  const std::string text = net::answer_text(body);
  area_info_parse(doc, text.c_str(), record);
  // The record is parsed into its own memory first, so the command's connection can be closed
  // before the result is reported.
  close();
  report(record, header.status);
  // Dropping its own reference comes last in each path, and nothing of the command is used after
  // it.
  drop_own_reference();
}
