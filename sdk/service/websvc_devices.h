// Records of the group and device management operations.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// A group as modify_group sends it. The caller owns the record and what it
// points to; the operation reads them only while the method runs.
struct _QVGroupInfo {
  int32_t ID;
  char* Name;
  char* Comment;
  int32_t ParentID;
  int32_t* Devices;  // DeviceCount device ids
  int32_t DeviceCount;
};
#pragma pack(pop)

static_assert(offsetof(_QVGroupInfo, Name) == 4);
static_assert(offsetof(_QVGroupInfo, ParentID) == 20);
static_assert(offsetof(_QVGroupInfo, Devices) == 24);
static_assert(sizeof(_QVGroupInfo) == 36);
