// Records of the relay service operations, kept in the session's lists.
//
// Packed; texts are blocks of the SDK allocator owned by the record (null
// when the reply had no text); integers are 0 when their element was
// absent and -1 when it had no text.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One relay service: a relay server and two NAT-traversal servers.
struct transfer_service_info {
  char* ServiceName;
  char* NATServerIP1;
  int32_t NATServerPort1;
  char* NATServerIP2;
  int32_t NATServerPort2;
  char* RelayServerIP;
  int32_t RelayServerPort;
  char* ServiceTimeStart;
  char* ServiceTimeEnd;
  char* TransferServiceID;
  char* ServerSN;
};

// One device's relay assignment.
struct device_transfer_config {
  int32_t DeviceID;
  char* ServiceID;
  char* DeviceSN;
  int32_t UseTransferService;
};
#pragma pack(pop)

static_assert(offsetof(transfer_service_info, NATServerPort1) == 16);
static_assert(offsetof(transfer_service_info, RelayServerPort) == 40);
static_assert(offsetof(transfer_service_info, ServerSN) == 68);
static_assert(sizeof(transfer_service_info) == 76);
static_assert(offsetof(device_transfer_config, ServiceID) == 4);
static_assert(offsetof(device_transfer_config, UseTransferService) == 20);
static_assert(sizeof(device_transfer_config) == 24);
