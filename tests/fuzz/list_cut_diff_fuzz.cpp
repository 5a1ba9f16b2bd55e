// The device list's record cut against a parse of the whole reply. The
// input is read as a GetDeviceList reply's body, and again as the content
// of a result element in a reply the platform would send. Whatever the
// refresh reads through the cut (read_list_reply: the records it applies)
// must be what the whole parse gives, element for element, or the reply is
// refused.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/xml_input.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/service/list_reply_cut.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr size_t k_max_input = 256 * 1024;

struct read_t {
  list_reply_read_t status = list_reply_read_t::refused;
  std::vector<std::string> records;  // each record element as TinyXML prints it
};

std::string printed(const TiXmlElement* e) {
  TiXmlPrinter printer;
  e->Accept(&printer);
  return printer.Str();
}

// The whole reply parsed as the XML component parses it, read down the
// path as the refresh's cursor moves.
read_t whole(const char* text) {
  read_t r;
  TiXmlDocument doc;
  if (xml_input::parse(doc, text, std::strlen(text), TIXML_DEFAULT_ENCODING) !=
      xml_input::parse_outcome::parsed)
    return r;
  const TiXmlElement* at = doc.FirstChildElement();
  for (const char* name : {"soap:Body", "GetDeviceListResponse"}) {
    if (!at) return r;
    at = at->FirstChildElement(name);
  }
  if (!at) return r;
  at = at->FirstChildElement("GetDeviceListResult");
  if (!at) {
    r.status = list_reply_read_t::empty;
    return r;
  }
  r.status = list_reply_read_t::listed;
  for (const TiXmlElement* e = at->FirstChildElement("DeviceInfo"); e;
       e = e->NextSiblingElement("DeviceInfo"))
    r.records.push_back(printed(e));
  return r;
}

read_t through_cut(const char* text) {
  read_t r;
  list_reply_cut_t cut;
  xml_doc_t doc;
  r.status = read_list_reply(
      text, {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"}, "DeviceInfo", cut, doc);
  if (r.status != list_reply_read_t::listed) return r;
  std::string one;
  for (size_t i = 0; i < cut.records.size(); ++i) {
    const char* t = cut.record_text(text, i, one);
    TiXmlDocument record;
    if (xml_input::parse(record, t, std::strlen(t), TIXML_DEFAULT_ENCODING) !=
            xml_input::parse_outcome::parsed ||
        !record.FirstChildElement())
      std::abort();  // the check let a record through that does not parse
    r.records.push_back(printed(record.FirstChildElement()));
  }
  return r;
}

void compare(const char* text) {
  const read_t cut = through_cut(text);
  if (cut.status == list_reply_read_t::refused) return;
  const read_t all = whole(text);
  if (cut.status != all.status || cut.records != all.records) std::abort();
}

}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size > k_max_input) return 0;
  compare(qvfuzz::text_at_page_end(data, size));
  const std::string input = qvfuzz::text_at_page_end(data, size);
  const std::string wrapped =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body>"
      "<GetDeviceListResponse><GetDeviceListResult>" +
      input + "</GetDeviceListResult></GetDeviceListResponse></soap:Body></soap:Envelope>";
  compare(qvfuzz::text_at_page_end(reinterpret_cast<const uint8_t*>(wrapped.data()),
                                   wrapped.size()));
  return 0;
}
