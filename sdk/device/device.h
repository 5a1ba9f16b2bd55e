// Device tree node ("uid.impl.device.device").
//
// One node per group, device or channel of the account's tree. A node owns
// its node record, its detail record, its relay record and every text in
// them; get_device_config hands those records out to be read in place (the
// caller must not free them; they stay valid until the record is set again
// or the node is destroyed).
//
// Every node keeps two counters for the filtered view: the number of valid
// children and the number of valid device nodes (types 1 and 2) among all
// its descendants. Every operation below keeps them right.
//
// A node has no lock: callers serialise their use of a tree with its
// manager's lock. Only the reference count is atomic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/runtime/bio.h"

// Node kinds; also the kind the device manager finds or creates.
enum _NODE_TYPE : int32_t {
  NODE_TYPE_NONE = 0,  // record never set (a placeholder)
  NODE_TYPE_DEVICE = 1,
  NODE_TYPE_DEVICE_CHANNELS = 2,  // device with channels
  NODE_TYPE_GROUP = 3,
  NODE_TYPE_CHANNEL = 4,
};

// What get_device_config / set_device_config read or write.
enum _DEVICE_COMMAND : int32_t {
  DEVICE_COMMAND_NODE = 1,        // the node record
  DEVICE_COMMAND_NODE_RELAY = 2,  // the node record with the relay record
};

// Records read in place by the SDK interface: packed, texts are pointers to
// NUL-terminated texts (null when absent), integers are signed 32-bit.
#pragma pack(push, 1)
struct device_relay_record {
  char* NATServerIP1;
  int32_t NATServerPort1;
  char* NATServerIP2;
  int32_t NATServerPort2;
  char* RelayServerIP;
  int32_t RelayServerPort;
};

struct device_detail_record {
  char* GuId;
  char* URI;
  char* SN;
  char* LoginKey;
  int32_t UseTransferService;
  char* Name;
  char* Reserved1;  // never filled
  char* LastUpdate;
  int32_t MediaType;
  char* Channel;  // "number:name" pieces separated by ","
  char* EthernetURI;
  char* Reserved2;  // Reserved2..5 never filled
  char* Reserved3;
  char* Reserved4;
  char* Reserved5;
  char* PowerValue;
  int32_t OpenPrivacy;
  int32_t Share;
  char* Screenshot;
  char* Software;
  int32_t Upgrade;
  char* Description;
};

struct group_detail_record {
  char* Name;
  char* Comment;
};

struct channel_detail_record {
  int32_t Number;  // also the channel's index in its device's child list
  char* Name;
};

struct node_info {
  int32_t id;         // platform id; a channel carries its device's id; the root 0
  int32_t node_type;  // _NODE_TYPE
  void* detail;       // record of the node type; null while unset
  // Read with command 2: the node's relay record (null with command 1).
  // As input of set_device_config command 2: the caller's relay record.
  device_relay_record* relay;
};
#pragma pack(pop)

static_assert(sizeof(device_relay_record) == 36);
static_assert(offsetof(device_relay_record, RelayServerPort) == 32);
static_assert(sizeof(device_detail_record) == 17 * 8 + 5 * 4);
static_assert(offsetof(device_detail_record, Name) == 36);
static_assert(offsetof(device_detail_record, MediaType) == 60);
static_assert(offsetof(device_detail_record, PowerValue) == 112);
static_assert(offsetof(device_detail_record, Description) == 148);
static_assert(sizeof(group_detail_record) == 16);
static_assert(sizeof(channel_detail_record) == 12);
static_assert(sizeof(node_info) == 24);
static_assert(offsetof(node_info, relay) == 16);

// True for types 1 and 2.
inline bool is_device_type(int32_t node_type) {
  return node_type == NODE_TYPE_DEVICE || node_type == NODE_TYPE_DEVICE_CHANNELS;
}

// What the name order needs of a name.
struct name_order_t {
  // 0 ASCII-first with key, 1 ASCII-first without, 2 non-ASCII-first with
  // key, 3 non-ASCII-first without, 4 no name.
  uint8_t rank = 4;
  std::string key;
  // The key's first 8 bytes, big-endian, zero-padded: most comparisons end
  // on it without reading the key.
  uint64_t prefix = 0;
};

class device_t : public bio_base_t<device_t> {
 public:
  device_t();
  virtual ~device_t();

  // Interface methods (function-table slots 1..14).
  void get_device_config(_DEVICE_COMMAND command, void** out, int* out_size);
  void set_device_config(_DEVICE_COMMAND command, void* data, int size);
  device_t* get_parent() { return parent_; }
  void clear_children_list();
  int get_children_count() { return valid_children_; }
  device_t* get_child_at(unsigned index);
  void append_child(device_t* child);
  void remove_child(device_t* child);
  bool delete_child_from_list(device_t* child);
  device_t* get_channel(unsigned index);
  void set_online(bool online) { online_ = online; }
  bool is_online() { return online_; }
  void set_valid(bool valid);
  bool is_valid() { return valid_; }

