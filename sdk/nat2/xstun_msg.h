// The traversal server's messages: fixed 384-byte blocks with a STUN-like
// header and up to ten 36-byte attributes, little-endian except the ports
// and IPv4 addresses inside address values (network order). Builders for
// the client's requests, the decoder of the server's messages, and the
// traversal info record they carry.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "sdk/nat2/pj2/os.h"

constexpr size_t XSTUN_MSG_SIZE = 384;
constexpr uint32_t XSTUN_MAX_ATTRS = 10;
constexpr size_t XSTUN_ATTR_VALUE_SIZE = 32;
constexpr uint32_t XSTUN_MAGIC = 0x2112A442u;
constexpr int XSTUN_SN_MAX = 32;
constexpr size_t XSTUN_TSX_ID_SIZE = 12;
// Every server-to-client type has this bit.
constexpr uint16_t XSTUN_RESPONSE_BIT = 0x0100;

// Message types.
constexpr uint16_t XSTUN_PINGPONG_REQUEST = 0x8002;
constexpr uint16_t XSTUN_PREDICT_REQUEST = 0x8003;
constexpr uint16_t XSTUN_NOTIFY_CTRLLED = 0x8004;
constexpr uint16_t XSTUN_REPORT = 0x8008;
constexpr uint16_t XSTUN_REGISTER_RESPONSE = 0x8101;
constexpr uint16_t XSTUN_PINGPONG_RESPONSE = 0x8102;
constexpr uint16_t XSTUN_PREDICT_RESPONSE = 0x8103;
constexpr uint16_t XSTUN_CTRLING_INFO = 0x8104;
constexpr uint16_t XSTUN_CTRLLED_INFO = 0x8105;
constexpr uint16_t XSTUN_REFUSED = 0x8107;
constexpr uint16_t XSTUN_RELAY_AUTH_ACK = 0x8181;
constexpr uint16_t XSTUN_RELAY_ALLOC_ACK = 0x8182;
constexpr uint16_t XSTUN_RELAY_FREE_ACK = 0x8183;
constexpr uint16_t XSTUN_RELAY_ADD_ACK = 0x8189;
constexpr uint16_t XSTUN_RELAY_DEL_ACK = 0x818A;
constexpr uint16_t XSTUN_NO_MEANING = 0x81E0;

// What the decoder returns.
constexpr int XSTUN_KIND_REJECTED = 1;
constexpr int XSTUN_KIND_PINGPONG = 32;
constexpr int XSTUN_KIND_REGISTER = 33;
constexpr int XSTUN_KIND_PREDICT = 34;
constexpr int XSTUN_KIND_CTRLING_INFO = 35;
constexpr int XSTUN_KIND_CTRLLED_INFO = 36;
constexpr int XSTUN_KIND_RELAY_AUTH_ACK = 160;
constexpr int XSTUN_KIND_RELAY_ALLOC_ACK = 161;
constexpr int XSTUN_KIND_RELAY_FREE_ACK = 162;
constexpr int XSTUN_KIND_RELAY_ADD_ACK = 163;
constexpr int XSTUN_KIND_RELAY_DEL_ACK = 164;
constexpr int XSTUN_KIND_NO_MEANING = 165;
constexpr int XSTUN_KIND_REFUSED = 166;

// Attribute types.
constexpr uint16_t XSTUN_ATTR_MAPPED_ADDR = 0x0001;
constexpr uint16_t XSTUN_ATTR_LOCAL = 0xC000;
constexpr uint16_t XSTUN_ATTR_PREDICT = 0xC001;
constexpr uint16_t XSTUN_ATTR_RELAY = 0xC002;
constexpr uint16_t XSTUN_ATTR_UPNP = 0xC003;
constexpr uint16_t XSTUN_ATTR_SN = 0xC004;
constexpr uint16_t XSTUN_ATTR_HOWCONN = 0xC005;
constexpr uint16_t XSTUN_ATTR_SERVER_ID = 0xC006;
constexpr uint16_t XSTUN_ATTR_TIME = 0xC007;
constexpr uint16_t XSTUN_ATTR_RELAY_SERVER = 0xC008;
constexpr uint16_t XSTUN_ATTR_REPORT_TEXT_B = 0xC00A;
constexpr uint16_t XSTUN_ATTR_REPORT_TEXT_A = 0xC00B;
constexpr uint16_t XSTUN_ATTR_REPORT = 0xC00E;

