// Device list and tree filling; group and device management.
//
// A full refresh is "GetTime" (no completion), "GetGroupList", then
// "GetDeviceList" sent from the group-list reply under the caller's
// completion, which therefore runs once, after the device list has been
// applied. Each list reply changes the tree under the manager's lock, so a
// reader holding the same lock sees the tree before or after a step, never
// in the middle of one. A tree handed out as a shared state is never
// changed: the first change after that goes to a copy (tree_change_t).
//
// A reply that lacks the SOAP body or the response element (a portal page
// or a cut-off reply) fails with SVC_ERR_EMPTY_REPLY and leaves the tree as
// it was: taken as an empty list it would wipe the user's whole tree. A
// present response with an empty or missing result is an empty account.
//
// Ids of 0 or below never reach the tree: 0 names its root group.
#include "sdk/service/websvc_devices.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/times.h"
#include "sdk/service/list_reply_cut.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_params.h"
#include "sdk/service/websvc_session.h"

namespace {
using flag_done_t = bas::callback<void(int, bool)>;

// A device is online while its last report is less than this many seconds
// older than the server's time.
constexpr uint64_t k_online_window_s = 900;
// Limits of one "number:name" piece of a Channel text.
constexpr size_t k_channel_number_chars = 4;
constexpr size_t k_channel_name_chars = 255;

// The texts read for one record: freed once the record has been handed to
// the node, which keeps copies of its own.
class texts_t {
 public:
  // The element's text; null when the element is absent or has no text.
  char* take(const xml_doc_t& at, const char* name) {
    xml_doc_t c(at);
    if (!c.to_child(name)) return nullptr;
    held_.emplace_back(c.get_string());
    return held_.back().data();
  }

 private:
  std::vector<mem_text> held_;
};

// The element's integer: 0 when it is absent, `empty` when it has no text.
int read_int(const xml_doc_t& at, const char* name, int empty) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_int(empty) : 0;
}

// The detail fields both device replies carry; `guid` names the element
// that holds the GuId.
void read_device_detail(const xml_doc_t& at, const char* guid, device_detail_record& d,
                        texts_t& texts) {
  d.GuId = texts.take(at, guid);
  d.SN = texts.take(at, "SN");
  d.Name = texts.take(at, "Name");
  d.URI = texts.take(at, "URI");
  d.EthernetURI = texts.take(at, "EthernetURI");
  d.LastUpdate = texts.take(at, "LastUpdate");
  d.MediaType = read_int(at, "MediaType", -1);
  d.Channel = texts.take(at, "Channel");
  d.Share = read_int(at, "Share", -1);
  d.LoginKey = texts.take(at, "LoginKey");
  d.PowerValue = texts.take(at, "PowerValue");
  d.OpenPrivacy = read_int(at, "OpenPrivacy", -1);
  d.Screenshot = texts.take(at, "Screenshot");
  d.Upgrade = read_int(at, "Upgrade", -1);
  d.Software = texts.take(at, "Software");
  d.Description = texts.take(at, "Description");
}

// A Channel text names several channels when it holds a "," that is not
// its first character.
bool has_channels(const char* channel) {
  if (!channel) return false;
  const char* comma = std::strchr(channel, ',');
  return comma && comma != channel;
}

// Rebuilds a multi-channel device's children from its Channel text.
void rebuild_channels(device_r device, int32_t id, const char* channel, bool online) {
  device.clear_children_list();
  std::string text(channel);
  size_t from = 0;
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(from, comma - from);
    from = comma + 1;
    if (piece.empty()) continue;
    size_t colon = piece.find(':');
    std::string number = piece.substr(0, colon).substr(0, k_channel_number_chars);
    std::string name;
    // Further colons are dropped from the name.
    if (colon != std::string::npos)
      for (char c : piece.substr(colon + 1))
        if (c != ':') name += c;
    if (name.size() > k_channel_name_chars) name.resize(k_channel_name_chars);
    int32_t n = 0;
    for (char c : number) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
    }
    device_t* node = device.get_channel(static_cast<unsigned>(n));
    if (!node) continue;
    device_r ch(node);
    ch.set_online(online);
    channel_detail_record detail{n, name.data()};
    node_info info{id, NODE_TYPE_CHANNEL, &detail, nullptr};
    ch.set_device_config(DEVICE_COMMAND_NODE, &info, sizeof(info));
  }
}

