/*
 * Sends the fixed device-information request and parses its XML answer into a PROTO_DEV_INFO_RESP_
 * whose channel table is one pointer block plus one block per channel found. The constructor
 * copies the constant request text, NUL included, into the body and sets the header.
 * f_parse_response parses the body through parse_answer into a local record, closes the command,
 * reports the record with the answer's status and drops the creation reference. Records pass their
 * table on when copied by marking the source Borrowed.
 */
#include "sdk/protocol/device_info_command.h"

#include <cstdio>
#include <cstring>

#include "sdk/protocol/command_body.h"
#include "sdk/runtime/mem.h"

const char DEV_INFO_REQUEST_TEXT[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> "
    "\t\t\t\t\t <Message> "
    "\t\t\t\t\t <Target Name=\"DevBase\" /> "
    "\t\t\t\t\t </Message>";
// Guards the length that the constructor sends: sizeof gives 105, so header.length is 105 and the
// body ends with the NUL.
static_assert(sizeof(DEV_INFO_REQUEST_TEXT) == 105, "104 characters and the terminating 0");

// ---------------------------------------------------------------------------
// Reply record

PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& other) {
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  // The copy also takes over other's Borrowed flag, so a copy of an owning record owns the table
  // and a copy of a borrowing record owns nothing.
  other.Borrowed = 1;
}

PROTO_DEV_INFO_RESP_& PROTO_DEV_INFO_RESP_::operator=(const PROTO_DEV_INFO_RESP_& other) {
  // Without this guard, clear would free the table and zero the record, leaving nothing to copy
  // from.
  if (this == &other) return *this;
  // Freeing what this record owned keeps an assignment to a used record
  // from leaking; a fresh record owns nothing.
  clear();
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  other.Borrowed = 1;
  return *this;
}

PROTO_DEV_INFO_RESP_::~PROTO_DEV_INFO_RESP_() { clear(); }

