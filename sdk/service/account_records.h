// Records of the platform account that the platform client fills and the
// SDK interface hands to hosts byte for byte: the signed-in user's facts
// and one alarm of the alarm history. Packed, 64-bit pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Filled from the GetUserInfoResult elements of the same names.
struct _USER_INFO {
  int32_t ID;
  char* Name;
  char* NickName;
  char* Tel;
  char* Mobile;
  char* Address;
  char* RegDate;
  char* LastLoginDate;
  char* Email;
  bool EmailValid;
  int32_t Actor;  // the user's rights
  char* Role1;    // the first two role texts
  char* Role2;
  bool UseAlarmService;
  int32_t UseTransferService;  // non-zero: the user also has relay servers
};

// One alarm, filled from the GetAlarmHistory reply elements of the same
// names; texts are NUL-terminated within their fields.
struct alarm_history_item {
  char ID[50];
  char ImageUrl[512];
  char Content[1024];
  char SN[14];
  char DeviceName[128];
  int32_t State;  // 0 unread
  char Dtime[20];
};
#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the account records are laid out for 64-bit pointers");
static_assert(sizeof(_USER_INFO) == 94);
static_assert(offsetof(_USER_INFO, Name) == 4);
static_assert(offsetof(_USER_INFO, Email) == 60);
static_assert(offsetof(_USER_INFO, EmailValid) == 68);
static_assert(offsetof(_USER_INFO, Actor) == 69);
static_assert(offsetof(_USER_INFO, Role1) == 73);
static_assert(offsetof(_USER_INFO, Role2) == 81);
static_assert(offsetof(_USER_INFO, UseAlarmService) == 89);
static_assert(offsetof(_USER_INFO, UseTransferService) == 90);
static_assert(sizeof(alarm_history_item) == 1752);
static_assert(offsetof(alarm_history_item, State) == 1728);
static_assert(offsetof(alarm_history_item, Dtime) == 1732);