// Decodes a list reply and moves to its result. False (the reply is no
// answer to the request) when the body or the response element is missing;
// `has_result` tells whether the result element was found under them.
bool to_list_result(ServiceImpl* s, const char* text, const char* response, const char* result,
                    bool& has_result) {
  has_result = false;
  if (!s->i_to_path(text, {"soap:Body", response})) return false;
  has_result = s->reply_doc.to_child(result);
  return true;
}

// ---- reply handlers, on the engine's strand

void place_group(ServiceImpl* s, int32_t group, int32_t parent, group_detail_record& detail) {
  if (group <= 0) return;
  device_manager_r tree = s->tree;
  device_t* node = tree.find_group_by_id(group);
  if (!node) {
    // A group whose parent is not known yet waits for a later refresh.
    device_t* up = tree.find_group_by_id(parent);
    if (!up) return;
    node = tree.get_node(group, NODE_TYPE_GROUP);
    if (!node) return;
    device_r(up).append_child(node);
  }
  node_info info{group, NODE_TYPE_GROUP, &detail, nullptr};
  device_r(node).set_device_config(DEVICE_COMMAND_NODE, &info, sizeof(info));
}

void place_device(ServiceImpl* s, int32_t group, int32_t device) {
  if (device <= 0) return;
  device_manager_r tree = s->tree;
  device_t* to = tree.find_group_by_id(group);
  if (!to) to = tree.get_root();
  if (device_t* node = tree.find_device_by_id(device)) {
    device_t* parent = device_r(node).get_parent();
    if (parent && parent != to) {
      device_r(parent).delete_child_from_list(node);
      device_r(to).append_child(node);
    }
  } else if (device_t* created = tree.get_node(device, NODE_TYPE_DEVICE)) {
    device_r(to).append_child(created);
  }
  s->placed_devices.insert(device);
}

void on_get_device_list(ServiceImpl* s, int code, const char* text, callback_m* cb);

void on_get_group_list(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  s->placed_devices.clear();
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  bool has_result = false;
  if (!to_list_result(s, text, "GetGroupListResponse", "GetGroupListResult", has_result))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);

  xml_doc_t& at = s->reply_doc;
  std::vector<int> groups;
  {
    ServiceImpl::tree_change_t change(s);
    if (has_result && at.to_child("GroupInfo")) {
      do {
        int32_t group = read_int(at, "ID", 0);
        int32_t parent = read_int(at, "ParentID", 0);
        texts_t texts;
        group_detail_record detail{texts.take(at, "Name"), texts.take(at, "Comment")};
        groups.push_back(group);
        place_group(s, group, parent, detail);
        xml_doc_t dev(at);
        if (dev.to_child("Devices") && dev.to_child("int")) {
          do place_device(s, group, dev.get_int(-1));
          while (dev.next_sibling("int"));
        }
      } while (at.next_sibling("GroupInfo"));
    }
    // Without any group listed no group is removed.
    if (!groups.empty())
      s->tree.clear_invalid_group(groups.data(), static_cast<int>(groups.size()));
  }
  // The list is in the tree: its parse is no longer needed.
  s->reply_doc = xml_doc_t();
  s->send_without_params("GetDeviceList", s->continuation(&on_get_device_list, cb));
}

void apply_device(ServiceImpl* s, const xml_doc_t& at, int32_t id, int64_t now) {
  device_manager_r tree = s->tree;
  device_t* found = tree.find_device_by_id(id);
  if (!found) {
    // A device no group placed goes to the top of the tree.
    found = tree.get_node(id, NODE_TYPE_DEVICE);
    if (!found) return;
    device_r(tree.get_root()).append_child(found);
  }
  device_r node(found);
  device_detail_record detail{};
  texts_t texts;
  read_device_detail(at, "GuId", detail, texts);
  detail.UseTransferService = s->user_info.UseTransferService;
  if (now != 0 && detail.LastUpdate) {
    int64_t last = times_r::string2time(detail.LastUpdate);
    // A report ahead of the server's clock counts as fresh.
    node.set_online(static_cast<uint64_t>(now - last) < k_online_window_s || now < last);
  }
  const bool channels = has_channels(detail.Channel);
  node_info info{id, channels ? NODE_TYPE_DEVICE_CHANNELS : NODE_TYPE_DEVICE, &detail, nullptr};
  node.set_device_config(DEVICE_COMMAND_NODE, &info, sizeof(info));
  tree.update_sn(found, detail.SN);
  // Channels follow their device's state, computed now or kept from before.
  if (channels) rebuild_channels(node, id, detail.Channel, node.is_online());
}

