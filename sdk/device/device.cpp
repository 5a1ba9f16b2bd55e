/*
 * Implements one tree node. It owns packed C records whose texts are heap copies, and it frees or
 * copies them field by field through the member-pointer tables k_device_texts, k_device_numbers,
 * k_relay_texts and k_relay_ports. append_child, delete_child_from_list, the i_take_children /
 * i_reattach / i_drop_taken trio and set_valid update the parent link, valid_children_ and the
 * ancestors' device_count_ together. register_device_interfaces fills the function table at static
 * initialisation, in the slot order of device_vtbl_t.
 */
#include "sdk/device/device.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "sdk/device/tree_sort.h"
#include "sdk/runtime/bio_binder.h"
#include "sdk/runtime/mem.h"

namespace {

const char k_device_uid[] = "uid.impl.device.device";
bio_plain_chain_t<device_vtbl_t> s_device_chain;

// Kinds a node never leaves once its record is set (a device moves
// between types 1 and 2 only).
enum node_kind { kind_none, kind_device, kind_group, kind_channel };

// Types 1 and 2 map to the same kind, which is why a device may switch between them while other
// kinds stay fixed.
node_kind kind_of(int32_t node_type) {
  switch (node_type) {
    case NODE_TYPE_DEVICE:
    case NODE_TYPE_DEVICE_CHANNELS:
      return kind_device;
    case NODE_TYPE_GROUP:
      return kind_group;
    case NODE_TYPE_CHANNEL:
      return kind_channel;
    default:
      return kind_none;
  }
}

constexpr char* device_detail_record::*k_device_texts[] = {
    &device_detail_record::GuId,        &device_detail_record::URI,
    &device_detail_record::SN,          &device_detail_record::LoginKey,
    &device_detail_record::Name,        &device_detail_record::Reserved1,
    &device_detail_record::LastUpdate,  &device_detail_record::Channel,
    &device_detail_record::EthernetURI, &device_detail_record::Reserved2,
    &device_detail_record::Reserved3,   &device_detail_record::Reserved4,
    &device_detail_record::Reserved5,   &device_detail_record::PowerValue,
    &device_detail_record::Screenshot,  &device_detail_record::Software,
    &device_detail_record::Description,
};
constexpr int32_t device_detail_record::*k_device_numbers[] = {
    &device_detail_record::UseTransferService,
    &device_detail_record::MediaType,
    &device_detail_record::OpenPrivacy,
    &device_detail_record::Share,
    &device_detail_record::Upgrade,
};
// Holds only if the two tables name every member of the record: with 8-byte pointers, 17 * 8 + 5 *
// 4 = 156 bytes. A field added to the record without a table entry fails to compile here.
static_assert(std::size(k_device_texts) * sizeof(char*) +
                  std::size(k_device_numbers) * sizeof(int32_t) ==
              sizeof(device_detail_record));

constexpr char* device_relay_record::*k_relay_texts[] = {
    &device_relay_record::NATServerIP1,
    &device_relay_record::NATServerIP2,
    &device_relay_record::RelayServerIP,
};
constexpr int32_t device_relay_record::*k_relay_ports[] = {
    &device_relay_record::NATServerPort1,
    &device_relay_record::NATServerPort2,
    &device_relay_record::RelayServerPort,
};

// Packed members are read and written through memcpy.
template <class R, class F>
F get_field(const R* r, F R::*m) {
  // A packed member can sit at any offset (Name is at 36, not a multiple of 8), so it is copied
  // bytewise instead of being read through a possibly misaligned reference.
  F v;
  std::memcpy(&v, &(r->*m), sizeof(F));
  return v;
}
template <class R, class F>
void set_field(R* r, F R::*m, F v) {
  std::memcpy(&(r->*m), &v, sizeof(F));
}

// The copy is made before the old text goes: the source may be that text
// (a node given its own record).
template <class R>
void replace_text(R* r, char* R::*m, const char* source) {
  // A null source leaves the field null rather than holding a copy.
  char* copy = source ? mem_strdup(source) : nullptr;
  mem_free(get_field(r, m));
  set_field(r, m, copy);
}
template <class R>
void free_text(R* r, char* R::*m) {
  mem_free(get_field(r, m));
  // Nulled after the free, so a later read or free of the record meets no stale pointer.
  set_field(r, m, static_cast<char*>(nullptr));
}

template <class R>
R* new_record() {
  // Zeroed, so every text starts null and every number 0.
  return static_cast<R*>(mem_zalloc(sizeof(R)));
}

}  // namespace

