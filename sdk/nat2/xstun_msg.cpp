/*
 * Builds and decodes the 384-byte traversal messages. Every header field and attribute is read and
 * written through memcpy with explicit little-endian conversion, because the structs are packed
 * and may be unaligned. Builders start with xstun_msg_init, which stamps the type, the magic and a
 * transaction id derived from the serial number. They then append attributes through
 * xstun_msg_add_attr, which keeps attr_count in the message itself. The decoder first checks that
 * the message is for this serial number (type bit, magic, transaction id), then bounds-checks it,
 * then walks its attributes into the caller's outputs.
 */
#include "sdk/nat2/xstun_msg.h"

#include <arpa/inet.h>
#include <endian.h>

#include <cstring>
#include <string>

#include "sdk/nat2/nat2_settings.h"
#include "sdk/nat2/pj2/sock.h"
#include "sdk/runtime/log.h"

namespace {

// Conversions go through a local copy, so any byte offset into a packed message is a valid target.
void put16(uint8_t* at, uint16_t v) {
  v = htole16(v);
  std::memcpy(at, &v, 2);
}
void put32(uint8_t* at, uint32_t v) {
  v = htole32(v);
  std::memcpy(at, &v, 4);
}
uint16_t get16(const uint8_t* at) {
  uint16_t v;
  std::memcpy(&v, at, 2);
  return le16toh(v);
}
uint32_t get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return le32toh(v);
}
uint64_t get64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return le64toh(v);
}

const uint8_t* raw(const xstun_msg* m) { return reinterpret_cast<const uint8_t*>(m); }
uint8_t* raw(xstun_msg* m) { return reinterpret_cast<uint8_t*>(m); }

