// The simulated platform's operations: account data from a fixture file
// and one handler per SOAP operation, taught to a sim_platform_t.
//
//   qvsim::sim_platform_t platform;
//   qvsim::sim_service_t service(platform);
//   service.load_accounts(qvsim::sim_platform_fixture("accounts.ini"));
//   service.load_records(qvsim::sim_platform_fixture("account_records.ini"));
//   service.install();
//   platform.start();
//
// Each group of operations lives in its own file and is taught by its own
// install function, called from install(). A successful sign-in opens a
// session named by a cookie; operations that need one answer a SOAP fault
// without it. Scripted replies (sim_platform_t::script) still go first.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/platform/sim_platform.h"
#include "sim/platform/sim_records.h"

namespace qvsim {

struct sim_account_t {
  std::string name;
  std::string password;
  int v2_code = 1;
  std::string v2_description;
  bool v2_fault = false;
  // A sub-account: ModifyPassword answers it without a result.
  bool sub_account = false;
  std::vector<std::string> roles;
  // The GetUserInfo result elements in file order, texts as written; an
  // entry "Roles" stands where the roles go.
  std::vector<std::pair<std::string, std::string>> record;
};

// The accounts of a fixture file; nullopt when it cannot be read or a line
// is malformed.
std::optional<std::vector<sim_account_t>> read_sim_accounts(const std::string& path);
// The path of a fixture file of the simulated platform.
std::string sim_platform_fixture(const std::string& name);

// The text of the first request element of that name ("" when absent),
// XML entities resolved.
std::string request_param(const platform_request_t& r, const std::string& name);
// The bytes of standard Base64 text; "" when it is not Base64.
std::string sim_base64_decode(const std::string& text);

// The store-patrol and people-counting state every account shares: rights
// answers, patrol items, saved patrol records and people counts.
struct sim_patrol_t {
  struct record_t {
    std::string id, device_id, device_name, item_ids, create_time;
    size_t image_bytes = 0;  // Base64 text length of the picture
  };
  struct vca_t {
    std::string time;
    int in = 0, out = 0;
  };
  std::mutex m;
  // Accounts have neither right until a test or the demo grants them.
  int power_value = 0;  // GetPowerValueResult; bit 1 (value 2) is people counting
  int patrol_code = 0;  // CheckShopPatrolPower's Code; 1 or 2 grant store patrol
  // The Code for the named accounts instead of patrol_code.
  std::map<std::string, int> account_patrol_codes;
  std::vector<std::pair<std::string, std::string>> items;  // id, name in order
  int next_item_id = 1;
  std::vector<record_t> records;
  std::vector<vca_t> counts;
  // Records per GetPatrolHistory page.
  static constexpr size_t k_page_size = 10;
};

class sim_service_t {
 public:
  // Name of the cookie that carries the session.
  static constexpr const char* k_session_cookie = "QVAuth";
  // The verification code every simulated SMS carries.
  static constexpr const char* k_sms_captcha = "520131";
  // The first ID given to an account made by registration.
  static constexpr int k_first_new_id = 2001;

  explicit sim_service_t(sim_platform_t& platform);
  // The installed operations use this service: the platform stops serving
  // (its threads joined) before the service goes, whatever the order the
  // two were declared in.
  ~sim_service_t() { platform_.stop(); }
  sim_service_t(const sim_service_t&) = delete;
  sim_service_t& operator=(const sim_service_t&) = delete;

  bool load_accounts(const std::string& path);
  void add_account(sim_account_t a);
  // Adds an account unless its name is taken, with the next free "ID"
  // first in its record; false when taken.
  bool add_new_account(sim_account_t a);
  // A copy of every account, in the order added.
  std::vector<sim_account_t> accounts();
  // Adds the alarms, notices and shareable devices of a fixture file.
  bool load_records(const std::string& path);
  sim_records_t& records() { return *records_; }
  sim_patrol_t& patrol() { return *patrol_; }
  // Teaches the platform every operation built so far.
  void install();