// The relay record exists from construction on, so commands 2 of get and set never meet a null
// relay_.
device_t::device_t() : relay_(new_record<device_relay_record>()) {}

device_t::~device_t() {
  // Children are taken apart leaf-first by the manager; one still listed
  // here is no longer linked to this node.
  for (device_t* c : children_) c->parent_ = nullptr;
  i_free_detail();
  for (auto m : k_relay_texts) free_text(relay_, m);
  mem_free(relay_);
}

void device_t::i_free_detail() {
  void* d = info_->detail;
  if (!d) return;
  // The record's layout is chosen by the current type, which is why set_device_config refuses to
  // change a node's kind while it holds a detail record.
  switch (kind_of(info_->node_type)) {
    case kind_device:
      for (auto m : k_device_texts) free_text(static_cast<device_detail_record*>(d), m);
      break;
    case kind_group:
      free_text(static_cast<group_detail_record*>(d), &group_detail_record::Name);
      free_text(static_cast<group_detail_record*>(d), &group_detail_record::Comment);
      break;
    case kind_channel:
      free_text(static_cast<channel_detail_record*>(d), &channel_detail_record::Name);
      break;
    case kind_none:
      break;
  }
  mem_free(d);
  info_->detail = nullptr;
}

void device_t::get_device_config(_DEVICE_COMMAND command, void** out, int* out_size) {
  if (!out || !out_size) return;
  if (command != DEVICE_COMMAND_NODE && command != DEVICE_COMMAND_NODE_RELAY) {
    *out = nullptr;
    *out_size = 0;
    return;
  }
  // The relay slot is rewritten on every call: a command 1 read after a command 2 read sees it
  // null again.
  info_->relay = command == DEVICE_COMMAND_NODE_RELAY ? relay_ : nullptr;
  *out = info_;
  *out_size = static_cast<int>(sizeof(node_info));
}

void device_t::set_device_config(_DEVICE_COMMAND command, void* data, int /*size*/) {
  const auto* src = static_cast<const node_info*>(data);
  if (!src) return;
  if (command == DEVICE_COMMAND_NODE_RELAY) {
    const device_relay_record* r = src->relay;
    if (!r) return;
    // Texts are duplicated and the ports copied, so the caller keeps ownership of its relay
    // record.
    for (auto m : k_relay_texts) replace_text(relay_, m, get_field(r, m));
    for (auto m : k_relay_ports) set_field(relay_, m, get_field(r, m));
    return;
  }
  if (command != DEVICE_COMMAND_NODE) return;

  const node_kind kind = kind_of(src->node_type);
  const node_kind current = kind_of(info_->node_type);
  // Ids below 0 never enter the tree, and a node keeps its kind: the
  // detail record it holds is read by that kind.
  if (kind == kind_none || src->id < 0 || (current != kind_none && current != kind)) return;

  const bool was_device = is_device();
  switch (kind) {
    case kind_device: {
      if (!info_->detail) info_->detail = new_record<device_detail_record>();
      // A device keeps a known id when given 0: a node with id 42 fed id 0 stays 42, while a node
      // with id 0 takes any id.
      if (src->id != 0 || info_->id == 0) info_->id = src->id;
      auto* d = static_cast<device_detail_record*>(info_->detail);
      // Without a detail record only the id and type change; the zeroed record created above stays
      // as it is.
      if (const auto* s = static_cast<const device_detail_record*>(src->detail)) {
        for (auto m : k_device_texts) replace_text(d, m, get_field(s, m));
        for (auto m : k_device_numbers) set_field(d, m, get_field(s, m));
      }
      break;
    }
    case kind_group: {
      if (!info_->detail) info_->detail = new_record<group_detail_record>();
      info_->id = src->id;
      auto* d = static_cast<group_detail_record*>(info_->detail);
      if (const auto* s = static_cast<const group_detail_record*>(src->detail)) {
        replace_text(d, &group_detail_record::Name, get_field(s, &group_detail_record::Name));
        replace_text(d, &group_detail_record::Comment, get_field(s, &group_detail_record::Comment));
      }
      break;
    }
    case kind_channel: {
      if (!info_->detail) info_->detail = new_record<channel_detail_record>();
      info_->id = src->id;
      auto* d = static_cast<channel_detail_record*>(info_->detail);
      if (const auto* s = static_cast<const channel_detail_record*>(src->detail)) {
        set_field(d, &channel_detail_record::Number, get_field(s, &channel_detail_record::Number));
        replace_text(d, &channel_detail_record::Name, get_field(s, &channel_detail_record::Name));
      }
      break;
    }
    case kind_none:
      return;
  }
  // The type is written only after the detail record matches the new kind, so name() and
  // i_free_detail never read a record by the wrong layout.
  info_->node_type = src->node_type;
  // Recomputed on every set, since the name may have changed.
  order_ = name_order_of(name());
  // A placeholder that becomes a device starts counting in its ancestry.
  if (!was_device && is_device() && valid_ && parent_) parent_->i_add_device_count(1);
}

