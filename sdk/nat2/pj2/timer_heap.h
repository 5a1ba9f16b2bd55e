// The timer heap: one-shot entries that the owner keeps in its own
// records, fired by timer_heap_poll on the polling thread. Callbacks run
// under the heap's callback lock (when one is set), so code that cancels
// an entry and frees its record from another thread takes that lock first.
// An entry may be scheduled again from its own callback.
//
// Scheduling wakes the polling thread (timer_heap_set_waker) when the new
// entry comes due before every other one, so a poller may sleep until the
// next due time however long that is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/pj2/pj2_status.h"

namespace pj2 {

class timer_heap_t;
struct timer_entry;

using timer_callback = void (*)(timer_heap_t* heap, timer_entry* entry);

// Plain data: an entry inside a zero-filled record is a valid idle entry.
struct timer_entry {
  void* user_data;
  int id;
  timer_callback cb;
  // Kept by the heap.
  int64_t due_ms_;
  uint64_t seq_;
  bool scheduled_;
};

// PJ2_EEXISTS, and the entry stays as it is, while it is scheduled: the
// heap keys it by its due time, which must not change under it.
status_t timer_entry_init(timer_entry* entry, int id, void* user_data, timer_callback cb);

status_t timer_heap_create(size_t max_entries, timer_heap_t** out);
void timer_heap_destroy(timer_heap_t* heap);
void timer_heap_set_lock(timer_heap_t* heap, lock_t* lock);
// Called (outside the heap's own lock) whenever a scheduled entry becomes
// the first one due.
void timer_heap_set_waker(timer_heap_t* heap, void (*wake)(void* arg), void* arg);
// PJ2_EEXISTS when the entry is scheduled already, PJ2_ETOOMANY when full.
status_t timer_heap_schedule(timer_heap_t* heap, timer_entry* entry, const time_val& delay);
// 1 when the entry was scheduled, else 0.
int timer_heap_cancel(timer_heap_t* heap, timer_entry* entry);
bool timer_heap_is_scheduled(timer_heap_t* heap, const timer_entry* entry);
size_t timer_heap_count(timer_heap_t* heap);
// Fires every due entry; *next_delay (optional) becomes the time to the
// next one, never negative, or a large value when none is left.
unsigned timer_heap_poll(timer_heap_t* heap, time_val* next_delay);

}  // namespace pj2
