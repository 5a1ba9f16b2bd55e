// Relay and value-added service operations.
//
// "GetTransferServiceInfoEx" refills the session's relay service list and
// goes on with "GetDeviceTransferConfig" for every device (-1) under the
// caller's completion; each configuration reply replaces the assignment
// list and writes it into the tree: the use flag into a device's detail
// record and its service's servers into the device's relay record, where
// the connection code looks for them. The tree is changed under its
// manager's lock.
#include "sdk/service/websvc_relay.h"

#include <cstring>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_params.h"
#include "sdk/service/websvc_session.h"

namespace {
using flag_done_t = bas::callback<void(int, bool)>;

// Field readers of the two records: a text is a copy the record owns, an
// integer is 0 when absent and -1 when empty.
char* read_text(const xml_doc_t& at, const char* name) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_string().detach() : nullptr;
}

int32_t read_int(const xml_doc_t& at, const char* name) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_int(-1) : 0;
}

void free_service(transfer_service_info* r) {
  for (char* t : {r->ServiceName, r->NATServerIP1, r->NATServerIP2, r->RelayServerIP,
                  r->ServiceTimeStart, r->ServiceTimeEnd, r->TransferServiceID, r->ServerSN})
    mem_free(t);
  mem_free(r);
}

void free_config(device_transfer_config* r) {
  mem_free(r->ServiceID);
  mem_free(r->DeviceSN);
  mem_free(r);
}

template <class T>
T* new_record() {
  return static_cast<T*>(mem_zalloc(sizeof(T)));
}

// Moves the reply cursor to the result element. A reply without body,
// response or result is no answer to the request.
bool to_result(ServiceImpl* s, const char* text, const char* response, const char* result) {
  return s->i_to_path(text, {"soap:Body", response, result});
}

void send_device_transfer_config(ServiceImpl* s, int device_id, callback_m* cb);

