// The simulated platform's store-patrol and people-counting operations.
// Requests are the app's own SOAP 1.1 envelopes; replies come in the
// platform's usual envelope. A duplicate item name answers a fault, as the
// platform does.
#include <algorithm>
#include <utility>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {

using handler_fn = platform_reply_t (*)(sim_service_t&, sim_patrol_t&, const platform_request_t&,
                                        const sim_account_t&);

// The path is derived from the record id, so record "3" lives at /patrol/3.jpg. add_history serves
// the picture there, and history asks for the URL of the same path.
std::string picture_path(const sim_patrol_t::record_t& rec) { return "/patrol/" + rec.id + ".jpg"; }

// Maps comma-separated ids to comma-joined names in the order of the ids, skipping ids with no
// item. For example, "2,9,1" with items 1=A and 2=B gives "B,A".
std::string item_names(const sim_patrol_t& p, const std::string& ids) {
  std::string out;
  for (const auto& id : sim_split(ids, ','))
    for (const auto& [item_id, name] : p.items)
      if (item_id == id) out += (out.empty() ? "" : ",") + name;
  return out;
}

platform_reply_t power_value(sim_service_t&, sim_patrol_t& p, const platform_request_t&,
                             const sim_account_t&) {
  return soap_ok("GetPowerValue", std::to_string(p.power_value));
}

platform_reply_t patrol_power(sim_service_t&, sim_patrol_t& p, const platform_request_t&,
                              const sim_account_t& account) {
  // An account-specific code overrides the shared patrol_code.
  const auto own = p.account_patrol_codes.find(account.name);
  return sim_code_reply("CheckShopPatrolPower",
                        own != p.account_patrol_codes.end() ? own->second : p.patrol_code);
}

platform_reply_t patrol_types(sim_service_t&, sim_patrol_t& p, const platform_request_t&,
                              const sim_account_t&) {
  std::string xml;
  for (const auto& [id, name] : p.items)
    xml += "<ShopPatrolItem>" + sim_element("ID", id) + sim_element("Name", name) +
           "</ShopPatrolItem>";
  return soap_ok("GetPatrolTypes", xml);
}

// An empty or already used name answers a fault rather than a code. Otherwise the item takes
// next_item_id and the counter advances, so a removed item's id is never handed out again.
platform_reply_t add_type(sim_service_t&, sim_patrol_t& p, const platform_request_t& r,
                          const sim_account_t&) {
  const std::string name = request_param(r, "patrolName");
  const bool taken = std::any_of(p.items.begin(), p.items.end(),
                                 [&](const auto& item) { return item.second == name; });
  if (name.empty() || taken) return soap_fault("The patrol item exists");
  p.items.emplace_back(std::to_string(p.next_item_id++), name);
  return sim_code_reply("AddPatrolType", 1);
}

platform_reply_t remove_type(sim_service_t&, sim_patrol_t& p, const platform_request_t& r,
                             const sim_account_t&) {
  // patrolID may list several ids. The reply is 1 when at least one item was removed and 0 when
  // none matched.
  const auto ids = sim_split(request_param(r, "patrolID"), ',');
  const size_t before = p.items.size();
  std::erase_if(p.items, [&](const auto& item) {
    return std::find(ids.begin(), ids.end(), item.first) != ids.end();
  });
  return sim_code_reply("RemovePatrolType", p.items.size() < before ? 1 : 0);
}

platform_reply_t add_history(sim_service_t& s, sim_patrol_t& p, const platform_request_t& r,
                             const sim_account_t&) {
  sim_patrol_t::record_t rec;
  // The id is the record count plus one. No operation in this file removes records, so successive
  // ids are 1, 2, 3 and so on.
  rec.id = std::to_string(p.records.size() + 1);
  rec.device_id = request_param(r, "deviceID");
  rec.device_name = request_param(r, "deviceName");
  rec.item_ids = request_param(r, "patrolTypeIDs");
  rec.create_time = request_param(r, "createTime");
  const std::string picture = request_param(r, "imageFile");
  // image_bytes is the length of the encoded text, not of the decoded picture.
  rec.image_bytes = picture.size();
  std::string image = sim_base64_decode(picture);
  // A missing deviceID or createTime answers "0" and stores nothing, although the picture was
  // already decoded.
  if (rec.device_id.empty() || rec.create_time.empty()) return soap_ok("AddPatrolHistory", "0");
  // The record's picture is served where its history row says.
  if (!image.empty()) s.serve_picture(picture_path(rec), "image/jpeg", std::move(image));
  // A record without a picture is still stored, and its history row still carries an ImageUrl.
  p.records.push_back(std::move(rec));
  return soap_ok("AddPatrolHistory", "1");
}

