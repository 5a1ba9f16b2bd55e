#include "sdk/service/websvc_session.h"

#include <cstring>

#include "sdk/runtime/log.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/soap_format.h"

ServiceImpl::ServiceImpl() : ServiceImpl(service_settings()) {}

ServiceImpl::ServiceImpl(const service_settings_t& s)
    : settings(s), server(bio_new<ServerImpl>(s)) {
  // The session owns the engine, so the listener holds no reference.
  server->get_fault_listener() =
      ServerImpl::fault_listener_t::from_memfun<ServiceImpl, &ServiceImpl::on_soap_fault>(this);
  if (!tree.create()) bio_log("platform session: the device tree cannot be created\n");
}

ServiceImpl::~ServiceImpl() {
  // No request is in progress (each holds a reference), so the engine reads
  // the listener no more.
  server->get_fault_listener() = nullptr;
  server->release();
  device_tree_retire(tree);
  tree.release();
  mem_free(server_time);
  mem_free(server_version);
  i_free_user_texts();
}

void ServiceImpl::i_free_user_texts() {
  char* texts[] = {user_info.Name,    user_info.NickName, user_info.Tel,           user_info.Mobile,
                   user_info.Address, user_info.RegDate,  user_info.LastLoginDate, user_info.Email,
                   user_info.Role1,   user_info.Role2};
  for (char* t : texts) mem_free(t);
  user_info.Name = user_info.NickName = user_info.Tel = user_info.Mobile = nullptr;
  user_info.Address = user_info.RegDate = user_info.LastLoginDate = user_info.Email = nullptr;
  user_info.Role1 = user_info.Role2 = nullptr;
}

void ServiceImpl::set_addr(const char* host, unsigned short port) { server->set_addr(host, port); }

void ServiceImpl::set_plat_info(const char* type, const char* screen, const char* version) {
  server->set_plat_info(type, screen, version);
}

void ServiceImpl::set_keep_time(unsigned int seconds) { server->set_keep_time(seconds); }

void ServiceImpl::i_take_successor() {
  if (tree.empty()) return;
  device_manager_r next = device_tree_take_successor(tree);
  if (next.empty()) return;
  // A sort through the handle that alone read the state reordered it; the
  // copy it made first is the state as the platform's lists filled it.
  tree.release();
  tree = next;
  tree_shared = false;
}

device_manager_r ServiceImpl::get_tree() {
  std::lock_guard<std::mutex> g(tree_state_lock);
  i_take_successor();
  tree.retain();
  return tree;
}

device_manager_r ServiceImpl::share_tree() {
  std::lock_guard<std::mutex> g(tree_state_lock);
  if (tree.empty()) return tree;
  // Counted under the tree's lock, at once with the check for a successor:
  // a sort through another handle meanwhile sees this one and leaves the
  // state's lists as they are.
  do {
    i_take_successor();
    if (!tree_shared) {
      // Its holders keep node pointers: no node may go before the state.
      device_tree_keep_nodes(tree);
      tree_shared = true;
    }
  } while (!device_tree_hand_out(tree));
  tree.retain();
  return tree;
}

ServiceImpl::tree_change_t::tree_change_t(ServiceImpl* s)
    : session_(s), state_(s->tree_state_lock) {
  if (!s->tree.empty()) {
    // Under the shared state's lock throughout: no sort through a handle
    // makes a successor between the look for one and the copy.
    retained<device_manager_r> held(s->tree);
    tree_lock_t lock(*held);
    device_manager_r next = device_tree_take_successor(*held);
    if (next.empty() && s->tree_shared) {
      next = device_tree_copy(*held);
      // Without memory for a copy the change goes into the shared state,
      // under its lock; its nodes are kept, so none is freed under a reader.
      if (next.empty()) bio_log("platform session: the device tree cannot be copied\n");
    }
    if (!next.empty()) {
      // The state lives on with its handles, no longer handed out.
      device_tree_retire(*held);
      s->tree.release();
      s->tree = next;
      s->tree_shared = false;
    }
  }
  tree_ = s->tree;
  if (!tree_.empty()) tree_.lock();
}

ServiceImpl::tree_change_t::~tree_change_t() {
  if (tree_.empty()) return;
  // A change that went into the shared state: what it made is kept before
  // a reader can reach it. Its lists stay in the platform's order, as
  // every state the session hands out: no sort went through them (a sort
  // would have left the session a successor to change instead).
  if (session_->tree_shared) device_tree_keep_nodes(tree_);
  tree_.unlock();
}

// ---- requests and replies

void ServiceImpl::i_make_envelope(const char* operation, xml_doc_t& doc, MSG_TYPE_ type) const {
  soap_make_envelope(operation, doc, type, settings);
}

void ServiceImpl::add_param(xml_doc_t& doc, const char* name, const char* text) {
  doc.new_child(name, text).get_parent();
}

void ServiceImpl::add_param(xml_doc_t& doc, const char* name, int value) {
  doc.new_child(name).set_int(value).get_parent();
}

