// Search of the recordings a device keeps (code 0x0701), a one-shot
// command with one result record.
//
//   PROTO_PLAYBACK_QUERY_REQ_ req{};  // zero-filled, then the fields
//   auto* q = record_query_commant_t::create(req, on_result);  // (record, status)
//   session->post_add_command(q);     // the command releases itself
//
// The result owns its file list and travels by value: copying hands the
// list to the copy and marks the source borrowed, so exactly one record of
// a chain of copies frees it. Its item order is the number in the answer's
// "FileInfo<n>" element names; a number missing below the highest one gives
// a zero item. The list never has more entries than the answer's highest
// file number, its "TotalCount" or RECORD_QUERY_MAX_ITEMS, whichever is
// least, and `total_count` says how many it has.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/device_command.h"

// Most files one query result holds.
constexpr uint32_t RECORD_QUERY_MAX_ITEMS = 4096;

#pragma pack(push, 1)
struct PROTO_PLAYBACK_QUERY_REQ_ {
  int32_t channel;
  int32_t record_type;
  char start_time[25];
  char end_time[25];
  int32_t search_mode;
  char search_time[10];
};

struct PROTO_RECORD_FILE_ {
  char start_time[25];
  char end_time[25];
  char file_name[260];
  int32_t record_type;
};

struct PROTO_PLAYBACK_QUERY_RESP_ {
  int32_t channel;
  uint32_t total_count;  // entries in items
  int32_t read_index;    // next item the interface's iterator hands out
  PROTO_RECORD_FILE_** items;
  char month_result[373];
  uint8_t borrowed;

  PROTO_PLAYBACK_QUERY_RESP_();
  // Transfers the list: the copy takes over what the source held (and
  // whether it owned it), the source becomes borrowed, the copy's read
  // index starts at 0.
  PROTO_PLAYBACK_QUERY_RESP_(const PROTO_PLAYBACK_QUERY_RESP_& other);
  PROTO_PLAYBACK_QUERY_RESP_& operator=(const PROTO_PLAYBACK_QUERY_RESP_& other);
  ~PROTO_PLAYBACK_QUERY_RESP_();

 private:
  void take(const PROTO_PLAYBACK_QUERY_RESP_& other);
  void free_items();
};
#pragma pack(pop)

static_assert(sizeof(PROTO_PLAYBACK_QUERY_REQ_) == 72);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_REQ_, end_time) == 33);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_REQ_, search_mode) == 58);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_REQ_, search_time) == 62);
static_assert(sizeof(PROTO_RECORD_FILE_) == 314);
static_assert(offsetof(PROTO_RECORD_FILE_, file_name) == 50);
static_assert(offsetof(PROTO_RECORD_FILE_, record_type) == 310);
static_assert(sizeof(PROTO_PLAYBACK_QUERY_RESP_) == 394);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_RESP_, items) == 12);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_RESP_, month_result) == 20);
static_assert(offsetof(PROTO_PLAYBACK_QUERY_RESP_, borrowed) == 393);

// Reads a query answer's text into a fresh record, using `doc` for the
// document.
void record_query_parse(xml_doc_t& doc, const char* text, PROTO_PLAYBACK_QUERY_RESP_& out);

class record_query_commant_t
    : public net::one_shot_command_tt<record_query_commant_t, PROTO_PLAYBACK_QUERY_RESP_> {
 public:
  static record_query_commant_t* create(const PROTO_PLAYBACK_QUERY_REQ_& request,
                                        const result_callback_t& on_result);

  void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

  record_query_commant_t(const PROTO_PLAYBACK_QUERY_REQ_& request,
                         const result_callback_t& on_result);
};
