// The simulated platform's system messages: "sysmsg" records of the store
// (MsgID, MsgContent, Dtime), ten to a page counted from 1, in store order.
// The service's shape setting makes the reply nest the messages at several
// depths, break off mid-document, or carry an empty body.
#include <cstdlib>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
constexpr size_t k_sysmsg_page_size = 10;
constexpr const char* k_op = "GetSystemMsg";

std::string message_data(const sim_record_t& rec) {
  std::string xml;
  for (const char* key : {"MsgID", "MsgContent", "Dtime"})
    if (rec.has(key)) xml += sim_element(key, rec.get(key));
  return "<MessageData>" + xml + "</MessageData>";
}

platform_reply_t get_system_msg(sim_service_t& s, const platform_request_t& r) {
  if (!s.session_account(r)) return sim_not_signed_in();
  const long page = std::atol(request_param(r, "pageIndex").c_str());
  std::vector<sim_record_t> all;
  {
    std::lock_guard<std::mutex> g(s.records().m);
    for (const auto& rec : s.records().items)
      if (rec.kind == "sysmsg") all.push_back(rec);
  }
  using shape_t = sim_service_t::sysmsg_shape_t;
  const shape_t shape = s.sysmsg_shape();
  if (shape == shape_t::short_reply)
    return http_reply(200, "OK", "", {"Content-Type: text/xml; charset=utf-8"});
  std::string xml;
  if (page >= 1) {
    const size_t first = static_cast<size_t>(page - 1) * k_sysmsg_page_size;
    for (size_t i = first; i < all.size() && i < first + k_sysmsg_page_size; ++i) {
      std::string one = message_data(all[i]);
      // Each further message one level deeper than the one before.
      if (shape == shape_t::nested)
        for (size_t depth = 0; depth < i - first + 1; ++depth) one = "<Group>" + one + "</Group>";
      xml += one;
    }
  }
  if (shape == shape_t::malformed) {
    const std::string whole = soap_response_envelope(k_op, xml);
    return http_reply(200, "OK", whole.substr(0, whole.size() / 2),
                      {"Content-Type: text/xml; charset=utf-8"});
  }
  return soap_ok(k_op, xml);
}
}  // namespace

void install_system_message_operations(sim_service_t& s) {
  s.platform().on(k_op, [&s](const platform_request_t& r) { return get_system_msg(s, r); });
}

}  // namespace qvsim
