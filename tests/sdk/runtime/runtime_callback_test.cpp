/*
 * Checks how bas::callback stores functors, either in place or through an indirect forwarder, and
 * that the shared record behind every copy of a callback destroys its functor exactly once,
 * whether through the last holder or through an explicit clear. Copies share one record, so
 * clearing or setting a strand through one holder changes the outcome for every holder. The later
 * tests cover static and member function descriptors, bound values from make_callback, and
 * delivery on strands. Queued work is awaited through the gates, drain and eventually helpers from
 * async_test_support rather than with fixed sleeps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "sdk/runtime/callback.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::eventually;
using asynctest::live_count_t;
using asynctest::owned_strand_t;
using asynctest::tracked_fn;

using small_fn = tracked_fn<8>;
using large_fn = tracked_fn<64>;
// These two asserts set the size boundary the paired tests depend on: tracked_fn<8> takes the
// in-place path and tracked_fn<64> the indirect one. If either fails to compile, the tests below
// no longer cover both storage modes.
static_assert(bas::detail::fits_inplace<small_fn>);
static_assert(!bas::detail::fits_inplace<large_fn>);

// A member bound to one retained holder fits in place.
struct holder_probe_t : bio_base_t<holder_probe_t> {
  void on(int) {}
};
// If the capture of a retained holder plus a member pointer grows past the in-place limit, this
// fails at compile time instead of silently moving to the indirect path.
static_assert(
    bas::detail::fits_inplace<decltype([h = retained<holder_probe_t*>(), fn = &holder_probe_t::on] {
      (void)h;
      (void)fn;
    })>);

// The forwarder is chosen at compile time from fits_inplace<F>. Comparing get_fn() against the
// expected one shows whether the storage mode and the dispatch routine agree.
template <class F>
void expect_forwarder(const bas::callback<void(int)>& cb) {
  using sig = bas::signature_t<void(int)>;
  if constexpr (bas::detail::fits_inplace<F>)
    EXPECT_EQ(cb.get_fn(), &sig::fwd_functor_inplace<F>);
  else
    EXPECT_EQ(cb.get_fn(), &sig::fwd_functor_indirect<F>);
}

// counts.live tracks how many F instances exist. A copy shares the record, so live stays 1, and
// nulling one of two holders leaves the copy keeping F alive. Only leaving the scope drops the
// last holder, which brings live to 0.
template <class F>
void storage_is_cleaned_once_at_destruction() {
  live_count_t counts;
  {
    bas::callback<void(int)> cb{F(&counts)};
    expect_forwarder<F>(cb);
    EXPECT_EQ(counts.live.load(), 1);
    bas::callback<void(int)> copy = cb;  // a second holder, same record
    EXPECT_EQ(counts.live.load(), 1);
    cb(5);
    EXPECT_EQ(counts.calls.load(), 1);
    EXPECT_EQ(counts.last.load(), 5);
    // One of two holders is dropped here, so the functor must survive.
    cb = nullptr;
    EXPECT_EQ(counts.live.load(), 1);
  }
  // Both holders are gone, and the record destroyed F exactly once.
  EXPECT_EQ(counts.live.load(), 0);
}

// Clearing through one holder destroys F at once, even though another holder still shares the
// record. Afterwards every call path on either holder, including i_call, must do nothing, and the
// holder reports empty. The second clear and both resets must not run the destructor again, so
// live stays 0 instead of dropping below it.
template <class F>
void storage_is_cleaned_once_at_clear() {
  live_count_t counts;
  bas::callback<void(int)> cb{F(&counts)};
  bas::callback<void(int)> other = cb;
  callback_m_clear_functor(cb.holder());
  EXPECT_EQ(counts.live.load(), 0);  // destroyed at once
  cb(1);
  other(2);
  other.i_call(3);
  EXPECT_EQ(counts.calls.load(), 0);
  EXPECT_TRUE(other.empty());
  callback_m_clear_functor(other.holder());  // clearing again does nothing
  cb.reset();
  other.reset();
  EXPECT_EQ(counts.live.load(), 0);  // not destroyed a second time
}

TEST(Callback, InPlaceStorageIsCleanedExactlyOnce) {
  storage_is_cleaned_once_at_destruction<small_fn>();
  storage_is_cleaned_once_at_clear<small_fn>();
}

TEST(Callback, HeapStorageIsCleanedExactlyOnce) {
  storage_is_cleaned_once_at_destruction<large_fn>();
  storage_is_cleaned_once_at_clear<large_fn>();
}

// A default callback has no record, so calling it does nothing, and its storage, forwarder and
// strand are all null or empty.
TEST(Callback, EmptyCallbackIsANoOp) {
  bas::callback<void(int)> cb;
  EXPECT_TRUE(cb.empty());
  cb(1);
  cb.i_call(1);
  EXPECT_EQ(cb.functor_storage(), nullptr);
  EXPECT_EQ(cb.get_fn(), nullptr);
  EXPECT_TRUE(cb.get_strand().empty());
}

struct sfd_ctx_t {
  int sum = 0;
  int cleanups = 0;
};
// The two arguments are combined so that their order is visible: (1, 2) adds 1*10+2 = 12, while
// swapped arguments would give 21.
void sfd_add(void* ctx, int a, int b) { static_cast<sfd_ctx_t*>(ctx)->sum += a * 10 + b; }
void sfd_clean(void* ctx) { static_cast<sfd_ctx_t*>(ctx)->cleanups++; }

TEST(Callback, StaticFunctionDescriptorPassesContextAndCleansUpOnce) {
  sfd_ctx_t ctx;
  {
    // The descriptor carries the context pointer, the call function and the cleanup function. The
    // cleanup must not run while the callback is alive, and it runs once when the scope ends.
    bas::callback<void(int, int)> cb(bas::sfd_t::make(&ctx, &sfd_add, &sfd_clean));
    cb(1, 2);
    EXPECT_EQ(ctx.sum, 12);
    EXPECT_EQ(ctx.cleanups, 0);
  }
  EXPECT_EQ(ctx.cleanups, 1);

  sfd_ctx_t ctx2;
  bas::callback<void(int, int)> cb(bas::sfd_t::make(&ctx2, &sfd_add, &sfd_clean));
  // clear_functor runs the cleanup at once. The later call and reset reach neither function, so
  // sum stays 0 and cleanups stays 1.
  cb.clear_functor();
  EXPECT_EQ(ctx2.cleanups, 1);
  cb(3, 4);
  cb.reset();
  EXPECT_EQ(ctx2.sum, 0);
  EXPECT_EQ(ctx2.cleanups, 1);
}

struct member_target_t {
  int got = 0;
  void take(int v) { got = v; }
};
// mfd_clean ignores its argument, so its count lives in a global that the test resets before use.
int g_mfd_cleanups = 0;
void mfd_clean(void*) { ++g_mfd_cleanups; }

TEST(Callback, MemberFunctionDescriptorsCallTheBoundObject) {
  member_target_t target;
  g_mfd_cleanups = 0;
  {
    // The descriptor holds the object, the member pointer, a cleanup function and an empty strand.
    // Leaving the scope must call the cleanup exactly once.
    bas::callback<void(int)> cb(bas::mfd_t<member_target_t, void(int)>{
        &target, &member_target_t::take, &mfd_clean, strand_r()});
    cb(9);
    EXPECT_EQ(target.got, 9);
  }
  EXPECT_EQ(g_mfd_cleanups, 1);

  // from_memfun takes the member function as a template argument, so only the object pointer is
  // passed and no cleanup function is supplied.
  auto fixed =
      bas::callback<void(int)>::from_memfun<member_target_t, &member_target_t::take>(&target);
  fixed(4);
  EXPECT_EQ(target.got, 4);
}

struct counted_target_t : bio_base_t<counted_target_t> {
  // The destructor dereferences destroyed unconditionally, so every test must set it before the
  // last release. calls is optional and checked for null.
  virtual ~counted_target_t() { destroyed->store(true); }
  void on(const std::string& tag, int v) {
    seen = tag + std::to_string(v);
    if (calls) calls->fetch_add(1);
  }
  std::atomic<bool>* destroyed = nullptr;
  std::atomic<int>* calls = nullptr;  // outlives the object
  std::string seen;
};

TEST(Callback, MakeCallbackKeepsTheObjectAndPutsBoundValuesFirst) {
  std::atomic<bool> destroyed{false};
  counted_target_t* obj = bio_new<counted_target_t>();
  obj->destroyed = &destroyed;
  // make_callback retains obj, so the count is 2: the creator's reference plus the record's. The
  // bound "v=" comes before the call argument, so cb(7) produces "v=7".
  auto cb = bas::make_callback<void(int)>(obj, &counted_target_t::on, std::string("v="));
  EXPECT_EQ(obj->ref_count(), 2);
  cb(7);
  EXPECT_EQ(obj->seen, "v=7");
  obj->release();
  EXPECT_FALSE(destroyed.load());  // the record still holds it
  cb = nullptr;
  EXPECT_TRUE(destroyed.load());
}

TEST(Callback, ClearFunctorDropsBoundStateAtOnceAndLaterCallsReachNothing) {
  owned_strand_t strand;
  std::atomic<bool> destroyed{false};
  std::atomic<int> calls{0};
  counted_target_t* obj = bio_new<counted_target_t>();
  obj->destroyed = &destroyed;
  obj->calls = &calls;
  auto cb = bas::make_callback<void(int)>(obj, &counted_target_t::on, std::string("x"));
  cb(0);
  EXPECT_EQ(calls.load(), 1);
  bas::callback<void(int)> inline_holder = cb;
  // Constructing from cb.get() shares the same record instead of making a new one.
  bas::callback<void(int)> strand_holder(cb.get());
  obj->release();  // only the record keeps the object now

  cb.clear_functor();
  EXPECT_TRUE(destroyed.load());  // bound holder gone with the functor

  // The record was cleared, so this inline call reaches nothing.
  inline_holder(1);
  strand_holder.set_strand(strand.s);  // same record: every holder now posts
  strand_holder(2);
  // Draining the strand ensures that any call posted at the previous line has run before the count
  // is checked.
  ASSERT_TRUE(asynctest::drain(strand.s));
  EXPECT_EQ(calls.load(), 1);  // neither later call reached the object
}

TEST(Callback, StrandDeliveryIsQueuedEvenFromThatStrand) {
  owned_strand_t strand;
  live_count_t counts;
  bas::callback<void(int)> cb{small_fn(&counts)};
  cb.set_strand(strand.s);

  // From another thread: queued, runs on the strand.
  std::atomic<bool> on_strand{false};
  // probe is called from the test thread with a strand set, so it is posted and must run on the
  // strand.
  bas::callback<void()> probe([&] { on_strand = strand.running_here(); });
  probe.set_strand(strand.s);
  probe();

  // From the strand itself: still queued behind the running handler.
  std::atomic<int> calls_seen_inside{-1};
  // inside already runs on the strand when it calls cb(3). The call is still queued instead of run
  // inline, so the count it reads right after is 0.
  bas::callback<void()> inside([&] {
    cb(3);
    calls_seen_inside = counts.calls.load();
  });
  inside.set_strand(strand.s);
  inside();
  // The inner call queues behind whatever was posted before it ran.
  ASSERT_TRUE(eventually([&] { return counts.calls.load() == 1; }));
  EXPECT_TRUE(on_strand.load());
  EXPECT_EQ(calls_seen_inside.load(), 0);
  EXPECT_EQ(counts.last.load(), 3);
}

TEST(Callback, QueuedDeliveryRunsAfterItsLastHolderWasDropped) {
  owned_strand_t strand;
  live_count_t counts;
  auto got = std::make_shared<std::string>();
  auto release = asynctest::block(strand.s);

  // The lambda owns a small_fn copy, so counts.live reflects whether the record is still alive.
  bas::callback<void(std::string)> cb([&counts, got, keep = small_fn(&counts)](std::string s) {
    *got = s;
    keep();
  });
  cb.set_strand(strand.s);
  std::string arg = "first";
  cb(arg);
  arg = "changed";  // the queued call has its own copy
  cb = nullptr;     // last holder outside the queue
  // Only the queued call still references the record, and that keeps live at 1.
  EXPECT_EQ(counts.live.load(), 1);

  release->open();
  ASSERT_TRUE(eventually([&] { return counts.calls.load() == 1; }));
  EXPECT_EQ(*got, "first");
  // The queued copy was the last reference: the record dies after the call.
  EXPECT_TRUE(eventually([&] { return counts.live.load() == 0; }));
}

TEST(Callback, PostOrCallChoosesTheRecordStrandThenTheFallbackThenInline) {
  owned_strand_t own;
  owned_strand_t fallback;
  struct case_t {
    bool record_strand;
    bool fallback_strand;
  };
  // The four cases trace the choice. A record strand wins whenever it is set; without one the
  // fallback passed to post_or_call is used; with neither, the callback runs synchronously on the
  // caller. For example, {true, true} runs on own and not on fallback.
  for (case_t c :
       {case_t{false, false}, case_t{true, true}, case_t{false, true}, case_t{true, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "record " << c.record_strand << " fallback " << c.fallback_strand);
    auto done = std::make_shared<asynctest::gate_t>();
    std::atomic<bool> on_own{false}, on_fallback{false};
    std::thread::id ran_on;
    bas::callback<void()> cb([&, done] {
      on_own = own.running_here();
      on_fallback = fallback.running_here();
      ran_on = std::this_thread::get_id();
      done->open();
    });
    if (c.record_strand) cb.set_strand(own.s);
    cb.post_or_call(c.fallback_strand ? fallback.s : strand_r());
    if (!c.record_strand && !c.fallback_strand) {
      EXPECT_TRUE(done->is_open());  // ran inside the call
      EXPECT_EQ(ran_on, std::this_thread::get_id());
      continue;
    }
    ASSERT_TRUE(done->wait());
    EXPECT_EQ(on_own.load(), c.record_strand);
    EXPECT_EQ(on_fallback.load(), !c.record_strand);
  }
}

TEST(Callback, AdapterFollowsTheHeldCallbacksDeliveryRule) {
  owned_strand_t strand;
  auto done = std::make_shared<asynctest::gate_t>();
  std::atomic<bool> on_strand{false};
  bas::callback<void(int)> inner([&, done](int) {
    on_strand = strand.running_here();
    done->open();
  });
  inner.set_strand(strand.s);
  // outer has no strand, so its lambda runs inline. The inner copy it captured carries the strand
  // and posts.
  bas::callback<void(int)> outer{[inner](int v) { inner(v); }};
  outer(1);  // outer has no strand: runs inline and posts through inner
  ASSERT_TRUE(done->wait());
  EXPECT_TRUE(on_strand.load());
}

TEST(Callback, RecordKeepsItsStrandAliveAndSetStrandIsIdempotent) {
  strand_r s;
  ASSERT_TRUE(s.create());
  bas::callback<void()> cb([] {});
  cb.set_strand(s);
  cb.set_strand(s);  // same strand again: one reference, not two
  // create gave 1 reference, and the two set_strand calls together added only 1. The retain
  // therefore returns 3, and the two releases bring the count back to the record's single
  // reference.
  EXPECT_EQ(s.retain(), 3);
  EXPECT_EQ(s.release(), 2);
  EXPECT_EQ(s.release(), 1);  // the record's reference remains
  EXPECT_FALSE(cb.get_strand().empty());
  cb.set_strand(strand_r());
  EXPECT_TRUE(cb.get_strand().empty());
}

}  // namespace
