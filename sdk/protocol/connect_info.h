// Whom a device session logs in as (auth_info_t) and how the device can be
// reached (connect_info_t).
//
// Both are plain records without pointers, copied whole wherever they are
// handed on. Text fields are fixed arrays holding a NUL-terminated text;
// the setters refuse a text that does not fit (one character less than the
// array) and change nothing then, except set_flow_statistics_info, which
// keeps what fits. Readers must still bound every read by the array size
// (a record copied from elsewhere may lack a terminator): use field_text().
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Kind of credential; carried unchanged from the caller into the login.
enum AUTH_TYPE_ : int32_t {
  AUTH_TYPE_DEFAULT = 0,
};

// Frame format an authenticated connection speaks: 1 the 12-byte header
// (qv_v1_protocol), 2 the 16-byte header (qv_v2_protocol).
enum protocol_version_t : int32_t {
  PROTOCOL_VERSION_1 = 1,
  PROTOCOL_VERSION_2 = 2,
};

// The text of a fixed field, never reading past the array.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// Copies text into a field of `capacity` bytes when it fits with its
// terminator; false (field untouched) when it does not. A null text is
// refused too, so callers decide what null means.
bool field_assign(char* field, size_t capacity, const char* text);
template <size_t N>
bool field_assign(char (&field)[N], const char* text) {
  return field_assign(field, N, text);
}

struct auth_info_t {
  char user[256];       // with password: the digest's credential when login_key is empty
  char password[50];
  char sn[14];          // the device's serial number, sent as "Sn"
  char login_key[33];   // the platform's login key; replaces user and password when set
  char web_url[100];    // sent as "WebUrl" when not empty
  char user_name[256];  // sent as "UserName" when not empty
  AUTH_TYPE_ auth_type;

  auth_info_t();

  // User-and-password form: writes user, password, sn and auth_type. A null
  // text leaves its field unchanged. False, and nothing written, when a text
  // is too long for its field.
  bool set_auth_info(const char* user_text, const char* password_text, const char* sn_text,
                     AUTH_TYPE_ type);
  // Login-key form: writes login_key, sn and auth_type, with the same rules.
  bool set_auth_info(const char* key_text, const char* sn_text, AUTH_TYPE_ type);
  // Writes web_url and user_name, keeping at most 99 and 255 characters; a
  // null text leaves its field unchanged.
  void set_flow_statistics_info(const char* web_url_text, const char* user_name_text);
};
static_assert(sizeof(auth_info_t) == 716);
static_assert(offsetof(auth_info_t, password) == 256);
static_assert(offsetof(auth_info_t, sn) == 306);
static_assert(offsetof(auth_info_t, login_key) == 320);
static_assert(offsetof(auth_info_t, web_url) == 353);
static_assert(offsetof(auth_info_t, user_name) == 453);
static_assert(offsetof(auth_info_t, auth_type) == 712);

// One address slot; an empty host means the slot holds no address.
struct host_port_t {
  char host[100];
  uint16_t port;

  bool present() const { return host[0] != '\0'; }
};
static_assert(sizeof(host_port_t) == 102);
static_assert(offsetof(host_port_t, port) == 100);

// Bits of connect_info_t::path_mask.
constexpr uint32_t CONNECT_PATH_DIRECT = 1u;
constexpr uint32_t CONNECT_PATH_NAT = 2u;
constexpr uint32_t CONNECT_PATH_RELAY = 4u;
constexpr uint32_t CONNECT_PATH_ALL = 7u;

// Values of connect_info_t::manager_kind.
constexpr int32_t CONNECT_MANAGER_SINGLE_PATH = 0;  // connect_device_t
constexpr int32_t CONNECT_MANAGER_MULTI_PATH = 1;   // connect2_device_t

// connect_info_t::connect_type codes the connection layer acts on; every
// value also goes unchanged to the NAT-traversal path as its policy.
constexpr int32_t CONNECT_TYPE_RELAY_FIRST = 3;
constexpr int32_t CONNECT_TYPE_LAN_LOGIN = 1024;  // login by address, relay slot = the device

// A (host, port) argument of set_connect_info; a null host leaves the slot
// empty (host and port).
struct host_port_arg_t {
  const char* host;
  uint16_t port;
};

struct connect_info_t {
  host_port_t device_addr;   // tried by the direct path
  host_port_t device_addr2;  // also tried by the direct path
  host_port_t nat_server;    // first NAT-traversal server
  host_port_t nat_server2;   // second NAT-traversal server
  host_port_t relay_server;  // the relay (in a login by address: the device itself)
  char sn[14];
  int32_t connect_type;
  int32_t manager_kind;
  uint32_t path_mask;  // CONNECT_PATH_* bits; 7 in a new record

  // Zero-filled, all paths allowed.
  connect_info_t();

  // Starts from a new record, fills the slots (in field order) whose host is
  // not null, copies sn when it is not null and always takes the three
  // numbers. False, and the record unchanged, when a text does not fit.
  bool set_connect_info(const host_port_arg_t (&slots)[5], const char* sn_text,
                        int32_t connect_type_value, int32_t manager_kind_value,
                        uint32_t path_mask_value);
};
static_assert(sizeof(connect_info_t) == 536);
static_assert(offsetof(connect_info_t, device_addr2) == 102);
static_assert(offsetof(connect_info_t, nat_server) == 204);
static_assert(offsetof(connect_info_t, nat_server2) == 306);
static_assert(offsetof(connect_info_t, relay_server) == 408);
static_assert(offsetof(connect_info_t, sn) == 510);
static_assert(offsetof(connect_info_t, connect_type) == 524);
static_assert(offsetof(connect_info_t, manager_kind) == 528);
static_assert(offsetof(connect_info_t, path_mask) == 532);
