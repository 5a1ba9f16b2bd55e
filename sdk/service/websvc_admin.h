// Records of the administrative operations on the manage endpoint.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One device as "GetDeviceInfoBySN" gives it, delivered by value.
struct _QVNetAlarmDeviceInfo {
  int32_t ID;
  char SN[64];
  char Name[256];
  char URI[32];
  char EthernetURI[32];
  char LastUpdate[64];
  int32_t MediaType;
  char Channel[1024];
  char Model[64];
  char Hardware[100];
  char Software[100];
  int32_t UseTransferService;
  int32_t ServerStatus;
  char NATServerIP1[16];
  char NATServerIP2[16];
  int32_t NATServerPort1;
  int32_t NATServerPort2;
  char RelayServerIP[16];
  int32_t RelayServerPort;
  char ServerSN[64];
  char ServerPWD[64];
};
#pragma pack(pop)
static_assert(offsetof(_QVNetAlarmDeviceInfo, MediaType) == 452);
static_assert(offsetof(_QVNetAlarmDeviceInfo, UseTransferService) == 1744);
static_assert(offsetof(_QVNetAlarmDeviceInfo, RelayServerPort) == 1808);
static_assert(sizeof(_QVNetAlarmDeviceInfo) == 1940);