uint16_t msg_type(const xstun_msg* m) { return get16(raw(m) + offsetof(xstun_msg, type)); }
uint32_t msg_count(const xstun_msg* m) { return get32(raw(m) + offsetof(xstun_msg, attr_count)); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of a serial number text as the messages use it: at most 32
// characters and never past its terminator.
size_t sn_text_len(const char* sn, int sn_len) {
  // Example: a sn_len of 40 caps the scan at 32 characters, and "ab" with any sn_len of 2 or more
  // gives 2.
  if (!sn || sn_len <= 0) return 0;
  return strnlen(sn, sn_len < XSTUN_SN_MAX ? static_cast<size_t>(sn_len) : XSTUN_SN_MAX);
}

void attr_init(xstun_attr* a, uint16_t type) {
  std::memset(a, 0, sizeof *a);
  put16(reinterpret_cast<uint8_t*>(&a->type), type);
}

// Text longer than the 32-byte value is cut. A text of exactly 32 bytes fills the value and has no
// terminator, which the decoder's strnlen allows for.
void attr_text(xstun_attr* a, uint16_t type, const char* text, size_t len) {
  attr_init(a, type);
  if (text) std::memcpy(a->value, text, len < XSTUN_ATTR_VALUE_SIZE ? len : XSTUN_ATTR_VALUE_SIZE);
}

// The address is first copied into a buffer and must be terminated within its 64 bytes. It must
// also parse as dotted IPv4, or the attribute is refused. The value layout is a zero byte, family
// 1, the port as stored (already network order), then the four address bytes.
bool attr_transport(xstun_attr* a, uint16_t type, const trav_transport_t& t) {
  attr_init(a, type);
  char text[sizeof t.addr];
  size_t n = strnlen(t.addr, sizeof t.addr);
  if (n == sizeof t.addr) return false;
  std::memcpy(text, t.addr, n + 1);
  in_addr ip{};
  if (inet_pton(AF_INET, text, &ip) != 1) return false;
  a->value[0] = 0;
  a->value[1] = 1;  // IPv4
  std::memcpy(a->value + 2, &t.port, 2);
  std::memcpy(a->value + 4, &ip.s_addr, 4);
  return true;
}

// Only the listed server types have a kind. Any other type, including the client's own request
// types, decodes as rejected.
int kind_of(uint16_t type) {
  switch (type) {
    case XSTUN_REGISTER_RESPONSE:
      return XSTUN_KIND_REGISTER;
    case XSTUN_PINGPONG_RESPONSE:
      return XSTUN_KIND_PINGPONG;
    case XSTUN_PREDICT_RESPONSE:
      return XSTUN_KIND_PREDICT;
    case XSTUN_CTRLING_INFO:
      return XSTUN_KIND_CTRLING_INFO;
    case XSTUN_CTRLLED_INFO:
      return XSTUN_KIND_CTRLLED_INFO;
    case XSTUN_REFUSED:
      return XSTUN_KIND_REFUSED;
    case XSTUN_RELAY_AUTH_ACK:
      return XSTUN_KIND_RELAY_AUTH_ACK;
    case XSTUN_RELAY_ALLOC_ACK:
      return XSTUN_KIND_RELAY_ALLOC_ACK;
    case XSTUN_RELAY_FREE_ACK:
      return XSTUN_KIND_RELAY_FREE_ACK;
    case XSTUN_RELAY_ADD_ACK:
      return XSTUN_KIND_RELAY_ADD_ACK;
    case XSTUN_RELAY_DEL_ACK:
      return XSTUN_KIND_RELAY_DEL_ACK;
    case XSTUN_NO_MEANING:
      return XSTUN_KIND_NO_MEANING;
    default:
      return XSTUN_KIND_REJECTED;
  }
}

trav_transport_t* transport_of(trav_info_t* info, uint16_t type) {
  if (!info) return nullptr;
  switch (type) {
    case XSTUN_ATTR_LOCAL:
      return &info->local;
    case XSTUN_ATTR_PREDICT:
      return &info->predict;
    case XSTUN_ATTR_RELAY_SERVER:
      return &info->relay_server;
    case XSTUN_ATTR_RELAY:
      return &info->relay;
    case XSTUN_ATTR_UPNP:
      return &info->upnp;
    default:
      return nullptr;
  }
}

bool is_transport(uint16_t type) {
  return type == XSTUN_ATTR_LOCAL || type == XSTUN_ATTR_PREDICT ||
         type == XSTUN_ATTR_RELAY_SERVER || type == XSTUN_ATTR_RELAY || type == XSTUN_ATTR_UPNP;
}

// The server's milliseconds of a time attribute are 8 bytes at value
// offset 28: they run 4 bytes past the value, which only fits when another
// attribute slot follows inside the message.
constexpr size_t k_time_server_ms_at = 28;
// value_at is the start of the value of slot index. Example: slot 8 gives 24+288+4=316, and
// 316+36=352 fits in 384. Slot 9 gives 352, and 352+36=388 does not fit, so a time attribute is
// refused in the last slot.
bool time_attr_fits(uint32_t index) {
  size_t value_at = offsetof(xstun_msg, attrs) + index * sizeof(xstun_attr) + 4;
  return value_at + k_time_server_ms_at + 8 <= XSTUN_MSG_SIZE;
}

}  // namespace

// The text is cut to 63 bytes so the field always ends in a terminator. The length is recounted
// from the stored text.
void trav_transport_set(trav_transport_t* t, const char* addr, uint16_t port_host) {
  if (!t) return;
  std::memset(t->addr, 0, sizeof t->addr);
  if (addr) std::strncpy(t->addr, addr, sizeof t->addr - 1);
  t->addr_len = static_cast<int32_t>(std::strlen(t->addr));
  t->port = htons(port_host);
}

