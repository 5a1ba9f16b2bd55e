// Reference classes of active-object components: besides the object
// record they reach the component's "uid.intf.bas.activeobject" record.
#pragma once
#include "sdk/runtime/bio.h"
#include "sdk/runtime/strand.h"

template <class Derived, class Vtbl>
class bio_active_ref_tt : public bio_ref_tt<Derived, Vtbl> {
 public:
  using bio_ref_tt<Derived, Vtbl>::bio_ref_tt;

  void set_strand(strand_r s) const { this->get_active_object_vtbl()->set_strand(this->h, s); }
  // The object's strand, created on first use; no reference passes.
  strand_r get_strand() const { return this->get_active_object_vtbl()->get_strand(this->h); }
  void open(strand_r s) const { this->get_active_object_vtbl()->open(this->h, s); }
  void close() const { this->get_active_object_vtbl()->close(this->h); }
  bool valid() const { return this->h != nullptr; }
};
