// Records of the LAN device search: the arguments of the component's
// operations, the local network facts and the parsed reply of one device.
// All are byte-packed; texts in fixed fields are always terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct callback_m;

#pragma pack(push, 1)
// The phone's own network: address, mask and default gateway as
// dotted-quad texts.
struct _LOCAL_NET_INFO {
  char ip[32];
  char mask[32];
  char gateway[32];
};

// One device's reply.
struct _DEVICE_SEARCH_RES_INL {
  uint16_t port;
  char ip[32];
  uint32_t video_channel;
  int32_t ip_status;
  uint32_t update;
  char dev_name[64];
  char dev_type[64];
  char sn[64];
  char mac[20];
  char wifi_mac[20];
  char lot[40];
  char ver[40];
  char murl[40];
  char upnp[40];
  char channel_name[260];
  char dev_key[64];
  char from_ip[32];
};

// Argument of init. The three texts are not used: the component finds the
// local facts itself. `cb` is a callback of signature
// (_DEVICE_SEARCH_RES_INL, int), or null.
struct _DEVICE_SEARCH_PARAM_INL {
  uint32_t mode;  // 1 broadcast only, 2 multicast only, else both
  const char* ip;
  const char* mask;
  const char* gateway;
  uint32_t period;  // seconds between broadcasts; 0 means 5
  callback_m* cb;
};

// Argument of reset_ip; a null text is sent as an empty element.
struct _RESET_IP_INL {
  const char* sn;
  const char* conflict_ip;
  const char* set_ip;
  const char* set_mask;
  const char* set_gateway;
};

// Argument of config_info; a null text is sent as an empty element.
struct _CONFIG_SN_LOT_UPDATE_INFO {
  const char* ip;  // the device's address: the order's key is made over it
  const char* mac;
  const char* wifi_mac;
  int32_t item_type;  // 0 serial number and key, 1 lot, 2 software update
  const char* sn;
  const char* dev_key;
  const char* lot;
  int32_t update_type;
  const char* update_file;
  const char* update_md5;
};
#pragma pack(pop)

static_assert(sizeof(_LOCAL_NET_INFO) == 96);
static_assert(sizeof(_DEVICE_SEARCH_RES_INL) == 794);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, ip) == 2);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, video_channel) == 34);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, dev_name) == 46);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, mac) == 238);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, lot) == 278);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, channel_name) == 438);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, dev_key) == 698);
static_assert(offsetof(_DEVICE_SEARCH_RES_INL, from_ip) == 762);
static_assert(sizeof(_DEVICE_SEARCH_PARAM_INL) == 40);
static_assert(offsetof(_DEVICE_SEARCH_PARAM_INL, period) == 28);
static_assert(sizeof(_RESET_IP_INL) == 40);
static_assert(sizeof(_CONFIG_SN_LOT_UPDATE_INFO) == 72);
static_assert(offsetof(_CONFIG_SN_LOT_UPDATE_INFO, sn) == 28);
static_assert(offsetof(_CONFIG_SN_LOT_UPDATE_INFO, update_type) == 52);

// Bounded copy into a fixed text field: at most N - 1 bytes, the rest of
// the field zero, so it always stays terminated.
template <size_t N>
void put_lan_text(char (&field)[N], std::string_view text) {
  memset(field, 0, N);
  memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}