void on_get_device_list(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  s->listed_devices.clear();
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  // The records are parsed one at a time: an account's whole list as one
  // document would take many times the reply's size. A reply whose cut the
  // parse of the rest does not bear out, or with a record that does not
  // parse, fails before the tree changes, as the reply failing to parse as
  // a whole would.
  list_reply_cut_t cut;
  const list_reply_read_t read =
      read_list_reply(text, {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"},
                      "DeviceInfo", cut, s->reply_doc);
  s->reply_doc = xml_doc_t();
  if (read == list_reply_read_t::refused)
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  xml_doc_t record;
  std::string record_text;
  const size_t records = cut.records.size();

  // The time of the last "GetTime" reply; without one no online state is
  // computed.
  const int64_t now = s->server_time ? times_r::string2time(s->server_time) : 0;
  std::vector<int> ids;
  {
    ServiceImpl::tree_change_t change(s);
    device_manager_r tree = change.tree();
    for (size_t i = 0; i < records; ++i) {
      record.decode_string(cut.record_text(text, i, record_text));
      record.get_root();
      int32_t id = read_int(record, "ID", 0);
      ids.push_back(id);
      if (id > 0) {
        s->listed_devices.insert(id);
        apply_device(s, record, id, now);
      }
    }
    // Devices a group listed but the device list does not are gone.
    if (!s->placed_devices.empty() && !s->listed_devices.empty()) {
      for (int32_t id : s->listed_devices) s->placed_devices.erase(id);
      for (int32_t id : s->placed_devices) tree.delete_node(id);
    }
    tree.clear_invalid_device(ids.empty() ? nullptr : ids.data(), static_cast<int>(ids.size()));
  }
  done(0, true);
}

void on_get_device_info(ServiceImpl* s, int code, const char* text, callback_m* cb,
                        const retained<device_r>& node) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  if (node.empty()) return done(0, false);
  bool has_result = false;
  if (!to_list_result(s, text, "GetDeviceInfoByIDNewResponse", "GetDeviceInfoByIDNewResult",
                      has_result))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  device_detail_record detail{};
  texts_t texts;
  read_device_detail(s->reply_doc, "ID", detail, texts);
  // Id 0: the node keeps its own.
  node_info info{0, NODE_TYPE_DEVICE, &detail, nullptr};
  {
    ServiceImpl::tree_change_t change(s);
    device_manager_r tree = change.tree();
    // The working tree's device of the node's id: the node itself unless
    // the tree it was taken from has been handed out since, and then stays
    // as its holders see it. Nothing for a device no longer in the tree.
    if (device_t* own = tree.find_device_by_id(node.get().get()->id()); own && own->is_device())
      device_r(own).set_device_config(DEVICE_COMMAND_NODE, &info, sizeof(info));
  }
  done(0, true);
}
}  // namespace

// ---- the operations

void ServiceImpl::get_group_list(callback_m* cb) {
  xml_doc_t doc;
  i_make_envelope("GetGroupList", doc, MSG_TYPE_CLIENT);
  // The engine sends in call order, so the time is stored before the group
  // list is read.
  get_server_time(nullptr);
  send("GetGroupList", doc, MSG_TYPE_CLIENT, continuation(&on_get_group_list, cb));
}

void ServiceImpl::get_device_list(callback_m* cb) {
  send_without_params("GetDeviceList", continuation(&on_get_device_list, cb));
}

void ServiceImpl::get_device_info(const char* did, device_r* node, callback_m* cb) {
  // The request holds its own reference to the node: a list reply queued
  // ahead of it may take the node out of the tree.
  retained<device_r> held(node ? *node : device_r());
  send_params(this, "GetDeviceInfoByIDNew", {text_param("did", did)},
              continuation(&on_get_device_info, cb, held));
}

// ---- group and device management
//
// Only adding a group changes the tree at once; after the others the tree
// follows the platform at the next refresh.

