// The platform session component "uid.impl.server.websvc": one object per
// user's session with the platform. It carries the platform address, the
// platform information and the keep time into its request engine, starts
// the platform operations (one method each, completing through the
// callback_m passed last) and hands out what the replies brought.
//
//   websvc_r ws; ws.create();
//   ws.set_addr("platform.example", 80);
//   ws.set_plat_info("iPhone", "640*1136", "8.0");
//   ws.set_keep_time(60);
//   ws.authenticate(name, password, cb.get());   // cb: void (int, bool)
//   ... after the completion: ws.user_info(), ws.get_describe() ...
//   ws.logout(cb2.get());
//   ws.release();
//
// Methods never block and take no lock; operations may be started from
// any thread and are sent one at a time in call order, except logout: it
// ends every operation still queued or in progress with SVC_ERR_CANCELLED
// and is sent at once, under a deadline of its own (the service settings'
// logout_timeout_ms); and save_token, which goes out at once on a
// connection of its own under that same deadline, and which logout leaves
// to end by its answer or that deadline. Lists and texts the
// accessors return are the session's own storage: valid until the next
// reply that refills them or until the session goes; callers never free
// them. get_tree is retained once for the caller, who releases it. The
// alarm page is read safely beside a refill only through
// get_alarm_history_count and copy_alarm_history_item, which take the
// refill's lock; the server time likewise only through copy_server_time.
#pragma once
#include <string>
#include <vector>

#include "sdk/device/device.h"
#include "sdk/device/device_manager.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/service/websvc_records.h"

// Only declared here: websvc_t holds nothing but a pointer to it, and a pointer to an incomplete
// type needs no definition, so this header does not pull in the implementation's own includes.
class ServiceImpl;

