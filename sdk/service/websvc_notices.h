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
#pragma pack(pop)
static_assert(offsetof(_AlarmInfo, SN) == 1664);
static_assert(offsetof(_AlarmInfo, State) == 1806);
static_assert(sizeof(_AlarmInfo) == 1874);
