// The platform session behind one "uid.impl.server.websvc" object: it
// starts the platform operations, keeps what their replies bring and hands
// it out through the accessors.
//
// Threads: the operation methods run on the caller's thread; they build
// the request and queue it on the session's request engine, which sends
// the requests one at a time in call order (a push-token registration
// goes out at once, beside them). Every reply handler runs on the
// engine's strand, so handlers never overlap and share `reply_doc` and the
// kept results without a lock. The caller's completion runs on its own
// strand when its record has one, else inline on the engine's strand.
// Accessors read without a lock: callers read a result after the
// completion of the operation that fills it. The alarm history and the
// server time are the exceptions: two pages may be fetched at once, and a
// device-list refresh asks for the time on its own, so their refills and
// the reads beside them take alarm_history_lock and server_time_lock.
//
// Lifetime: counted. The websvc object holds one reference and every
// operation in progress holds one (inside its continuation), so the
// session, and with it the engine, lives until the last reply has been
// handled.
//
// Operation groups: each group of platform operations lives in its own
// source file (named in its section below). A group's reply handlers may
// be members or functions of its own file that take the session pointer
// first; `continuation` binds either. Everything a handler reads or writes
// of the session is public here for that reason; only reply handlers (on
// the engine's strand) write it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sdk/device/device_manager.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/callback.h"
#include "sdk/service/server_impl.h"
#include "sdk/service/websvc_records.h"

// Counted holder of a caller's completion record inside a bound
// continuation.
template <class T>
using auto_wrapper_t = retained<T>;

class ServiceImpl : public bio_base_t<ServiceImpl> {
 public:
  using continuation_t = ServerImpl::done_t;

  ServiceImpl();
  // The engine gets the same settings (namespaces, deadlines).
  explicit ServiceImpl(const service_settings_t& settings);
  ~ServiceImpl();

  // ---- session (websvc_session.cpp)
  void set_addr(const char* host, unsigned short port);
  void set_plat_info(const char* type, const char* screen, const char* version);
  void set_keep_time(unsigned int seconds);
  void logout(callback_m* cb);
  void on_logout(int code, const char* text, callback_m* cb);
  // Fault listener of the engine: the readable reason of a SOAP fault.
  void on_soap_fault(int code, const char* text);

  // Accessors.
  // The records themselves: only for a reader no refill can run beside.
  std::vector<alarm_history_record*>* get_alarm_history_list() { return &alarm_history.items; }
  int get_alarm_history_count() const;
  // Copies the page's record at index under the refill's lock: false past
  // the page (or the records kept).
  bool copy_alarm_history_item(int index, alarm_history_record* out) const;
  std::vector<system_notice_record*>* get_sys_noti_info_list() { return &sys_notices.items; }
  int get_sys_noti_info_count() const { return sys_noti_count; }
  _USER_INFO* get_user_info_record() { return &user_info; }
  // Only for a reader no "GetTime" reply can run beside (the strand).
  char* get_server_time_text() const { return server_time; }
  // Copies the server time under the lock its replacement takes; false
  // while there is none.
  bool copy_server_time(std::string* out) const;
  char* get_server_version_text() const { return server_version; }
  // The working tree, retained once for the caller: it follows every later
  // change (empty when there is no tree).
  device_manager_r get_tree();
  // The tree as it stands now as a state to share, retained once for the
  // caller and counted as handed out (device_tree_hand_out): the session
  // changes it no more (its next change goes to a copy), and every caller
  // until that change gets the same state, its lists in the order the
  // platform's lists filled them, unless a sort through the one handle that
  // read it reordered it: then that handle keeps it, and the session hands
  // out the copy the sort left it. Empty when there is no tree. Any thread.
  device_manager_r share_tree();
  // The working tree held for one change, on the strand: a tree shared
  // since the last change is first replaced by a copy (or by the copy a
  // sort left), which its sharers never see (without memory for one, the
  // change goes into the shared state, and the nodes it made are kept with
  // the others before its end).
  // Holds tree_state_lock, then the tree's lock, for its scope, so
  // share_tree hands out a tree before or after a change, never one a
  // change is about to make.
  class tree_change_t {
   public:
    explicit tree_change_t(ServiceImpl* s);
    ~tree_change_t();
    tree_change_t(const tree_change_t&) = delete;
    tree_change_t& operator=(const tree_change_t&) = delete;
    // Not retained: the session holds it.
    device_manager_r tree() const { return tree_; }

