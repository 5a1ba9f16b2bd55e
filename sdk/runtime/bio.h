// Component registry and interface tables.
//
// A component publishes one static chain of records under its uid: the
// primary record (uid, owner, next, then one function per method in
// declaration order), right behind it the object record (create, retain,
// release) and, for active objects, the active-object record. Users hold a
// reference class (a one-pointer handle) whose static vtbl() finds the
// primary record once and calls through it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sdk/runtime/bio_base.h"

struct bio_vtbl_t {
  const char* uid;
  bio_vtbl_t* owner;
  bio_vtbl_t* next;
};
static_assert(sizeof(bio_vtbl_t) == 3 * sizeof(void*));

// A reference class's cache of its primary record. Atomic because a later
// registration may fill it while other threads read it.
using bio_slot_t = std::atomic<bio_vtbl_t*>;

struct bio_object_vtbl_t {
  bio_vtbl_t hdr;
  void* (*create)();
  int (*retain)(void* h);
  int (*release)(void* h);
};
static_assert(sizeof(bio_object_vtbl_t) == 6 * sizeof(void*));

class strand_r;
struct bio_active_object_vtbl_t {
  bio_vtbl_t hdr;
  void (*set_strand)(void* h, strand_r s);
  strand_r (*get_strand)(void* h);
  void (*open)(void* h, strand_r s);
  void (*close)(void* h);
};
static_assert(sizeof(bio_active_object_vtbl_t) == 7 * sizeof(void*));

extern const char* const BIO_UID_OBJECT;         // "uid.castorel.object"
extern const char* const BIO_UID_ACTIVE_OBJECT;  // "uid.intf.bas.activeobject"

// Number of method slots of a primary record type P.
template <class P>
constexpr size_t bio_method_count() {
  static_assert(std::is_standard_layout_v<P>);
  static_assert(sizeof(P) % sizeof(void*) == 0);
  return (sizeof(P) - sizeof(bio_vtbl_t)) / sizeof(void*);
}

// Secondary records are reached by position: the object record starts
// N + 3 words after the primary record, the active-object record six
// words after that.
inline bio_object_vtbl_t* bio_object_record(bio_vtbl_t* primary, size_t n_methods) {
  return reinterpret_cast<bio_object_vtbl_t*>(reinterpret_cast<void**>(primary) + 3 + n_methods);
}
inline bio_active_object_vtbl_t* bio_active_object_record(bio_vtbl_t* primary, size_t n_methods) {
  return reinterpret_cast<bio_active_object_vtbl_t*>(reinterpret_cast<void**>(primary) + 3 +
                                                     n_methods + 6);
}

// Registry functions.
int bio_register_interface(bio_vtbl_t* primary);
bio_vtbl_t* bio_lookup_interface(const char* uid, bio_slot_t* slot);
const char* bio_uid(const char* text);
void bio_chain_interface(bio_vtbl_t* head, bio_vtbl_t* record);
int invoke_registration(void (**fn)());
// Byte-wise signed comparison from the fifth character on ("uid." is never
// compared).
bool uid_less(const char* a, const char* b);

// Introspection for tests and the demo.
size_t bio_registry_size();
size_t bio_pending_lookups_count();
bio_vtbl_t* bio_registry_find(const char* uid);

// Static block of one component's records, laid back to back.
template <class P>
struct bio_plain_chain_t {
  P primary;
  bio_object_vtbl_t object;
};
template <class P>
struct bio_active_chain_t {
  P primary;
  bio_object_vtbl_t object;
  bio_active_object_vtbl_t active;
};

// Object-record binders of class T. Classes may supply a static
// `bio_create()` when plain construction with bio_new is not what they want.
template <class T>
struct _bio_binder_object_ {
  static void* create() {
    if constexpr (requires { T::bio_create(); })
      return T::bio_create();
    else
      return bio_new<T>();
  }
  static int retain(void* h) { return static_cast<T*>(h)->retain(); }
  static int release(void* h) { return static_cast<T*>(h)->release(); }
};

// Binders of the active-object record; T provides set_strand, get_strand,
// open and close (the active-object base does).
template <class T>
struct _bio_binder_active_object_ {
  static void set_strand(void* h, strand_r s);
  static strand_r get_strand(void* h);
  static void open(void* h, strand_r s);
  static void close(void* h);
};

namespace bio_detail {
inline void fill_header(bio_vtbl_t& rec, const char* uid) {
  rec.uid = bio_uid(uid);
  rec.owner = nullptr;
  rec.next = nullptr;
}
inline void fill_object(bio_object_vtbl_t& o, void* (*create)(), int (*retain)(void*),
                        int (*release)(void*)) {
  fill_header(o.hdr, BIO_UID_OBJECT);
  o.create = create;
  o.retain = retain;
  o.release = release;
}
}  // namespace bio_detail