void device_t::i_copy_from(const device_t& other) {
  // The other node's own detail and relay pointers are passed as sources; replace_text duplicates
  // each text, so the two nodes share no memory.
  node_info record{other.info_->id, other.info_->node_type, other.info_->detail, other.relay_};
  set_device_config(DEVICE_COMMAND_NODE, &record, sizeof(record));
  set_device_config(DEVICE_COMMAND_NODE_RELAY, &record, sizeof(record));
  online_ = other.online_;
  valid_ = other.valid_;
  held_back_ = other.held_back_;
}

const char* device_t::name() const {
  const void* d = info_->detail;
  if (!d) return nullptr;
  switch (kind_of(info_->node_type)) {
    case kind_device:
      return get_field(static_cast<const device_detail_record*>(d), &device_detail_record::Name);
    case kind_group:
      return get_field(static_cast<const group_detail_record*>(d), &group_detail_record::Name);
    case kind_channel:
      return get_field(static_cast<const channel_detail_record*>(d), &channel_detail_record::Name);
    case kind_none:
      break;
  }
  return nullptr;
}

const char* device_t::serial_number() const {
  if (!is_device() || !info_->detail) return nullptr;
  return get_field(static_cast<const device_detail_record*>(info_->detail),
                   &device_detail_record::SN);
}

int32_t device_t::i_devices_brought(const device_t* child) {
  // Example: a valid device child with 3 valid devices below it brings 4; an invalid group child
  // holding 2 valid devices brings 2.
  return (child->valid_ && child->is_device() ? 1 : 0) + child->device_count_;
}

void device_t::i_add_device_count(int32_t delta) {
  if (delta == 0) return;
  // Starts at this node itself, so the receiving node and every ancestor up to the root change by
  // the same delta.
  for (device_t* n = this; n; n = n->parent_) n->device_count_ += delta;
}

void device_t::append_child(device_t* child) {
  if (!child || child->parent_) return;
  // Linking a node under itself or its own descendant would make a cycle.
  for (device_t* n = this; n; n = n->parent_)
    if (n == child) return;
  child->parent_ = this;
  children_.push_back(child);
  if (child->valid_) ++valid_children_;
  // Added after linking, so the count also reaches every ancestor above this node.
  i_add_device_count(i_devices_brought(child));
}

bool device_t::delete_child_from_list(device_t* child) {
  if (!child) return false;
  // A node is listed once at most; searching from the back makes taking a
  // list apart from its end cheap.
  auto it = std::find(children_.rbegin(), children_.rend(), child);
  if (it == children_.rend()) return false;
  // std::next(it).base() turns the reverse iterator into the forward iterator of the same element,
  // as erase needs.
  children_.erase(std::next(it).base());
  if (child->valid_) --valid_children_;
  i_add_device_count(-i_devices_brought(child));
  // Cleared last: the count update above walks from this node up and does not need the child's
  // link.
  child->parent_ = nullptr;
  return true;
}

