// Device sharing operations: "GetShareDevice", "CancelDeviceShare",
// "UpdateDeviceShare", "SetDeviceShare" and "GetDeviceShareStateById".
//
// The shared devices of the last "GetShareDevice" reply live in the
// session's shared-device list, emptied at every reply of that operation,
// failed ones included.
#include "sdk/service/websvc_sharing.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_reply_fields.h"
#include "sdk/service/websvc_session.h"

namespace {
using namespace websvc_fields;

void free_share_record(share_device_record* r) {
  mem_free(r->tags);
  mem_free(r);
}

// The texts of "Tags": one slot per child element, read from the first
// "string" child on through the following elements.
void read_tags(const xml_doc_t& device, share_device_record* r) {
  xml_doc_t tags(device);
  if (!tags.to_child("Tags")) return;
  int n = count_elements(tags);
  uint64_t bytes = static_cast<uint64_t>(n) * share_device_record::k_tag_width;
  if (n <= 0 || bytes > UINT32_MAX) return;
  r->tags = static_cast<char(*)[share_device_record::k_tag_width]>(
      mem_zalloc(static_cast<uint32_t>(bytes)));
  r->tag_count = n;
  // Without a "string" child the slots stay empty rather than taking the
  // texts of the device's other fields.
  if (!tags.to_child("string")) return;
  for (int i = 0; i < n; ++i) {
    mem_text t = tags.get_string();
    if (t) copy_fixed(r->tags[i], share_device_record::k_tag_width, t.get());
    if (!next_element(tags)) break;
  }
}

void read_share_device(const xml_doc_t& at, share_device_record* r) {
  child_fixed(at, "ID", r->ID);
  child_fixed(at, "SN", r->SN);
  child_fixed(at, "Name", r->Name);
  child_fixed(at, "URI", r->URI);
  child_fixed(at, "EthernetURI", r->EthernetURI);
  child_fixed(at, "LastUpdate", r->LastUpdate);
  r->MediaType = child_int(at, "MediaType", -1);
  child_fixed(at, "Channel", r->Channel);
  xml_doc_t online(at);
  r->is_Online = online.to_child("is_Online") && online.get_bool(true);
  r->Share = child_int(at, "Share", -1);
  child_fixed(at, "Model", r->Model);
  child_fixed(at, "Hardware", r->Hardware);
  child_fixed(at, "Software", r->Software);
  child_fixed(at, "LoginKey", r->LoginKey);
  r->Upgrade = child_int(at, "Upgrade", -1);
  child_fixed(at, "Screenshot", r->Screenshot);
  child_fixed(at, "Description", r->Description);
  read_tags(at, r);
}

// The memory the records of a reply of n devices would take, tags
// included, counted before any is made.
uint64_t share_list_bytes(const xml_doc_t& result, int n) {
  uint64_t bytes = static_cast<uint64_t>(n) * sizeof(share_device_record);
  xml_doc_t device(result);
  if (n > 0) ServiceImpl::to_first_element(device);
  for (int i = 0; i < n; ++i) {
    xml_doc_t tags(device);
    if (tags.to_child("Tags"))
      bytes += static_cast<uint64_t>(count_elements(tags)) * share_device_record::k_tag_width;
    next_element(device);
  }
  return bytes;
}

void on_share_devices(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  // A failed reply leaves no earlier page behind.
  s->share_devices.set_free(&free_share_record);
  s->share_devices.clear();
  if (code != 0) return done(code, false);
  if (!to_operation_result(*s, text, "GetShareDevice"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  int n = count_elements(s->reply_doc);
  if (!service_list_fits(service_settings(), share_list_bytes(s->reply_doc, n), 1))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  xml_doc_t device(s->reply_doc);
  if (n > 0) ServiceImpl::to_first_element(device);
  for (int i = 0; i < n; ++i) {
    auto* r = static_cast<share_device_record*>(mem_zalloc(sizeof(share_device_record)));
    read_share_device(device, r);
    s->share_devices.items.push_back(r);
    next_element(device);
  }
  done(0, true);
}

void on_share_state(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, int)> done(cb);
  if (code != 0) return done(code, -1);
  if (!s->i_to_result(text)) return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), -1);
  // Without "Code" the result's own text is the code, and "Description" is
  // looked for only beside "Code".
  xml_doc_t& at = s->reply_doc;
  at.to_child("Code");
  int platform_code = at.get_int(0);
  int state = at.next_sibling("Description") ? at.get_int(0) : 0;
  done(platform_code, state);
}

// A caller's fixed field as text: up to its first NUL, never past its end.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

void send_share_items(ServiceImpl& s, const char* operation, const void* items, int count,
                      callback_m* cb) {
  if (!items && count > 0)
    return bas::callback<void(int)>{cb}(static_cast<int>(SVC_ERR_BAD_ARGUMENT));
  xml_doc_t doc;
  s.i_make_envelope(operation, doc, MSG_TYPE_CLIENT);
  doc.new_child("ds");
  const auto* item = static_cast<const device_share_item*>(items);
  for (int i = 0; i < count; ++i, ++item) {
    xml_doc_t share(doc);
    share.new_child("DeviceShare");
    ServiceImpl::add_param(share, "DeviceID", field_text(item->DeviceID).c_str());
    ServiceImpl::add_param(share, "Tags", field_text(item->Tags).c_str());
    ServiceImpl::add_param(share, "Description", field_text(item->Description).c_str());
  }
  doc.get_parent();
  s.send(operation, doc, MSG_TYPE_CLIENT, s.continuation(&ServiceImpl::on_result_code, cb));
}
}  // namespace

void ServiceImpl::get_share_device(int page_index, char const* tags, bool is_online,
                                   callback_m* cb) {
  constexpr const char* op = "GetShareDevice";
  xml_doc_t doc;
  i_make_envelope(op, doc, MSG_TYPE_CLIENT);
  add_param(doc, "pageIndex", page_index);
  add_param(doc, "tags", tags);
  // The platform's spelling.
  doc.new_child("isOnlie").set_bool(is_online).get_parent();
  send(op, doc, MSG_TYPE_CLIENT, continuation(&on_share_devices, cb));
}

void ServiceImpl::cancel_device_share(char const* ids, callback_m* cb) {
  send_texts(*this, "CancelDeviceShare", {{"ids", ids}},
             continuation(&ServiceImpl::on_result_code, cb));
}

void ServiceImpl::update_device_share(void* items, int count, callback_m* cb) {
  send_share_items(*this, "UpdateDeviceShare", items, count, cb);
}

void ServiceImpl::set_device_share(void* items, int count, callback_m* cb) {
  send_share_items(*this, "SetDeviceShare", items, count, cb);
}

void ServiceImpl::get_device_share_state_by_id(char const* device_id, callback_m* cb) {
  send_texts(*this, "GetDeviceShareStateById", {{"deviceid", device_id}},
             continuation(&on_share_state, cb));
}
