#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/active_object.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::eventually;
using asynctest::journal_t;
using asynctest::k_race_rounds;
using asynctest::owned_strand_t;
using asynctest::race;

class probe_t : public bas::active_object_tt<probe_t> {
 public:
  explicit probe_t(journal_t* j) : journal(j) {}
  virtual ~probe_t() {
    destroyed_on = std::this_thread::get_id();
    if (watch_strand) destroyed_on_strand = asio_strand_of(watch_strand).running_in_this_thread();
    if (destroyed_thread) *destroyed_thread = destroyed_on;
    if (destroyed_on_strand_out) *destroyed_on_strand_out = destroyed_on_strand;
    journal->add("destroyed");  // last: tests read the values above once they see it
  }

  void append(int v) { post_member(&probe_t::i_append, v); }
  void i_append(int v) {
    journal->add("append " + std::to_string(v));
    ran_on = std::this_thread::get_id();
  }
  void i_open_step() { journal->add("open step"); }
  void i_close_step() { journal->add("close step"); }
  void x_pre_delete() { journal->add("pre delete"); }

  journal_t* journal;
  strand_r watch_strand;  // checked in the destructor; not owned
  std::thread::id ran_on;
  std::thread::id destroyed_on;
  bool destroyed_on_strand = false;
  std::thread::id* destroyed_thread = nullptr;
  bool* destroyed_on_strand_out = nullptr;
};

TEST(ActiveObject, LastReleaseInsideItsOwnHandlerDefersDestructionToTheStrand) {
  journal_t journal;
  owned_strand_t strand;
  std::thread::id destroyed_thread;
  bool destroyed_on_strand = false;
  probe_t* p = bio_new<probe_t>(&journal);
  p->set_strand(strand.s);
  p->watch_strand = strand.s;
  p->destroyed_thread = &destroyed_thread;
  p->destroyed_on_strand_out = &destroyed_on_strand;

  // A handler that holds no reference of its own drops the creator's one.
  std::atomic<int> left{-1};
  bas::callback<void()> handler([p, &left, &journal] {
    left = p->release();
    // Still alive here: destruction waits for this handler to return.
    journal.add(p->journal == &journal ? "alive after release" : "bad");
  });
  handler.set_strand(strand.s);
  handler();
  ASSERT_TRUE(eventually([&] { return journal.has("destroyed"); }));
  EXPECT_EQ(left.load(), 0);
  EXPECT_EQ(journal.get(),
            (std::vector<std::string>{"alive after release", "pre delete", "destroyed"}));
  EXPECT_TRUE(destroyed_on_strand);
  EXPECT_NE(destroyed_thread, std::this_thread::get_id());
}

TEST(ActiveObject, MemberPostedBeforeTheLastReleaseStillRunsFirst) {
  journal_t journal;
  owned_strand_t strand;
  probe_t* p = bio_new<probe_t>(&journal);
  p->set_strand(strand.s);
  auto release = asynctest::block(strand.s);

  p->append(1);
  // A raw (reference-less) handler queued before the release also runs
  // before the destruction.
  bas::callback<void()> peek([p, &journal] {
    journal.add(p->ran_on == std::thread::id() ? "peek before" : "peek after");
  });
  peek.set_strand(strand.s);
  peek();
  EXPECT_EQ(p->release(), 1);  // the queued member holds the object
  EXPECT_TRUE(journal.get().empty());

  release->open();
  ASSERT_TRUE(eventually([&] { return journal.has("destroyed"); }));
  EXPECT_EQ(journal.get(),
            (std::vector<std::string>{"append 1", "peek after", "pre delete", "destroyed"}));
}

TEST(ActiveObject, WithoutAStrandWorkRunsInlineAndTheLastReleaseDestroysAtOnce) {
  journal_t journal;
  probe_t* p = bio_new<probe_t>(&journal);
  p->append(2);
  EXPECT_EQ(p->ran_on, std::this_thread::get_id());
  EXPECT_EQ(p->release(), 0);
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"append 2", "pre delete", "destroyed"}));
}

