// A device list reply on arbitrary bytes, cut into its records the way the
// device list is read: every record lies inside the text, in order and
// apart, begins with its start tag and ends with a '>'; the rest is the
// text with an empty element in place of each record; each record and the
// rest go through the XML component's parse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/interface/xml_doc.h"
#include "sdk/service/list_reply_cut.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  const char* t = qvfuzz::text_at_page_end(data, size);
  const size_t length = std::strlen(t);
  const list_reply_cut_t cut = cut_list_reply(
      t, {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"}, "DeviceInfo");
  size_t cut_bytes = 0, from = 0;
  for (const auto& [first, second] : cut.records) {
    if (first < from || second <= first || second > length) std::abort();
    if (std::strncmp(t + first, "<DeviceInfo", 11) != 0 || t[second - 1] != '>') std::abort();
    cut_bytes += second - first;
    from = second;
  }
  const size_t placeholder = std::strlen("<DeviceInfo/>");
  if (cut.rest.size() + cut_bytes != length + placeholder * cut.records.size()) std::abort();
  xml_doc_t doc;
  doc.decode_string(cut.rest.c_str());
  std::string record;
  for (size_t i = 0; i < cut.records.size(); ++i) {
    if (doc.decode_string(cut.record_text(t, i, record)) == 0) {
      doc.get_root();
      if (doc.to_child("ID")) (void)doc.get_int(0);
    }
  }
  return 0;
}
