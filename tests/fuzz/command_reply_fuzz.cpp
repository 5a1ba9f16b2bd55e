// Area-information and record-query answers on arbitrary bytes: the
// parsers, then the records' transferring copies and their frees. The
// first byte picks the parser; the rest is the body text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/protocol/area_info_command.h"
#include "sdk/protocol/record_query_command.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
void check_area(const PROTO_AREA_INFO_RESP_& r) {
  if ((r.AreaCount == 0) != (r.Areas == nullptr)) std::abort();
  for (uint32_t i = 0; i < r.AreaCount; ++i) {
    const PROTO_AREA_INFO_AREA_* a = r.Areas[i];
    if (!a) continue;
    if (a->SensorNum > AREA_INFO_MAX_SENSORS) std::abort();
    if ((a->SensorNum == 0) != (a->Sensors == nullptr)) std::abort();
    for (uint32_t j = 0; j < a->SensorNum; ++j)
      if (!a->Sensors[j]) std::abort();  // slots never outnumber the children read
    if (a->AreaName[sizeof a->AreaName - 1] != '\0') std::abort();
  }
  if (r.Sn[sizeof r.Sn - 1] != '\0' || r.DevName[sizeof r.DevName - 1] != '\0') std::abort();
}

void check_query(const PROTO_PLAYBACK_QUERY_RESP_& r) {
  if (r.total_count > RECORD_QUERY_MAX_ITEMS) std::abort();
  if ((r.total_count == 0) != (r.items == nullptr)) std::abort();
  for (uint32_t i = 0; i < r.total_count; ++i) {
    const PROTO_RECORD_FILE_* f = r.items[i];
    if (!f || f->file_name[sizeof f->file_name - 1] != '\0') std::abort();
  }
  if (r.month_result[sizeof r.month_result - 1] != '\0') std::abort();
}

// Parse, check, copy twice (the last copy owns), check again.
template <class R, class Parse, class Check>
void run(const char* text, Parse parse, Check check) {
  xml_doc_t doc;
  R r;
  parse(doc, text, r);
  check(r);
  R copy(r);
  R last;
  last = copy;
  check(last);
}
}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = qvfuzz::text_at_page_end(data + 1, size - 1);
  if (data[0] & 1)
    run<PROTO_AREA_INFO_RESP_>(text, area_info_parse, check_area);
  else
    run<PROTO_PLAYBACK_QUERY_RESP_>(text, record_query_parse, check_query);
  return 0;
}