void device_t::remove_child(device_t* child) {
  // Releases only what was listed, so a child that is not listed keeps its references.
  if (delete_child_from_list(child)) child->release();
}

void device_t::clear_children_list() {
  for (device_t* c : i_take_children()) i_drop_taken(c);
}

std::vector<device_t*> device_t::i_take_children() {
  std::vector<device_t*> taken;
  taken.swap(children_);
  // The list is emptied but the children keep parent_ and the device counts stay, so i_reattach
  // needs only to relist them.
  children_.reserve(taken.size());  // they usually all come back
  valid_children_ = 0;
  return taken;
}

void device_t::i_reattach(device_t* child) { i_reattach(child, child->valid_); }

void device_t::i_reattach(device_t* child, bool valid) {
  children_.push_back(child);
  if (valid) ++valid_children_;
}

void device_t::i_drop_taken(device_t* child) {
  i_add_device_count(-i_devices_brought(child));
  child->parent_ = nullptr;
  // Counts come off before the link is cut, while this node still reaches its ancestors.
  child->release();
}

device_t* device_t::get_child_at(unsigned index) {
  // The max guards a negative count from becoming a huge unsigned bound. Example: children [A
  // valid, B invalid, C valid] with index 1 skip B and return C.
  if (index >= static_cast<unsigned>(std::max(valid_children_, 0))) return nullptr;
  for (device_t* c : children_) {
    if (!c->valid_) continue;
    if (index == 0) return c;
    --index;
  }
  return nullptr;
}

device_t* device_t::get_channel(unsigned index) {
  if (info_->node_type != NODE_TYPE_DEVICE_CHANNELS || index >= device_r::max_channel_index)
    return nullptr;
  // Example: with 2 children, index 4 appends 3 placeholders (type 0, valid) and returns the last.
  // Each counts as a valid child but brings no device.
  while (children_.size() <= index) {
    device_r placeholder;
    if (!placeholder.create()) return nullptr;
    // The list takes over the placeholder's creation reference.
    append_child(placeholder.get());
  }
  return children_[index];
}

void device_t::set_valid(bool valid) {
  if (valid_ == valid) return;
  valid_ = valid;
  if (!parent_) return;
  if (valid) {
    // Made valid first, so the parent's own entry in its parent's counters is updated before this
    // child is counted.
    parent_->set_valid(true);
    ++parent_->valid_children_;
  } else {
    --parent_->valid_children_;
  }
  // Only this node's own contribution changes; its descendants stay counted in device_count_
  // whatever its flag.
  if (is_device()) parent_->i_add_device_count(valid ? 1 : -1);
}

void register_device_interfaces() {
  bio_fill_and_register<device_t>(s_device_chain, k_device_uid, [](device_vtbl_t& v) {
    v.get_device_config = bio_method<&device_t::get_device_config>;
    v.set_device_config = bio_method<&device_t::set_device_config>;
    v.get_parent = bio_method<&device_t::get_parent>;
    v.clear_children_list = bio_method<&device_t::clear_children_list>;
    v.get_children_count = bio_method<&device_t::get_children_count>;
    v.get_child_at = bio_method<&device_t::get_child_at>;
    v.append_child = bio_method<&device_t::append_child>;
    v.remove_child = bio_method<&device_t::remove_child>;
    v.delete_child_from_list = bio_method<&device_t::delete_child_from_list>;
    v.get_channel = bio_method<&device_t::get_channel>;
    v.set_online = bio_method<&device_t::set_online>;
    v.is_online = bio_method<&device_t::is_online>;
    v.set_valid = bio_method<&device_t::set_valid>;
    v.is_valid = bio_method<&device_t::is_valid>;
  });
}

namespace {
void (*s_register_fn)() = [] { register_device_interfaces(); };
// Runs the registration during static initialisation of this file.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
