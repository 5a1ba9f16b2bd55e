// The update check's result record, handed to the caller by value.
//
// Copying moves the file list: the copy takes the source's `Files` and the
// source's pointer becomes null, so exactly one holder frees the list
// (with mem_free). A receiver that keeps the list copies the record before
// its callback returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/runtime/mem.h"

#pragma pack(push, 1)
// One file of the release: its Name attribute and its text.
struct update_file_entry {
  char Name[256];
  char Text[256];
};

// The plain fields, in layout order; texts are NUL-terminated within
// their fields.
struct update_info_fields {
  char Name[256];
  char Version[20];
  int32_t Importance;
  int32_t PackageType;
  uint8_t ForceUpdate;
  char ReleaseDate[20];
  char ReleaseNotes[256];
  char License[256];
  char Message[256];
  // Moves with every copy (see above), even from a const source.
  mutable update_file_entry* Files;
  int32_t FilesCount;
};

struct _QVUpdateInfo : update_info_fields {
  _QVUpdateInfo() : update_info_fields{} {}
  ~_QVUpdateInfo() { mem_free(Files); }
  _QVUpdateInfo(const _QVUpdateInfo& o) : update_info_fields(o) { o.Files = nullptr; }
  _QVUpdateInfo& operator=(const _QVUpdateInfo& o) {
    if (this == &o) return *this;
    mem_free(Files);
    static_cast<update_info_fields&>(*this) = o;
    o.Files = nullptr;
    return *this;
  }
};
#pragma pack(pop)

static_assert(sizeof(update_file_entry) == 512);
static_assert(offsetof(_QVUpdateInfo, Importance) == 276);
static_assert(offsetof(_QVUpdateInfo, ForceUpdate) == 284);
static_assert(offsetof(_QVUpdateInfo, ReleaseDate) == 285);
static_assert(offsetof(_QVUpdateInfo, Files) == 1073);
static_assert(offsetof(_QVUpdateInfo, FilesCount) == 1081);
static_assert(sizeof(_QVUpdateInfo) == 1085);