  // Used by the manager, sorting and filtering of the same tree.
  int32_t id() const { return info_->id; }
  int32_t node_type() const { return info_->node_type; }
  bool is_device() const { return is_device_type(info_->node_type); }
  // The text that orders and filters the node: a group's or device's Name,
  // a channel's name; null when absent or the node has no record yet.
  const char* name() const;
  // A device's SN; null for any other node or when absent.
  const char* serial_number() const;
  // The order of name(), made when the record was set.
  const name_order_t& order() const { return order_; }
  int32_t device_count() const { return device_count_; }
  const device_t* parent() const { return parent_; }
  // Every child, valid or not, in list order.
  const std::vector<device_t*>& children() const { return children_; }
  // Reordering: i_take_children hands the whole child list over (the list
  // becomes empty, valid_children 0, device counts unchanged; the children
  // keep this node as parent); each taken child then goes back with
  // i_reattach or leaves the tree with i_drop_taken, which takes its
  // devices off the counts, detaches and releases it.
  std::vector<device_t*> i_take_children();
  void i_reattach(device_t* child);
  // The same with the child's valid flag given, for callers that hold it.
  void i_reattach(device_t* child, bool valid);
  void i_drop_taken(device_t* child);
  // Whether the node's manager holds a reference of its own to it, which
  // it drops only when it goes itself (see device_tree_keep_nodes).
  bool i_kept() const { return kept_; }
  void i_set_kept() { kept_ = true; }
  // A placeholder hidden from the readers of a shared tree (by the share,
  // or kept in its list by a sort of it): no filter shows it again.
  bool i_held_back() const { return held_back_; }
  void i_set_held_back() { held_back_ = true; }
  // Gives this unlinked node a copy of another node's records (node,
  // detail and relay, every text copied), its online and valid flags and
  // whether it is held back;
  // its links and counters are left to the caller's append_child.
  void i_copy_from(const device_t& other);

 private:
  // The valid device nodes the child brings to this node's ancestry.
  static int32_t i_devices_brought(const device_t* child);
  void i_add_device_count(int32_t delta);
  void i_free_detail();

  // The node record lives in the node: a walk over children reads its type
  // without a second memory access.
  node_info info_record_{};
  node_info* const info_ = &info_record_;
  name_order_t order_;
  device_relay_record* relay_;
  device_t* parent_ = nullptr;
  std::vector<device_t*> children_;
  bool online_ = false;
  bool valid_ = true;
  bool kept_ = false;
  bool held_back_ = false;
  int32_t valid_children_ = 0;
  int32_t device_count_ = 0;
};

// Function table, in slot order.
struct device_vtbl_t {
  bio_vtbl_t hdr;
  void (*get_device_config)(void* h, _DEVICE_COMMAND command, void** out, int* out_size);
  void (*set_device_config)(void* h, _DEVICE_COMMAND command, void* data, int size);
  device_t* (*get_parent)(void* h);
  void (*clear_children_list)(void* h);
  int (*get_children_count)(void* h);
  device_t* (*get_child_at)(void* h, unsigned index);
  void (*append_child)(void* h, device_t* child);
  void (*remove_child)(void* h, device_t* child);
  bool (*delete_child_from_list)(void* h, device_t* child);
  device_t* (*get_channel)(void* h, unsigned index);
  void (*set_online)(void* h, bool online);
  bool (*is_online)(void* h);
  void (*set_valid)(void* h, bool valid);
  bool (*is_valid)(void* h);
};
static_assert(bio_method_count<device_vtbl_t>() == 14);

// Handle of one node. Method semantics:
//
// get_device_config  command 1: *out = the node record (relay slot null),
//                    command 2: the same with the relay slot pointing at
//                    the node's relay record; any other command: null and
//                    0. Nothing happens when out or out_size is null.
// set_device_config  command 1 copies a node record: id and type (a device
//                    keeps a non-zero id when given 0; a device switches
//                    between types 1 and 2) and, when a detail record is
//                    given, its texts and numbers. A node never changes
//                    between device, group and channel: a record of another
//                    kind, a negative id or a type outside 1..4 changes
//                    nothing. Command 2 copies the relay record the node
//                    record points to. The size is ignored.
// get_children_count, get_child_at   the valid children only.
// append_child       takes over the caller's reference. A node that already
//                    has a parent, the node itself or one of its ancestors
//                    is refused (the caller keeps its reference then).
// delete_child_from_list  takes the child off the list without releasing
//                    it and detaches it (its parent becomes null), so it can
//                    be appended elsewhere; false when it is not listed.
// remove_child       delete_child_from_list, then one release.
// clear_children_list  takes every child off and releases it once (meant
//                    for lists of leaves such as a device's channels).
// get_channel        only for a device with channels: the child at index
//                    counting every child, appending placeholders (type 0,
//                    valid) up to it; null for any other node or an index of
//                    max_channel_index or more.
// set_valid          true also makes every ancestor valid.
class device_r : public bio_ref_tt<device_r, device_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.device.device";
  // get_channel creates no placeholders at or beyond this index.
  static constexpr unsigned max_channel_index = 1024;

  device_r() = default;
  explicit device_r(device_t* node) : bio_ref_tt(node) {}
  device_t* get() const { return static_cast<device_t*>(h); }

  void get_device_config(_DEVICE_COMMAND command, void** out, int* out_size) {
    vtbl()->get_device_config(h, command, out, out_size);
  }
  void set_device_config(_DEVICE_COMMAND command, void* data, int size) {
    vtbl()->set_device_config(h, command, data, size);
  }
  device_t* get_parent() { return vtbl()->get_parent(h); }
  void clear_children_list() { vtbl()->clear_children_list(h); }
  int get_children_count() { return vtbl()->get_children_count(h); }
  device_t* get_child_at(unsigned index) { return vtbl()->get_child_at(h, index); }
  void append_child(device_t* child) { vtbl()->append_child(h, child); }
  void remove_child(device_t* child) { vtbl()->remove_child(h, child); }
  bool delete_child_from_list(device_t* child) { return vtbl()->delete_child_from_list(h, child); }
  device_t* get_channel(unsigned index) { return vtbl()->get_channel(h, index); }
  void set_online(bool online) { vtbl()->set_online(h, online); }
  bool is_online() { return vtbl()->is_online(h); }
  void set_valid(bool valid) { vtbl()->set_valid(h, valid); }
  bool is_valid() { return vtbl()->is_valid(h); }
};

// Fills and registers the component's records; running it again changes
// nothing.
void register_device_interfaces();