namespace {
using optional_text_t = std::optional<std::string>;

optional_text_t text_copy(const char* text) {
  return text ? optional_text_t(text) : std::nullopt;
}
char* text_of(optional_text_t& text) { return text ? text->data() : nullptr; }

void on_add_group(ServiceImpl* s, int code, const char* text, callback_m* cb,
                  optional_text_t name, optional_text_t comment, int parent) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  mem_text result;
  if (s->i_to_path(text, {"soap:Body", "AddGroupResponse", "AddGroupResult"}))
    result = s->reply_doc.get_string();
  // Without a usable id nothing was added that the tree could show.
  const int32_t id = result ? std::atoi(result.get()) : 0;
  if (id <= 0) return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  {
    ServiceImpl::tree_change_t change(s);
    device_t* node = s->tree.get_node(id, NODE_TYPE_GROUP);
    if (node) {
      group_detail_record detail{text_of(name), text_of(comment)};
      node_info info{id, NODE_TYPE_GROUP, &detail, nullptr};
      device_r(node).set_device_config(DEVICE_COMMAND_NODE, &info, sizeof(info));
      // Under an unknown parent the manager knows the group, unattached.
      if (device_t* up = s->tree.find_group_by_id(parent)) device_r(up).append_child(node);
    }
  }
  done(0, true);
}

void on_bind_device(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, int)> done(cb);
  if (code != 0) return done(code, -1);
  mem_text result;
  if (s->i_to_path(text, {"soap:Body", "BindDeviceResponse", "BindDeviceResult"}))
    result = s->reply_doc.get_string();
  // The caller takes anything but -1 for a device id.
  if (!result) return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), -1);
  done(0, std::atoi(result.get()));
}

void on_change_device_group(ServiceImpl* s, int code, const char* text, callback_m* cb, int, int) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  mem_text result;
  if (s->i_to_path(text, {"soap:Body", "ChangeDeviceGroupResponse", "ChangeDeviceGroupResult"}))
    result = s->reply_doc.get_string();
  done(0, result && std::strcmp(result.get(), "false") != 0);
}

}  // namespace

void ServiceImpl::add_group(const char* name, const char* comment, int parent, callback_m* cb) {
  send_params(
      this, "AddGroup",
      {text_param("name", name), text_param("comment", comment), int_param("parentID", parent)},
      // The reply may come after the caller's texts are gone.
      continuation(&on_add_group, cb, text_copy(name), text_copy(comment), parent));
}

void ServiceImpl::bind_device(const char* sn, const char* pass, callback_m* cb) {
  send_params(this, "BindDevice", {text_param("sn", sn), text_param("pass", pass)},
              continuation(&on_bind_device, cb));
}

void ServiceImpl::change_device_group(int device, int group, callback_m* cb) {
  send_params(this, "ChangeDeviceGroup",
              {int_param("deviceID", device), int_param("groupID", group)},
              continuation(&on_change_device_group, cb, device, group));
}

void ServiceImpl::delete_group(int group, callback_m* cb) {
  send_params(this, "DeleteGroup", {int_param("groupID", group)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::modify_group(_QVGroupInfo& info, callback_m* cb) {
  xml_doc_t doc;
  i_make_envelope("ModifyGroup", doc, MSG_TYPE_CLIENT);
  doc.new_child("g");
  add_param(doc, "ID", info.ID);
  add_param(doc, "Name", info.Name);
  add_param(doc, "Comment", info.Comment);
  add_param(doc, "ParentID", info.ParentID);
  doc.new_child("Devices");
  const int32_t* ids = info.Devices;
  for (int32_t i = 0; ids && i < info.DeviceCount; ++i) add_param(doc, "int32", ids[i]);
  send("ModifyGroup", doc, MSG_TYPE_CLIENT, continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::move_group(int group, int parent, callback_m* cb) {
  send_params(this, "MoveGroup", {int_param("groupID", group), int_param("parentID", parent)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::rename_device(int device, const char* name, callback_m* cb) {
  send_params(this, "RenameDevice", {int_param("deviceID", device), text_param("newName", name)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::unbind_device(int device, callback_m* cb) {
  send_params(this, "UnbindDevice", {int_param("deviceID", device)},
              continuation(&ServiceImpl::on_result_flag, cb));
}
