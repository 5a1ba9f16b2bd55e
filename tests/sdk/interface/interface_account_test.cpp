// The account calls' reply mappings, row by row.
#include <gtest/gtest.h>

#include "sdk/interface/account_records.h"
#include "sdk/interface/account_replies.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {

// reply, then the results of user_exist, register_user_with_email,
// request_mobile_captcha, reset_password_by_email, reset_password_by_mobile.
struct sessionless_row {
  // The raw reply value that is passed to map_sessionless_reply for every column of the row.
  int reply;
  // Column c is checked against map_sessionless_reply(calls[c], reply), so the columns must follow
  // the order of the calls array in the test.
  int results[5];
};
// Replies 9, -1 and 1000 expect 0x700036 in every column, so a reply outside a call's listed set
// gives that shared code. Reply 1 maps to 0 everywhere. -99 maps to one code for all five calls.
const sessionless_row k_rows[] = {
    {-99, {0x700027, 0x700027, 0x700027, 0x700027, 0x700027}},
    {0, {0, 0x700036, 0x700036, 0x700036, 0x700036}},
    {1, {0, 0, 0, 0, 0}},
    {2, {0x700036, 0x700014, 0x70001B, 0x700015, 0x700015}},
    {3, {0x700036, 0x70001A, 0x70001C, 0x700020, 0x70001C}},
    {4, {0x700036, 0x700036, 0x700016, 0x700021, 0x700026}},
    {5, {0x700036, 0x700036, 0x700014, 0x700022, 0x700017}},
    {6, {0x700036, 0x700036, 0, 0x700023, 0x700018}},
    {7, {0x700036, 0x700036, 0x700036, 0x700036, 0x700023}},
    {8, {0x700036, 0x700036, 0x700036, 0x700024, 0x700025}},
    {9, {0x700036, 0x700036, 0x700036, 0x700036, 0x700036}},
    {-1, {0x700036, 0x700036, 0x700036, 0x700036, 0x700036}},
    {1000, {0x700036, 0x700036, 0x700036, 0x700036, 0x700036}},
};

TEST(Account, SessionlessRepliesMapPerCall) {
  // The order must match the results columns in k_rows. Reordering one without the other would
  // compare every call against another call's expectations.
  const sessionless_call calls[] = {
      sessionless_call::user_exist, sessionless_call::register_user_with_email,
      sessionless_call::request_mobile_captcha, sessionless_call::reset_password_by_email,
      sessionless_call::reset_password_by_mobile};
  for (const auto& row : k_rows) {
    for (int c = 0; c < 5; ++c) {
      // This only gives user_exist somewhere to write. The flag's value is checked in the next
      // test, not here.
      bool exists = false;
      EXPECT_EQ(row.results[c], map_sessionless_reply(calls[c], row.reply, &exists))
          << "reply " << row.reply << " call " << c;
    }
  }
}

TEST(Account, UserExistAnswersWhetherTheUserExists) {
  struct {
    int reply;
    bool start, expected;
  } cases[] = {
      {0, true, false},  // answered: no such user
      {1, false, true},  // answered: the user exists
      {2, true, true},   // a failure leaves the caller's value
      {-99, false, false},
  };
  for (const auto& c : cases) {
    // Starting from c.start lets the reply-2 case show that a failed user_exist leaves the
    // caller's flag as it was.
    bool exists = c.start;
    map_sessionless_reply(sessionless_call::user_exist, c.reply, &exists);
    EXPECT_EQ(c.expected, exists) << c.reply;
  }
  // Other calls never touch it.
  bool exists = true;
  // Under user_exist, reply 0 would set the flag to false. Under this call the flag stays true.
  map_sessionless_reply(sessionless_call::reset_password_by_email, 0, &exists);
  EXPECT_TRUE(exists);
}

TEST(Account, RegisterByMobileMapsTheSecondValueAndPassesThreeThrough) {
  struct {
    int first, second, result;
  } cases[] = {
      {0, -99, 0x700027}, {0, 0, 0},         {0, 1, 1},         {0, 2, 0x70001E}, {0, 3, 0x70001D},
      {0, 4, 0x70001F},   {0, 5, 5},         {0, 6, 6},         {0, 7, 0x700017}, {0, 8, 0x700018},
      {0, 9, 0x700019},   {0, 10, 0x700036}, {0, -1, 0x700036}, {1, 0, 0x700036}, {-1, 1, 0x700036},
  };
  // A non-zero first value gives 0x700036 whatever the second is. With first at 0, the second
  // values 1, 5 and 6 come back unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, map_register_by_mobile(c.first, c.second)) << c.first << "," << c.second;
}

TEST(Account, MarkAlarmReadMapsBothValues) {
  struct {
    int first, second, result;
  } cases[] = {
      {0, 0, 0}, {0, -99, 0x700036}, {0, 1, 0x700032}, {0, 2, 0x700033},
      {0, 3, 0}, {0, -1, 0},         {1, 0, 0x70002F}, {-5, 1, 0x70002F},
  };
  // A non-zero first value gives 0x70002F, whatever the second is. With first at 0, seconds 0, 3
  // and -1 all give 0.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, map_mark_alarm_read(c.first, c.second)) << c.first << "," << c.second;
}

}  // namespace
