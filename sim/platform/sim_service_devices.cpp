// The simulated platform's device-list and relay operations: groups,
// devices, relay services and relay assignments of the accounts in
// fixtures/devices.ini, and the value-added service operations.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
// One block of the fixture: its kind, its account and its elements in file
// order.
struct device_fixture_record_t {
  std::string kind;
  // Kept apart from elements so it never appears in a reply. When it is empty, every account sees
  // the record.
  std::string account;
  std::vector<std::pair<std::string, std::string>> elements;

  // The first element with that key, or "" when there is none.
  std::string value(const std::string& key) const {
    for (const auto& [k, v] : elements)
      if (k == key) return v;
    return {};
  }
};

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Unlike the account fixture, an unreadable file gives no records, and malformed lines are skipped
// rather than failing the read.
std::vector<device_fixture_record_t> read_records(const std::string& path) {
  std::vector<device_fixture_record_t> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    // A bracketed line opens a new record, whose kind is the text between the brackets: [device]
    // gives "device".
    if (line.front() == '[' && line.back() == ']') {
      out.push_back({line.substr(1, line.size() - 2), {}, {}});
      continue;
    }
    size_t eq = line.find('=');
    // Lines without '=' and lines before the first header are dropped.
    if (eq == std::string::npos || out.empty()) continue;
    std::string key = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    if (key == "account")
      out.back().account = value;
    else
      out.back().elements.emplace_back(key, value);
  }
  return out;
}

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

// Elements come out in file order with their texts escaped. Only a Devices entry is expanded, into
// one int child per ID.
std::string render(const std::string& wrapper, const device_fixture_record_t& r) {
  std::string out = "<" + wrapper + ">";
  for (const auto& [key, value] : r.elements) {
    if (key != "Devices") {
      out += element(key, value);
      continue;
    }
    out += "<Devices>";
    // "1001, ,1002," gives <int>1001</int><int>1002</int>: parts are trimmed and empty ones
    // dropped. A trailing comma ends the loop, because from then reaches the size.
    for (size_t from = 0; from < value.size();) {
      size_t comma = value.find(',', from);
      if (comma == std::string::npos) comma = value.size();
      std::string id = trimmed(value.substr(from, comma - from));
      if (!id.empty()) out += element("int", id);
      from = comma + 1;
    }
    out += "</Devices>";
  }
  return out + "</" + wrapper + ">";
}

using records_t = std::shared_ptr<const std::vector<device_fixture_record_t>>;

// A device record with the fields the service replaced for its serial
// number; other records as they stand.
device_fixture_record_t with_set_fields(sim_service_t& s, device_fixture_record_t r) {
  // The record is taken by value, so the shared fixture records never change. Each field set for
  // the serial number replaces every element with that key, or is appended when there is none.
  if (r.kind != "device") return r;
  // device_fields returns a copy made under the service lock, so replacements set after install
  // show up in the next answer.
  for (const auto& [key, value] : s.device_fields(r.value("SN"))) {
    bool found = false;
    for (auto& [k, v] : r.elements)
      if (k == key) {
        v = value;
        found = true;
      }
    if (!found) r.elements.emplace_back(key, value);
  }
  return r;
}

// The records of one kind that the account sees, rendered; keep decides
// among them.
template <class Keep>
std::string list(sim_service_t& s, const records_t& all, const std::string& kind,
                 const std::string& wrapper, const std::string& account, Keep keep) {
  std::string out;
  for (const device_fixture_record_t& r : *all)
    if (r.kind == kind && (r.account.empty() || r.account == account) && keep(r))
      out += render(wrapper, with_set_fields(s, r));
  return out;
}

// The fault this file's operations answer to a request without a session.
platform_reply_t not_signed_in() { return soap_fault("The session has not signed in"); }

// An operation answering a list of the account's records.
void teach_list(sim_service_t& s, const records_t& all, const std::string& operation,
                const std::string& kind, const std::string& wrapper) {
  // The lambda holds the shared fixture, which stays alive as long as the handler does; the
  // service is held by reference.
  s.platform().on(operation, [&s, all, operation, kind, wrapper](const platform_request_t& r) {
    auto a = s.session_account(r);
    if (!a) return not_signed_in();
    return soap_ok(operation, list(s, all, kind, wrapper, a->name,
                                   [](const device_fixture_record_t&) { return true; }));
  });
}
}  // namespace

void install_device_operations(sim_service_t& s) {
  records_t all = std::make_shared<const std::vector<device_fixture_record_t>>(
      read_records(sim_platform_fixture("devices.ini")));
  teach_list(s, all, "GetGroupList", "group", "GroupInfo");
  teach_list(s, all, "GetDeviceList", "device", "DeviceInfo");
  teach_list(s, all, "GetTransferServiceInfoEx", "relay", "TransferServiceInfoEx");
  sim_platform_t& p = s.platform();
  p.on("GetDeviceInfoByIDNew", [&s, all](const platform_request_t& r) {
    auto a = s.session_account(r);
    if (!a) return not_signed_in();
    std::string did = request_param(r, "did");
    std::string out;
    // Only records that name this account match, so device records with no account are not found
    // here. When several records match, their elements are run together.
    for (const device_fixture_record_t& d : *all)
      if (d.kind == "device" && d.account == a->name && d.value("ID") == did)
        for (const auto& [key, value] : with_set_fields(s, d).elements) out += element(key, value);
    return soap_ok("GetDeviceInfoByIDNew", out);
  });
  p.on("GetDeviceTransferConfig", [&s, all](const platform_request_t& r) {
    auto a = s.session_account(r);
    if (!a) return not_signed_in();
    // The keep test below captures id by reference and runs only within this call.
    std::string id = request_param(r, "deviceID");
    // -1 asks for every device of the account.
    return soap_ok("GetDeviceTransferConfig",
                   list(s, all, "assignment", "DeviceTransferConfig", a->name,
                        [&id](const device_fixture_record_t& c) {
                          return id == "-1" || c.value("DeviceID") == id;
                        }));
  });
  // op points at a string literal, which lives for the whole program, so each handler can keep the
  // pointer.
  for (const char* op : {"SetVASDetailRecord", "GetVASDetailRecord"})
    p.on(op, [&s, op](const platform_request_t& r) {
      if (!s.session_account(r)) return not_signed_in();
      return soap_ok(op, "true");
    });
  p.on("GetVASUserinfo", [&s](const platform_request_t& r) {
    if (!s.session_account(r)) return not_signed_in();
    return soap_ok("GetVASUserinfo", element("UseVAS", "0"));
  });
}

void sim_service_t::set_device_field(const std::string& sn, const std::string& key,
                                     const std::string& value) {
  std::lock_guard<std::mutex> g(m_);
  // The map entry is made on first use. A key that is set again changes in place and keeps its
  // first position.
  auto& fields = device_fields_[sn];
  for (auto& [k, v] : fields)
    if (k == key) {
      v = value;
      return;
    }
  fields.emplace_back(key, value);
}

std::vector<std::pair<std::string, std::string>> sim_service_t::device_fields(
    const std::string& sn) {
  std::lock_guard<std::mutex> g(m_);
  auto it = device_fields_.find(sn);
  // An unknown serial number gives an empty list, so the record stays as it is in the fixture.
  return it == device_fields_.end() ? std::vector<std::pair<std::string, std::string>>{}
                                    : it->second;
}

}  // namespace qvsim
