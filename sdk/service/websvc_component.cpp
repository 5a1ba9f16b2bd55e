/*
 * Exposes the web-service session through websvc_t: each public method passes its arguments
 * unchanged to the one ServiceImpl the object creates, and answers come back later through the
 * callback given, or straight from the session for the getters near the end. All calls on one
 * websvc_t share that session, so its engine and its alarm-history page are common to client and
 * administrative operations alike. register_websvc_interfaces then publishes each of these methods
 * in a table of slots filled through bio_method and registered under a fixed uid string. A method
 * added here needs both its forwarder and its slot assignment to be reachable through that table.
 */
#include "sdk/runtime/bio_binder.h"
#include "sdk/service/websvc.h"
#include "sdk/service/websvc_session.h"

// The session is made with bio_new, not new, and lives as long as this object; every forwarder
// below reaches it through impl_.
websvc_t::websvc_t() : impl_(bio_new<ServiceImpl>()) {}

// The session is given back through release, not delete. Alarm-history records are kept for reuse
// between pages and freed only with the session, so pointers taken from the list getters below are
// not to be used past this.
websvc_t::~websvc_t() { impl_->release(); }

// After a logout, authenticate_by_admin reopens the engine before it sends, so that sign-in works
// without a new websvc_t.
void websvc_t::logout(callback_m* cb) { impl_->logout(cb); }
// There is one address for the whole session: client and manage operations alike go out over the
// engine it configures.
void websvc_t::set_addr(char const* host, unsigned short port) { impl_->set_addr(host, port); }
void websvc_t::set_plat_info(char const* type, char const* screen, char const* version) {
  impl_->set_plat_info(type, screen, version);
}
void websvc_t::set_keep_time(unsigned int seconds) { impl_->set_keep_time(seconds); }
void websvc_t::authenticate_v1(char const* name, char const* password, callback_m* cb) {
  impl_->authenticate_v1(name, password, cb);
}
void websvc_t::authenticate(char const* name, char const* password, callback_m* cb) {
  impl_->authenticate(name, password, cb);
}
void websvc_t::add_group(char const* a0, char const* a1, int a2, callback_m* cb) {
  impl_->add_group(a0, a1, a2, cb);
}
void websvc_t::bind_device(char const* a0, char const* a1, callback_m* cb) {
  impl_->bind_device(a0, a1, cb);
}
void websvc_t::change_device_group(int a0, int a1, callback_m* cb) {
  impl_->change_device_group(a0, a1, cb);
}
void websvc_t::delete_group(int a0, callback_m* cb) { impl_->delete_group(a0, cb); }
void websvc_t::get_device_info(char const* a0, device_r* a1, callback_m* cb) {
  impl_->get_device_info(a0, a1, cb);
}
void websvc_t::get_device_list(callback_m* cb) { impl_->get_device_list(cb); }
void websvc_t::get_group_list(callback_m* cb) { impl_->get_group_list(cb); }
void websvc_t::get_my_ip(callback_m* cb) { impl_->get_my_ip(cb); }
void websvc_t::get_user_info(callback_m* cb) { impl_->get_user_info(cb); }
void websvc_t::modify_group(_QVGroupInfo& a0, callback_m* cb) { impl_->modify_group(a0, cb); }
void websvc_t::move_group(int a0, int a1, callback_m* cb) { impl_->move_group(a0, a1, cb); }
void websvc_t::rename_device(int a0, char const* a1, callback_m* cb) {
  impl_->rename_device(a0, a1, cb);
}
void websvc_t::unbind_device(int a0, callback_m* cb) { impl_->unbind_device(a0, cb); }
// Sends "RegisterUser" with "name" and "pass" and reports a result flag. register_user_by_admin
// sends an operation of the same name with "userName" and "passWord" to the manage endpoint and
// reports an integer instead.
void websvc_t::register_user(char const* a0, char const* a1, callback_m* cb) {
  impl_->register_user(a0, a1, cb);
}
// a0 to a3 become name, pass, sn and bindpass, in that order.
void websvc_t::register_and_bind_user(char const* a0, char const* a1, char const* a2,
                                      char const* a3, callback_m* cb) {
  impl_->register_and_bind_user(a0, a1, a2, a3, cb);
}
void websvc_t::get_dispatch_alarm(char const* a0, unsigned long long a1, callback_m* cb) {
  impl_->get_dispatch_alarm(a0, a1, cb);
}
void websvc_t::get_history_alarm(char const* a0, int a1, int a2, int a3, char const* a4,
                                 char const* a5, callback_m* cb) {
  impl_->get_history_alarm(a0, a1, a2, a3, a4, a5, cb);
}
void websvc_t::handle_alarm(int a0, int a1, char const* a2, callback_m* cb) {
  impl_->handle_alarm(a0, a1, a2, cb);
}
void websvc_t::get_alarm_handled_history(int a0, char const* a1, char const* a2, char const* a3,
                                         callback_m* cb) {
  impl_->get_alarm_handled_history(a0, a1, a2, a3, cb);
}
void websvc_t::get_transfer_service_info(device_r* a0, callback_m* cb) {
  impl_->get_transfer_service_info(a0, cb);
}
void websvc_t::get_server_time(callback_m* cb) { impl_->get_server_time(cb); }
// a0 is the current password and a1 the new one.
void websvc_t::modify_password(char const* a0, char const* a1, callback_m* cb) {
  impl_->modify_password(a0, a1, cb);
}
void websvc_t::get_disposing_alarm(char const* a0, char const* a1, int a2, callback_m* cb) {
  impl_->get_disposing_alarm(a0, a1, a2, cb);
}
void websvc_t::update_handled_alarm(char const* a0, int a1, char const* a2, callback_m* cb) {
  impl_->update_handled_alarm(a0, a1, a2, cb);
}
void websvc_t::set_vas_detail_record(char const* a0, char const* a1, int a2, int a3, int a4, int a5,
                                     char const* a6, char const* a7, char const* a8,
                                     callback_m* cb) {
  impl_->set_vas_detail_record(a0, a1, a2, a3, a4, a5, a6, a7, a8, cb);
}
void websvc_t::get_vas_detail_record(char const* a0, char const* a1, char const* a2, int a3, int a4,
                                     int a5, callback_m* cb) {
  impl_->get_vas_detail_record(a0, a1, a2, a3, a4, a5, cb);
}
void websvc_t::get_vas_user_info(callback_m* cb) { impl_->get_vas_user_info(cb); }
void websvc_t::get_transfer_service_info_ex(callback_m* cb) {
  impl_->get_transfer_service_info_ex(cb);
}
void websvc_t::get_device_transfer_config(int a0, callback_m* cb) {
  impl_->get_device_transfer_config(a0, cb);
}
// a0, a1 and a2 go as name, pass and captcha, and the answer is a result flag.
void websvc_t::authenticate_with_captcha(char const* a0, char const* a1, char const* a2,
                                         callback_m* cb) {
  impl_->authenticate_with_captcha(a0, a1, a2, cb);
}
void websvc_t::get_sms_alarm_detail_bill(char const* a0, char const* a1, int a2, char const* a3,
                                         int a4, int a5, int a6, callback_m* cb) {
  impl_->get_sms_alarm_detail_bill(a0, a1, a2, a3, a4, a5, a6, cb);
}
// a1 is sent as the integer "type".
void websvc_t::request_2_step_captcha(char const* a0, int a1, callback_m* cb) {
  impl_->request_2_step_captcha(a0, a1, cb);
}
void websvc_t::update_device_config_for_linkman_info(char const* a0, char const* a1, int a2,
                                                     char const* a3, char const* a4, char const* a5,
                                                     callback_m* cb) {
  impl_->update_device_config_for_linkman_info(a0, a1, a2, a3, a4, a5, cb);
}
void websvc_t::save_token(char const* a0, unsigned short a1, char const* a2, int a3, char const* a4,
                          int a5, int a6, char const* a7, char const* a8, char const* a9,
                          char const* a10, char const* a11, char const* a12, callback_m* cb) {
  impl_->save_token(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, cb);
}
// a0 is the user name to look up.
void websvc_t::user_exist(char const* a0, callback_m* cb) { impl_->user_exist(a0, cb); }
// a0 to a3 are name, pass, mobile and captcha.
void websvc_t::register_user_with_mobile(char const* a0, char const* a1, char const* a2,
                                         char const* a3, callback_m* cb) {
  impl_->register_user_with_mobile(a0, a1, a2, a3, cb);
}
// a0 to a2 are name, pass and email.
void websvc_t::register_user_with_email(char const* a0, char const* a1, char const* a2,
                                        callback_m* cb) {
  impl_->register_user_with_email(a0, a1, a2, cb);
}
// request_mobile_captcha and request_mobile_auth_code take the same name and mobile and differ
// only in the operation sent.
void websvc_t::request_mobile_captcha(char const* a0, char const* a1, callback_m* cb) {
  impl_->request_mobile_captcha(a0, a1, cb);
}
void websvc_t::request_mobile_auth_code(char const* a0, char const* a1, callback_m* cb) {
  impl_->request_mobile_auth_code(a0, a1, cb);
}
// a0 is the name and a1 the email address.
void websvc_t::reset_password_by_email(char const* a0, char const* a1, callback_m* cb) {
  impl_->reset_password_by_email(a0, a1, cb);
}
// a0 to a3 are the name, the new password, the mobile number and the captcha.
void websvc_t::reset_password_by_mobile(char const* a0, char const* a1, char const* a2,
                                        char const* a3, callback_m* cb) {
  impl_->reset_password_by_mobile(a0, a1, a2, a3, cb);
}
void websvc_t::set_privacy(char const* a0, int a1, callback_m* cb) {
  impl_->set_privacy(a0, a1, cb);
}
void websvc_t::get_privacy(char const* a0, callback_m* cb) { impl_->get_privacy(a0, cb); }
void websvc_t::get_session_left_time(callback_m* cb) { impl_->get_session_left_time(cb); }
void websvc_t::get_server_version(callback_m* cb) { impl_->get_server_version(cb); }
// a0 and a1 are the start and end times and a2 is the page index. On success the reply's alarms
// replace the session's current page under its lock, and the completion gets (0, true). A reply
// without the result gives SVC_ERR_EMPTY_REPLY and leaves the page as it was.
void websvc_t::get_alarm_history(char const* a0, char const* a1, int a2, callback_m* cb) {
  impl_->get_alarm_history(a0, a1, a2, cb);
}
// The completion gets (code, count); when the call fails or the reply has no result, the count is
// k_number_without_text.
void websvc_t::get_alarm_history_unread_count(callback_m* cb) {
  impl_->get_alarm_history_unread_count(cb);
}
// Takes no parameters and is answered through on_platform_code with its operation name, as
// mark_alarm_history_read is.
void websvc_t::mark_alarm_history_all_read(callback_m* cb) {
  impl_->mark_alarm_history_all_read(cb);
}
// a0 goes as "id" under the operation "MarkAlarmHistroyRead", spelled as the platform spells it.
void websvc_t::mark_alarm_history_read(char const* a0, callback_m* cb) {
  impl_->mark_alarm_history_read(a0, cb);
}
void websvc_t::get_system_notification_info(char const* a0, char const* a1, callback_m* cb) {
  impl_->get_system_notification_info(a0, a1, cb);
}
void websvc_t::register_user_by_mobile(char const* a0, char const* a1, char const* a2,
                                       char const* a3, callback_m* cb) {
  impl_->register_user_by_mobile(a0, a1, a2, a3, cb);
}
void websvc_t::nick_name_exists(char const* a0, callback_m* cb) { impl_->nick_name_exists(a0, cb); }
// Sends "UpdateUserName" with a0 as "userName" and a1 as "captCha"; the forwarder's name differs
// from the operation it sends.
void websvc_t::upgrade_user_name(char const* a0, char const* a1, callback_m* cb) {
  impl_->upgrade_user_name(a0, a1, cb);
}
void websvc_t::get_share_device(int a0, char const* a1, bool a2, callback_m* cb) {
  impl_->get_share_device(a0, a1, a2, cb);
}
void websvc_t::cancel_device_share(char const* a0, callback_m* cb) {
  impl_->cancel_device_share(a0, cb);
}
void websvc_t::update_device_share(void* a0, int a1, callback_m* cb) {
  impl_->update_device_share(a0, a1, cb);
}
void websvc_t::set_device_share(void* a0, int a1, callback_m* cb) {
  impl_->set_device_share(a0, a1, cb);
}
void websvc_t::get_device_share_state_by_id(char const* a0, callback_m* cb) {
  impl_->get_device_share_state_by_id(a0, cb);
}
void websvc_t::feedback(char const* a0, char const* a1, char const* a2, callback_m* cb) {
  impl_->feedback(a0, a1, a2, cb);
}
void websvc_t::get_alarm(char const* a0, callback_m* cb) { impl_->get_alarm(a0, cb); }
void websvc_t::delete_alarm_history(char const* a0, callback_m* cb) {
  impl_->delete_alarm_history(a0, cb);
}
// A null action or body is answered at once with (null, SVC_ERR_BAD_ARGUMENT), and nothing is
// sent. A reply reaches the completion as (text, length), where the text is a copy the service no
// longer frees, so the caller takes it over. With no reply the completion gets (null, code)
// instead.
void websvc_t::common_command(char const* action, char const* body, callback_m* cb) {
  impl_->common_command(action, body, cb);
}
// Only the first get_alarm_history_count() entries belong to the current page. For example, a page
// of 3 after one of 10 leaves 10 records, and entries 3 to 9 are left over from the earlier page.
std::vector<alarm_history_record*>* websvc_t::get_alarm_history_list() {
  return impl_->get_alarm_history_list();
}
// Read under the session's alarm-history lock, so it matches either the old page or the new one.
int websvc_t::get_alarm_history_count() { return impl_->get_alarm_history_count(); }
// Copies one whole record under the same lock, so it never sees a record half rewritten. It
// returns false and writes nothing for a negative index, an index at or past the count, or one
// past the list's size. After a page of 3 follows one of 10, index 5 is refused even though a
// record still sits there.
bool websvc_t::copy_alarm_history_item(int index, alarm_history_record* out) {
  return impl_->copy_alarm_history_item(index, out);
}
std::vector<system_notice_record*>* websvc_t::get_sys_noti_info_list() {
  return impl_->get_sys_noti_info_list();
}
int websvc_t::get_sys_noti_info_count() { return impl_->get_sys_noti_info_count(); }
_USER_INFO* websvc_t::user_info() { return impl_->get_user_info_record(); }
char* websvc_t::server_time() { return impl_->get_server_time_text(); }
bool websvc_t::copy_server_time(std::string* out) { return impl_->copy_server_time(out); }
char* websvc_t::server_version() { return impl_->get_server_version_text(); }
device_manager_r websvc_t::get_tree() { return impl_->get_tree(); }
device_manager_r websvc_t::share_tree() { return impl_->share_tree(); }
const char* websvc_t::get_describe() { return impl_->get_describe(); }
vas_user_record* websvc_t::vas_user_info() { return impl_->vas_user_info(); }
std::vector<transfer_service_info*>* websvc_t::transfer_info_list() {
  return impl_->transfer_info_list();
}
std::vector<vas_detail_record*>* websvc_t::vas_info_list() { return impl_->vas_info_list(); }
std::vector<share_device_record*>* websvc_t::device_info_new_list() {
  return impl_->device_info_new_list();
}
// Reopens the engine, then signs in on the manage endpoint. Once a reply arrives, the logged-in
// flag is set to the outcome. A result of exactly "true" gives (0, true), any other text gives
// SVC_ERR_ADMIN_REFUSED, and a missing result gives SVC_ERR_EMPTY_REPLY, both of these with false.
void websvc_t::authenticate_by_admin(char const* a0, char const* a1, callback_m* cb) {
  impl_->authenticate_by_admin(a0, a1, cb);
}
// a0 and a1 go as "userName" and "passWord". This call and the four administrative calls below
// report (code, integer). The integer is -1 when the reply lacks the result element or its text;
// an engine failure gives its code and 0.
void websvc_t::register_user_by_admin(char const* a0, char const* a1, callback_m* cb) {
  impl_->register_user_by_admin(a0, a1, cb);
}
void websvc_t::delete_user_by_admin(char const* a0, callback_m* cb) {
  impl_->delete_user_by_admin(a0, cb);
}
void websvc_t::reset_user_password_by_admin(char const* a0, callback_m* cb) {
  impl_->reset_user_password_by_admin(a0, cb);
}
// a0 to a2 are the user name, the device serial sent as "sn", and the device password sent as
// "devicePassword".
void websvc_t::bind_device_to_user_by_admin(char const* a0, char const* a1, char const* a2,
                                            callback_m* cb) {
  impl_->bind_device_to_user_by_admin(a0, a1, a2, cb);
}
void websvc_t::unbind_device_from_user_by_admin(char const* a0, char const* a1, callback_m* cb) {
  impl_->unbind_device_from_user_by_admin(a0, a1, cb);
}
// The completion gets the device record by value, zero-filled first. An engine failure or a reply
// without "GetDeviceInfoBySNResult" gives all zeros; a found result fills each field, with -1 as
// the default for numeric ones.
void websvc_t::get_device_by_sn_admin(char const* a0, callback_m* cb) {
  impl_->get_device_by_sn_admin(a0, cb);
}