void xstun_make_tsx_id(const char* sn, int sn_len, uint8_t id[XSTUN_TSX_ID_SIZE]) {
  const std::string tag = nat2_settings().tsx_tag;
  char u[XSTUN_SN_MAX] = {};
  size_t n = sn_text_len(sn, sn_len);
  for (size_t i = 0; i < n; ++i) u[i] = ascii_upper(sn[i]);
  // S: the tag repeated over 256 bytes with the serial copied over its
  // start, followed by the serial again.
  uint8_t s[256 + XSTUN_SN_MAX];
  // The tag is repeated across the 256 bytes by index modulo its size.
  for (size_t i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(tag[i % tag.size()]);
  std::memcpy(s, u, n);
  std::memcpy(s + 256, u, XSTUN_SN_MAX);
  // Each byte adds s[i] to s[256/(12-i)]. For example, i=0 pairs with s[21], i=10 with s[128] and
  // i=11 with s[256], the first upper-cased serial character. Only characters of the serial count,
  // so a serial id does not depend on letter case.
  for (int i = 0; i < 12; ++i) id[i] = static_cast<uint8_t>(s[i] + s[256 / (12 - i)]);
  // These four positions are then overwritten with the first four tag bytes, whatever the sum gave
  // there.
  id[1] = static_cast<uint8_t>(tag[0]);
  id[3] = static_cast<uint8_t>(tag[1]);
  id[7] = static_cast<uint8_t>(tag[2]);
  id[11] = static_cast<uint8_t>(tag[3]);
}

int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* sn, int sn_len) {
  // Null output, null serial or a length outside 1..32 fails before the message is touched.
  if (!msg || !sn || sn_len < 1 || sn_len > XSTUN_SN_MAX) {
    bio_log("ERROR: xtun_msg_init device sn length[%d] should between(1 - %d)", sn ? sn_len : 0,
            XSTUN_SN_MAX);
    return -1;
  }
  std::memset(msg, 0, sizeof *msg);
  put16(raw(msg) + offsetof(xstun_msg, type), type);
  put32(raw(msg) + offsetof(xstun_msg, magic), XSTUN_MAGIC);
  xstun_make_tsx_id(sn, sn_len, msg->tsx_id);
  return 0;
}

int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr) {
  if (!msg || !attr) return -1;
  // The count is read from the message, so the message must have been initialised first. The
  // eleventh attribute is refused.
  uint32_t count = msg_count(msg);
  if (count >= XSTUN_MAX_ATTRS) {
    bio_log("ERROR: xstun_msg_add_attr. max attr number %d\n", static_cast<int>(XSTUN_MAX_ATTRS));
    return -1;
  }
  std::memcpy(&msg->attrs[count], attr, sizeof *attr);
  put32(raw(msg) + offsetof(xstun_msg, attr_count), count + 1);
  return 0;
}

namespace {
// The serial attribute carries at most 32 characters and stops at the serial's terminator even
// when sn_len is larger.
int request_with_sn(xstun_msg* msg, uint16_t type, const char* sn, int sn_len) {
  if (xstun_msg_init(msg, type, sn, sn_len) != 0) return -1;
  xstun_attr a;
  attr_text(&a, XSTUN_ATTR_SN, sn, sn_text_len(sn, sn_len));
  return xstun_msg_add_attr(msg, &a);
}
}  // namespace

int xstun_create_msg_request_pingpong(xstun_msg* msg, const char* sn, int sn_len) {
  return request_with_sn(msg, XSTUN_PINGPONG_REQUEST, sn, sn_len);
}

int xstun_create_msg_request_predict(xstun_msg* msg, const char* sn, int sn_len) {
  return request_with_sn(msg, XSTUN_PREDICT_REQUEST, sn, sn_len);
}

int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* sn, int sn_len,
                                     const trav_info_t* own) {
  if (!own) return -1;
  if (request_with_sn(msg, XSTUN_NOTIFY_CTRLLED, sn, sn_len) != 0) return -1;
  // All five transports are written in this order, and each must hold valid IPv4 text. One invalid
  // transport, the UPnP one included, fails the whole message.
  const std::pair<uint16_t, const trav_transport_t*> transports[] = {
      {XSTUN_ATTR_LOCAL, &own->local},
      {XSTUN_ATTR_PREDICT, &own->predict},
      {XSTUN_ATTR_RELAY_SERVER, &own->relay_server},
      {XSTUN_ATTR_RELAY, &own->relay},
      {XSTUN_ATTR_UPNP, &own->upnp}};
  xstun_attr a;
  for (const auto& [type, t] : transports) {
    if (!attr_transport(&a, type, *t)) {
      bio_log("ERROR: xstun_create_msg_notify_ctrolled transport[0x%x] address invalid\n", type);
      return -1;
    }
    if (xstun_msg_add_attr(msg, &a) != 0) return -1;
  }
  // Bytes 12 to 19 of this value stay zero on the way out. The decoder reads them as the start
  // seconds and milliseconds.
  attr_init(&a, XSTUN_ATTR_HOWCONN);
  put16(a.value + 0, own->is_nated);
  put16(a.value + 2, static_cast<uint16_t>(own->predict_delta));
  put32(a.value + 4, own->constant);
  put32(a.value + 8, own->policy);
  put32(a.value + 20, own->time_path);
  return xstun_msg_add_attr(msg, &a);
}