void on_transfer_service_info_ex(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  // Never the previous reply's services, whatever this reply brings.
  s->transfer_list.set_free(&free_service);
  s->transfer_list.clear();
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  if (!to_result(s, text, "GetTransferServiceInfoExResponse", "GetTransferServiceInfoExResult"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  xml_doc_t& at = s->reply_doc;
  if (at.to_child("TransferServiceInfoEx")) {
    do {
      auto* r = new_record<transfer_service_info>();
      r->ServiceName = read_text(at, "ServiceName");
      r->NATServerIP1 = read_text(at, "NATServerIP1");
      r->NATServerPort1 = read_int(at, "NATServerPort1");
      r->NATServerIP2 = read_text(at, "NATServerIP2");
      r->NATServerPort2 = read_int(at, "NATServerPort2");
      r->RelayServerIP = read_text(at, "RelayServerIP");
      r->RelayServerPort = read_int(at, "RelayServerPort");
      r->ServiceTimeStart = read_text(at, "ServiceTimeStart");
      r->ServiceTimeEnd = read_text(at, "ServiceTimeEnd");
      r->TransferServiceID = read_text(at, "TransferServiceID");
      r->ServerSN = read_text(at, "ServerSN");
      // Assignments name a service by its id: one without is unusable.
      if (r->TransferServiceID)
        s->transfer_list.items.push_back(r);
      else
        free_service(r);
    } while (at.next_sibling("TransferServiceInfoEx"));
  }
  send_device_transfer_config(s, -1, cb);
}

const transfer_service_info* find_service(ServiceImpl* s, const char* id) {
  if (!id) return nullptr;
  for (const transfer_service_info* t : s->transfer_list.items)
    if (std::strcmp(t->TransferServiceID, id) == 0) return t;
  return nullptr;
}

// Writes the assignment list into the tree. An assignment whose device is
// not in the tree (or is no device) is skipped: a device removed from the
// account must not keep the others from their relay servers.
void apply_assignments(ServiceImpl* s) {
  ServiceImpl::tree_change_t change(s);
  device_manager_r tree = change.tree();
  for (const device_transfer_config* c : s->device_transfer_list.items) {
    // Id 0 is the root group; ids a group listed but the device list did
    // not confirm are devices on their way out.
    if (c->DeviceID <= 0 || s->placed_devices.count(c->DeviceID)) continue;
    device_t* found = tree.find_device_by_id(c->DeviceID);
    if (!found) continue;
    device_r node(found);
    void* out = nullptr;
    int size = 0;
    node.get_device_config(DEVICE_COMMAND_NODE, &out, &size);
    const auto* info = static_cast<const node_info*>(out);
    if (!info || !is_device_type(info->node_type) || !info->detail) continue;
    static_cast<device_detail_record*>(info->detail)->UseTransferService = c->UseTransferService;
    const transfer_service_info* t = find_service(s, c->ServiceID);
    if (!t) continue;
    device_relay_record relay{t->NATServerIP1,   t->NATServerPort1, t->NATServerIP2,
                              t->NATServerPort2, t->RelayServerIP,  t->RelayServerPort};
    node_info with_relay = *info;
    with_relay.relay = &relay;
    node.set_device_config(DEVICE_COMMAND_NODE_RELAY, &with_relay, sizeof(with_relay));
  }
}

void on_device_transfer_config(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  if (!to_result(s, text, "GetDeviceTransferConfigResponse", "GetDeviceTransferConfigResult"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  // Each reply is the whole assignment: older ones would be written again
  // over newer ones.
  s->device_transfer_list.set_free(&free_config);
  s->device_transfer_list.clear();
  xml_doc_t& at = s->reply_doc;
  if (at.to_child("DeviceTransferConfig")) {
    do {
      auto* r = new_record<device_transfer_config>();
      r->DeviceID = read_int(at, "DeviceID");
      r->DeviceSN = read_text(at, "DeviceSN");
      r->UseTransferService = read_int(at, "UseTransferService");
      r->ServiceID = read_text(at, "ServiceID");
      if (r->ServiceID)
        s->device_transfer_list.items.push_back(r);
      else
        free_config(r);
    } while (at.next_sibling("DeviceTransferConfig"));
  }
  apply_assignments(s);
  done(0, true);
}

void send_device_transfer_config(ServiceImpl* s, int device_id, callback_m* cb) {
  send_params(s, "GetDeviceTransferConfig", {int_param("deviceID", device_id)},
              s->continuation(&on_device_transfer_config, cb));
}

void on_vas_user_info(ServiceImpl* s, int code, const char*, callback_m* cb) {
  // No reply fills the record; it only ever reads zero.
  std::memset(&s->vas_user, 0, sizeof(s->vas_user));
  flag_done_t{cb}(code, false);
}
}  // namespace

void ServiceImpl::get_transfer_service_info_ex(callback_m* cb) {
  send_without_params("GetTransferServiceInfoEx", continuation(&on_transfer_service_info_ex, cb));
}

void ServiceImpl::get_device_transfer_config(int device_id, callback_m* cb) {
  send_device_transfer_config(this, device_id, cb);
}

void ServiceImpl::set_vas_detail_record(const char*, const char* device_sn, int start_time,
                                        int end_time, int time_long, int flow,
                                        const char* login_way, const char* ip,
                                        const char* destination, callback_m* cb) {
  // The platform wants "Flow" before "TimeLong" and "Ip" before
  // "LoginWay", unlike the argument order.
  send_params(this, "SetVASDetailRecord",
              {text_param("DeviceSN", device_sn), int_param("StartTime", start_time),
               int_param("EndTime", end_time), int_param("Flow", flow),
               int_param("TimeLong", time_long), text_param("Ip", ip),
               text_param("LoginWay", login_way), text_param("Destination", destination)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::get_vas_detail_record(const char* device_sn, const char* ip,
                                        const char* login_way, int start_time, int end_time,
                                        int next_page_num, callback_m* cb) {
  send_params(this, "GetVASDetailRecord",
              {text_param("DeviceSN", device_sn), int_param("StartTime", start_time),
               int_param("EndTime", end_time), text_param("Ip", ip),
               text_param("LoginWay", login_way), int_param("nextPageNum", next_page_num)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::get_vas_user_info(callback_m* cb) {
  send_without_params("GetVASUserinfo", continuation(&on_vas_user_info, cb));
}
