// Snapshot writer ("uid.impl.utility.local_capture"): one YUV picture to a
// BMP file, as 32-bit or 16-bit 5-6-5 RGB.
#pragma once
#include "sdk/media/picture.h"
#include "sdk/runtime/bio.h"

struct local_capture_vtbl_t {
  bio_vtbl_t hdr;
  // Uses no object state, so it takes no object argument.
  int (*capture)(const char* path, yuv_r* picture, EBitmapFormat format);
};

struct local_capture_t {
  static constexpr const char* uid = "uid.impl.utility.local_capture";
  // 0, LOCAL_ERR_ARGUMENT, or LOCAL_ERR_CREATE when the file cannot be
  // written (a partly written file is removed).
  static int capture(const char* path, yuv_r* picture, EBitmapFormat format);
};

void register_local_capture_interfaces();
