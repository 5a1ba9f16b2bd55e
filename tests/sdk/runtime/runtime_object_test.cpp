/*
 * Tests reference counting on bio_base_t objects made with bio_new, the retained<T*> holder, and
 * the memory, plain-object and atomic helpers. g_destroyed counts destructor runs and is reset at
 * the start of each test that reads it. In these tests retain and release return the new count,
 * and an object is destroyed when release reaches 0.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/mem.h"

namespace {

std::atomic<int> g_destroyed{0};

class counted_t : public bio_base_t<counted_t> {
 public:
  virtual ~counted_t() { g_destroyed.fetch_add(1); }
  int payload = 42;
};

TEST(Object, FreshObjectHasCountOneAndOneReleaseDestroysIt) {
  g_destroyed = 0;
  counted_t* c = bio_new<counted_t>();
  EXPECT_EQ(c->ref_count(), 1);
  EXPECT_EQ(c->retain(), 2);
  EXPECT_EQ(c->release(), 1);
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_EQ(c->release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

// Two threads spin on go and then each drop one of two references. Exactly one must see 0, and the
// destructor must run once. The 200 rounds make a racing double destroy likely to show.
TEST(Object, ConcurrentLastReleasesDestroyExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    g_destroyed = 0;
    counted_t* c = bio_new<counted_t>();
    c->retain();
    std::atomic<bool> go{false};
    std::atomic<int> zeros{0};
    auto releaser = [&] {
      while (!go.load()) {
      }
      if (c->release() == 0) zeros.fetch_add(1);
    };
    std::thread a(releaser), b(releaser);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(g_destroyed.load(), 1);
    ASSERT_EQ(zeros.load(), 1);
  }
}

TEST(Retained, TakesAndDropsReferences) {
  g_destroyed = 0;
  counted_t* c = bio_new<counted_t>();
  {
    // Constructing from a raw pointer retains, so the count becomes 2, and the copy makes it 3.
    retained<counted_t*> a(c);
    EXPECT_EQ(c->ref_count(), 2);
    retained<counted_t*> b = a;
    EXPECT_EQ(c->ref_count(), 3);
    // The move transfers the reference without changing the count and leaves b empty.
    retained<counted_t*> m = std::move(b);
    EXPECT_EQ(c->ref_count(), 3);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a->payload, 42);
  }
  EXPECT_EQ(c->ref_count(), 1);
  EXPECT_EQ(g_destroyed.load(), 0);
  c->release();
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(Retained, SelfAssignmentKeepsTheObjectAlive) {
  g_destroyed = 0;
  // adopt takes over the reference from bio_new without retaining, so the count stays 1.
  // Self-assignment must not drop that reference before taking it again, or the object would be
  // destroyed.
  auto holder = retained<counted_t*>::adopt(bio_new<counted_t>());
  retained<counted_t*>& alias = holder;
  holder = alias;
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_EQ(holder->ref_count(), 1);
  // Assigning the raw pointer it already holds.
  holder = holder.get();
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_EQ(holder->payload, 42);
  holder.reset();
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(Retained, NullTakesNoReference) {
  retained<counted_t*> r(nullptr);
  EXPECT_TRUE(r.empty());
  r.reset();
  EXPECT_FALSE(static_cast<bool>(r));
}

TEST(Memory, StrdupAndZalloc) {
  // Duplicating an empty string still yields a buffer holding the terminator.
  char* e = mem_strdup("");
  EXPECT_EQ(e[0], '\0');
  mem_free(e);
  char* s = mem_strdup("camera");
  EXPECT_STREQ(s, "camera");
  mem_free(s);
  auto* z = static_cast<unsigned char*>(mem_zalloc(64));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  mem_free(z);
}

TEST(Memory, PlainObjectsCountOnly) {
  void* p = bio_create_plain_object();
  // The first int64_t of a plain object is its count, starting at 1.
  EXPECT_EQ(*static_cast<int64_t*>(p), 1);
  EXPECT_EQ(bio_retain_plain_object(p), 2);
  EXPECT_EQ(bio_release_plain_object(p), 1);
  EXPECT_EQ(bio_release_plain_object(p), 0);
}

TEST(Atomics, IncrementDecrementCompareExchange) {
  int64_t w = 5;
  EXPECT_EQ(atomic_increment(&w), 6);
  EXPECT_EQ(atomic_decrement(&w), 5);
  // The exchange writes only when the current value equals the expected one: 5 is not 4, so w
  // stays 5.
  EXPECT_FALSE(atomic_compare_exchange(&w, 4, 9));
  EXPECT_EQ(w, 5);
  EXPECT_TRUE(atomic_compare_exchange(&w, 5, 9));
  EXPECT_EQ(w, 9);
}

}  // namespace