int xstun_create_msg_report(xstun_msg* msg, const char* sn, const char* text_a, const char* text_b,
                            int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                            uint32_t constant, uint32_t status) {
  if (!msg) return -1;
  // Counting up to 33 lets an over-long serial reach xstun_msg_init, which rejects it, while the
  // serial attribute still carries its first 32 characters.
  size_t sn_len = sn ? strnlen(sn, XSTUN_SN_MAX + 1) : 0;
  // A report goes out even when its header cannot be made: the server
  // still learns what it can from the attributes.
  int rc = xstun_msg_init(msg, XSTUN_REPORT, sn, static_cast<int>(sn_len));
  xstun_attr a;
  attr_text(&a, XSTUN_ATTR_REPORT_TEXT_A, text_a, text_a ? strnlen(text_a, 32) : 0);
  if (xstun_msg_add_attr(msg, &a) != 0) rc = -1;
  attr_text(&a, XSTUN_ATTR_REPORT_TEXT_B, text_b, text_b ? strnlen(text_b, 32) : 0);
  if (xstun_msg_add_attr(msg, &a) != 0) rc = -1;
  attr_text(&a, XSTUN_ATTR_SN, sn, sn_len);
  if (xstun_msg_add_attr(msg, &a) != 0) rc = -1;
  attr_init(&a, XSTUN_ATTR_REPORT);
  put32(a.value + 0, status);
  put32(a.value + 4, constant);
  put32(a.value + 8, static_cast<uint32_t>(own_delta));
  put32(a.value + 12, static_cast<uint32_t>(peer_delta));
  put32(a.value + 16, elapsed_ms);
  if (xstun_msg_add_attr(msg, &a) != 0) rc = -1;
  return rc;
}

// The client's seconds and milliseconds go at value offsets 4 and 12. The decoder reads the
// server's at 20 and 28.
void xstun_attr_make_time(xstun_attr* attr, const pj2::time_val& now) {
  if (!attr) return;
  attr_init(attr, XSTUN_ATTR_TIME);
  uint64_t sec = htole64(static_cast<uint64_t>(now.sec));
  uint64_t ms = htole64(static_cast<uint64_t>(now.msec));
  std::memcpy(attr->value + 4, &sec, 8);
  std::memcpy(attr->value + 12, &ms, 8);
}

bool xstun_msg_peer_check(const xstun_msg* msg, const char* sn, int sn_len) {
  if (!msg || !sn) return false;
  uint16_t type = msg_type(msg);
  // A message without the response bit is refused before its magic or id are looked at.
  if (!(type & XSTUN_RESPONSE_BIT)) {
    bio_log(
        "WARN: xstun_msg_peer_check, we only support message type BINDING RESPONSE now. "
        "hdr.type = %d[0x%x]",
        type, type);
    return false;
  }
  uint32_t magic = get32(raw(msg) + offsetof(xstun_msg, magic));
  if (magic != XSTUN_MAGIC) {
    bio_log("WARN: xstun_msg_peer_check, message magic[%d] error", static_cast<int>(magic));
    return false;
  }
  uint8_t id[XSTUN_TSX_ID_SIZE];
  // The expected id is recomputed from our own serial. A message made for another serial, or with
  // a different tag, fails here.
  xstun_make_tsx_id(sn, sn_len, id);
  if (std::memcmp(id, msg->tsx_id, sizeof id) != 0) {
    bio_log("WARN: xstun_msg_peer_check, message tsx_id error");
    return false;
  }
  return true;
}

