// The timer heap keys each scheduled entry by its due time: an entry that
// is scheduled must keep that key until it fires or is cancelled.
#include <gtest/gtest.h>

#include "sdk/nat2/pj2/timer_heap.h"

namespace {

void nothing(pj2::timer_heap_t*, pj2::timer_entry*) {}

TEST(TimerHeapKeys, AScheduledEntryIsNeitherReinitialisedNorScheduledTwice) {
  pj2::timer_heap_t* heap;
  ASSERT_EQ(pj2::timer_heap_create(8, &heap), 0);
  pj2::timer_entry e[4]{};
  for (int i = 0; i < 4; ++i) {
    pj2::timer_entry_init(&e[i], i, nullptr, &nothing);
    ASSERT_EQ(pj2::timer_heap_schedule(heap, &e[i], pj2::time_from_ms(1000 * (i + 1))), 0);
  }
  // What a second answer of the server did to a running keep-alive.
  pj2::timer_entry_init(&e[2], 9, nullptr, &nothing);
  EXPECT_EQ(e[2].id, 2) << "a scheduled entry was initialised again";
  EXPECT_TRUE(pj2::timer_heap_is_scheduled(heap, &e[2]));
  EXPECT_EQ(pj2::timer_heap_schedule(heap, &e[2], pj2::time_val{}), pj2::PJ2_EEXISTS);
  EXPECT_EQ(pj2::timer_heap_count(heap), 4u);
  EXPECT_EQ(pj2::timer_heap_poll(heap, nullptr), 0u) << "nothing is due yet";
  // Cancelling every entry leaves none behind (a left one would point at
  // its owner's freed record).
  for (pj2::timer_entry& t : e) EXPECT_EQ(pj2::timer_heap_cancel(heap, &t), 1);
  EXPECT_EQ(pj2::timer_heap_count(heap), 0u);
  // An idle entry is initialised as before.
  EXPECT_EQ(pj2::timer_entry_init(&e[2], 9, nullptr, &nothing), pj2::PJ2_SUCCESS);
  EXPECT_EQ(e[2].id, 9);
  pj2::timer_heap_destroy(heap);
}

}  // namespace