   private:
    ServiceImpl* session_;
    std::unique_lock<std::mutex> state_;
    device_manager_r tree_;
  };
  const char* get_describe() const { return describe.c_str(); }
  vas_user_record* vas_user_info() { return &vas_user; }
  std::vector<transfer_service_info*>* transfer_info_list() { return &transfer_list.items; }
  std::vector<vas_detail_record*>* vas_info_list() { return &vas_info.items; }
  std::vector<share_device_record*>* device_info_new_list() { return &share_devices.items; }

  // Methods without a platform operation: (SVC_ERR_NO_OPERATION, false)
  // at once, nothing sent.
  void get_dispatch_alarm(const char*, unsigned long long, callback_m* cb);
  void get_history_alarm(const char*, int, int, int, const char*, const char*, callback_m* cb);
  void handle_alarm(int, int, const char*, callback_m* cb);
  void get_alarm_handled_history(int, const char*, const char*, const char*, callback_m* cb);
  void get_transfer_service_info(device_r*, callback_m* cb);
  void get_disposing_alarm(const char*, const char*, int, callback_m* cb);
  void update_handled_alarm(const char*, int, const char*, callback_m* cb);
  void get_sms_alarm_detail_bill(const char*, const char*, int, const char*, int, int, int,
                                 callback_m* cb);

  // ---- sign-in and session information (websvc_signin.cpp)
  void authenticate_v1(const char* name, const char* password, callback_m* cb);
  void authenticate(const char* name, const char* password, callback_m* cb);
  void get_user_info(callback_m* cb);
  // cb may be null: the time is stored and nothing is reported.
  void get_server_time(callback_m* cb);
  void get_my_ip(callback_m* cb);

  // ---- general command (websvc_command.cpp)
  // Completes with (copy of the reply text, its length) or (null, 0).
  void common_command(const char* action, const char* body, callback_m* cb);

  // ---- device list and tree filling, group and device management
  //      (websvc_devices.cpp)
  // Writes the working tree's device with the id of the named node (a node
  // of the session's tree, or of a state it handed out) when the reply
  // arrives, holding its own reference to the node until then; `did` and
  // `node` need to last only for the call.
  void get_device_info(const char* did, device_r* node, callback_m* cb);
  void get_device_list(callback_m* cb);
  void get_group_list(callback_m* cb);
  // The texts are copied: they need to last only for the call.
  void add_group(const char* name, const char* comment, int parent, callback_m* cb);
  void bind_device(const char* sn, const char* key, callback_m* cb);
  void change_device_group(int device, int group, callback_m* cb);
  void delete_group(int group, callback_m* cb);
  void modify_group(_QVGroupInfo& info, callback_m* cb);
  void move_group(int group, int parent, callback_m* cb);
  void rename_device(int device, const char* name, callback_m* cb);
  void unbind_device(int device, callback_m* cb);

  // ---- account registration, password and captcha (websvc_account.cpp)
  void register_user(const char*, const char*, callback_m* cb);
  void register_and_bind_user(const char*, const char*, const char*, const char*, callback_m* cb);
  void modify_password(const char*, const char*, callback_m* cb);
  void authenticate_with_captcha(const char*, const char*, const char*, callback_m* cb);
  void request_2_step_captcha(const char*, int, callback_m* cb);
  void user_exist(const char*, callback_m* cb);
  void register_user_with_mobile(const char*, const char*, const char*, const char*,
                                 callback_m* cb);
  void register_user_with_email(const char*, const char*, const char*, callback_m* cb);
  void request_mobile_captcha(const char*, const char*, callback_m* cb);
  void request_mobile_auth_code(const char*, const char*, callback_m* cb);
  void reset_password_by_email(const char*, const char*, callback_m* cb);
  void reset_password_by_mobile(const char*, const char*, const char*, const char*, callback_m* cb);