int xstun_msg_peer_decode(const xstun_msg* msg, const char* sn, int sn_len, sockaddr_in* mapped,
                          uint32_t* server_id, int64_t* clock_offset_ms, trav_info_t* info) {
  if (!xstun_msg_peer_check(msg, sn, sn_len)) return XSTUN_KIND_REJECTED;
  int kind = kind_of(msg_type(msg));
  // A message that passes the check but has a type that is not a known server type stops here, and
  // every output keeps its value.
  if (kind == XSTUN_KIND_REJECTED) return kind;
  uint32_t count = msg_count(msg);
  // The count comes from the peer. Capping it at 10 keeps every slot index inside attrs.
  if (count > XSTUN_MAX_ATTRS) {
    bio_log("WARN: xstun_msg_peer_decode attribute count %u above %u\n", count, XSTUN_MAX_ATTRS);
    return XSTUN_KIND_REJECTED;
  }
  // Every read must stay inside the message: check before storing anything.
  for (uint32_t i = 0; i < count; ++i) {
    if (get16(raw(msg) + offsetof(xstun_msg, attrs) + i * sizeof(xstun_attr)) == XSTUN_ATTR_TIME &&
        !time_attr_fits(i)) {
      bio_log("WARN: xstun_msg_peer_decode time attribute[%u] runs past the message\n", i);
      return XSTUN_KIND_REJECTED;
    }
  }
  // From here, an SN mismatch returns rejected partway through the walk. Outputs filled by earlier
  // attributes keep what was stored.
  const size_t want = sn_text_len(sn, sn_len);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = raw(msg) + offsetof(xstun_msg, attrs) + i * sizeof(xstun_attr);
    const uint16_t type = get16(at);
    const uint8_t* v = at + 4;
    if (type == XSTUN_ATTR_MAPPED_ADDR) {
      if (mapped) {
        mapped->sin_family = AF_INET;
        // Port and address are copied raw in network order. Fields of the sockaddr other than
        // family, port and address are left as they were.
        std::memcpy(&mapped->sin_port, v + 2, 2);
        std::memcpy(&mapped->sin_addr.s_addr, v + 4, 4);
      }
    } else if (is_transport(type)) {
      if (trav_transport_t* t = transport_of(info, type)) {
        uint32_t ip;
        std::memcpy(&ip, v + 4, 4);
        // Only the first 16 bytes of the 64-byte field are cleared and written, which is enough
        // for the longest dotted IPv4 text and its terminator.
        std::memset(t->addr, 0, 16);
        pj2::inet_ntop4(ip, t->addr, 16);
        t->addr_len = static_cast<int32_t>(std::strlen(t->addr));
        // The port stays in network order, as trav_transport_t stores it.
        std::memcpy(&t->port, v + 2, 2);
      }
    } else if (type == XSTUN_ATTR_SN) {
      const char* text = reinterpret_cast<const char*>(v);
      size_t got = strnlen(text, XSTUN_ATTR_VALUE_SIZE);
      bool same = got == want;
      // The comparison ignores letter case, and the lengths must match. Example: "abc1" in the
      // message matches a serial of "ABC1", but not "ABC12".
      for (size_t k = 0; same && k < got; ++k) same = ascii_upper(text[k]) == ascii_upper(sn[k]);
      if (!same) {
        bio_log("ERROR xstun_msg_peer_decode peer uri error");
        return XSTUN_KIND_REJECTED;
      }
    } else if (type == XSTUN_ATTR_HOWCONN) {
      if (info) {
        info->is_nated = get16(v + 0);
        info->predict_delta = static_cast<int16_t>(get16(v + 2));
        info->constant = get32(v + 4);
        info->policy = get32(v + 8);
        info->start_sec = static_cast<int32_t>(get32(v + 12));
        info->start_msec = static_cast<int32_t>(get32(v + 16));
        info->time_path = get32(v + 20);
      }
    } else if (type == XSTUN_ATTR_SERVER_ID) {
      if (server_id) *server_id = get32(v);
    } else if (type == XSTUN_ATTR_TIME) {
      // Unsigned arithmetic: whatever the peer sends, nothing overflows.
      uint64_t client = get64(v + 4) * 1000u + get64(v + 12);
      uint64_t server = get64(v + 20) * 1000u + get64(v + k_time_server_ms_at);
      if (clock_offset_ms)
        *clock_offset_ms = static_cast<int32_t>(static_cast<uint32_t>(client - server));
    } else {
      // Unknown attributes are logged and skipped. They do not refuse the message.
      bio_log("WARN: xstun_msg_peer_decode receive UNKNOWN  ATTRIBUTE[0x%x]\n", type);
    }
  }
  return kind;
}