// How an attempt ended, as the traversal layer reports it.
enum trav_status_t : int {
  TRAV_STATUS_CONNECTED = 0,     // a TCP connection to the device is open
  TRAV_STATUS_DEADLINE = 1,      // nothing decisive within the link's deadline
  TRAV_STATUS_REFUSED = 2,       // the server refused the attempt
  TRAV_STATUS_LINK_BROKEN = 3,   // second prediction or keep-alive failed
  TRAV_STATUS_LINK_FAILED = 4,   // connect, send or receive on the control link failed
  TRAV_STATUS_UPNP_INBOUND = 7,  // a device connected to the mapped UPnP port
};

#pragma pack(push, 1)
struct xstun_attr {
  uint16_t type;
  uint16_t length;
  uint8_t value[XSTUN_ATTR_VALUE_SIZE];
};
struct xstun_msg {
  uint16_t type;
  uint16_t length;
  uint32_t magic;
  uint8_t tsx_id[XSTUN_TSX_ID_SIZE];
  uint32_t attr_count;
  xstun_attr attrs[XSTUN_MAX_ATTRS];
};
#pragma pack(pop)
static_assert(sizeof(xstun_attr) == 36);
static_assert(sizeof(xstun_msg) == XSTUN_MSG_SIZE);
static_assert(offsetof(xstun_msg, magic) == 4);
static_assert(offsetof(xstun_msg, tsx_id) == 8);
static_assert(offsetof(xstun_msg, attr_count) == 20);
static_assert(offsetof(xstun_msg, attrs) == 24);

// One transport: dotted IPv4 text with its length, and a port in network
// byte order.
struct trav_transport_t {
  char addr[64];
  int32_t addr_len;
  uint16_t port;
};

struct trav_info_t {
  trav_transport_t local;
  trav_transport_t predict;
  trav_transport_t relay_server;
  trav_transport_t relay;
  trav_transport_t upnp;
  uint16_t is_nated;
  int16_t predict_delta;
  uint32_t constant;
  uint32_t policy;
  int32_t start_sec;
  int32_t start_msec;
  uint32_t time_path;
};

// Fills a transport from text and a port in host order.
void trav_transport_set(trav_transport_t* t, const char* addr, uint16_t port_host);

// The 12-byte transaction id of a serial number (letter case ignored).
void xstun_make_tsx_id(const char* sn, int sn_len, uint8_t id[XSTUN_TSX_ID_SIZE]);

// Builders: 0, or -1 after logging what failed.
int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* sn, int sn_len);
int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr);
int xstun_create_msg_request_pingpong(xstun_msg* msg, const char* sn, int sn_len);
int xstun_create_msg_request_predict(xstun_msg* msg, const char* sn, int sn_len);
int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* sn, int sn_len,
                                     const trav_info_t* own);
int xstun_create_msg_report(xstun_msg* msg, const char* sn, const char* text_a, const char* text_b,
                            int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                            uint32_t constant, uint32_t status);
// A 0xC007 attribute holding the client's time of sending.
void xstun_attr_make_time(xstun_attr* attr, const pj2::time_val& now);

// Whether a received message is for this serial number.
bool xstun_msg_peer_check(const xstun_msg* msg, const char* sn, int sn_len);
// Decodes a received message into its kind (XSTUN_KIND_REJECTED for
// anything refused) and the outputs its attributes carry; outputs of
// absent attributes, and every output of a refused message whose fault is
// found before the walk, keep their values. Null outputs are skipped.
int xstun_msg_peer_decode(const xstun_msg* msg, const char* sn, int sn_len, sockaddr_in* mapped,
                          uint32_t* server_id, int64_t* clock_offset_ms, trav_info_t* info);
