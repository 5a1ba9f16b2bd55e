// The locked ring of byte blocks between a producer and a consumer thread.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/player/ns_cycle_buffer.h"

namespace {

std::string text_of(const uint8_t* p, int64_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : "<none>";
}

bool put(NSCycleBuffer& b, const std::string& s) { return b.enqueue(s.data(), s.size()); }

std::string take(NSCycleBuffer& b) {
  int64_t n = -1;
  const uint8_t* p = b.dequeue(&n);
  if (!p) {
    EXPECT_EQ(n, 0);
  }
  return text_of(p, n);
}

TEST(ring, CapacityThreeHoldsTwo) {
  NSCycleBuffer b(3, 4);
  struct step {
    char op;  // '+' enqueue, '-' dequeue
    std::string value;
    bool accepted;  // enqueue: stored; dequeue: the value expected
    int64_t count;
  };
  const std::vector<step> steps = {
      {'+', "a", true, 1},      {'+', "b", true, 2},  {'+', "c", false, 2}, {'-', "a", true, 1},
      {'+', "c", true, 2},      {'+', "d", false, 2}, {'-', "b", true, 1},  {'-', "c", true, 0},
      {'-', "<none>", true, 0}, {'+', "e", true, 1},  {'-', "e", true, 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const step& s = steps[i];
    if (s.op == '+')
      EXPECT_EQ(put(b, s.value), s.accepted) << "step " << i;
    else
      EXPECT_EQ(take(b), s.value) << "step " << i;
    EXPECT_EQ(b.count(), s.count) << "step " << i;
  }
}

TEST(ring, SlotGrowsThenKeepsTheExactShorterLength) {
  NSCycleBuffer b(3, 4);
  const std::string big(5000, 'x');
  ASSERT_TRUE(put(b, big));
  EXPECT_EQ(take(b), big);
  // Go round the ring so the next block lands in the first slot again.
  for (const char* s : {"p", "q"}) {
    ASSERT_TRUE(put(b, s));
    EXPECT_EQ(take(b), s);
  }
  ASSERT_TRUE(put(b, "short"));
  int64_t n = 0;
  const uint8_t* p = b.dequeue(&n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(text_of(p, n), "short");
}

// An empty block is a block: it is answered as a pointer with length 0,
// never as the null of an empty ring, even in a ring made without room.
TEST(ring, EmptyBlockIsHeldAndTaken) {
  NSCycleBuffer b(3, 0);
  ASSERT_TRUE(put(b, ""));
  EXPECT_EQ(b.count(), 1);
  int64_t n = -1;
  const uint8_t* p = b.dequeue(&n);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(b.dequeue(&n), nullptr);
}

TEST(ring, ResetEmpties) {
  NSCycleBuffer b(4, 8);
  ASSERT_TRUE(put(b, "one"));
  ASSERT_TRUE(put(b, "two"));
  b.reset();
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(take(b), "<none>");
  ASSERT_TRUE(put(b, "three"));
  EXPECT_EQ(take(b), "three");
}

TEST(ring, DequeuedBlockStaysUntilTheNextDequeue) {
  NSCycleBuffer b(3, 2);
  ASSERT_TRUE(put(b, "first block"));
  ASSERT_TRUE(put(b, "second"));
  int64_t n = 0;
  const uint8_t* p = b.dequeue(&n);
  // The producer fills the ring meanwhile, with larger blocks than before.
  ASSERT_TRUE(put(b, std::string(300, 'z')));
  EXPECT_FALSE(put(b, std::string(400, 'w')));
  EXPECT_EQ(text_of(p, n), "first block");
}

// A consumer that keeps up leaves the ring shallow: blocks then go into the
// few rooms handed back last, not into a fresh slot's memory each time
// round, so a long stream does not keep touching (and faulting in) memory
// the size of the whole ring.
TEST(ring, AShallowRingReusesTheRoomHandedBackLast) {
  NSCycleBuffer b(120, 2048);
  const std::string frame(13000, 'f');
  std::set<const uint8_t*> rooms;
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(put(b, frame));
    if (i % 3 == 2) {
      ASSERT_TRUE(put(b, frame));  // now and then two deep
    }
    for (int64_t n = 0; const uint8_t* p = b.dequeue(&n);) {
      ASSERT_EQ(n, static_cast<int64_t>(frame.size()));
      rooms.insert(p);
    }
  }
  EXPECT_LE(rooms.size(), 3u);
}

TEST(ring, OneProducerOneConsumer) {
  constexpr int kBlocks = 5000;
  NSCycleBuffer b(8, 16);
  std::thread producer([&] {
    for (int i = 0; i < kBlocks;) {
      // Blocks of varying length so that slots grow while being read.
      std::string s = std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.');
      if (put(b, s))
        ++i;
      else
        std::this_thread::yield();
    }
  });
  int next = 0;
  while (next < kBlocks) {
    int64_t n = 0;
    const uint8_t* p = b.dequeue(&n);
    if (!p) {
      std::this_thread::yield();
      continue;
    }
    const std::string want =
        std::to_string(next) + std::string(static_cast<size_t>(next % 37), '.');
    ASSERT_EQ(text_of(p, n), want);
    ++next;
  }
  producer.join();
  EXPECT_EQ(b.count(), 0);
}

}  // namespace