bool in_span(const sim_patrol_t::record_t& rec, const platform_request_t& r) {
  return sim_in_span(rec.create_time, request_param(r, "startTime"), request_param(r, "endTime"));
}

platform_reply_t history(sim_service_t& s, sim_patrol_t& p, const platform_request_t& r,
                         const sim_account_t&) {
  // atol yields 0 for a missing or non-numeric pageIndex, and std::max turns that, or any value
  // below 1, into page 1.
  const long page = std::max(1L, std::atol(request_param(r, "pageIndex").c_str()));
  std::vector<const sim_patrol_t::record_t*> found;
  for (const auto& rec : p.records)
    if (in_span(rec, r)) found.push_back(&rec);
  std::string xml;
  // Page 2 starts at index k_page_size. A page beyond the matches produces an empty result.
  const size_t first = static_cast<size_t>(page - 1) * sim_patrol_t::k_page_size;
  for (size_t i = first; i < found.size() && i < first + sim_patrol_t::k_page_size; ++i) {
    const auto& rec = *found[i];
    xml += "<ShopPatrolInfo>" + sim_element("ID", rec.id) + sim_element("DeviceID", rec.device_id) +
           sim_element("DeviceName", rec.device_name) +
           sim_element("ImageUrl", s.picture_url(picture_path(rec))) +
           sim_element("PatrolTypeNames", item_names(p, rec.item_ids)) +
           sim_element("CreateTime", rec.create_time) + "</ShopPatrolInfo>";
  }
  return soap_ok("GetPatrolHistory", xml);
}

// For each item, counts the in-span records whose item list contains that item's id. A record
// listing several items counts once for each of them, and an item without records reports 0.
platform_reply_t analytics(sim_service_t&, sim_patrol_t& p, const platform_request_t& r,
                           const sim_account_t&) {
  std::string xml;
  for (const auto& [id, name] : p.items) {
    int count = 0;
    for (const auto& rec : p.records) {
      const auto ids = sim_split(rec.item_ids, ',');
      // The bool adds 1 for a match and 0 otherwise.
      count += in_span(rec, r) && std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    xml += "<CountedHistory>" + sim_element("ID", id) + sim_element("Name", name) +
           sim_element("Count", std::to_string(count)) + "</CountedHistory>";
  }
  return soap_ok("GetPatrolAnalytics", xml);
}

// Reports each people count whose time is in the span, with its in and out totals.
platform_reply_t vca(sim_service_t&, sim_patrol_t& p, const platform_request_t& r,
                     const sim_account_t&) {
  std::string xml;
  for (const auto& c : p.counts)
    if (sim_in_span(c.time, request_param(r, "startTime"), request_param(r, "endTime")))
      xml += "<CountedVca>" + sim_element("Time", c.time) +
             sim_element("In", std::to_string(c.in)) + sim_element("Out", std::to_string(c.out)) +
             "</CountedVca>";
  return soap_ok("GetVcaAnalytics", xml);
}

}  // namespace

void install_patrol_operations(sim_service_t& s) {
  const std::pair<const char*, handler_fn> ops[] = {
      {"GetPowerValue", power_value},    {"CheckShopPatrolPower", patrol_power},
      {"GetPatrolTypes", patrol_types},  {"AddPatrolType", add_type},
      {"RemovePatrolType", remove_type}, {"AddPatrolHistory", add_history},
      {"GetPatrolHistory", history},     {"GetPatrolAnalytics", analytics},
      {"GetVcaAnalytics", vca},
  };
  // Every operation goes through this wrapper: a session check first, then the patrol lock held
  // for the whole call. The handlers can therefore change sim_patrol_t without locking on their
  // own.
  for (const auto& [op, operation] : ops)
    s.platform().on(op, [&s, fn = operation](const platform_request_t& r) {
      const auto account = s.session_account(r);
      if (!account) return sim_not_signed_in();
      std::lock_guard<std::mutex> g(s.patrol().m);
      return fn(s, s.patrol(), r, *account);
    });
}

}  // namespace qvsim