void PROTO_DEV_INFO_RESP_::clear() {
  // The loop bound is TotalChannel, so it must equal the number of slots allocated; parse_answer
  // clamps the count before it allocates.
  if (!Borrowed && Channels) {
    for (int32_t i = 0; i < TotalChannel; ++i) mem_free(Channels[i]);
    mem_free(Channels);
  }
  // Zeroing also resets Borrowed, so the record owns nothing afterwards and a later parse can own
  // a new table.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

const PROTO_CHANNEL_CAPACITY_* PROTO_DEV_INFO_RESP_::channel(int32_t i) const {
  if (!Channels || i < 0 || i >= TotalChannel) return nullptr;
  return Channels[i];
}

// ---------------------------------------------------------------------------
// Command

get_device_info_command_t* get_device_info_command_t::create(const result_callback_t& on_result) {
  // The object starts with the one reference that f_parse_response releases.
  return bio_new<get_device_info_command_t>(on_result);
}

get_device_info_command_t::get_device_info_command_t(const result_callback_t& on_result)
    : result_callback(on_result) {
  // Holds the command until the answer closes it.
  response_callback = bas::make_callback<void(net::net_port_header_t, retained<buffer*>)>(
      this, &get_device_info_command_t::f_parse_response);
  const uint32_t n = sizeof(DEV_INFO_REQUEST_TEXT);
  void* block = mem_malloc(n);
  std::memcpy(block, DEV_INFO_REQUEST_TEXT, n);
  body = retained<buffer*>::adopt(buffer::create(block, static_cast<int>(n)));
  header.command = net::NET_CMD_DEVICE_INFO;
  header.length = n;
  header.status = 0;
}

get_device_info_command_t::~get_device_info_command_t() { result_callback = nullptr; }

namespace {
// Attribute `name` of the cursor element as an integer, -1 when absent.
int attr_int(const xml_doc_t& doc, const char* name) { return doc.get_attribute_int(name, -1); }

// Expects the cursor on a ChannelN element and leaves it there. Without a Video child the rest is
// skipped and the entry stays zero-filled; a missing Support reads -1, which becomes 255 after &
// 0xFF.
void read_channel(xml_doc_t& doc, PROTO_CHANNEL_CAPACITY_& c) {
  if (!doc.to_child("Video")) return;
  c.VideoSupport = attr_int(doc, "Support") != 0;
  body_attribute_text(doc, "Name", c.VideoName);
  doc.get_parent();
  if (doc.to_child("Audio")) {
    c.AudioSupport = attr_int(doc, "Support") != 0;
    c.AudioType = attr_int(doc, "Type");
    c.AudioSample = attr_int(doc, "Sample");
    c.AudioChannel = attr_int(doc, "AudioChannel");
    doc.get_parent();
  }
  if (doc.to_child("Talk")) {
    c.TalkSupport = static_cast<uint8_t>(attr_int(doc, "Support") & 0xFF);
    doc.get_parent();
  }
  if (doc.to_child("Ptz")) {
    c.PtzSupport = static_cast<uint8_t>(attr_int(doc, "Support") & 0xFF);
    doc.get_parent();
  }
  if (doc.to_child("Channel")) {
    body_attribute_text(doc, "Name", c.ChannelName);
    doc.get_parent();
  }
}
}  // namespace

void get_device_info_command_t::parse_answer(xml_doc_t& doc, const char* text,
                                             PROTO_DEV_INFO_RESP_& out) {
  // Clearing first frees a reused record's old table; a null text leaves an all-zero record.
  out.clear();
  if (!text) return;
  command_body_parse(doc, text);
  body_child_text(doc, "DevName", out.DevName);
  body_child_text(doc, "DevType", out.DevType);
  body_child_text(doc, "SN", out.SN);
  if (auto v = body_child_int(doc, "TotalChannel", -1)) out.TotalChannel = *v;
  if (auto v = body_child_int(doc, "AlarmInCount", -1)) out.AlarmInCount = *v;
  if (auto v = body_child_int(doc, "AlarmOutCount", -1)) out.AlarmOutCount = *v;
  if (auto v = body_child_int(doc, "Sensor", -1)) out.Sensor = *v;
  if (auto v = body_child_int(doc, "AudioMix", -1)) out.AudioMix = *v;
  if (auto v = body_child_int(doc, "WebPort", -1)) out.WebPort = *v;

  // A negative count (an empty element reads -1) has no table that fits
  // it, and no consumer has room for more than the interface's table.
  if (out.TotalChannel < 0) out.TotalChannel = 0;
  // For example, TotalChannel 100 becomes 64: the slots are 0..63 and Channel64 to Channel99 are
  // never read.
  if (out.TotalChannel > DEV_INFO_MAX_CHANNELS) out.TotalChannel = DEV_INFO_MAX_CHANNELS;
  const size_t count = static_cast<size_t>(out.TotalChannel);
  out.Channels = static_cast<PROTO_CHANNEL_CAPACITY_**>(
      mem_zalloc(static_cast<uint32_t>(count * sizeof(PROTO_CHANNEL_CAPACITY_*))));
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    // Channel elements are named Channel0 to Channel(N-1); 32 bytes holds "Channel" plus any
    // size_t in decimal.
    std::snprintf(name, sizeof name, "Channel%zu", i);
    // read_channel leaves the cursor on the previous channel element, so each search starts again
    // from the root. A missing element leaves its slot null, and channel(i) returns null for it.
    doc.get_root();
    if (!doc.to_child(name)) continue;
    auto* entry = static_cast<PROTO_CHANNEL_CAPACITY_*>(mem_zalloc(sizeof(PROTO_CHANNEL_CAPACITY_)));
    out.Channels[i] = entry;
    read_channel(doc, *entry);
  }
}

void get_device_info_command_t::f_parse_response(net::net_port_header_t h, retained<buffer*> b) {
  // A holder that copied the response callback before the command closed
  // may call it again: the result and the creation reference go only once.
  if (!is_open) return;
  // Stays all zero when there is no body, so a failure reaches the caller as zeros with its
  // status.
  PROTO_DEV_INFO_RESP_ record;
  if (b) {
    buffer_reader_t r(b.get(), 0);
    const char* text = nullptr;
    r.get_span(&text, nullptr);
    // Bodies from a port carry a 0 behind their end.
    if (text) parse_answer(document, text, record);
  }
  // Closing before reporting makes any later call to this handler, including one made from inside
  // the result callback, stop at the is_open check.
  close();
  result_callback(record, static_cast<int>(h.status));
  release();
}