namespace {
// This is the key under which bio_fill_and_register registers the table.
const char k_websvc_uid[] = "uid.impl.server.websvc";
// It is at namespace scope, so it has static storage and outlives the call that fills it.
bio_plain_chain_t<websvc_vtbl_t> s_websvc_chain;
}  // namespace

// Fills one slot per websvc_t method with bio_method and registers the chain under k_websvc_uid.
// Each slot is set by name, so the order of the assignments does not matter, but a method left out
// here cannot be reached through this table.
void register_websvc_interfaces() {
  bio_fill_and_register<websvc_t>(s_websvc_chain, k_websvc_uid, [](websvc_vtbl_t& v) {
    v.logout = bio_method<&websvc_t::logout>;
    v.set_addr = bio_method<&websvc_t::set_addr>;
    v.set_plat_info = bio_method<&websvc_t::set_plat_info>;
    v.set_keep_time = bio_method<&websvc_t::set_keep_time>;
    v.authenticate_v1 = bio_method<&websvc_t::authenticate_v1>;
    v.authenticate = bio_method<&websvc_t::authenticate>;
    v.add_group = bio_method<&websvc_t::add_group>;
    v.bind_device = bio_method<&websvc_t::bind_device>;
    v.change_device_group = bio_method<&websvc_t::change_device_group>;
    v.delete_group = bio_method<&websvc_t::delete_group>;
    v.get_device_info = bio_method<&websvc_t::get_device_info>;
    v.get_device_list = bio_method<&websvc_t::get_device_list>;
    v.get_group_list = bio_method<&websvc_t::get_group_list>;
    v.get_my_ip = bio_method<&websvc_t::get_my_ip>;
    v.get_user_info = bio_method<&websvc_t::get_user_info>;
    v.modify_group = bio_method<&websvc_t::modify_group>;
    v.move_group = bio_method<&websvc_t::move_group>;
    v.rename_device = bio_method<&websvc_t::rename_device>;
    v.unbind_device = bio_method<&websvc_t::unbind_device>;
    v.register_user = bio_method<&websvc_t::register_user>;
    v.register_and_bind_user = bio_method<&websvc_t::register_and_bind_user>;
    v.get_dispatch_alarm = bio_method<&websvc_t::get_dispatch_alarm>;
    v.get_history_alarm = bio_method<&websvc_t::get_history_alarm>;
    v.handle_alarm = bio_method<&websvc_t::handle_alarm>;
    v.get_alarm_handled_history = bio_method<&websvc_t::get_alarm_handled_history>;
    v.get_transfer_service_info = bio_method<&websvc_t::get_transfer_service_info>;
    v.get_server_time = bio_method<&websvc_t::get_server_time>;
    v.modify_password = bio_method<&websvc_t::modify_password>;
    v.get_disposing_alarm = bio_method<&websvc_t::get_disposing_alarm>;
    v.update_handled_alarm = bio_method<&websvc_t::update_handled_alarm>;
    v.set_vas_detail_record = bio_method<&websvc_t::set_vas_detail_record>;
    v.get_vas_detail_record = bio_method<&websvc_t::get_vas_detail_record>;
    v.get_vas_user_info = bio_method<&websvc_t::get_vas_user_info>;
    v.get_transfer_service_info_ex = bio_method<&websvc_t::get_transfer_service_info_ex>;
    v.get_device_transfer_config = bio_method<&websvc_t::get_device_transfer_config>;
    v.authenticate_with_captcha = bio_method<&websvc_t::authenticate_with_captcha>;
    v.get_sms_alarm_detail_bill = bio_method<&websvc_t::get_sms_alarm_detail_bill>;
    v.request_2_step_captcha = bio_method<&websvc_t::request_2_step_captcha>;
    v.update_device_config_for_linkman_info =
        bio_method<&websvc_t::update_device_config_for_linkman_info>;
    v.save_token = bio_method<&websvc_t::save_token>;
    v.user_exist = bio_method<&websvc_t::user_exist>;
    v.register_user_with_mobile = bio_method<&websvc_t::register_user_with_mobile>;
    v.register_user_with_email = bio_method<&websvc_t::register_user_with_email>;
    v.request_mobile_captcha = bio_method<&websvc_t::request_mobile_captcha>;
    v.request_mobile_auth_code = bio_method<&websvc_t::request_mobile_auth_code>;
    v.reset_password_by_email = bio_method<&websvc_t::reset_password_by_email>;
    v.reset_password_by_mobile = bio_method<&websvc_t::reset_password_by_mobile>;
    v.set_privacy = bio_method<&websvc_t::set_privacy>;
    v.get_privacy = bio_method<&websvc_t::get_privacy>;
    v.get_session_left_time = bio_method<&websvc_t::get_session_left_time>;
    v.get_server_version = bio_method<&websvc_t::get_server_version>;
    v.get_alarm_history = bio_method<&websvc_t::get_alarm_history>;
    v.get_alarm_history_unread_count = bio_method<&websvc_t::get_alarm_history_unread_count>;
    v.mark_alarm_history_all_read = bio_method<&websvc_t::mark_alarm_history_all_read>;
    v.mark_alarm_history_read = bio_method<&websvc_t::mark_alarm_history_read>;
    v.get_system_notification_info = bio_method<&websvc_t::get_system_notification_info>;
    v.register_user_by_mobile = bio_method<&websvc_t::register_user_by_mobile>;
    v.nick_name_exists = bio_method<&websvc_t::nick_name_exists>;
    v.upgrade_user_name = bio_method<&websvc_t::upgrade_user_name>;
    v.get_share_device = bio_method<&websvc_t::get_share_device>;
    v.cancel_device_share = bio_method<&websvc_t::cancel_device_share>;
    v.update_device_share = bio_method<&websvc_t::update_device_share>;
    v.set_device_share = bio_method<&websvc_t::set_device_share>;
    v.get_device_share_state_by_id = bio_method<&websvc_t::get_device_share_state_by_id>;
    v.feedback = bio_method<&websvc_t::feedback>;
    v.get_alarm = bio_method<&websvc_t::get_alarm>;
    v.delete_alarm_history = bio_method<&websvc_t::delete_alarm_history>;
    v.common_command = bio_method<&websvc_t::common_command>;
    v.get_alarm_history_list = bio_method<&websvc_t::get_alarm_history_list>;
    v.get_alarm_history_count = bio_method<&websvc_t::get_alarm_history_count>;
    v.get_sys_noti_info_list = bio_method<&websvc_t::get_sys_noti_info_list>;
    v.get_sys_noti_info_count = bio_method<&websvc_t::get_sys_noti_info_count>;
    v.user_info = bio_method<&websvc_t::user_info>;
    v.server_time = bio_method<&websvc_t::server_time>;
    v.server_version = bio_method<&websvc_t::server_version>;
    v.get_tree = bio_method<&websvc_t::get_tree>;
    v.get_describe = bio_method<&websvc_t::get_describe>;
    v.vas_user_info = bio_method<&websvc_t::vas_user_info>;
    v.transfer_info_list = bio_method<&websvc_t::transfer_info_list>;
    v.vas_info_list = bio_method<&websvc_t::vas_info_list>;
    v.device_info_new_list = bio_method<&websvc_t::device_info_new_list>;
    v.authenticate_by_admin = bio_method<&websvc_t::authenticate_by_admin>;
    v.register_user_by_admin = bio_method<&websvc_t::register_user_by_admin>;
    v.delete_user_by_admin = bio_method<&websvc_t::delete_user_by_admin>;
    v.reset_user_password_by_admin = bio_method<&websvc_t::reset_user_password_by_admin>;
    v.bind_device_to_user_by_admin = bio_method<&websvc_t::bind_device_to_user_by_admin>;
    v.unbind_device_from_user_by_admin = bio_method<&websvc_t::unbind_device_from_user_by_admin>;
    v.get_device_by_sn_admin = bio_method<&websvc_t::get_device_by_sn_admin>;
    // These slots are assigned last; their place changes nothing, since each assignment names its
    // own slot.
    v.copy_alarm_history_item = bio_method<&websvc_t::copy_alarm_history_item>;
    v.copy_server_time = bio_method<&websvc_t::copy_server_time>;
    v.share_tree = bio_method<&websvc_t::share_tree>;
  });
}
