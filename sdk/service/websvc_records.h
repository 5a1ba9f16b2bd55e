// Records the platform session keeps for its callers, and the list type it
// keeps them in.
//
// Records read in place by the SDK interface are packed with their 64-bit
// layout checked here; their texts are blocks of the SDK allocator owned by
// the session (null when the reply had no text).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/runtime/mem.h"
#include "sdk/service/account_records.h"

#pragma pack(push, 1)
// The value-added-service user record: kept zero-filled, no reply fills it.
struct vas_user_record {
  unsigned char bytes[16];
};
#pragma pack(pop)

static_assert(sizeof(bool) == 1);
static_assert(sizeof(vas_user_record) == 16);

// Records of the other operation groups; each group's header gives the
// layout.
struct _QVGroupInfo;
struct transfer_service_info;
struct device_transfer_config;
struct system_notice_record;
struct share_device_record;
// The session keeps alarms in the record the SDK interface hands out.
using alarm_history_record = alarm_history_item;
struct vas_detail_record;

// A list of records that the session owns, each a block of the SDK
// allocator. The operation that fills a list names, before it adds the
// first record, how one record is freed when the record holds texts of its
// own; otherwise the block alone is freed.
template <class T>
class record_list_t {
 public:
  using free_fn = void (*)(T*);

  record_list_t() = default;
  record_list_t(const record_list_t&) = delete;
  record_list_t& operator=(const record_list_t&) = delete;
  ~record_list_t() { clear(); }

  void set_free(free_fn f) { free_ = f; }
  void clear() {
    for (T* p : items) {
      if (free_)
        free_(p);
      else
        mem_free(p);
    }
    items.clear();
  }

  // What the accessors hand out: the session's own storage.
  std::vector<T*> items;

 private:
  free_fn free_ = nullptr;
};