// Function table, in slot order.
struct websvc_vtbl_t {
  // The header comes before slot 0, and the numbered comments count only the entries after it.
  // update_svc.h follows the same rule: its table has hdr plus one method and asserts a count of
  // 1.
  bio_vtbl_t hdr;
  // The slot numbers follow declaration order, not the order in which a session uses the entries,
  // so logout is slot 0 although a session ends with it. Inserting an entry here renumbers every
  // later slot.
  void (*logout)(void* h, callback_m* cb);                                                    // 0
  // One of three setters, with set_plat_info and set_keep_time, that take no callback_m and return
  // void. A host or port it does not like therefore cannot be reported back through this call.
  void (*set_addr)(void* h, char const* host, unsigned short port);                           // 1
  void (*set_plat_info)(void* h, char const* type, char const* screen, char const* version);  // 2
  // seconds is unsigned, so the value arrives in whatever form the caller's conversion produced.
  // There is no sign left for the implementation to check.
  void (*set_keep_time)(void* h, unsigned int seconds);                                       // 3
  // Has exactly the parameters of authenticate in slot 5. The two are separate entries, so which
  // one runs depends only on the wrapper the caller picks.
  void (*authenticate_v1)(void* h, char const* name, char const* password, callback_m* cb);   // 4
  void (*authenticate)(void* h, char const* name, char const* password, callback_m* cb);      // 5
  // Parameters without names, here and in most operations below. The wrapper only names them a0,
  // a1, a2, so their order is the whole contract this header shows.
  void (*add_group)(void* h, char const*, char const*, int, callback_m* cb);                  // 6
  void (*bind_device)(void* h, char const*, char const*, callback_m* cb);                     // 7
  // Groups and devices are addressed by int here and in delete_group, move_group, rename_device
  // and unbind_device. bind_device and get_device_info take texts instead.
  void (*change_device_group)(void* h, int, int, callback_m* cb);                             // 8
  void (*delete_group)(void* h, int, callback_m* cb);                                         // 9
  void (*get_device_info)(void* h, char const*, device_r*, callback_m* cb);                   // 10
  void (*get_device_list)(void* h, callback_m* cb);                                           // 11
  void (*get_group_list)(void* h, callback_m* cb);                                            // 12
  void (*get_my_ip)(void* h, callback_m* cb);                                                 // 13
  void (*get_user_info)(void* h, callback_m* cb);                                             // 14
  // The only entry in the table that takes a reference. Every other entry takes scalars, texts or
  // pointers.
  void (*modify_group)(void* h, _QVGroupInfo&, callback_m* cb);                               // 15
  void (*move_group)(void* h, int, int, callback_m* cb);                                      // 16
  void (*rename_device)(void* h, int, char const*, callback_m* cb);                           // 17
  void (*unbind_device)(void* h, int, callback_m* cb);                                        // 18
  void (*register_user)(void* h, char const*, char const*, callback_m* cb);                   // 19
  void (*register_and_bind_user)(void* h, char const*, char const*, char const*, char const*,
                                 callback_m* cb);                                        // 20
  // The only 64-bit integer argument in the table. It stays unsigned long long through the
  // wrapper, so no narrowing happens on the way to the implementation.
  void (*get_dispatch_alarm)(void* h, char const*, unsigned long long, callback_m* cb);  // 21
  // Three ints in a row followed by two texts: swapping any two of the ints, or the two texts,
  // still compiles without a warning.
  void (*get_history_alarm)(void* h, char const*, int, int, int, char const*, char const*,
                            callback_m* cb);                             // 22
  void (*handle_alarm)(void* h, int, int, char const*, callback_m* cb);  // 23
  void (*get_alarm_handled_history)(void* h, int, char const*, char const*, char const*,
                                    callback_m* cb);                           // 24
  void (*get_transfer_service_info)(void* h, device_r*, callback_m* cb);       // 25
  void (*get_server_time)(void* h, callback_m* cb);                            // 26
  void (*modify_password)(void* h, char const*, char const*, callback_m* cb);  // 27
  void (*get_disposing_alarm)(void* h, char const*, char const*, int,
                              callback_m* cb);  // 28
  void (*update_handled_alarm)(void* h, char const*, int, char const*,
                               callback_m* cb);  // 29
  // Ten arguments before cb: four ints in a row, then three texts in a row. Mistakes in order
  // inside either run still compile.
  void (*set_vas_detail_record)(void* h, char const*, char const*, int, int, int, int, char const*,
                                char const*, char const*,
                                callback_m* cb);  // 30
  void (*get_vas_detail_record)(void* h, char const*, char const*, char const*, int, int, int,
                                callback_m* cb);                     // 31
  void (*get_vas_user_info)(void* h, callback_m* cb);                // 32
  void (*get_transfer_service_info_ex)(void* h, callback_m* cb);     // 33
  void (*get_device_transfer_config)(void* h, int, callback_m* cb);  // 34
  void (*authenticate_with_captcha)(void* h, char const*, char const*, char const*,
                                    callback_m* cb);  // 35
  void (*get_sms_alarm_detail_bill)(void* h, char const*, char const*, int, char const*, int, int,
                                    int, callback_m* cb);                     // 36
  void (*request_2_step_captcha)(void* h, char const*, int, callback_m* cb);  // 37
  void (*update_device_config_for_linkman_info)(void* h, char const*, char const*, int, char const*,
                                                char const*, char const*,
                                                callback_m* cb);  // 38
  // The widest entry: thirteen arguments before cb, nine of them texts. Its second parameter is an
  // unsigned short, the same type as the port set_addr takes. Any text fits any char const*
  // position, so argument order is checked only by the caller.
  void (*save_token)(void* h, char const*, unsigned short, char const*, int, char const*, int, int,
                     char const*, char const*, char const*, char const*, char const*, char const*,
                     callback_m* cb);                        // 39
  void (*user_exist)(void* h, char const*, callback_m* cb);  // 40
  void (*register_user_with_mobile)(void* h, char const*, char const*, char const*, char const*,
                                    callback_m* cb);  // 41
  void (*register_user_with_email)(void* h, char const*, char const*, char const*,
                                   callback_m* cb);                                     // 42
  void (*request_mobile_captcha)(void* h, char const*, char const*, callback_m* cb);    // 43
  void (*request_mobile_auth_code)(void* h, char const*, char const*, callback_m* cb);  // 44
  void (*reset_password_by_email)(void* h, char const*, char const*, callback_m* cb);   // 45
  void (*reset_password_by_mobile)(void* h, char const*, char const*, char const*, char const*,
                                   callback_m* cb);                                   // 46
  void (*set_privacy)(void* h, char const*, int, callback_m* cb);                     // 47
  void (*get_privacy)(void* h, char const*, callback_m* cb);                          // 48
  void (*get_session_left_time)(void* h, callback_m* cb);                             // 49
  void (*get_server_version)(void* h, callback_m* cb);                                // 50
  void (*get_alarm_history)(void* h, char const*, char const*, int, callback_m* cb);  // 51
  void (*get_alarm_history_unread_count)(void* h, callback_m* cb);                    // 52
  void (*mark_alarm_history_all_read)(void* h, callback_m* cb);                       // 53
  void (*mark_alarm_history_read)(void* h, char const*, callback_m* cb);              // 54
  void (*get_system_notification_info)(void* h, char const*, char const*,
                                       callback_m* cb);  // 55
  void (*register_user_by_mobile)(void* h, char const*, char const*, char const*, char const*,
                                  callback_m* cb);                                        // 56
  void (*nick_name_exists)(void* h, char const*, callback_m* cb);                         // 57
  void (*upgrade_user_name)(void* h, char const*, char const*, callback_m* cb);           // 58
  void (*get_share_device)(void* h, int, char const*, bool, callback_m* cb);              // 59
  void (*cancel_device_share)(void* h, char const*, callback_m* cb);                      // 60
  // The share record travels as void*, so the compiler accepts a pointer to any object here and in
  // set_device_share. The int follows the pointer in both entries.
  void (*update_device_share)(void* h, void*, int, callback_m* cb);                       // 61
  void (*set_device_share)(void* h, void*, int, callback_m* cb);                          // 62
  void (*get_device_share_state_by_id)(void* h, char const*, callback_m* cb);             // 63
  void (*feedback)(void* h, char const*, char const*, char const*, callback_m* cb);       // 64
  void (*get_alarm)(void* h, char const*, callback_m* cb);                                // 65
  void (*delete_alarm_history)(void* h, char const*, callback_m* cb);                     // 66
  // Takes an action name and a body text instead of fixed fields, and completes through cb like
  // the other operations.
  void (*common_command)(void* h, char const* action, char const* body, callback_m* cb);  // 67
  // From here through slot 80, entries take no callback_m and return at once. They can only hand
  // back what earlier replies left in the session, never wait for a new one.
  std::vector<alarm_history_record*>* (*get_alarm_history_list)(void* h);                 // 68
  // Returns int, not size_t. An index taken from this count can be past the page by the time
  // copy_alarm_history_item runs, if a refill shrinks the page between the two calls.
  int (*get_alarm_history_count)(void* h);                                                // 69
  std::vector<system_notice_record*>* (*get_sys_noti_info_list)(void* h);                 // 70
  int (*get_sys_noti_info_count)(void* h);                                                // 71
  // A non-const pointer into the session's own record, so writing through it changes what later
  // calls to user_info return.
  _USER_INFO* (*user_info)(void* h);                                                      // 72
  // The unlocked counterpart of copy_server_time in slot 89. Both the pointer and the text it
  // points to can change when the next reply arrives.
  char* (*server_time)(void* h);                                                          // 73
  char* (*server_version)(void* h);                                                       // 74
  // Returns a handle by value, unlike the raw pointers around it. The retain that handle carries
  // belongs to the caller.
  device_manager_r (*get_tree)(void* h);                                                  // 75
  // The only accessor that returns const text: server_time and server_version hand out writable
  // char*.
  const char* (*get_describe)(void* h);                                                   // 76
  vas_user_record* (*vas_user_info)(void* h);                                             // 77
  std::vector<transfer_service_info*>* (*transfer_info_list)(void* h);                    // 78
  std::vector<vas_detail_record*>* (*vas_info_list)(void* h);                             // 79
  std::vector<share_device_record*>* (*device_info_new_list)(void* h);                    // 80
  // Slots 81 to 87 are operations again, placed after the accessors. Each completes through cb
  // like slots 0 to 67.
  void (*authenticate_by_admin)(void* h, char const*, char const*, callback_m* cb);       // 81
  void (*register_user_by_admin)(void* h, char const*, char const*, callback_m* cb);      // 82
  void (*delete_user_by_admin)(void* h, char const*, callback_m* cb);                     // 83
  void (*reset_user_password_by_admin)(void* h, char const*, callback_m* cb);             // 84
  void (*bind_device_to_user_by_admin)(void* h, char const*, char const*, char const*,
                                       callback_m* cb);  // 85
  void (*unbind_device_from_user_by_admin)(void* h, char const*, char const*,
                                           callback_m* cb);              // 86
  void (*get_device_by_sn_admin)(void* h, char const*, callback_m* cb);  // 87
  // Copies the alarm page's record at index under the lock its refill
  // takes: false past the page.
  bool (*copy_alarm_history_item)(void* h, int index, alarm_history_record* out);  // 88
  // Copies the server time text under the lock its "GetTime" reply takes:
  // false while there is none.
  bool (*copy_server_time)(void* h, std::string* out);  // 89
  // The session's tree as it stands now, as a state to share between
  // holders (retained once for the caller): the session changes it no
  // more, and every call until its next change gets the same state.
  // get_tree, by contrast, gives the working tree that follows every
  // change. Empty for a session without a tree.
  device_manager_r (*share_tree)(void* h);  // 90
};
// 91 counts slots 0 through 90. Adding an entry without raising this number fails the build, which
// stops the table and its count from drifting apart.
static_assert(bio_method_count<websvc_vtbl_t>() == 91);

