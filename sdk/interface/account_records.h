// Records the host passes to the account calls. Packed, 64-bit pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/service/account_records.h"

#pragma pack(push, 1)
// How to sign in: the platform's address, the account and what the client
// reports of itself.
struct server_login_param {
  char* host;
  uint16_t port;
  char* user;
  char* password;
  char* plat_type;     // "ios"
  char* plat_screen;   // "iphone5" or "iphone4"
  char* plat_version;  // the client's version
  uint32_t keep_time;  // seconds a platform connection is kept for reuse
};

// A phone's push registration, handed field by field, in this order, to
// the platform.
struct push_token_record {
  char* gateway_host;  // the push gateway's address
  uint16_t gateway_port;
  char* app_key;
  int32_t client_type;
  char* device_token;
  int32_t token_type;
  int32_t push_enabled;  // 1 when pushes are wanted
  char* time_stamp;      // seconds, decimal text
  char* valid_from;
  char* valid_to;
  char* reserved;
  char* signature;
  char* settings;
};
#pragma pack(pop)

static_assert(sizeof(server_login_param) == 54);
static_assert(offsetof(server_login_param, user) == 10);
static_assert(offsetof(server_login_param, keep_time) == 50);
static_assert(sizeof(push_token_record) == 86);
static_assert(offsetof(push_token_record, client_type) == 18);
static_assert(offsetof(push_token_record, push_enabled) == 34);
static_assert(offsetof(push_token_record, settings) == 78);
