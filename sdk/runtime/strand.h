// Strands of the process-wide io_service ("uid.impl.bas.strand").
//
// All asynchronous work runs on one io_service served by at most two
// worker threads. A strand serialises one object's work: records posted to
// it run one at a time, in posting order, on a worker thread, and never
// inside the post call itself. The asio types (the io_service, the strand
// inside a strand object) are in io_service_pool.h, for the transport code
// that needs them.
#pragma once
#include "sdk/runtime/bio.h"

struct callback_m;

struct strand_vtbl_t {
  bio_vtbl_t hdr;
  void (*post)(void* h, callback_m* cb);
  void (*set_threads_count)(int count);
  void (*stop_service)();
};

// Handle of one strand object. Empty by default; create() makes a new
// strand whose one reference belongs to the handle's holder.
class strand_r : public bio_ref_tt<strand_r, strand_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.strand";
  using bio_ref_tt::bio_ref_tt;

  // Queues the record (a reference is taken for the queue) and returns at
  // once; the strand delivers it later on a worker.
  void post(callback_m* cb) const { vtbl()->post(h, cb); }
  // Raises the number of worker threads to `count`, at most 2; never lowers.
  static void set_threads_count(int count) { vtbl()->set_threads_count(count); }
  // Drains and destroys the pool (waits until no strand is alive). Nothing
  // in the SDK calls it; the workers normally live for the process.
  static void stop_service() { vtbl()->stop_service(); }
};

// Fills the strand component's records and hands back its primary record;
// registers nothing itself (the strand unit's load-time step does).
void register_bas_strand_interfaces(bio_vtbl_t** primary);

// Number of worker threads started by the pool (0 before its first use).
int io_service_pool_thread_count();
// Number of strand objects alive.
int64_t io_service_pool_live_strands();
