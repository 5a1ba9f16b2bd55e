/*
 * Keeps caller-owned timer entries in a std::set ordered by due time, guarded by the heap's mutex,
 * and fires them from timer_heap_poll. Scheduling stamps an entry with a due time and a sequence
 * number and inserts it; cancelling erases it by that same key. Polling holds the optional
 * callback lock for the whole pass but takes the heap mutex only around each removal, so callbacks
 * may schedule or cancel. The heap never owns or frees entries.
 */
#include "sdk/nat2/pj2/timer_heap.h"

#include <mutex>
#include <set>

namespace pj2 {

namespace {
// The sequence number breaks ties, so entries due at the same millisecond fire in scheduling order
// and each entry is a distinct key the set can find again on erase.
struct due_order {
  bool operator()(const timer_entry* a, const timer_entry* b) const {
    if (a->due_ms_ != b->due_ms_) return a->due_ms_ < b->due_ms_;
    return a->seq_ < b->seq_;
  }
};
// What "no timer" reports as the time to the next one.
constexpr int64_t k_idle_ms = 3600 * 1000;
}  // namespace

class timer_heap_t {
 public:
  std::mutex m;
  size_t max_entries = 0;
  uint64_t next_seq = 0;
  lock_t* cb_lock = nullptr;
  void (*wake)(void*) = nullptr;
  void* wake_arg = nullptr;
  std::set<timer_entry*, due_order> entries;
};

status_t timer_entry_init(timer_entry* entry, int id, void* user_data, timer_callback cb) {
  if (!entry) return PJ2_EINVAL;
  if (entry->scheduled_) return PJ2_EEXISTS;
  entry->user_data = user_data;
  entry->id = id;
  entry->cb = cb;
  entry->due_ms_ = 0;
  entry->seq_ = 0;
  entry->scheduled_ = false;
  return PJ2_SUCCESS;
}

status_t timer_heap_create(size_t max_entries, timer_heap_t** out) {
  if (!out || max_entries == 0) return PJ2_EINVAL;
  auto* h = new timer_heap_t;
  h->max_entries = max_entries;
  *out = h;
  return PJ2_SUCCESS;
}

void timer_heap_destroy(timer_heap_t* heap) {
  if (!heap) return;
  // Entries outlive the heap, so their flags are cleared to let them be initialised and scheduled
  // elsewhere.
  for (timer_entry* e : heap->entries) e->scheduled_ = false;
  delete heap;
}

void timer_heap_set_lock(timer_heap_t* heap, lock_t* lock) {
  std::lock_guard<std::mutex> g(heap->m);
  heap->cb_lock = lock;
}

void timer_heap_set_waker(timer_heap_t* heap, void (*wake)(void* arg), void* arg) {
  std::lock_guard<std::mutex> g(heap->m);
  heap->wake = wake;
  heap->wake_arg = arg;
}

status_t timer_heap_schedule(timer_heap_t* heap, timer_entry* entry, const time_val& delay) {
  if (!heap || !entry || !entry->cb) return PJ2_EINVAL;
  void (*wake)(void*) = nullptr;
  void* wake_arg = nullptr;
  {
    std::lock_guard<std::mutex> g(heap->m);
    if (entry->scheduled_) return PJ2_EEXISTS;
    if (heap->entries.size() >= heap->max_entries) return PJ2_ETOOMANY;
    int64_t d = time_to_ms(delay);
    // A negative delay is clamped to zero, making the entry due at once.
    entry->due_ms_ = ticks_ms() + (d > 0 ? d : 0);
    entry->seq_ = heap->next_seq++;
    entry->scheduled_ = true;
    heap->entries.insert(entry);
    // Wakes only when the new entry is now first: with entries due at 100 and 200, one due at 50
    // wakes the poller; one due at 150 does not.
    if (*heap->entries.begin() == entry) {
      wake = heap->wake;
      wake_arg = heap->wake_arg;
    }
  }
  // Called after the mutex is released, so a waker that reaches back into the heap cannot
  // deadlock.
  if (wake) wake(wake_arg);
  return PJ2_SUCCESS;
}

int timer_heap_cancel(timer_heap_t* heap, timer_entry* entry) {
  if (!heap || !entry) return 0;
  std::lock_guard<std::mutex> g(heap->m);
  if (!entry->scheduled_) return 0;
  heap->entries.erase(entry);
  entry->scheduled_ = false;
  return 1;
}

bool timer_heap_is_scheduled(timer_heap_t* heap, const timer_entry* entry) {
  if (!heap || !entry) return false;
  std::lock_guard<std::mutex> g(heap->m);
  return entry->scheduled_;
}

size_t timer_heap_count(timer_heap_t* heap) {
  std::lock_guard<std::mutex> g(heap->m);
  return heap->entries.size();
}

unsigned timer_heap_poll(timer_heap_t* heap, time_val* next_delay) {
  unsigned fired = 0;
  lock_t* cb_lock;
  {
    std::lock_guard<std::mutex> g(heap->m);
    cb_lock = heap->cb_lock;
  }
  std::unique_lock<lock_t> cb_guard;
  if (cb_lock) cb_guard = std::unique_lock<lock_t>(*cb_lock);
  int64_t next = k_idle_ms;
  for (;;) {
    timer_entry* e = nullptr;
    {
      std::lock_guard<std::mutex> g(heap->m);
      int64_t now = ticks_ms();
      if (heap->entries.empty()) break;
      timer_entry* first = *heap->entries.begin();
      if (first->due_ms_ > now) {
        // With the first entry due at 1500 and now at 1200, the next delay is 300 ms.
        next = first->due_ms_ - now;
        break;
      }
      heap->entries.erase(heap->entries.begin());
      // Cleared before the callback runs, so the callback can schedule the entry again.
      first->scheduled_ = false;
      e = first;
    }
    ++fired;
    // Runs without the heap mutex, so the callback may schedule or cancel.
    e->cb(heap, e);
  }
  if (next_delay) *next_delay = time_from_ms(next);
  return fired;
}

}  // namespace pj2
