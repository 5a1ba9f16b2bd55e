/*
 * Builds the XML orders the LAN device search sends, and reads a device's XML reply into its
 * search record. lan_reset_fields_t and lan_config_fields_t hold heap copies of the caller's texts
 * in mem_text owners. make_lan_order picks fields from them by order kind, and for a configuration
 * it stamps a time and an MD5 key through make_time_text and make_key. On the receiving side,
 * read_reply copies a datagram into a terminated buffer, drops its last space and hands it to
 * parse_reply. parse_reply fills the record one field at a time from the root's children.
 */
#include "sdk/utility/lan_order.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "sdk/connection/md5_crypt.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/utility/device_search_settings.h"
#include "sdk/utility/lan_result_codes.h"

namespace {

// Bytes in the block make_time_text returns: the 14 digits need 15 with the terminator, and the
// rest stays zero.
constexpr size_t k_time_text_size = 20;

// Copies a text into a new block of the SDK allocator; a null text stays null instead of becoming
// an empty copy.
char* dup_or_null(const char* text) { return text ? mem_strdup(text) : nullptr; }

// The low 16 bits of the number the leading decimal digits of `text` form
// (0 without digits), as a 16-bit port field keeps it.
uint16_t leading_port(std::string_view text) {
  uint32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    // Masking after every digit keeps v below 65536, so a long run of digits cannot overflow;
    // "70000" gives 70000 & 0xFFFF = 4464.
    v = (v * 10 + static_cast<uint32_t>(ch - '0')) & 0xFFFFu;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

void lan_reset_fields_t::assign(const _RESET_IP_INL& r) {
  // Each reset frees the previous copy, so assign can be called again on a record that is already
  // filled.
  sn.reset(dup_or_null(r.sn));
  conflict_ip.reset(dup_or_null(r.conflict_ip));
  set_ip.reset(dup_or_null(r.set_ip));
  set_mask.reset(dup_or_null(r.set_mask));
  set_gateway.reset(dup_or_null(r.set_gateway));
}

void lan_reset_fields_t::clear() {
  for (mem_text* t : {&sn, &conflict_ip, &set_ip, &set_mask, &set_gateway}) t->reset();
}

void lan_config_fields_t::assign(const _CONFIG_SN_LOT_UPDATE_INFO& c) {
  ip.reset(dup_or_null(c.ip));
  mac.reset(dup_or_null(c.mac));
  wifi_mac.reset(dup_or_null(c.wifi_mac));
  sn.reset(dup_or_null(c.sn));
  dev_key.reset(dup_or_null(c.dev_key));
  lot.reset(dup_or_null(c.lot));
  update_file.reset(dup_or_null(c.update_file));
  update_md5.reset(dup_or_null(c.update_md5));
  // The two numbers are plain copies; item_type later decides which texts a configuration order
  // carries.
  item_type = c.item_type;
  update_type = c.update_type;
}

void lan_config_fields_t::clear() {
  for (mem_text* t : {&ip, &mac, &wifi_mac, &sn, &dev_key, &lot, &update_file, &update_md5})
    t->reset();
  item_type = 0;
  update_type = 0;
}

mem_text make_time_text() {
  device_search_settings_t s = device_search_settings();
  // A clock set in the settings is used in place of time().
  time_t now = s.clock ? static_cast<time_t>(s.clock()) : time(nullptr);
  struct tm t {};
  // localtime_r fills a tm owned by the caller, so concurrent orders do not share the static
  // result of localtime.
  localtime_r(&now, &t);
  char digits[64] = {};
  // A four-digit year, then two digits each for month, day, hour, minute and second: 14 digits in
  // all.
  snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // The block is zeroed and at most 19 bytes are copied into it, so its last byte stays a
  // terminator even if the digits ran longer.
  mem_text text(static_cast<char*>(mem_zalloc(k_time_text_size)));
  memcpy(text.data(), digits, strnlen(digits, k_time_text_size - 1));
  return text;
}

std::string make_key(const char* ip, const char* time) {
  std::string input;
  input.reserve(50);
  // A null ip or time adds nothing, so the key is the digest of the remaining parts alone.
  input += ip ? ip : "";
  input += device_search_settings().key_salt;
  input += time ? time : "";
  CMD5Crypt md5;
  md5.update(input);
  CMD5Crypt::digest_t d;
  // A failed digest gives an empty key, which goes out as an empty Key field.
  if (!md5.final(d)) return std::string();
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string key(2 * d.size(), '0');
  for (size_t i = 0; i < d.size(); ++i) {
    // High nibble first: the byte 0x3C becomes "3C".
    key[2 * i] = digits[d[i] >> 4];
    key[2 * i + 1] = digits[d[i] & 0x0F];
  }
  return key;
}

std::string make_lan_order(unsigned kind, uint32_t server_kind, const _LOCAL_NET_INFO& net,
                           const lan_reset_fields_t& reset, const lan_config_fields_t& config) {
  xml_doc_t doc;
  doc.new_root("Message", "1.0", "utf-8", "");
  auto field = [&doc](const char* name, const char* text) {
    // get_parent moves the cursor back to the root, so the next child is a sibling rather than
    // nested inside this one.
    doc.new_child(name, text).get_parent();
  };
  // The record's texts are terminated within their fields.
  auto phone_facts = [&] {
    field("IP", net.ip);
    field("MASK", net.mask);
    field("GATEWAY", net.gateway);
  };
  switch (kind) {
    case LAN_ORDER_SEARCH:
      field("Order", "DevConfig");
      // A broadcast search sends only the Order field; a multicast search adds the phone's IP,
      // mask and gateway.
      if (server_kind == LAN_SERVER_MULTICAST) phone_facts();
      break;
    case LAN_ORDER_RESET_IP:
      field("Order", "DevConfig");
      phone_facts();
      field("SN", reset.sn.get());
      field("CONFLICTIP", reset.conflict_ip.get());
      field("SETIP", reset.set_ip.get());
      field("SETMASK", reset.set_mask.get());
      field("SETGATEWAY", reset.set_gateway.get());
      break;
    case LAN_ORDER_SET_CONFIG: {
      field("Order", "SetConfig");
      field("IP", config.ip.get());
      field("Mac", config.mac.get());
      field("WifiMac", config.wifi_mac.get());
      // item_type picks the payload: 0 for serial and device key, 1 for lot, 2 for the update. Any
      // other value sends only the addresses, time and key.
      switch (config.item_type) {
        case 0:
          field("SN", config.sn.get());
          field("DevKey", config.dev_key.get());
          break;
        case 1:
          field("Lot", config.lot.get());
          break;
        case 2:
          // UpdateType is written as a number through set_int, not as text.
          doc.new_child("UpdateType", nullptr).set_int(config.update_type).get_parent();
          field("UpdateFile", config.update_file.get());
          field("Md5", config.update_md5.get());
          break;
        default:
          break;
      }
      mem_text time = make_time_text();
      // The key digests the configured IP with the same time text that goes out in Time, so both
      // fields come from one clock reading.
      std::string key = make_key(config.ip.get(), time.get());
      field("Time", time.get());
      field("Key", key.c_str());
      break;
    }
    default:
      break;
  }
  mem_text text = doc.encode_string();
  // A failed encoding gives an empty string.
  return text ? std::string(text.view()) : std::string();
}

int parse_reply(const char* text, _DEVICE_SEARCH_RES_INL* res) {
  xml_doc_t doc;
  // Text that is not an XML document with a root is no device: it fails
  // with every field empty, rather than reporting a blank device that
  // anyone on the LAN could inject.
  if (doc.decode_string(text) != 0 || !doc.get_root().has_cursor()) return LAN_REPLY_FAILED;
  // The root's first child of that name; the root's own name does not
  // matter.
  auto at = [&doc](const char* name) {
    // The cursor is reset to the root before each look-up, because finding a child leaves the
    // cursor on that child.
    doc.get_root();
    return doc.has_cursor() && doc.to_child(name);
  };
  // A text element present without text gives "0".
  auto text_field = [&](const char* name, auto& field) {
    if (!at(name)) return;
    mem_text t = doc.get_string();
    put_lan_text(field, t ? t.view() : std::string_view("0"));
  };
  // Packed fields take no references: `store` writes the value.
  auto int_field = [&](const char* name, int empty_value, auto store) {
    // An absent element leaves the field as the caller zeroed it. A present one is read by get_int
    // with empty_value passed in: 10 for Update, 0 otherwise.
    if (at(name)) store(doc.get_int(empty_value));
  };

  text_field("DevName", res->dev_name);
  text_field("DevType", res->dev_type);
  text_field("SN", res->sn);
  text_field("KEY", res->dev_key);
  // KEY and DevKey both fill dev_key; when a reply carries both, DevKey is written last and wins.
  text_field("DevKey", res->dev_key);
  int_field("IPStatus", 0, [res](int v) { res->ip_status = v; });
  if (at("Url")) {
    // scheme://host:port/ - the scheme does not matter.
    mem_text t = doc.get_string();
    std::string_view url = t.view();
    size_t c = url.rfind(':');
    size_t s = url.rfind('/');
    size_t f = url.find('/');
    if (c != std::string_view::npos && s != std::string_view::npos) {
      // With no '/' after the colon, the port runs to the end of the text. A Url without a port
      // finds the scheme's colon, and the port text that follows starts with '/', giving port 0.
      size_t end = s > c ? s : url.size();
      res->port = leading_port(url.substr(c + 1, end - (c + 1)));
    }
    if (f != std::string_view::npos) {
      // A '/' as the last character leaves no room for "//host".
      if (f + 2 > url.size()) return LAN_REPLY_FAILED;
      // The host ends at the last colon only when that colon lies past the "//"; otherwise the
      // host runs to the end of the text.
      size_t end = (c != std::string_view::npos && c >= f + 2) ? c : url.size();
      put_lan_text(res->ip, url.substr(f + 2, end - (f + 2)));
    }
  }
  text_field("MUrl", res->murl);
  int_field("VideoChannel", 0, [res](int v) { res->video_channel = static_cast<uint32_t>(v); });
  text_field("Upnp", res->upnp);
  text_field("Mac", res->mac);
  text_field("WifiMac", res->wifi_mac);
  text_field("Ver", res->ver);
  int_field("Update", 10, [res](int v) { res->update = static_cast<uint32_t>(v); });
  text_field("Lot", res->lot);
  text_field("ChannelName", res->channel_name);
  return LAN_REPLY_PARSED;
}

int read_reply(const void* data, size_t bytes, _DEVICE_SEARCH_RES_INL* res) {
  char text[LAN_REPLY_TEXT_SIZE] = {};
  // A datagram the text buffer cannot hold whole is no reply of a device:
  // its cut text would parse as a device with an empty record.
  if (bytes > sizeof text - 1) return LAN_REPLY_FAILED;
  // At most size-1 bytes are copied into the zeroed buffer, so it stays terminated; a NUL inside
  // the datagram ends the text early.
  memcpy(text, data, bytes);
  // Only the last space is removed: the rest of the text, with its terminator, shifts down by one.
  // A text without a space is unchanged.
  if (char* space = strrchr(text, ' ')) memmove(space, space + 1, strlen(space + 1) + 1);
  return parse_reply(text, res);
}
