// The simulated platform's device-sharing operations on the "device"
// records of the store: a device is shared while its Share is 1. A page
// of shared devices holds k_share_page_size devices, pages counted from 1.
#include <cstdlib>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
constexpr size_t k_share_page_size = 5;

// The account's device with that ID, or null (the store's lock is held).
sim_record_t* find_device(sim_service_t& s, const std::string& account, const std::string& id) {
  for (auto& rec : s.records().items)
    if (rec.kind == "device" && rec.get("account") == account && rec.get("ID") == id) return &rec;
  return nullptr;
}

// Tags are split on commas and compared whole, so tag "a" matches "a,b" but not "ab".
bool has_tag(const sim_record_t& rec, const std::string& tag) {
  for (const std::string& t : sim_split(rec.get("Tags"), ','))
    if (t == tag) return true;
  return false;
}

// Lists the account's shared devices, optionally filtered by a tag and by isOnlie=1, which keeps
// only devices whose is_Online is "true". Unlike the patrol history, a pageIndex of 0 or an
// unparsable one gives an empty page; page 2 returns hits 5 to 9.
platform_reply_t get_share_device(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  long page = std::atol(request_param(r, "pageIndex").c_str());
  std::string tag = request_param(r, "tags");
  bool online_only = request_param(r, "isOnlie") == "1";
  std::vector<std::string> hits;
  {
    std::lock_guard<std::mutex> g(s.records().m);
    for (const auto& rec : s.records().items) {
      if (rec.kind != "device" || rec.get("account") != a->name || rec.get("Share") != "1")
        continue;
      if (!tag.empty() && !has_tag(rec, tag)) continue;
      if (online_only && rec.get("is_Online") != "true") continue;
      hits.push_back("<DeviceInfoNew>" + rec.xml({"Tags"}) + "</DeviceInfoNew>");
    }
  }
  std::string result;
  if (page >= 1) {
    size_t first = static_cast<size_t>(page - 1) * k_share_page_size;
    for (size_t i = first; i < hits.size() && i < first + k_share_page_size; ++i) result += hits[i];
  }
  return soap_ok("GetShareDevice", result);
}

// Every id must resolve before anything changes, so one unknown id answers code 2 and leaves all
// devices shared as before.
platform_reply_t cancel_share(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "CancelDeviceShare";
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::lock_guard<std::mutex> g(s.records().m);
  std::vector<sim_record_t*> devices;
  for (const std::string& id : sim_split(request_param(r, "ids"), ',')) {
    sim_record_t* d = find_device(s, a->name, id);
    if (!d) return sim_code_reply(op, 2, "No such device: " + id);
    devices.push_back(d);
  }
  // The pointers are still valid because the lock has been held since the lookups and nothing was
  // inserted or erased.
  for (sim_record_t* d : devices) d->set("Share", "0");
  return sim_code_reply(op, 0);
}

// SetDeviceShare shares any device of the account; UpdateDeviceShare
// changes only devices already shared. Nothing changes unless every item
// is accepted.
platform_reply_t change_share(sim_service_t& s, const platform_request_t& r, const char* op,
                              bool update) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  // Each DeviceShare element is placed in the body of a request of its own, so that request_param
  // reads that element's fields.
  std::vector<std::string> items = sim_elements(r.body, "DeviceShare");
  if (items.empty()) return sim_code_reply(op, 1, "Nothing to share");
  std::lock_guard<std::mutex> g(s.records().m);
  std::vector<std::pair<sim_record_t*, platform_request_t>> changes;
  for (const std::string& item : items) {
    platform_request_t fields;
    fields.body = item;
    std::string id = request_param(fields, "DeviceID");
    sim_record_t* d = find_device(s, a->name, id);
    // Validation finishes for all items before any change: code 2 for an unknown device, or code 3
    // when updating one not yet shared.
    if (!d) return sim_code_reply(op, 2, "No such device: " + id);
    if (update && d->get("Share") != "1")
      return sim_code_reply(op, 3, "The device is not shared: " + id);
    changes.emplace_back(d, std::move(fields));
  }
  // Every accepted device becomes shared, and its Tags and Description are replaced with the
  // values from its item.
  for (auto& [d, fields] : changes) {
    d->set("Share", "1");
    d->set("Tags", request_param(fields, "Tags"));
    d->set("Description", request_param(fields, "Description"));
  }
  return sim_code_reply(op, 0);
}

platform_reply_t share_state(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "GetDeviceShareStateById";
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::lock_guard<std::mutex> g(s.records().m);
  sim_record_t* d = find_device(s, a->name, request_param(r, "deviceid"));
  // An unknown device answers only Code 2. A known one answers code 0 together with its Share
  // value.
  if (!d) return soap_ok(op, sim_element("Code", "2"));
  return sim_code_reply(op, 0, d->get("Share"));
}
}  // namespace

void install_sharing_operations(sim_service_t& s) {
  sim_platform_t& p = s.platform();
  p.on("GetShareDevice", [&s](const platform_request_t& r) { return get_share_device(s, r); });
  p.on("CancelDeviceShare", [&s](const platform_request_t& r) { return cancel_share(s, r); });
  p.on("UpdateDeviceShare",
       [&s](const platform_request_t& r) { return change_share(s, r, "UpdateDeviceShare", true); });
  p.on("SetDeviceShare",
       [&s](const platform_request_t& r) { return change_share(s, r, "SetDeviceShare", false); });
  p.on("GetDeviceShareStateById", [&s](const platform_request_t& r) { return share_state(s, r); });
}

}  // namespace qvsim
