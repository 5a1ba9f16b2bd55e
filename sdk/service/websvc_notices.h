// Records of the notice, single-alarm, feedback and account-name
// operations.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One alarm as "GetAlarm" returns it, delivered by value.
struct _AlarmInfo {
  char ID[128];
  char ImageUrl[512];
  char Content[1024];
  char SN[14];
  char DeviceName[128];
  int32_t State;
  char Dtime[64];
};

// One system notice of the platform, kept in the session's notice list.
struct system_notice_record {
  char ID[50];
  char content[1024];
  char title[512];
  char dtime[20];
};
#pragma pack(pop)
static_assert(offsetof(_AlarmInfo, SN) == 1664);
static_assert(offsetof(_AlarmInfo, State) == 1806);
static_assert(sizeof(_AlarmInfo) == 1874);
static_assert(offsetof(system_notice_record, content) == 50);
static_assert(offsetof(system_notice_record, title) == 1074);
static_assert(offsetof(system_notice_record, dtime) == 1586);
static_assert(sizeof(system_notice_record) == 1606);