  bool account_exists(const std::string& name);
  std::optional<sim_account_t> account(const std::string& name);
  // false when there is no such account.
  bool set_password(const std::string& name, const std::string& pass);
  // The next request of the operation is answered with that Code and
  // nothing else happens; later ones go to the operation again.
  void script_result(const std::string& operation, int code);
  // The account whose password matches, or nullopt.
  std::optional<sim_account_t> check_password(const std::string& name, const std::string& pass);
  // Opens a session for the account; the Set-Cookie lines to send with the
  // reply (the ASP.NET session line first, as the platform writes them).
  std::vector<std::string> open_session(const std::string& name);
  // The account of the request's session cookie, or nullopt.
  std::optional<sim_account_t> session_account(const platform_request_t& r);
  bool close_session(const platform_request_t& r);
  // A test's hold: every `operation` request of `account` (by its session,
  // or by the name a sign-in gives) waits `ms` before it is handled; 0
  // lifts it. While an account has a hold, each of its requests is logged
  // on standard error with its session, so a run can be checked.
  void hold_call(const std::string& account, const std::string& operation, int ms);
  // The ms the request is held.
  int held_ms(const platform_request_t& r);

  // What "GetTime" answers.
  void set_server_time(std::string t);
  std::string server_time();

  sim_platform_t& platform() { return platform_; }

  // Replaces a field of the fixture device with that serial number in
  // every answer that lists it (or adds the field): the address of a
  // simulated camera started beside the platform, say.
  void set_device_field(const std::string& sn, const std::string& key, const std::string& value);
  // The replacements for a serial number, in the order set.
  std::vector<std::pair<std::string, std::string>> device_fields(const std::string& sn);

  // Serves `bytes` at `path` (a GET of "/alarm/1.png", say) with that
  // content type; the address to list is picture_url(path).
  void serve_picture(const std::string& path, const std::string& content_type, std::string bytes);
  // "http://127.0.0.1:PORT" + path, the platform's own address (after start).
  std::string picture_url(const std::string& path);

  // Alarms per GetAlarmHistory page.
  size_t alarm_page_size() const { return alarm_page_size_; }
  void set_alarm_page_size(size_t n) { alarm_page_size_ = n == 0 ? 1 : n; }
  // How GetSystemMsg replies are shaped.
  enum class sysmsg_shape_t { plain, nested, malformed, short_reply };
  sysmsg_shape_t sysmsg_shape() const { return sysmsg_shape_; }
  void set_sysmsg_shape(sysmsg_shape_t shape) { sysmsg_shape_ = shape; }

 private:
  std::string i_session_token(const platform_request_t& r);

  sim_platform_t& platform_;
  std::mutex m_;
  std::vector<sim_account_t> accounts_;
  std::map<std::string, std::string> sessions_;  // token -> account name
  std::map<std::pair<std::string, std::string>, int> holds_;  // (account, operation) -> ms
  int next_session_ = 1;
  std::string server_time_ = "2024-05-06 07:08:09.123";
  std::shared_ptr<sim_records_t> records_ = std::make_shared<sim_records_t>();
  std::shared_ptr<sim_patrol_t> patrol_ = std::make_shared<sim_patrol_t>();
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> device_fields_;

  std::atomic<size_t> alarm_page_size_{5};
  std::atomic<sysmsg_shape_t> sysmsg_shape_{sysmsg_shape_t::plain};
};

// Teaching functions of the operation groups.
void install_session_operations(sim_service_t& s);
void install_alarm_operations(sim_service_t& s);
void install_sharing_operations(sim_service_t& s);
void install_notice_operations(sim_service_t& s);
// Groups, devices and relay assignments of fixtures/devices.ini.
void install_device_operations(sim_service_t& s);
// Group and device management, account, contact, privacy and session.
void install_manage_operations(sim_service_t& s);
// Registration and password recovery.
void install_register_operations(sim_service_t& s);
// Store patrol and people counting, on patrol().
void install_patrol_operations(sim_service_t& s);
// The token service (a second platform instance): "SaveDeviceToken".
void install_token_operations(sim_platform_t& token);
// The system messages of "sysmsg" records: "GetSystemMsg", asked with the
// client's own SOAP 1.1 envelope.
void install_system_message_operations(sim_service_t& s);

}  // namespace qvsim
