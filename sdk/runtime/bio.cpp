/*
 * Keeps the process-wide map from uid to primary record, plus the reference-class slots that asked
 * for a uid not yet registered. A lookup fills its slot at once or parks it; a later registration
 * of that uid fills every parked slot and drops them from the waiting list. Each function works
 * under the one registry mutex.
 */
#include "sdk/runtime/bio.h"

#include <map>
#include <mutex>

const char* const BIO_UID_OBJECT = "uid.castorel.object";
const char* const BIO_UID_ACTIVE_OBJECT = "uid.intf.bas.activeobject";

// Both strings need at least four characters before their terminator. The uid that ends first
// sorts first, since its 0 compares below any positive byte: "uid.a" comes before "uid.ab".
bool uid_less(const char* a, const char* b) {
  const signed char* x = reinterpret_cast<const signed char*>(a) + 4;
  const signed char* y = reinterpret_cast<const signed char*>(b) + 4;
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return *x < *y;
}

namespace {
struct uid_order {
  bool operator()(const char* a, const char* b) const { return uid_less(a, b); }
};

// Created on first use and never destroyed, so lookups from static
// destructors or late threads stay valid.
struct registry_t {
  std::mutex lock;
  std::map<const char*, bio_vtbl_t*, uid_order> records;
  std::multimap<const char*, bio_slot_t*, uid_order> pending;
};

registry_t& registry() {
  static registry_t* r = new registry_t;
  return *r;
}
}  // namespace

const char* bio_uid(const char* text) { return text; }

// The head only gets its owner set, and a record already in the chain is not linked again, so
// filling a chain twice leaves no cycle.
void bio_chain_interface(bio_vtbl_t* head, bio_vtbl_t* record) {
  record->owner = head;
  if (record == head) return;
  bio_vtbl_t* last = head;
  while (last->next) {
    if (last->next == record) return;  // already linked (a repeated registration)
    last = last->next;
  }
  last->next = record;
}

int bio_register_interface(bio_vtbl_t* primary) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.records.count(primary->uid)) return 0;  // the first registration wins
  r.records.emplace(primary->uid, primary);
  auto range = r.pending.equal_range(primary->uid);
  // The release stores pair with the acquire load in bio_ref_tt::vtbl, so a reader that sees the
  // pointer sees the filled record.
  for (auto it = range.first; it != range.second; ++it)
    it->second->store(primary, std::memory_order_release);
  r.pending.erase(range.first, range.second);
  return 0;
}

bio_vtbl_t* bio_lookup_interface(const char* uid, bio_slot_t* slot) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.records.find(uid);
  if (it != r.records.end()) {
    if (slot) slot->store(it->second, std::memory_order_release);
    return it->second;
  }
  // The slot is cleared and parked until the uid is registered; a null slot is neither stored nor
  // parked.
  if (slot) {
    slot->store(nullptr, std::memory_order_release);
    r.pending.emplace(uid, slot);
  }
  return nullptr;
}

int invoke_registration(void (**fn)()) {
  (*fn)();
  return 0;
}

size_t bio_registry_size() {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.records.size();
}

size_t bio_pending_lookups_count() {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.pending.size();
}

bio_vtbl_t* bio_registry_find(const char* uid) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.records.find(uid);
  return it == r.records.end() ? nullptr : it->second;
}