// Fills a plain component's chain and registers it. `methods` sets the
// method slots of the primary record. Running it again changes nothing:
// the records are written once and the registry keeps the first chain.
template <class P, class Methods>
void bio_fill_and_register(bio_plain_chain_t<P>& c, const char* uid, void* (*create)(),
                           int (*retain)(void*), int (*release)(void*), Methods methods) {
  static_assert(offsetof(bio_plain_chain_t<P>, object) ==
                (3 + bio_method_count<P>()) * sizeof(void*));
  if (c.primary.hdr.uid == nullptr) {
    bio_detail::fill_header(c.primary.hdr, uid);
    methods(c.primary);
    bio_chain_interface(&c.primary.hdr, &c.primary.hdr);
    bio_detail::fill_object(c.object, create, retain, release);
    bio_chain_interface(&c.primary.hdr, &c.object.hdr);
  }
  bio_register_interface(&c.primary.hdr);
}

template <class T, class P, class Methods>
void bio_fill_and_register(bio_plain_chain_t<P>& c, const char* uid, Methods methods) {
  bio_fill_and_register(c, uid, &_bio_binder_object_<T>::create, &_bio_binder_object_<T>::retain,
                        &_bio_binder_object_<T>::release, methods);
}

template <class T, class P, class Methods>
void bio_fill_and_register(bio_active_chain_t<P>& c, const char* uid, Methods methods) {
  static_assert(offsetof(bio_active_chain_t<P>, object) ==
                (3 + bio_method_count<P>()) * sizeof(void*));
  static_assert(offsetof(bio_active_chain_t<P>, active) ==
                (3 + bio_method_count<P>() + 6) * sizeof(void*));
  if (c.primary.hdr.uid == nullptr) {
    bio_detail::fill_header(c.primary.hdr, uid);
    methods(c.primary);
    bio_chain_interface(&c.primary.hdr, &c.primary.hdr);
    bio_detail::fill_object(c.object, &_bio_binder_object_<T>::create,
                            &_bio_binder_object_<T>::retain, &_bio_binder_object_<T>::release);
    bio_chain_interface(&c.primary.hdr, &c.object.hdr);
    bio_detail::fill_header(c.active.hdr, BIO_UID_ACTIVE_OBJECT);
    c.active.set_strand = &_bio_binder_active_object_<T>::set_strand;
    c.active.get_strand = &_bio_binder_active_object_<T>::get_strand;
    c.active.open = &_bio_binder_active_object_<T>::open;
    c.active.close = &_bio_binder_active_object_<T>::close;
    bio_chain_interface(&c.primary.hdr, &c.active.hdr);
  }
  bio_register_interface(&c.primary.hdr);
}

// Reference class base (CRTP). Derived supplies
//   static constexpr const char* uid = "uid.impl....";
// and one proxy per interface method. A handle is a plain value: copying
// takes no reference; `retained<Derived>` owns one.
//
// No reference class ever waits for its uid: a uid that was never
// registered gives a null record, and create() then fails, so its users
// can report that the object cannot be created.
template <class Derived, class Vtbl>
class bio_ref_tt : public bio_ref_base {
 public:
  void* h = nullptr;

  bio_ref_tt() = default;
  explicit bio_ref_tt(void* handle) : h(handle) {}

  static constexpr size_t method_count = bio_method_count<Vtbl>();

  static Vtbl* vtbl() {
    static bio_slot_t pv{nullptr};
    static const bool looked_up = (bio_lookup_interface(Derived::uid, &pv), true);
    (void)looked_up;
    return reinterpret_cast<Vtbl*>(pv.load(std::memory_order_acquire));
  }
  static Vtbl* get_vtbl() { return vtbl(); }
  static bio_object_vtbl_t* get_object_vtbl() {
    Vtbl* v = vtbl();
    return v ? bio_object_record(&v->hdr, method_count) : nullptr;
  }
  static bio_active_object_vtbl_t* get_active_object_vtbl() {
    Vtbl* v = vtbl();
    return v ? bio_active_object_record(&v->hdr, method_count) : nullptr;
  }

  // Stores a new object's handle (the caller owns its one reference).
  // Returns false when the component is not registered.
  bool create() {
    bio_object_vtbl_t* o = get_object_vtbl();
    h = o ? o->create() : nullptr;
    return h != nullptr;
  }
  int retain() const { return h ? get_object_vtbl()->retain(h) : 0; }
  int release() {
    if (!h) return 0;
    int n = get_object_vtbl()->release(h);
    if (n > 0) return n;
    h = nullptr;
    return 0;
  }

  bool empty() const { return h == nullptr; }
  explicit operator bool() const { return h != nullptr; }
  friend bool operator==(const bio_ref_tt& a, const bio_ref_tt& b) { return a.h == b.h; }
};

// -1 for an empty handle, 0 otherwise.
template <class R>
int bio_ref_check(const R& r) {
  return r.h ? 0 : -1;
}
