// How the account calls turn the platform's replies into results.
#pragma once

// The platform's reply for an internal error.
constexpr int PLATFORM_REPLY_INTERNAL = -99;

// The account calls made without a session, each answered by one int.
enum class sessionless_call {
  user_exist,
  register_user_with_email,
  request_mobile_captcha,
  reset_password_by_email,
  reset_password_by_mobile,
};

// The result of a session-less call from its reply; for user_exist also
// whether the user exists (left alone for the other calls).
int map_sessionless_reply(sessionless_call call, int reply, bool* exists);

// register_user_by_mobile completes with (call worked when 0, reply). The
// replies 1, 5 and 6 reach the caller unchanged.
int map_register_by_mobile(int first, int second);

// mark_alarm_history_read completes with (call worked when 0, reply).
int map_mark_alarm_read(int first, int second);
