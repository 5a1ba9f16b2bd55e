// The handle object the SDK interface hands to applications for every SDK
// object it gives out: one pointer, null when made. Who retains what it
// points to is the interface's business. Live handles are counted.
#pragma once
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/type_counter.h"

struct proxy_obj_t : type_counter_t<proxy_obj_t> {
  void* object = nullptr;

  static proxy_obj_t* create() { return bio_new<proxy_obj_t>(); }
  static void destroy(proxy_obj_t* p) {
    if (p) destroy_object(p);
  }
};
