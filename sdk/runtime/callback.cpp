#include "sdk/runtime/callback.h"

callback_m* callback_m_new() {
  callback_m* m = bio_new<callback_m>();
  m->count = 1;
  return m;
}

int callback_m_retain(callback_m* m) { return static_cast<int>(atomic_increment(&m->count)); }

int callback_m_release(callback_m* m) {
  int64_t n = atomic_decrement(&m->count);
  if (static_cast<int>(n) != 0) return static_cast<int>(n);
  callback_m_clear(m);
  m->strand.release();
  m->strand = strand_r();
  mem_free(m);
  return 0;
}

void callback_m_clear(callback_m* m) {
  callback_destroy_t destroy = m->destroy;
  // Emptied before the clean-up runs, so the clean-up happens once even if
  // the bound state's destructor clears the same record again.
  m->invoke = nullptr;
  m->destroy = nullptr;
  if (destroy) destroy(m->storage);
}

callback_invoke_t callback_m_get_invoke(const callback_m* m) { return m->invoke; }

strand_r callback_m_get_strand(const callback_m* m) { return m->strand; }

void callback_m_set_invoke(callback_m* m, callback_invoke_t fn) { m->invoke = fn; }

void callback_m_set_destroy(callback_m* m, callback_destroy_t fn) { m->destroy = fn; }

void callback_m_set_strand(callback_m* m, strand_r s) {
  // The new strand is retained first: setting the strand a record already
  // holds must not let it die in between.
  if (!s.empty()) s.retain();
  strand_r old = m->strand;
  m->strand = s;
  if (!old.empty()) old.release();
}