TEST(ActiveObject, StrandSetGetAndClear) {
  journal_t journal;
  probe_t* p = bio_new<probe_t>(&journal);
  strand_r s;
  ASSERT_TRUE(s.create());

  p->set_strand(s);
  EXPECT_EQ(s.retain(), 3);  // ours, the object's, this probe
  s.release();
  p->set_strand(s);  // already held: no new reference
  EXPECT_EQ(s.retain(), 3);
  s.release();

  strand_r other;
  ASSERT_TRUE(other.create());
  p->set_strand(other);  // the old one is released first
  EXPECT_EQ(s.retain(), 2);
  s.release();

  p->set_strand(strand_r());
  EXPECT_TRUE(p->strand.empty());
  strand_r made = p->get_strand();  // a fresh one, created on demand
  EXPECT_FALSE(made.empty());
  EXPECT_NE(made, other);
  EXPECT_NE(made, s);
  EXPECT_EQ(p->get_strand(), made);

  ASSERT_TRUE(asynctest::settled());
  const int64_t live = io_service_pool_live_strands();
  p->clear_strand();  // the object owned the only reference
  EXPECT_TRUE(p->strand.empty());
  EXPECT_EQ(io_service_pool_live_strands(), live - 1);

  p->release();
  other.release();
  s.release();
}

TEST(ActiveObject, CloseRunsOnTheStrandKeepsTheObjectAndItsStrand) {
  journal_t journal;
  owned_strand_t strand;
  bool destroyed_on_strand = false;
  probe_t* p = bio_new<probe_t>(&journal);
  p->open(strand.s);
  p->watch_strand = strand.s;
  p->destroyed_on_strand_out = &destroyed_on_strand;
  auto release = asynctest::block(strand.s);
  p->close();
  EXPECT_EQ(p->release(), 1);  // the queued close holds it
  EXPECT_EQ(journal.get(), std::vector<std::string>{"open step"});
  release->open();
  // close step, then the close's holder was the last one: the destruction
  // is queued on the strand the object kept.
  ASSERT_TRUE(eventually([&] { return journal.has("destroyed"); }));
  EXPECT_EQ(journal.get(),
            (std::vector<std::string>{"open step", "close step", "pre delete", "destroyed"}));
  EXPECT_TRUE(destroyed_on_strand);
}

// Work posted after a close (a call racing a logout) stays serialised with
// the object's other handlers: it runs on the object's strand, never on
// the thread that posted it.
TEST(ActiveObject, AfterCloseAMemberPostStillRunsOnTheObjectsStrand) {
  journal_t journal;
  owned_strand_t strand;
  probe_t* p = bio_new<probe_t>(&journal);
  p->set_strand(strand.s);
  p->close();
  ASSERT_TRUE(asynctest::drain(strand.s));
  EXPECT_EQ(p->strand, strand.s);
  auto release = asynctest::block(strand.s);
  p->append(3);
  // Queued behind the blocked strand, not run inside the post.
  EXPECT_FALSE(journal.has("append 3"));
  release->open();
  ASSERT_TRUE(asynctest::drain(strand.s));
  EXPECT_TRUE(journal.has("append 3"));
  EXPECT_NE(p->ran_on, std::this_thread::get_id());
  p->release();  // the destruction, too, is queued on the strand it kept
  EXPECT_TRUE(eventually([&] { return journal.has("destroyed"); }));
}

TEST(ActiveObject, HandlersItHandsOutRunOnItsStrandAndKeepItAlive) {
  journal_t journal;
  probe_t* p = bio_new<probe_t>(&journal);
  auto cb = p->make_handler<void(int)>(&probe_t::i_append);
  strand_r s = p->get_strand();
  EXPECT_EQ(cb.get_strand(), s);
  EXPECT_EQ(p->ref_count(), 2);
  cb(4);
  p->release();  // the handler's record still holds it
  ASSERT_TRUE(eventually([&] { return journal.has("append 4"); }));
  EXPECT_FALSE(journal.has("destroyed"));
  cb = nullptr;
  EXPECT_TRUE(eventually([&] { return journal.has("destroyed"); }));
}

