/*
 * Builds a scale account's group and device lists once as XML text, then teaches the platform two
 * handlers that answer those texts to any request that has a session. Device IDs start at 1000 and
 * are split into groups of 100 whose IDs start at 10; every tenth device is a recorder with four
 * channels. The handlers keep the finished texts by value and the service by reference. The header
 * requires the call after install(), whose device operations teach the same two operation names.
 */
#include "sim/platform/sim_scale_account.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qvsim {

namespace {

constexpr int k_group_size = 100;

// Text goes in unescaped; none of the values built here holds an XML special character.
std::string el(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

}  // namespace

uint64_t teach_scale_account(sim_service_t& service, int devices) {
  // Rounds up: 250 devices give 3 groups, the last holding IDs 1200 to 1249. With 0 devices there
  // are no groups and both lists are empty.
  const int groups = (devices + k_group_size - 1) / k_group_size;
  std::string group_list;
  for (int g = 0; g < groups; ++g) {
    std::string ids;
    for (int d = g * k_group_size; d < std::min(devices, (g + 1) * k_group_size); ++d)
      ids += el("int", std::to_string(1000 + d));
    group_list += "<GroupInfo>" + el("ID", std::to_string(10 + g)) +
                  el("Name", "Store " + std::to_string(g)) + el("Comment", "") +
                  el("ParentID", "0") + "<Devices>" + ids + "</Devices></GroupInfo>";
  }
  std::string device_list;
  for (int d = 0; d < devices; ++d) {
    const std::string id = std::to_string(1000 + d);
    const bool recorder = d % 10 == 0;
    char sn[16];
    // Ten zero-padded digits after QV make 12 characters, which fit the 16-byte buffer with its
    // terminator.
    std::snprintf(sn, sizeof sn, "QV%010d", 1000 + d);
    device_list += "<DeviceInfo>" + el("ID", id) + el("GuId", "5f0c1e3a-" + id) + el("SN", sn) +
                   el("Name", (recorder ? "Recorder " : "Camera ") + id) +
                   el("URI", "192.168.1.10:8000") + el("EthernetURI", "10.0.0.10:8000") +
                   el("LastUpdate", "2024-05-06 07:0" + std::to_string(d % 10) + ":00") +
                   el("MediaType", recorder ? "2" : "1") +
                   (recorder ? el("Channel", "0:Door,1:Till,2:Stock,3:Yard") : "") +
                   el("LoginKey", "key-" + id) + el("PowerValue", "464") + el("OpenPrivacy", "0") +
                   el("Share", "0") + el("Software", "2.1.0") + el("Upgrade", "0") +
                   el("Description", "Camera " + id) + "</DeviceInfo>";
  }
  sim_platform_t& p = service.platform();
  // Without a session this answers an HTML 403 page, not a SOAP fault.
  p.on("GetGroupList", [&service, group_list](const platform_request_t& r) {
    if (!service.session_account(r)) return html_page(403, "Forbidden");
    return soap_ok("GetGroupList", group_list);
  });
  p.on("GetDeviceList", [&service, device_list](const platform_request_t& r) {
    if (!service.session_account(r)) return html_page(403, "Forbidden");
    return soap_ok("GetDeviceList", device_list);
  });
  // The size of the whole envelope, not of the list alone.
  return soap_response_envelope("GetDeviceList", device_list).size();
}

}  // namespace qvsim