void ServiceImpl::send(const char* operation, const xml_doc_t& doc, MSG_TYPE_ type,
                       continuation_t done) {
  mem_text body = doc.encode_string();
  server->send_message(operation, body.detach(), std::move(done), type);
}

void ServiceImpl::send_without_params(const char* operation, continuation_t done) {
  xml_doc_t doc;
  i_make_envelope(operation, doc, MSG_TYPE_CLIENT);
  send(operation, doc, MSG_TYPE_CLIENT, std::move(done));
}

bool ServiceImpl::i_to_path(const char* text, std::initializer_list<const char*> names) {
  reply_doc.decode_string(text);
  reply_doc.get_root();
  if (!reply_doc.has_cursor()) return false;
  for (const char* name : names)
    if (!reply_doc.to_child(name)) return false;
  return true;
}

bool ServiceImpl::to_first_element(xml_doc_t& doc) {
  // Text and comment nodes are no elements.
  return doc.to_child_element();
}

bool ServiceImpl::i_to_result(const char* text) {
  if (reply_doc.decode_string(text) != 0) return false;
  reply_doc.get_root();
  if (!reply_doc.has_cursor()) return false;
  for (int step = 0; step < 3; ++step)
    if (!to_first_element(reply_doc)) return false;
  return true;
}

void ServiceImpl::on_soap_fault(int code, const char* text) {
  if (code == 0) return;
  describe = soap_fault_description(reply_doc, text);
}

void ServiceImpl::on_result_flag(int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  if (!i_to_result(text)) return done(0, false);
  mem_text result = reply_doc.get_string();
  if (!result) return done(0, false);
  done(0, std::strcmp(result.get(), "false") != 0);
}

void ServiceImpl::on_result_code(int code, const char* text, callback_m* cb) {
  bas::callback<void(int)> done(cb);
  if (code != 0) return done(code);
  if (!i_to_result(text)) return done(static_cast<int>(SVC_ERR_EMPTY_REPLY));
  // Without "Code" the result's own text is the code.
  reply_doc.to_child("Code");
  int value = reply_doc.get_int(0);
  if (reply_doc.next_sibling("Description")) {
    describe.clear();
    mem_text d = reply_doc.get_string();
    if (d) describe = d.get();
  }
  done(value);
}

// ---- Logout

void ServiceImpl::logout(callback_m* cb) {
  // The session ends: what still waits on it ends now, with
  // SVC_ERR_CANCELLED, rather than each call after its whole deadline, and
  // so does every call made on it from now on (one that took the session
  // just before), none of which reaches the platform after the Logout.
  // A sign-in opens it again.
  if (!logged_in) {
    server->close();
    bas::callback<void(int, bool)>{cb}(static_cast<int>(SVC_ERR_NOT_SIGNED_IN), false);
    return;
  }
  xml_doc_t doc;
  i_make_envelope("Logout", doc, MSG_TYPE_CLIENT);
  mem_text body = doc.encode_string();
  server->close_with_final("Logout", body.detach(), continuation(&ServiceImpl::on_logout, cb),
                           MSG_TYPE_CLIENT);
}

void ServiceImpl::on_logout(int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  logged_in = false;
  if (!i_to_result(text)) return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  int value = 0;
  xml_doc_t c(reply_doc);
  if (c.to_child("Code")) value = c.get_int(-1);
  if (value == 1) return done(0, true);
  i_take_description();
  bio_log("platform sign-out answered with code %d\n", value);
  done(value, false);
}

void ServiceImpl::i_take_description() {
  xml_doc_t c(reply_doc);
  if (!c.to_child("Description")) return;
  mem_text d = c.get_string();
  if (d) describe = d.get();
}

// ---- methods without a platform operation

namespace {
void no_operation(callback_m* cb) {
  bas::callback<void(int, bool)>{cb}(static_cast<int>(SVC_ERR_NO_OPERATION), false);
}
}  // namespace

void ServiceImpl::get_dispatch_alarm(const char*, unsigned long long, callback_m* cb) {
  no_operation(cb);
}
void ServiceImpl::get_history_alarm(const char*, int, int, int, const char*, const char*,
                                    callback_m* cb) {
  no_operation(cb);
}
void ServiceImpl::handle_alarm(int, int, const char*, callback_m* cb) { no_operation(cb); }
void ServiceImpl::get_alarm_handled_history(int, const char*, const char*, const char*,
                                            callback_m* cb) {
  no_operation(cb);
}
void ServiceImpl::get_transfer_service_info(device_r*, callback_m* cb) { no_operation(cb); }
void ServiceImpl::get_disposing_alarm(const char*, const char*, int, callback_m* cb) {
  no_operation(cb);
}
void ServiceImpl::update_handled_alarm(const char*, int, const char*, callback_m* cb) {
  no_operation(cb);
}
void ServiceImpl::get_sms_alarm_detail_bill(const char*, const char*, int, const char*, int, int,
                                            int, callback_m* cb) {
  no_operation(cb);
}