// A typed handle over the table. Each method is const and forwards its arguments, with the handle
// h first, to the entry of the same name. No wrapper checks or converts anything, so null texts
// and out-of-range ints reach the implementation as given.
class websvc_r : public bio_ref_tt<websvc_r, websvc_vtbl_t> {
 public:
  // constexpr, so the identifier can be read through the class without any object, just as
  // updatesvc_r::uid can.
  static constexpr const char* uid = "uid.impl.server.websvc";
  using bio_ref_tt::bio_ref_tt;

  // Returns before logout completes, since the entry returns void. The result arrives only through
  // cb.
  void logout(callback_m* cb) const { vtbl()->logout(h, cb); }
  void set_addr(char const* host, unsigned short port) const { vtbl()->set_addr(h, host, port); }
  void set_plat_info(char const* type, char const* screen, char const* version) const {
    vtbl()->set_plat_info(h, type, screen, version);
  }
  // The conversion to unsigned happens at this call. For example, an int of -1 passed here arrives
  // as 4294967295 when unsigned int is 32 bits wide.
  void set_keep_time(unsigned int seconds) const { vtbl()->set_keep_time(h, seconds); }
  void authenticate_v1(char const* name, char const* password, callback_m* cb) const {
    vtbl()->authenticate_v1(h, name, password, cb);
  }
  void authenticate(char const* name, char const* password, callback_m* cb) const {
    vtbl()->authenticate(h, name, password, cb);
  }
  // Argument positions match the table entry one to one. The wrapper adds only the handle.
  void add_group(char const* a0, char const* a1, int a2, callback_m* cb) const {
    vtbl()->add_group(h, a0, a1, a2, cb);
  }
  void bind_device(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->bind_device(h, a0, a1, cb);
  }
  void change_device_group(int a0, int a1, callback_m* cb) const {
    vtbl()->change_device_group(h, a0, a1, cb);
  }
  void delete_group(int a0, callback_m* cb) const { vtbl()->delete_group(h, a0, cb); }
  void get_device_info(char const* a0, device_r* a1, callback_m* cb) const {
    vtbl()->get_device_info(h, a0, a1, cb);
  }
  void get_device_list(callback_m* cb) const { vtbl()->get_device_list(h, cb); }
  void get_group_list(callback_m* cb) const { vtbl()->get_group_list(h, cb); }
  void get_my_ip(callback_m* cb) const { vtbl()->get_my_ip(h, cb); }
  void get_user_info(callback_m* cb) const { vtbl()->get_user_info(h, cb); }
  // Passes the caller's own object by reference, not a copy. The caller's object must therefore
  // stay alive for the length of this call.
  void modify_group(_QVGroupInfo& a0, callback_m* cb) const { vtbl()->modify_group(h, a0, cb); }
  void move_group(int a0, int a1, callback_m* cb) const { vtbl()->move_group(h, a0, a1, cb); }
  void rename_device(int a0, char const* a1, callback_m* cb) const {
    vtbl()->rename_device(h, a0, a1, cb);
  }
  void unbind_device(int a0, callback_m* cb) const { vtbl()->unbind_device(h, a0, cb); }
  void register_user(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->register_user(h, a0, a1, cb);
  }
  void register_and_bind_user(char const* a0, char const* a1, char const* a2, char const* a3,
                              callback_m* cb) const {
    vtbl()->register_and_bind_user(h, a0, a1, a2, a3, cb);
  }
  // Keeps the full unsigned 64-bit value. Passing a signed or narrower value converts it at this
  // call.
  void get_dispatch_alarm(char const* a0, unsigned long long a1, callback_m* cb) const {
    vtbl()->get_dispatch_alarm(h, a0, a1, cb);
  }
  // The three ints and the two trailing texts go through in this exact order. Nothing here tells
  // them apart.
  void get_history_alarm(char const* a0, int a1, int a2, int a3, char const* a4, char const* a5,
                         callback_m* cb) const {
    vtbl()->get_history_alarm(h, a0, a1, a2, a3, a4, a5, cb);
  }
  void handle_alarm(int a0, int a1, char const* a2, callback_m* cb) const {
    vtbl()->handle_alarm(h, a0, a1, a2, cb);
  }
  void get_alarm_handled_history(int a0, char const* a1, char const* a2, char const* a3,
                                 callback_m* cb) const {
    vtbl()->get_alarm_handled_history(h, a0, a1, a2, a3, cb);
  }
  void get_transfer_service_info(device_r* a0, callback_m* cb) const {
    vtbl()->get_transfer_service_info(h, a0, cb);
  }
  void get_server_time(callback_m* cb) const { vtbl()->get_server_time(h, cb); }
  void modify_password(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->modify_password(h, a0, a1, cb);
  }
  void get_disposing_alarm(char const* a0, char const* a1, int a2, callback_m* cb) const {
    vtbl()->get_disposing_alarm(h, a0, a1, a2, cb);
  }
  void update_handled_alarm(char const* a0, int a1, char const* a2, callback_m* cb) const {
    vtbl()->update_handled_alarm(h, a0, a1, a2, cb);
  }
  // Ten arguments plus cb, in the table's order: two texts, four ints, three texts.
  void set_vas_detail_record(char const* a0, char const* a1, int a2, int a3, int a4, int a5,
                             char const* a6, char const* a7, char const* a8, callback_m* cb) const {
    vtbl()->set_vas_detail_record(h, a0, a1, a2, a3, a4, a5, a6, a7, a8, cb);
  }
  void get_vas_detail_record(char const* a0, char const* a1, char const* a2, int a3, int a4, int a5,
                             callback_m* cb) const {
    vtbl()->get_vas_detail_record(h, a0, a1, a2, a3, a4, a5, cb);
  }
  void get_vas_user_info(callback_m* cb) const { vtbl()->get_vas_user_info(h, cb); }
  void get_transfer_service_info_ex(callback_m* cb) const {
    vtbl()->get_transfer_service_info_ex(h, cb);
  }
  void get_device_transfer_config(int a0, callback_m* cb) const {
    vtbl()->get_device_transfer_config(h, a0, cb);
  }
  void authenticate_with_captcha(char const* a0, char const* a1, char const* a2,
                                 callback_m* cb) const {
    vtbl()->authenticate_with_captcha(h, a0, a1, a2, cb);
  }
  void get_sms_alarm_detail_bill(char const* a0, char const* a1, int a2, char const* a3, int a4,
                                 int a5, int a6, callback_m* cb) const {
    vtbl()->get_sms_alarm_detail_bill(h, a0, a1, a2, a3, a4, a5, a6, cb);
  }
  void request_2_step_captcha(char const* a0, int a1, callback_m* cb) const {
    vtbl()->request_2_step_captcha(h, a0, a1, cb);
  }
  void update_device_config_for_linkman_info(char const* a0, char const* a1, int a2, char const* a3,
                                             char const* a4, char const* a5, callback_m* cb) const {
    vtbl()->update_device_config_for_linkman_info(h, a0, a1, a2, a3, a4, a5, cb);
  }
  // Fourteen parameters including cb, forwarded in order. This is the only wrapper whose second
  // argument is an unsigned short.
  void save_token(char const* a0, unsigned short a1, char const* a2, int a3, char const* a4, int a5,
                  int a6, char const* a7, char const* a8, char const* a9, char const* a10,
                  char const* a11, char const* a12, callback_m* cb) const {
    vtbl()->save_token(h, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, cb);
  }
  void user_exist(char const* a0, callback_m* cb) const { vtbl()->user_exist(h, a0, cb); }
  void register_user_with_mobile(char const* a0, char const* a1, char const* a2, char const* a3,
                                 callback_m* cb) const {
    vtbl()->register_user_with_mobile(h, a0, a1, a2, a3, cb);
  }
  void register_user_with_email(char const* a0, char const* a1, char const* a2,
                                callback_m* cb) const {
    vtbl()->register_user_with_email(h, a0, a1, a2, cb);
  }
  void request_mobile_captcha(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->request_mobile_captcha(h, a0, a1, cb);
  }
  void request_mobile_auth_code(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->request_mobile_auth_code(h, a0, a1, cb);
  }
  void reset_password_by_email(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->reset_password_by_email(h, a0, a1, cb);
  }
  void reset_password_by_mobile(char const* a0, char const* a1, char const* a2, char const* a3,
                                callback_m* cb) const {
    vtbl()->reset_password_by_mobile(h, a0, a1, a2, a3, cb);
  }
  void set_privacy(char const* a0, int a1, callback_m* cb) const {
    vtbl()->set_privacy(h, a0, a1, cb);
  }
  void get_privacy(char const* a0, callback_m* cb) const { vtbl()->get_privacy(h, a0, cb); }
  void get_session_left_time(callback_m* cb) const { vtbl()->get_session_left_time(h, cb); }
  void get_server_version(callback_m* cb) const { vtbl()->get_server_version(h, cb); }
  void get_alarm_history(char const* a0, char const* a1, int a2, callback_m* cb) const {
    vtbl()->get_alarm_history(h, a0, a1, a2, cb);
  }
  void get_alarm_history_unread_count(callback_m* cb) const {
    vtbl()->get_alarm_history_unread_count(h, cb);
  }
  void mark_alarm_history_all_read(callback_m* cb) const {
    vtbl()->mark_alarm_history_all_read(h, cb);
  }
  void mark_alarm_history_read(char const* a0, callback_m* cb) const {
    vtbl()->mark_alarm_history_read(h, a0, cb);
  }
  void get_system_notification_info(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->get_system_notification_info(h, a0, a1, cb);
  }
  void register_user_by_mobile(char const* a0, char const* a1, char const* a2, char const* a3,
                               callback_m* cb) const {
    vtbl()->register_user_by_mobile(h, a0, a1, a2, a3, cb);
  }
  void nick_name_exists(char const* a0, callback_m* cb) const {
    vtbl()->nick_name_exists(h, a0, cb);
  }
  void upgrade_user_name(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->upgrade_user_name(h, a0, a1, cb);
  }
  // The only bool parameter in the table. An int or a pointer given in that position converts to
  // bool silently.
  void get_share_device(int a0, char const* a1, bool a2, callback_m* cb) const {
    vtbl()->get_share_device(h, a0, a1, a2, cb);
  }
  void cancel_device_share(char const* a0, callback_m* cb) const {
    vtbl()->cancel_device_share(h, a0, cb);
  }
  // void* in both share wrappers, so any object pointer converts implicitly. The type the
  // implementation expects is not visible at this call.
  void update_device_share(void* a0, int a1, callback_m* cb) const {
    vtbl()->update_device_share(h, a0, a1, cb);
  }
  void set_device_share(void* a0, int a1, callback_m* cb) const {
    vtbl()->set_device_share(h, a0, a1, cb);
  }
  void get_device_share_state_by_id(char const* a0, callback_m* cb) const {
    vtbl()->get_device_share_state_by_id(h, a0, cb);
  }
  void feedback(char const* a0, char const* a1, char const* a2, callback_m* cb) const {
    vtbl()->feedback(h, a0, a1, a2, cb);
  }
  void get_alarm(char const* a0, callback_m* cb) const { vtbl()->get_alarm(h, a0, cb); }
  void delete_alarm_history(char const* a0, callback_m* cb) const {
    vtbl()->delete_alarm_history(h, a0, cb);
  }
  // Action and body pass through untouched, and each forwarded argument is named here, unlike most
  // wrappers.
  void common_command(char const* action, char const* body, callback_m* cb) const {
    vtbl()->common_command(h, action, body, cb);
  }
  // Returns the session's vector itself, since only a pointer comes back. Iterating it does not go
  // through the lock that copy_alarm_history_item takes.
  std::vector<alarm_history_record*>* get_alarm_history_list() const {
    return vtbl()->get_alarm_history_list(h);
  }
  int get_alarm_history_count() const { return vtbl()->get_alarm_history_count(h); }
  // The locked way to walk the alarm page. Loop from 0 to get_alarm_history_count() and stop at
  // the first false. For example, with a count of 5 and a refill to 3 records in between, indices
  // 3 and 4 return false.
  bool copy_alarm_history_item(int index, alarm_history_record* out) const {
    return vtbl()->copy_alarm_history_item(h, index, out);
  }
  std::vector<system_notice_record*>* get_sys_noti_info_list() const {
    return vtbl()->get_sys_noti_info_list(h);
  }
  int get_sys_noti_info_count() const { return vtbl()->get_sys_noti_info_count(h); }
  // Hands back the session's record through a non-const pointer, as slot 72 does.
  _USER_INFO* user_info() const { return vtbl()->user_info(h); }
  char* server_time() const { return vtbl()->server_time(h); }
  // On true, out holds its own std::string copy, which later replies cannot change.
  bool copy_server_time(std::string* out) const { return vtbl()->copy_server_time(h, out); }
  // With no change between two calls, both get the same state. Each call adds its own retain, so
  // each result is released separately.
  device_manager_r share_tree() const { return vtbl()->share_tree(h); }
  char* server_version() const { return vtbl()->server_version(h); }
  // The working tree that keeps following the session's changes, as opposed to share_tree's fixed
  // state.
  device_manager_r get_tree() const { return vtbl()->get_tree(h); }
  const char* get_describe() const { return vtbl()->get_describe(h); }
  vas_user_record* vas_user_info() const { return vtbl()->vas_user_info(h); }
  std::vector<transfer_service_info*>* transfer_info_list() const {
    return vtbl()->transfer_info_list(h);
  }
  std::vector<vas_detail_record*>* vas_info_list() const { return vtbl()->vas_info_list(h); }
  std::vector<share_device_record*>* device_info_new_list() const {
    return vtbl()->device_info_new_list(h);
  }
  // Admin wrappers forward to slots 81 to 87 in the same way as the operations above.
  void authenticate_by_admin(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->authenticate_by_admin(h, a0, a1, cb);
  }
  void register_user_by_admin(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->register_user_by_admin(h, a0, a1, cb);
  }
  void delete_user_by_admin(char const* a0, callback_m* cb) const {
    vtbl()->delete_user_by_admin(h, a0, cb);
  }
  void reset_user_password_by_admin(char const* a0, callback_m* cb) const {
    vtbl()->reset_user_password_by_admin(h, a0, cb);
  }
  void bind_device_to_user_by_admin(char const* a0, char const* a1, char const* a2,
                                    callback_m* cb) const {
    vtbl()->bind_device_to_user_by_admin(h, a0, a1, a2, cb);
  }
  void unbind_device_from_user_by_admin(char const* a0, char const* a1, callback_m* cb) const {
    vtbl()->unbind_device_from_user_by_admin(h, a0, a1, cb);
  }
  void get_device_by_sn_admin(char const* a0, callback_m* cb) const {
    vtbl()->get_device_by_sn_admin(h, a0, cb);
  }
};

