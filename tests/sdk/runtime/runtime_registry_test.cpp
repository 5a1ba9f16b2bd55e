/*
 * Tests the uid-keyed registry of function tables. bio_fill_and_register fills a chain, holding a
 * primary record and an object record, and registers it, and bio_ref_tt classes find their table
 * by their uid. The tests cover first-registration-wins, lookups that come before registration,
 * unknown uids, uid ordering, repeated registration, record layout and active-object chains.
 * probe_binder adds its Tag to get, so the returned value shows which chain served a call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/times.h"

namespace {

// A small test component with two methods.
struct probe_vtbl_t {
  bio_vtbl_t hdr;
  int (*get)(void* h);
  void (*put)(void* h, int v);
};

class probe_t : public bio_base_t<probe_t> {
 public:
  virtual ~probe_t() { ++destroyed; }
  int get() { return value; }
  void put(int v) { value = v; }
  int value = 0;
  static inline int destroyed = 0;
};

template <int Tag>
struct probe_binder {
  // The Tag offset tells chains apart: 7 through the first chain, but 1007 through the second.
  static int get(void* h) { return static_cast<probe_t*>(h)->get() + Tag; }
  static void put(void* h, int v) { static_cast<probe_t*>(h)->put(v); }
};

template <int Tag>
void fill_probe(bio_plain_chain_t<probe_vtbl_t>& chain, const char* uid) {
  bio_fill_and_register<probe_t>(chain, uid, [](probe_vtbl_t& v) {
    v.get = &probe_binder<Tag>::get;
    v.put = &probe_binder<Tag>::put;
  });
}

class late_probe_r : public bio_ref_tt<late_probe_r, probe_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.test.late_probe";
  int get() { return vtbl()->get(h); }
};

class missing_r : public bio_ref_tt<missing_r, probe_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.test.never_registered";
};

class first_probe_r : public bio_ref_tt<first_probe_r, probe_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.test.first_wins";
  int get() { return vtbl()->get(h); }
  void put(int v) { vtbl()->put(h, v); }
};

TEST(Registry, FirstRegistrationOfAUidWins) {
  // The chains are static because the registry keeps pointers into them after the test returns.
  static bio_plain_chain_t<probe_vtbl_t> first, second;
  fill_probe<0>(first, "uid.test.first_wins");
  fill_probe<1000>(second, "uid.test.first_wins");
  EXPECT_EQ(bio_registry_find("uid.test.first_wins"), &first.primary.hdr);
  // The second chain is filled but unreachable.
  EXPECT_NE(second.primary.get, nullptr);

  first_probe_r p;
  ASSERT_TRUE(p.create());
  p.put(7);
  EXPECT_EQ(p.get(), 7);  // the first chain's binder (no +1000)
  EXPECT_EQ(p.release(), 0);
  EXPECT_TRUE(p.empty());
}

TEST(Registry, LookupBeforeRegistrationIsFilledByTheLaterRegistration) {
  // A lookup before registration is recorded as pending. Registration fills it and removes it,
  // after which vtbl() returns the chain and get yields 0 + 5.
  size_t pending_before = bio_pending_lookups_count();
  EXPECT_EQ(late_probe_r::vtbl(), nullptr);
  EXPECT_EQ(bio_pending_lookups_count(), pending_before + 1);

  static bio_plain_chain_t<probe_vtbl_t> chain;
  fill_probe<5>(chain, "uid.test.late_probe");
  EXPECT_EQ(bio_pending_lookups_count(), pending_before);
  ASSERT_EQ(late_probe_r::vtbl(), &chain.primary);

  late_probe_r p;
  ASSERT_TRUE(p.create());
  EXPECT_EQ(p.get(), 5);
  p.release();
}

// A lookup that waited for a registration would hang here: none comes.
TEST(Registry, UnregisteredUidAnswersAtOnceWithAnEmptyRecord) {
  // A missing uid leaves an empty ref: create fails, retain and release return 0, and
  // bio_ref_check returns -1.
  EXPECT_EQ(missing_r::vtbl(), nullptr);
  EXPECT_EQ(missing_r::get_object_vtbl(), nullptr);
  missing_r m;
  EXPECT_FALSE(m.create());
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.retain(), 0);
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(bio_ref_check(m), -1);
}

TEST(Registry, UidsAreComparedFromTheFifthCharacter) {
  // The first four characters are skipped, so different prefixes compare equal, and a string sorts
  // before any longer string that starts with it.
  EXPECT_FALSE(uid_less("uid.impl.a", "xyz.impl.a"));
  EXPECT_FALSE(uid_less("xyz.impl.a", "uid.impl.a"));
  EXPECT_TRUE(uid_less("uid.impl.a", "uid.impl.b"));
  EXPECT_TRUE(uid_less("uid.impl", "uid.impl.b"));
  EXPECT_FALSE(uid_less("uid.impl.b", "uid.impl"));
  // Signed bytes: a byte above 0x7f sorts before ASCII.
  EXPECT_TRUE(uid_less("uid.\xc3", "uid.a"));
  // The same key, whatever the first four characters.
  EXPECT_EQ(bio_registry_find("UID.impl.bas.ipc.mutex"), bio_registry_find("uid.impl.bas.ipc.mutex"));
}

TEST(Registry, RerunningEveryRegistrationChangesNothing) {
  size_t size_before = bio_registry_size();
  bio_vtbl_t* mutex_rec = bio_registry_find("uid.impl.bas.ipc.mutex");
  bio_vtbl_t* times_rec = bio_registry_find("uid.impl.bas.times");
  ASSERT_NE(mutex_rec, nullptr);
  ASSERT_NE(times_rec, nullptr);
  // The leading words of two records are saved before both registrations rerun. Count, address and
  // bytes must all be unchanged afterwards.
  std::vector<char> mutex_bytes(reinterpret_cast<char*>(mutex_rec),
                                reinterpret_cast<char*>(mutex_rec) + sizeof(void*) * (6 + 3 + 3));
  std::vector<char> times_bytes(reinterpret_cast<char*>(times_rec),
                                reinterpret_cast<char*>(times_rec) + sizeof(void*) * (8 + 6));
  register_bas_interfaces();
  register_bas_interfaces();
  EXPECT_EQ(bio_registry_size(), size_before);
  EXPECT_EQ(bio_registry_find("uid.impl.bas.ipc.mutex"), mutex_rec);
  EXPECT_EQ(0, std::memcmp(mutex_bytes.data(), mutex_rec, mutex_bytes.size()));
  EXPECT_EQ(0, std::memcmp(times_bytes.data(), times_rec, times_bytes.size()));
}

// A component with many methods (the platform client has 88).
struct wide_vtbl_t {
  bio_vtbl_t hdr;
  void (*slots[88])(void* h);
};
struct wide_t : bio_base_t<wide_t> {};

class wide_r : public bio_ref_tt<wide_r, wide_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.test.wide";
};

// The object record starts a fixed distance after the primary one: with 88 slots it begins at word
// 88 + 3 = 91. Its owner points back at the primary header.
TEST(Registry, ObjectRecordLiesNPlusThreeWordsAfterThePrimaryRecord) {
  static bio_plain_chain_t<wide_vtbl_t> wide;
  bio_fill_and_register<wide_t>(wide, "uid.test.wide", [](wide_vtbl_t&) {});
  auto** words = reinterpret_cast<void**>(wide_r::get_vtbl());
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(wide_r::get_object_vtbl()), words + 88 + 3);
  EXPECT_STREQ(wide_r::get_object_vtbl()->hdr.uid, "uid.castorel.object");
  EXPECT_EQ(wide_r::get_object_vtbl()->hdr.owner, &wide.primary.hdr);
  EXPECT_EQ(wide.primary.hdr.next, &wide.object.hdr);
  EXPECT_EQ(wide.primary.hdr.owner, &wide.primary.hdr);

  // Three methods (the mutex): object record at word 6.
  bio_vtbl_t* m = bio_registry_find("uid.impl.bas.ipc.mutex");
  // The mutex table has three methods, so its object record begins at word 3 + 3 = 6.
  auto* obj = reinterpret_cast<bio_object_vtbl_t*>(reinterpret_cast<void**>(m) + 3 + 3);
  EXPECT_STREQ(obj->hdr.uid, "uid.castorel.object");
  EXPECT_EQ(mutex_r::get_object_vtbl(), obj);

  wide_r w;
  ASSERT_TRUE(w.create());
  // create gave 1 reference, so the retain returns 2. The ref stays non-empty until the count
  // reaches 0.
  EXPECT_EQ(w.retain(), 2);
  EXPECT_EQ(w.release(), 1);
  EXPECT_FALSE(w.empty());  // still alive through the other reference
  EXPECT_EQ(w.release(), 0);
  EXPECT_TRUE(w.empty());
}

TEST(Registry, ChainLinksActiveObjectRecords) {
  struct act_vtbl_t {
    bio_vtbl_t hdr;
    void (*one)(void*);
  };
  static bio_active_chain_t<act_vtbl_t> chain{};
  bio_detail::fill_header(chain.primary.hdr, "uid.test.act");
  // Each bio_chain_interface call appends the record after the previous one and points its owner
  // at the primary, giving primary, object, active.
  bio_chain_interface(&chain.primary.hdr, &chain.primary.hdr);
  bio_detail::fill_header(chain.object.hdr, BIO_UID_OBJECT);
  bio_chain_interface(&chain.primary.hdr, &chain.object.hdr);
  bio_detail::fill_header(chain.active.hdr, BIO_UID_ACTIVE_OBJECT);
  bio_chain_interface(&chain.primary.hdr, &chain.active.hdr);
  EXPECT_EQ(chain.primary.hdr.next, &chain.object.hdr);
  EXPECT_EQ(chain.object.hdr.next, &chain.active.hdr);
  EXPECT_EQ(chain.active.hdr.owner, &chain.primary.hdr);
  EXPECT_EQ(reinterpret_cast<void*>(bio_active_object_record(&chain.primary.hdr, 1)),
            reinterpret_cast<void*>(&chain.active));
}

TEST(Registry, FoundationComponentsAreRegisteredAtLoad) {
  for (const char* uid : {"uid.impl.bas.times", "uid.impl.bas.ipc.mutex", "uid.impl.bas.ipc.event2"})
    EXPECT_NE(bio_registry_find(uid), nullptr) << uid;
}

}  // namespace
