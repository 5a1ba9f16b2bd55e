// Result codes of the SDK interface.
//
// Every interface function returns a 32-bit result. 0 is success. The codes
// below are the interface's own; any other value is the failing SDK
// component's code with its top four bits cleared (see sdk_component_code),
// or a platform reply that a particular account call passes through.
#pragma once
#include <cstdint>

// Success.
constexpr int SDK_OK = 0;
// The holder behind a handle is empty: the session, stream or tree it held
// was closed, logged out or released.
constexpr int SDK_ERR_EMPTY_HANDLE = -1;
// The SDK object the call should create could not be created.
constexpr int SDK_ERR_CREATE = 0x1000002;
// An argument is missing or out of range: a null pointer or handle, a text
// that is too long, a negative index or count.
constexpr int SDK_ERR_ARGUMENT = 0x1000003;
// An iteration has no more items.
constexpr int SDK_ERR_NO_MORE = 0x1000006;
// The SDK did not complete a blocking call within the blocking time-out.
constexpr int SDK_ERR_TIMEOUT = 0x1000007;
// A platform call went out whole and its answer never came: the platform
// may have applied it. Never a plain failure (the service client's
// 0x40800013 as the interface passes it on).
constexpr int SDK_ERR_NO_ANSWER = 0x800013;
// The device tree's sort reported a failure.
constexpr int SDK_ERR_SORT = 1;
// server_login: signed in, with a notice from the platform for the user.
constexpr int SDK_LOGIN_SIGNED_IN_NOTICE = 14;

// A component code as the interface returns it: the top four bits, which
// carry the component family, are cleared, so the result is never negative
// (0x40900105 becomes 0x00900105).
constexpr int sdk_component_code(uint32_t code) { return static_cast<int>(code & 0x0FFFFFFFu); }

// Platform refusals of the account calls (chosen per call from the
// platform's reply).
constexpr int SDK_ERR_LOGIN_V1_REFUSED = 0x700003;    // the older sign-in refused too
constexpr int SDK_ERR_BIND_REFUSED = 0x70000D;        // binding a device refused
constexpr int SDK_ERR_UNBIND_REFUSED = 0x70000E;      // unbinding a device refused
constexpr int SDK_ERR_USER_TAKEN = 0x700014;          // the user name is taken
constexpr int SDK_ERR_USER_UNKNOWN = 0x700015;        // no such user name
constexpr int SDK_ERR_MOBILE_MALFORMED = 0x700016;    // not a mobile number
constexpr int SDK_ERR_CAPTCHA_WRONG = 0x700017;       // wrong verification code
constexpr int SDK_ERR_ACCOUNT_REFUSED_18 = 0x700018;  // refusals without a text of their own
constexpr int SDK_ERR_ACCOUNT_REFUSED_19 = 0x700019;
constexpr int SDK_ERR_EMAIL_MALFORMED = 0x70001A;       // not an e-mail address
constexpr int SDK_ERR_SMS_UNAVAILABLE = 0x70001B;       // the SMS service is down
constexpr int SDK_ERR_USER_MOBILE_MISMATCH = 0x70001C;  // user name and mobile do not match
constexpr int SDK_ERR_ACCOUNT_REFUSED_1D = 0x70001D;
constexpr int SDK_ERR_ACCOUNT_REFUSED_1E = 0x70001E;
constexpr int SDK_ERR_ACCOUNT_REFUSED_1F = 0x70001F;
constexpr int SDK_ERR_USER_EMAIL_MISMATCH = 0x700020;  // user name and e-mail do not match
constexpr int SDK_ERR_EMAIL_UNVERIFIED = 0x700021;     // the e-mail address is not verified
constexpr int SDK_ERR_MAIL_UNAVAILABLE = 0x700022;     // the mail service is down
constexpr int SDK_ERR_ACCOUNT_REFUSED_23 = 0x700023;
constexpr int SDK_ERR_ACCOUNT_REFUSED_24 = 0x700024;
constexpr int SDK_ERR_ACCOUNT_REFUSED_25 = 0x700025;
constexpr int SDK_ERR_MOBILE_UNVERIFIED = 0x700026;     // the mobile number is not verified
constexpr int SDK_ERR_PLATFORM_INTERNAL = 0x700027;     // the platform's internal error (-99)
constexpr int SDK_ERR_ALARM_HISTORY = 0x70002D;         // fetching the alarm history failed
constexpr int SDK_ERR_ALARM_UNREAD_COUNT = 0x70002E;    // counting unread alarms failed
constexpr int SDK_ERR_ALARM_MARK_READ = 0x70002F;       // marking alarms read failed
constexpr int SDK_ERR_ALARM_MARK_REFUSED_1 = 0x700032;  // marking an alarm read refused (1)
constexpr int SDK_ERR_ALARM_MARK_REFUSED_2 = 0x700033;  // marking an alarm read refused (2)
constexpr int SDK_ERR_PLATFORM = 0x700036;              // any other platform error