  // ---- relay and value-added services (websvc_relay.cpp)
  void set_vas_detail_record(const char*, const char*, int, int, int, int, const char*, const char*,
                             const char*, callback_m* cb);
  void get_vas_detail_record(const char*, const char*, const char*, int, int, int, callback_m* cb);
  void get_vas_user_info(callback_m* cb);
  void get_transfer_service_info_ex(callback_m* cb);
  void get_device_transfer_config(int, callback_m* cb);

  // ---- device contact, push token, privacy, session (websvc_contact.cpp)
  void update_device_config_for_linkman_info(const char*, const char*, int, const char*,
                                             const char*, const char*, callback_m* cb);
  void save_token(const char*, unsigned short, const char*, int, const char*, int, int, const char*,
                  const char*, const char*, const char*, const char*, const char*, callback_m* cb);
  void set_privacy(const char*, int, callback_m* cb);
  void get_privacy(const char*, callback_m* cb);
  void get_session_left_time(callback_m* cb);
  void get_server_version(callback_m* cb);

  // ---- alarm history and user name (websvc_alarms.cpp)
  void get_alarm_history(const char*, const char*, int, callback_m* cb);
  void get_alarm_history_unread_count(callback_m* cb);
  void mark_alarm_history_all_read(callback_m* cb);
  void mark_alarm_history_read(const char*, callback_m* cb);
  void upgrade_user_name(const char*, const char*, callback_m* cb);

  // ---- device sharing (websvc_sharing.cpp)
  void get_share_device(int, const char*, bool, callback_m* cb);
  void cancel_device_share(const char*, callback_m* cb);
  void update_device_share(void*, int, callback_m* cb);
  void set_device_share(void*, int, callback_m* cb);
  void get_device_share_state_by_id(const char*, callback_m* cb);

  // ---- notices, single alarm, feedback, account names (websvc_notices.cpp)
  void get_system_notification_info(const char*, const char*, callback_m* cb);
  void register_user_by_mobile(const char*, const char*, const char*, const char*, callback_m* cb);
  void nick_name_exists(const char*, callback_m* cb);
  void feedback(const char*, const char*, const char*, callback_m* cb);
  void get_alarm(const char*, callback_m* cb);
  void delete_alarm_history(const char*, callback_m* cb);

  // ---- administrative operations on the manage endpoint (websvc_admin.cpp)
  void authenticate_by_admin(const char*, const char*, callback_m* cb);
  void register_user_by_admin(const char*, const char*, callback_m* cb);
  void delete_user_by_admin(const char*, callback_m* cb);
  void reset_user_password_by_admin(const char*, callback_m* cb);
  void bind_device_to_user_by_admin(const char*, const char*, const char*, callback_m* cb);
  void unbind_device_from_user_by_admin(const char*, const char*, callback_m* cb);
  void get_device_by_sn_admin(const char*, callback_m* cb);

  // ---- helpers every operation uses (websvc_session.cpp)

  // The envelope skeleton into doc; the cursor is left on the operation
  // element, where the parameters go.
  void i_make_envelope(const char* operation, xml_doc_t& doc, MSG_TYPE_ type) const;
  // Adds one parameter element under the operation element (a null text
  // gives an element without text) and returns to the operation element.
  static void add_param(xml_doc_t& doc, const char* name, const char* text);
  static void add_param(xml_doc_t& doc, const char* name, int value);
  // Encodes doc and queues it on the engine.
  void send(const char* operation, const xml_doc_t& doc, MSG_TYPE_ type, continuation_t done);
  // An operation without parameters to the client endpoint.
  void send_without_params(const char* operation, continuation_t done);

  // The reply continuation: calls handler(session, code, text, bound...)
  // on the engine's strand. The session and every completion record among
  // the bound values are held counted until the engine drops the request;
  // the handler gets the records as raw pointers. Texts are bound as the
  // caller's pointers.
  template <class H, class... B>
  continuation_t continuation(H handler, B... bound);