// The implementing side: one non-const method per table entry, with the same names and parameters.
// bio_base_t takes websvc_t itself as its template argument.
class websvc_t : public bio_base_t<websvc_t> {
 public:
  websvc_t();
  // virtual, so classes derived from websvc_t run their own destructors when deleted through a
  // websvc_t pointer.
  virtual ~websvc_t();

  // Declared first, matching its slot 0 in the table.
  void logout(callback_m* cb);
  void set_addr(char const* host, unsigned short port);
  void set_plat_info(char const* type, char const* screen, char const* version);
  void set_keep_time(unsigned int seconds);
  void authenticate_v1(char const* name, char const* password, callback_m* cb);
  void authenticate(char const* name, char const* password, callback_m* cb);
  void add_group(char const*, char const*, int, callback_m* cb);
  void bind_device(char const*, char const*, callback_m* cb);
  void change_device_group(int, int, callback_m* cb);
  void delete_group(int, callback_m* cb);
  void get_device_info(char const*, device_r*, callback_m* cb);
  void get_device_list(callback_m* cb);
  void get_group_list(callback_m* cb);
  void get_my_ip(callback_m* cb);
  void get_user_info(callback_m* cb);
  void modify_group(_QVGroupInfo&, callback_m* cb);
  void move_group(int, int, callback_m* cb);
  void rename_device(int, char const*, callback_m* cb);
  void unbind_device(int, callback_m* cb);
  void register_user(char const*, char const*, callback_m* cb);
  void register_and_bind_user(char const*, char const*, char const*, char const*, callback_m* cb);
  void get_dispatch_alarm(char const*, unsigned long long, callback_m* cb);
  void get_history_alarm(char const*, int, int, int, char const*, char const*, callback_m* cb);
  void handle_alarm(int, int, char const*, callback_m* cb);
  void get_alarm_handled_history(int, char const*, char const*, char const*, callback_m* cb);
  void get_transfer_service_info(device_r*, callback_m* cb);
  void get_server_time(callback_m* cb);
  void modify_password(char const*, char const*, callback_m* cb);
  void get_disposing_alarm(char const*, char const*, int, callback_m* cb);
  void update_handled_alarm(char const*, int, char const*, callback_m* cb);
  void set_vas_detail_record(char const*, char const*, int, int, int, int, char const*, char const*,
                             char const*, callback_m* cb);
  void get_vas_detail_record(char const*, char const*, char const*, int, int, int, callback_m* cb);
  void get_vas_user_info(callback_m* cb);
  void get_transfer_service_info_ex(callback_m* cb);
  void get_device_transfer_config(int, callback_m* cb);
  void authenticate_with_captcha(char const*, char const*, char const*, callback_m* cb);
  void get_sms_alarm_detail_bill(char const*, char const*, int, char const*, int, int, int,
                                 callback_m* cb);
  void request_2_step_captcha(char const*, int, callback_m* cb);
  void update_device_config_for_linkman_info(char const*, char const*, int, char const*,
                                             char const*, char const*, callback_m* cb);
  void save_token(char const*, unsigned short, char const*, int, char const*, int, int, char const*,
                  char const*, char const*, char const*, char const*, char const*, callback_m* cb);
  void user_exist(char const*, callback_m* cb);
  void register_user_with_mobile(char const*, char const*, char const*, char const*,
                                 callback_m* cb);
  void register_user_with_email(char const*, char const*, char const*, callback_m* cb);
  void request_mobile_captcha(char const*, char const*, callback_m* cb);
  void request_mobile_auth_code(char const*, char const*, callback_m* cb);
  void reset_password_by_email(char const*, char const*, callback_m* cb);
  void reset_password_by_mobile(char const*, char const*, char const*, char const*, callback_m* cb);
  void set_privacy(char const*, int, callback_m* cb);
  void get_privacy(char const*, callback_m* cb);
  void get_session_left_time(callback_m* cb);
  void get_server_version(callback_m* cb);
  void get_alarm_history(char const*, char const*, int, callback_m* cb);
  void get_alarm_history_unread_count(callback_m* cb);
  void mark_alarm_history_all_read(callback_m* cb);
  void mark_alarm_history_read(char const*, callback_m* cb);
  void get_system_notification_info(char const*, char const*, callback_m* cb);
  void register_user_by_mobile(char const*, char const*, char const*, char const*, callback_m* cb);
  void nick_name_exists(char const*, callback_m* cb);
  void upgrade_user_name(char const*, char const*, callback_m* cb);
  void get_share_device(int, char const*, bool, callback_m* cb);
  void cancel_device_share(char const*, callback_m* cb);
  void update_device_share(void*, int, callback_m* cb);
  void set_device_share(void*, int, callback_m* cb);
  void get_device_share_state_by_id(char const*, callback_m* cb);
  void feedback(char const*, char const*, char const*, callback_m* cb);
  void get_alarm(char const*, callback_m* cb);
  void delete_alarm_history(char const*, callback_m* cb);
  void common_command(char const* action, char const* body, callback_m* cb);
  // Unlike the websvc_r wrappers, these accessors are not const.
  std::vector<alarm_history_record*>* get_alarm_history_list();
  int get_alarm_history_count();
  // Sits beside the alarm page accessors it goes with, although its table slot is 88.
  bool copy_alarm_history_item(int index, alarm_history_record* out);
  std::vector<system_notice_record*>* get_sys_noti_info_list();
  int get_sys_noti_info_count();
  _USER_INFO* user_info();
  char* server_time();
  // Sits beside server_time, although its table slot is 89.
  bool copy_server_time(std::string* out);
  // Sits beside server_version and get_tree, although its table slot is 90.
  device_manager_r share_tree();
  char* server_version();
  device_manager_r get_tree();
  const char* get_describe();
  vas_user_record* vas_user_info();
  std::vector<transfer_service_info*>* transfer_info_list();
  std::vector<vas_detail_record*>* vas_info_list();
  std::vector<share_device_record*>* device_info_new_list();
  // The admin operations come last, matching slots 81 to 87.
  void authenticate_by_admin(char const*, char const*, callback_m* cb);
  void register_user_by_admin(char const*, char const*, callback_m* cb);
  void delete_user_by_admin(char const*, callback_m* cb);
  void reset_user_password_by_admin(char const*, callback_m* cb);
  void bind_device_to_user_by_admin(char const*, char const*, char const*, callback_m* cb);
  void unbind_device_from_user_by_admin(char const*, char const*, callback_m* cb);
  void get_device_by_sn_admin(char const*, callback_m* cb);

  // Returns the stored pointer itself and is const, so code holding a const websvc_t can still
  // reach the ServiceImpl.
  ServiceImpl* impl() const { return impl_; }

 private:
  // The only data member declared here, handed out as is by impl().
  ServiceImpl* impl_;
};

// Fills the component's records and registers them; running it again
// changes nothing.
void register_websvc_interfaces();
