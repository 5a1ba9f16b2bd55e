/*
 * Turns the platform's integer replies to the account calls into the interface's result codes. The
 * session-less calls go through one table, a row per call indexed by replies 0..8; registration by
 * mobile and marking alarms read switch on the reply once the first value shows the call worked.
 * The internal-error reply is checked before any range test.
 */
#include "sdk/interface/account_replies.h"

#include "sdk/interface/sdk_result_codes.h"

namespace {

// Results of the replies 0..8, one row per session-less call.
constexpr int k_sessionless_rows[5][9] = {
    // user_exist: 0 and 1 are answers, not failures.
    {SDK_OK, SDK_OK, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM,
     SDK_ERR_PLATFORM, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM},
    // register_user_with_email
    {SDK_ERR_PLATFORM, SDK_OK, SDK_ERR_USER_TAKEN, SDK_ERR_EMAIL_MALFORMED, SDK_ERR_PLATFORM,
     SDK_ERR_PLATFORM, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM},
    // request_mobile_captcha
    {SDK_ERR_PLATFORM, SDK_OK, SDK_ERR_SMS_UNAVAILABLE, SDK_ERR_USER_MOBILE_MISMATCH,
     SDK_ERR_MOBILE_MALFORMED, SDK_ERR_USER_TAKEN, SDK_OK, SDK_ERR_PLATFORM, SDK_ERR_PLATFORM},
    // reset_password_by_email
    {SDK_ERR_PLATFORM, SDK_OK, SDK_ERR_USER_UNKNOWN, SDK_ERR_USER_EMAIL_MISMATCH,
     SDK_ERR_EMAIL_UNVERIFIED, SDK_ERR_MAIL_UNAVAILABLE, SDK_ERR_ACCOUNT_REFUSED_23,
     SDK_ERR_PLATFORM, SDK_ERR_ACCOUNT_REFUSED_24},
    // reset_password_by_mobile
    {SDK_ERR_PLATFORM, SDK_OK, SDK_ERR_USER_UNKNOWN, SDK_ERR_USER_MOBILE_MISMATCH,
     SDK_ERR_MOBILE_UNVERIFIED, SDK_ERR_CAPTCHA_WRONG, SDK_ERR_ACCOUNT_REFUSED_18,
     SDK_ERR_ACCOUNT_REFUSED_23, SDK_ERR_ACCOUNT_REFUSED_25},
};

}  // namespace

// The row is the call's position in sessionless_call, so the enum's order must match the table's
// rows. Example: reset_password_by_email with reply 2 gives SDK_ERR_USER_UNKNOWN; reply 9 or -1
// gives SDK_ERR_PLATFORM.
int map_sessionless_reply(sessionless_call call, int reply, bool* exists) {
  // Checked first: -99 lies outside 0..8 and would otherwise read as a plain platform failure.
  if (reply == PLATFORM_REPLY_INTERNAL) return SDK_ERR_PLATFORM_INTERNAL;
  if (reply < 0 || reply > 8) return SDK_ERR_PLATFORM;
  // Only replies 0 and 1 say anything of existence; any other reply leaves *exists as the caller
  // set it.
  if (call == sessionless_call::user_exist && reply <= 1 && exists) *exists = reply == 1;
  return k_sessionless_rows[static_cast<int>(call)][reply];
}

int map_register_by_mobile(int first, int second) {
  // A non-zero first value means the call itself failed, whatever the reply says.
  if (first != 0) return SDK_ERR_PLATFORM;
  switch (second) {
    case PLATFORM_REPLY_INTERNAL:
      return SDK_ERR_PLATFORM_INTERNAL;
    case 0:
      return SDK_OK;
    case 1:
    case 5:
    case 6:
      return second;
    case 2:
      return SDK_ERR_ACCOUNT_REFUSED_1E;
    case 3:
      return SDK_ERR_ACCOUNT_REFUSED_1D;
    case 4:
      return SDK_ERR_ACCOUNT_REFUSED_1F;
    case 7:
      return SDK_ERR_CAPTCHA_WRONG;
    case 8:
      return SDK_ERR_ACCOUNT_REFUSED_18;
    case 9:
      return SDK_ERR_ACCOUNT_REFUSED_19;
    default:
      return SDK_ERR_PLATFORM;
  }
}

int map_mark_alarm_read(int first, int second) {
  if (first != 0) return SDK_ERR_ALARM_MARK_READ;
  switch (second) {
    case PLATFORM_REPLY_INTERNAL:
      return SDK_ERR_PLATFORM;
    case 1:
      return SDK_ERR_ALARM_MARK_REFUSED_1;
    case 2:
      return SDK_ERR_ALARM_MARK_REFUSED_2;
    // Any reply other than -99, 1 and 2, unknown values included, counts as done.
    default:
      return SDK_OK;
  }
}