  // Decodes the reply text into reply_doc and moves its cursor from the
  // root to the first child element three times (body, response, result).
  // False when the text does not parse or a step is missing.
  bool i_to_result(const char* text);
  // Decodes the reply text into reply_doc and moves its cursor from the
  // root down the named children. False at the first one missing; the
  // cursor then stays on the last element reached.
  bool i_to_path(const char* text, std::initializer_list<const char*> names);
  // Moves the cursor to the first child of its element that is an element.
  static bool to_first_element(xml_doc_t& doc);

  // Reply handlers of the two shared reply rules, usable as they stand.
  // Result flag, (int, bool): (code, false) for a failed exchange; (0,
  // false) when the result is missing, empty or exactly "false"; else (0,
  // true).
  void on_result_flag(int code, const char* text, callback_m* cb);
  // Result code, (int): (code) for a failed exchange; (SVC_ERR_EMPTY_REPLY)
  // when the result is missing; else the integer of "Code" (or of the
  // result itself), with a following "Description" replacing `describe`.
  void on_result_code(int code, const char* text, callback_m* cb);

  // ---- the session's state
  const service_settings_t settings;
  ServerImpl* server = nullptr;
  _USER_INFO user_info{};
  // The working tree. Reply handlers change it on the strand within a
  // tree_change_t, which replaces the member under tree_state_lock, the
  // lock share_tree and get_tree take on other threads (always before a
  // tree's own lock). tree_shared: handed out by share_tree since it was
  // last replaced.
  device_manager_r tree;
  std::mutex tree_state_lock;
  bool tree_shared = false;
  // Under tree_state_lock: the working tree becomes the successor a sort
  // left it, if any.
  void i_take_successor();
  vas_user_record vas_user{};
  record_list_t<transfer_service_info> transfer_list;
  record_list_t<device_transfer_config> device_transfer_list;
  // Taken by the alarm history's refill and by every count and item read.
  mutable std::mutex alarm_history_lock;
  record_list_t<alarm_history_record> alarm_history;
  record_list_t<system_notice_record> sys_notices;
  record_list_t<vas_detail_record> vas_info;
  record_list_t<share_device_record> share_devices;
  // Taken by the "GetTime" reply when it replaces server_time and by every
  // copy of it off the strand.
  mutable std::mutex server_time_lock;
  char* server_time = nullptr;
  char* server_version = nullptr;
  // Written by reply handlers, read by logout on the caller's thread.
  std::atomic<bool> logged_in{false};
  int32_t alarm_history_count = 0;
  int32_t sys_noti_count = 0;
  std::string describe;
  xml_doc_t reply_doc;
  std::set<int32_t> placed_devices;
  std::set<int32_t> listed_devices;

 private:
  void i_free_user_texts();
  // A "Description" child of the result with text replaces `describe`.
  void i_take_description();
  void i_send_sign_in(const char* operation, const char* name, const char* password,
                      continuation_t done);
  void on_authenticate_v1(int code, const char* text, callback_m* cb);
  void on_authenticate(int code, const char* text, callback_m* cb);
  void on_get_user_info(int code, const char* text, callback_m* cb);
  void on_get_time(int code, const char* text, callback_m* cb);
  void on_common_command(int code, const char* text, callback_m* cb);
};

namespace websvc_detail {
template <class T>
struct held {
  using type = T;
  static T get(const T& v) { return v; }
};
template <>
struct held<callback_m*> {
  using type = auto_wrapper_t<callback_m*>;
  static callback_m* get(const type& v) { return v.get(); }
};
}  // namespace websvc_detail

template <class H, class... B>
ServiceImpl::continuation_t ServiceImpl::continuation(H handler, B... bound) {
  using values_t = std::tuple<typename websvc_detail::held<B>::type...>;
  return continuation_t([self = retained<ServiceImpl*>(this), handler, values = values_t(bound...)](
                            unsigned int code, const char* text) {
    std::apply(
        [&](const auto&... v) {
          std::invoke(handler, self.get(), static_cast<int>(code), text,
                      websvc_detail::held<B>::get(v)...);
        },
        values);
  });
}
