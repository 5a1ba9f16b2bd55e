// Records of the device-sharing operations.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One entry of the array a caller hands to "UpdateDeviceShare" and
// "SetDeviceShare"; entries follow one another without gaps.
struct device_share_item {
  char DeviceID[128];
  char Tags[1024];
  char Description[1024];
};

// One shared device as the last "GetShareDevice" reply gave it. An element
// the reply lacks leaves its field zero.
struct share_device_record {
  static constexpr size_t k_tag_width = 1024;

  char ID[128];
  char SN[14];
  char Name[128];
  char URI[512];
  char EthernetURI[512];
  char LastUpdate[64];
  int32_t MediaType;
  char Channel[1024];
  bool is_Online;
  int32_t Share;
  int32_t Upgrade;
  char Model[64];
  char Hardware[100];
  char Software[100];
  char LoginKey[50];
  char Screenshot[512];
  char Description[512];
  // tag_count slots of k_tag_width bytes, one tag each; null without tags.
  // A block of the SDK allocator that the record owns.
  char (*tags)[k_tag_width];
  int32_t tag_count;
};
#pragma pack(pop)
static_assert(sizeof(device_share_item) == 2176);
static_assert(offsetof(share_device_record, MediaType) == 1358);
static_assert(offsetof(share_device_record, is_Online) == 2386);
static_assert(offsetof(share_device_record, Model) == 2395);
static_assert(offsetof(share_device_record, Description) == 3221);
static_assert(offsetof(share_device_record, tags) == 3733);
static_assert(offsetof(share_device_record, tag_count) == 3741);
static_assert(sizeof(share_device_record) == 3745);