TEST(ActiveObject, TwoFirstUsersShareOneStrand) {
  journal_t journal;
  ASSERT_TRUE(asynctest::settled());
  const int64_t live_before = io_service_pool_live_strands();
  // Every object stays until the end, so no release of this test is on its
  // way while it counts: each round adds exactly one strand.
  std::vector<probe_t*> probes;
  for (int i = 0; i < k_race_rounds; ++i) {
    probe_t* p = bio_new<probe_t>(&journal);
    probes.push_back(p);
    strand_r a, b;
    race([&] { a = p->get_strand(); }, [&] { b = p->get_strand(); });
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "round " << i;
    EXPECT_EQ(io_service_pool_live_strands(), live_before + i + 1) << "round " << i;
  }
  for (probe_t* p : probes) p->release();
  EXPECT_TRUE(eventually([&] { return io_service_pool_live_strands() == live_before; }));
}

TEST(ActiveObject, CloseRacingAHandlerBeingMadeLeavesEverythingConsistent) {
  journal_t journal;
  ASSERT_TRUE(asynctest::settled());
  const int64_t live_before = io_service_pool_live_strands();
  std::atomic<int> appended{0};
  for (int i = 0; i < k_race_rounds; ++i) {
    probe_t* p = bio_new<probe_t>(&journal);
    strand_r s;
    ASSERT_TRUE(s.create());
    p->open(s);
    s.release();  // the object holds the only reference: close frees it
    // What a transfer does: take the object's strand and hand out a
    // completion bound to it, while the close drops that strand.
    bas::callback<void(int)> done;
    race([&] { p->close(); }, [&] { done = p->make_handler<void(int)>(&probe_t::i_append); });
    done(i);
    strand_r last = done.get_strand();
    ASSERT_FALSE(last.empty());
    ASSERT_TRUE(asynctest::drain(last));
    done = nullptr;
    p->release();
    appended.fetch_add(1);
  }
  EXPECT_EQ(appended.load(), k_race_rounds);
  EXPECT_TRUE(eventually([&] { return journal.get().size() == 5u * k_race_rounds; }));
  EXPECT_TRUE(eventually([&] { return io_service_pool_live_strands() == live_before; }));
}

// The active-object record reached through a registered component.
struct probe_vtbl_t {
  bio_vtbl_t hdr;
  void (*append)(void* h, int v);
};

class probe_ao_t : public bas::active_object_tt<probe_ao_t> {
 public:
  static probe_ao_t* bio_create() { return bio_new<probe_ao_t>(); }
  virtual ~probe_ao_t() = default;
  void append(int v) { post_member(&probe_ao_t::i_append, v); }
  void i_append(int v) { last = v; }
  void i_open_step() { opened++; }
  void i_close_step() { closed++; }
  int last = 0;
  int opened = 0;
  int closed = 0;
};

class probe_ao_r : public bio_ref_tt<probe_ao_r, probe_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.test.active_probe";
  void append(int v) { vtbl()->append(h, v); }
  void set_strand(strand_r s) { get_active_object_vtbl()->set_strand(h, s); }
  strand_r get_strand() { return get_active_object_vtbl()->get_strand(h); }
  void open(strand_r s) { get_active_object_vtbl()->open(h, s); }
  void close() { get_active_object_vtbl()->close(h); }
};

bio_active_chain_t<probe_vtbl_t> s_probe_chain;

TEST(ActiveObject, ActiveObjectRecordBindersReachTheTemplate) {
  bio_fill_and_register<probe_ao_t>(s_probe_chain, probe_ao_r::uid, [](probe_vtbl_t& v) {
    v.append = [](void* h, int x) { static_cast<probe_ao_t*>(h)->append(x); };
  });
  probe_ao_r r;
  ASSERT_TRUE(r.create());
  auto* obj = static_cast<probe_ao_t*>(r.h);
  strand_r s = r.get_strand();
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(r.get_strand(), s);

  owned_strand_t mine;
  r.open(mine.s);
  EXPECT_EQ(obj->opened, 1);
  EXPECT_EQ(r.get_strand(), mine.s);
  r.append(8);
  ASSERT_TRUE(asynctest::drain(mine.s));
  EXPECT_EQ(obj->last, 8);
  r.close();
  ASSERT_TRUE(asynctest::drain(mine.s));
  EXPECT_EQ(obj->closed, 1);
  EXPECT_EQ(obj->strand, mine.s);  // kept by the close
  EXPECT_EQ(r.release(), 0);
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(asynctest::drain(mine.s));  // the destruction went there
}

}  // namespace
