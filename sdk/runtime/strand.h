// Strands of the process-wide io_service ("uid.impl.bas.strand").
//
// All asynchronous work runs on one io_service served by at most two
// worker threads. A strand serialises one object's work: records posted to
// it run one at a time, in posting order, on a worker thread, and never
// inside the post call itself. The asio types (the io_service, the strand
// inside a strand object) are in io_service_pool.h, for the transport code
// that needs them.
#pragma once
#include <functional>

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
// Records posted to strands that have not yet run and dropped what they
// held, plus releases still deferred (below). A deferred release (a strand
// freed by a record a worker ran, an active object destroyed on its strand)
// has ended when this is zero: tests wait for it before they read a
// process-wide count.
int64_t io_service_pool_pending_releases();

// Runs a deferred release now. Test hook: with QV_TEST_DEFERRED_RELEASE_MS
// set in the environment, it runs that many milliseconds later on a worker
// instead, without holding one up, so that tests meet releases still on
// their way. Counted pending until release has returned.
void io_service_pool_defer_release(std::function<void()> release);
