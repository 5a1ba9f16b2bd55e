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

#pragma pack(push, 1)
// The signed-in account, filled by "GetUserInfo".
struct _USER_INFO {
  int32_t ID;
  char* Name;
  char* NickName;
  char* Tel;
  char* Mobile;
  char* Address;
  char* RegDate;
  char* LastLoginDate;
  char* Email;
  bool EmailValid;
  int32_t Actor;
  char* Role1;
  char* Role2;
  bool UseAlarmService;
  int32_t UseTransferService;
};

// The value-added-service user record: kept zero-filled, no reply fills it.
struct vas_user_record {
  unsigned char bytes[16];
};
#pragma pack(pop)

static_assert(sizeof(bool) == 1);
static_assert(offsetof(_USER_INFO, Name) == 4);
static_assert(offsetof(_USER_INFO, Email) == 60);
static_assert(offsetof(_USER_INFO, EmailValid) == 68);
static_assert(offsetof(_USER_INFO, Actor) == 69);
static_assert(offsetof(_USER_INFO, Role1) == 73);
static_assert(offsetof(_USER_INFO, Role2) == 81);
static_assert(offsetof(_USER_INFO, UseAlarmService) == 89);
static_assert(offsetof(_USER_INFO, UseTransferService) == 90);
static_assert(sizeof(_USER_INFO) == 94);
static_assert(sizeof(vas_user_record) == 16);

// Records of the other operation groups; each group's header gives the
// layout.
struct _QVGroupInfo;
struct transfer_service_info;
struct device_transfer_config;
struct alarm_history_record;
struct system_notice_record;
struct share_device_record;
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
