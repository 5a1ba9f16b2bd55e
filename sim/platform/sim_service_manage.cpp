// The simulated platform's group and device management, account,
// contact, privacy and session operations, and the token service's
// "SaveDeviceToken". Answers are fixed: tests script anything else.
#include <atomic>
#include <memory>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
// BindDevice binds a device whose password is this one and refuses others.
constexpr const char* k_bind_password = "bind-Pa55";
constexpr int k_bound_device_id = 345;
// The first id AddGroup gives.
constexpr int k_first_group_id = 100;

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

std::string code(int c) { return element("Code", std::to_string(c)); }

// An operation for signed-in sessions only, answering `result`.
void teach_signed_in(sim_service_t& s, const std::string& operation, std::string result) {
  s.platform().on(operation, [&s, operation, result](const platform_request_t& r) {
    if (!s.session_account(r)) return soap_fault("The session has not signed in");
    return soap_ok(operation, result);
  });
}
}  // namespace

void install_manage_operations(sim_service_t& s) {
  for (const char* op : {"DeleteGroup", "ModifyGroup", "MoveGroup", "UnbindDevice", "RenameDevice",
                         "ChangeDeviceGroup", "UpdateDeviceConfigForLinkManInfo", "SetPrivacy"})
    teach_signed_in(s, op, "true");
  // True with the right old password (the account takes the new one),
  // false with a wrong one, and no result at all for a sub-account.
  s.platform().on("ModifyPassword", [&s](const platform_request_t& r) {
    auto account = s.session_account(r);
    if (!account) return soap_fault("The session has not signed in");
    if (account->sub_account) return soap_ok_without_result("ModifyPassword");
    const bool ok =
        request_param(r, "oldPass") == account->password && !request_param(r, "newPass").empty();
    if (ok) s.set_password(account->name, request_param(r, "newPass"));
    return soap_ok("ModifyPassword", ok ? "true" : "false");
  });
  teach_signed_in(s, "GetPrivacy", "0");
  teach_signed_in(s, "GetSessionLeftTime", "600");
  teach_signed_in(s, "Version", "3.2.1");
  auto next_group = std::make_shared<std::atomic<int>>(k_first_group_id);
  s.platform().on("AddGroup", [&s, next_group](const platform_request_t& r) {
    if (!s.session_account(r)) return soap_fault("The session has not signed in");
    return soap_ok("AddGroup", std::to_string((*next_group)++));
  });
  s.platform().on("BindDevice", [&s](const platform_request_t& r) {
    if (!s.session_account(r)) return soap_fault("The session has not signed in");
    bool ok = request_param(r, "pass") == k_bind_password;
    return soap_ok("BindDevice", std::to_string(ok ? k_bound_device_id : -1));
  });
  // Open to everyone; the operations the app does not use answer fixed
  // values.
  sim_platform_t& p = s.platform();
  for (const char* op :
       {"RegisterUser", "RegisterAndBindUser", "AuthenticateWithCaptcha", "Request2StepCaptcha"})
    p.on(op, [op](const platform_request_t&) { return soap_ok(op, "true"); });
  for (const char* op : {"RegisterUserWithMobile", "RequestMobileAuthCode"})
    p.on(op, [op](const platform_request_t&) { return soap_ok(op, code(0)); });
}

void install_token_operations(sim_platform_t& token) {
  token.on("SaveDeviceToken",
           [](const platform_request_t&) { return soap_ok("SaveDeviceToken", "0", {}, true); });
}

}  // namespace qvsim
