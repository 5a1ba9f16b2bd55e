// Completion callbacks.
//
// Every asynchronous operation reports through a `callback_m`: a
// reference-counted record holding a bound function in a small inline
// storage, the forwarder that knows how to call it and, optionally, the
// strand its calls are delivered on. Interface records pass the raw record
// pointer; typed code holds it through `bas::callback<void (Args...)>`.
//
// Delivery rule (the call operator): without a strand the bound function
// runs at once on the calling thread; with a strand a call bound to copies
// of the arguments is queued on that strand and the caller returns before
// it runs, even when the caller already runs on that strand.
//
// Typical uses:
//   bas::callback<void (int)> cb([](int err) { ... });         // any callable
//   auto cb = bas::make_callback<void (int)>(obj, &T::on_done, ctx);
//                       // obj kept alive by a retained holder; the member
//                       // gets (ctx, err)
//   cb.set_strand(obj->get_strand());                           // deliver there
//   socket.send(data, n, cb.get());                             // raw record
//   cb = nullptr;                                               // drop it
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/strand.h"

// Bytes of in-place functor storage: a member-function pointer (two words
// on the usual ABIs) plus an object pointer fit, so a member bound to one
// holder needs no heap block.
constexpr size_t CALLBACK_STORAGE_SIZE = 3 * sizeof(void*);

using callback_invoke_t = void (*)();  // the forwarder, cast to its real shape
using callback_destroy_t = void (*)(void* storage);

struct callback_m {
  int64_t count;               // atomic reference count, 1 at creation
  callback_invoke_t invoke;    // forwarder; null when nothing is bound
  callback_destroy_t destroy;  // releases what the storage holds; may be null
  strand_r strand;             // one reference; empty: calls run inline
  alignas(void*) unsigned char storage[CALLBACK_STORAGE_SIZE];
};
static_assert(std::is_standard_layout_v<callback_m>);
static_assert(offsetof(callback_m, invoke) == 8);
static_assert(offsetof(callback_m, destroy) == 8 + sizeof(void*));
static_assert(offsetof(callback_m, strand) == 8 + 2 * sizeof(void*));
static_assert(offsetof(callback_m, storage) == 8 + 3 * sizeof(void*));
static_assert(sizeof(strand_r) == sizeof(void*));

// Record functions.
callback_m* callback_m_new();
int callback_m_retain(callback_m* m);
int callback_m_release(callback_m* m);
// Destroys the bound function now; the record stays alive and its later
// calls do nothing.
void callback_m_clear(callback_m* m);
callback_invoke_t callback_m_get_invoke(const callback_m* m);
strand_r callback_m_get_strand(const callback_m* m);
void callback_m_set_invoke(callback_m* m, callback_invoke_t fn);
void callback_m_set_destroy(callback_m* m, callback_destroy_t fn);
// Replaces the record's strand (the old one released, the new one retained).
void callback_m_set_strand(callback_m* m, strand_r s);

// Lets `retained<callback_m*>` count records.
inline void bio_add_ref(callback_m* m) { callback_m_retain(m); }
inline void bio_drop_ref(callback_m* m) { callback_m_release(m); }

// Clears the held record without releasing it: an owner that bound its own
// members into records it handed out calls this when it closes or dies, so
// that late calls through other holders reach nothing.
inline void callback_m_clear_functor(const retained<callback_m*>& holder) {
  if (holder.get()) callback_m_clear(holder.get());
}

namespace bas {

template <class Sig>
class callback;
template <class Sig>
struct signature_t;

// Member-function descriptor: calls obj->*mf. `cleanup` (may be null) gets
// the storage address when the record is cleared or destroyed.
template <class T, class Sig = void()>
struct mfd_t;
template <class T, class... A>
struct mfd_t<T, void(A...)> {
  T* obj = nullptr;
  void (T::*mf)(A...) = nullptr;
  callback_destroy_t cleanup = nullptr;
  strand_r strand;
};

// Static-function descriptor: fn(context, args...). `cleanup` (may be null)
// is called with the context when the record is cleared or destroyed.
struct sfd_t {
  void* context = nullptr;
  callback_invoke_t fn = nullptr;
  void (*cleanup)(void* context) = nullptr;
  strand_r strand;

  template <class... A>
  static sfd_t make(void* context, void (*fn)(void*, A...), void (*cleanup)(void*) = nullptr,
                    strand_r strand = strand_r()) {
    return sfd_t{context, reinterpret_cast<callback_invoke_t>(fn), cleanup, strand};
  }
};
static_assert(sizeof(sfd_t) == 4 * sizeof(void*));

namespace detail {
// The storage of a member-function descriptor.
template <class T, class... A>
struct mfd_storage_t {
  T* obj;
  void (T::*mf)(A...);
};
// The three leading words of an sfd_t.
struct sfd_storage_t {
  void* context;
  callback_invoke_t fn;
  void (*cleanup)(void*);
};
static_assert(sizeof(sfd_storage_t) <= CALLBACK_STORAGE_SIZE);

template <class F>
constexpr bool fits_inplace =
    sizeof(F) <= CALLBACK_STORAGE_SIZE && alignof(F) <= alignof(void*);

template <class T>
struct is_callback : std::false_type {};
template <class S>
struct is_callback<callback<S>> : std::true_type {};
template <class T>
struct is_descriptor : std::false_type {};
template <class T, class S>
struct is_descriptor<mfd_t<T, S>> : std::true_type {};
template <>
struct is_descriptor<sfd_t> : std::true_type {};
}  // namespace detail

// The forwarders stored in a record's `invoke`, and their clean-ups.
template <class... A>
struct signature_t<void(A...)> {
  using invoke_fn = void (*)(void* storage, A...);

  // F kept in the storage itself.
  template <class F>
  static void fwd_functor_inplace(void* s, A... a) {
    (*static_cast<F*>(s))(std::forward<A>(a)...);
  }
  template <class F>
  static void destroy_inplace(void* s) {
    static_cast<F*>(s)->~F();
  }

  // The storage holds a pointer to a heap copy of F.
  template <class F>
  static void fwd_functor_indirect(void* s, A... a) {
    (**static_cast<F**>(s))(std::forward<A>(a)...);
  }
  template <class F>
  static void destroy_indirect(void* s) {
    F*& p = *static_cast<F**>(s);
    delete p;
    p = nullptr;
  }

  // A member function fixed at compile time on a raw object pointer.
  template <class T, void (T::*M)(A...)>
  static void fwd_memfun(void* s, A... a) {
    (static_cast<T*>(*static_cast<void**>(s))->*M)(std::forward<A>(a)...);
  }

  // A member-function descriptor.
  template <class T>
  static void fwd_mfd(void* s, A... a) {
    auto* d = static_cast<detail::mfd_storage_t<T, A...>*>(s);
    (d->obj->*d->mf)(std::forward<A>(a)...);
  }

  // A static-function descriptor.
  static void fwd_sfd(void* s, A... a) {
    auto* d = static_cast<detail::sfd_storage_t*>(s);
    reinterpret_cast<void (*)(void*, A...)>(d->fn)(d->context, std::forward<A>(a)...);
  }
  static void fwd_sfd_clr(void* s) {
    auto* d = static_cast<detail::sfd_storage_t*>(s);
    if (d->cleanup) d->cleanup(d->context);
  }
};

// Typed owner of one callback_m reference.
template <class... A>
class callback<void(A...)> {
 public:
  using signature = signature_t<void(A...)>;
  using invoke_fn = typename signature::invoke_fn;

  callback() = default;
  callback(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a reference on the record.
  explicit callback(callback_m* m) : m_(m) {}
  // Takes over a reference the caller owns.
  static callback adopt(callback_m* m) {
    callback c;
    c.m_ = retained<callback_m*>::adopt(m);
    return c;
  }

  // From any callable taking the signature's arguments (a lambda, a bound
  // member, another callback of a compatible signature).
  template <class F>
    requires(!detail::is_callback<std::decay_t<F>>::value &&
             !detail::is_descriptor<std::decay_t<F>>::value &&
             !std::is_convertible_v<F, callback_m*> && std::is_invocable_v<std::decay_t<F>&, A...>)
  callback(F&& f) {  // NOLINT(google-explicit-constructor): callables convert freely
    bind(std::forward<F>(f));
  }

  template <class T>
  callback(const mfd_t<T, void(A...)>& d) {  // NOLINT(google-explicit-constructor)
    using storage_t = detail::mfd_storage_t<T, A...>;
    static_assert(sizeof(storage_t) <= CALLBACK_STORAGE_SIZE,
                  "a member-function descriptor must fit the record's storage");
    new_callback();
    new (functor_storage()) storage_t{d.obj, d.mf};
    set_forwarders(&signature::template fwd_mfd<T>, d.cleanup);
    set_strand(d.strand);
  }

  callback(const sfd_t& d) {  // NOLINT(google-explicit-constructor)
    new_callback();
    new (functor_storage()) detail::sfd_storage_t{d.context, d.fn, d.cleanup};
    set_forwarders(&signature::fwd_sfd, &signature::fwd_sfd_clr);
    set_strand(d.strand);
  }

  // A member fixed at compile time on a raw object pointer; no reference is
  // taken, so the object must outlive the record or clear it.
  template <class T, void (T::*M)(A...)>
  static callback from_memfun(T* obj) {
    callback c;
    c.new_callback();
    *static_cast<void**>(c.functor_storage()) = obj;
    c.set_forwarders(&signature::template fwd_memfun<T, M>, nullptr);
    return c;
  }

  callback(const callback&) = default;
  callback(callback&&) noexcept = default;
  callback& operator=(const callback&) = default;
  callback& operator=(callback&&) noexcept = default;
  callback& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  ~callback() = default;

  // Delivery rule: inline without a strand, else queued on the strand with
  // copies of the arguments (never run inside this call).
  void operator()(A... a) const {
    callback_m* m = m_.get();
    if (!m) return;
    strand_r s = m->strand;
    if (s.empty()) {
      i_call(std::forward<A>(a)...);
      return;
    }
    post_to(s, std::forward<A>(a)...);
  }

  // Runs the forwarder now, on the calling thread; nothing when empty or
  // cleared.
  void i_call(A... a) const {
    callback_m* m = m_.get();
    if (!m || !m->invoke) return;
    reinterpret_cast<invoke_fn>(m->invoke)(static_cast<void*>(m->storage), std::forward<A>(a)...);
  }

  // Like the call operator, but a record without a strand of its own goes
  // to `fallback`; with neither the call runs inline.
  void post_or_call(strand_r fallback) const
    requires(sizeof...(A) == 0)
  {
    callback_m* m = m_.get();
    if (!m) return;
    strand_r s = m->strand.empty() ? fallback : m->strand;
    if (s.empty())
      i_call();
    else
      post_to(s);
  }

  // The same as post_or_call, under the name some callers use.
  void run(strand_r fallback) const
    requires(sizeof...(A) == 0)
  {
    post_or_call(fallback);
  }

  // Holder operations.
  void new_callback() { m_ = retained<callback_m*>::adopt(callback_m_new()); }
  void* functor_storage() const { return m_.get() ? static_cast<void*>(m_.get()->storage) : nullptr; }
  void set_forwarders(invoke_fn fn, callback_destroy_t destroy) const {
    if (!m_.get()) return;
    callback_m_set_invoke(m_.get(), reinterpret_cast<callback_invoke_t>(fn));
    callback_m_set_destroy(m_.get(), destroy);
  }
  void set_strand(strand_r s) const {
    if (m_.get()) callback_m_set_strand(m_.get(), s);
  }
  strand_r get_strand() const { return m_.get() ? m_.get()->strand : strand_r(); }
  invoke_fn get_fn() const {
    return m_.get() ? reinterpret_cast<invoke_fn>(m_.get()->invoke) : nullptr;
  }
  void reset() { m_.reset(); }
  void clear_functor() const { callback_m_clear_functor(m_); }

  // The raw record, for interface calls (no reference passes with it).
  callback_m* get() const { return m_.get(); }
  const retained<callback_m*>& holder() const { return m_; }
  bool empty() const { return m_.get() == nullptr || m_.get()->invoke == nullptr; }
  explicit operator bool() const { return !empty(); }

 private:
  template <class F>
  void bind(F&& f) {
    using FT = std::decay_t<F>;
    new_callback();
    if constexpr (detail::fits_inplace<FT>) {
      new (functor_storage()) FT(std::forward<F>(f));
      set_forwarders(&signature::template fwd_functor_inplace<FT>,
                     &signature::template destroy_inplace<FT>);
    } else {
      *static_cast<FT**>(functor_storage()) = new FT(std::forward<F>(f));
      set_forwarders(&signature::template fwd_functor_indirect<FT>,
                     &signature::template destroy_indirect<FT>);
    }
  }

  // Binds i_call of a copy of this callback to copies of the arguments,
  // wraps that in a strand-less record and queues it on `s`.
  void post_to(strand_r s, A... a) const {
    callback<void()> wrapper(
        [self = *this, ... args = std::decay_t<A>(std::forward<A>(a))]() mutable {
          self.i_call(args...);
        });
    s.post(wrapper.get());
  }

  retained<callback_m*> m_;
};

// A callback that calls obj->*fn(bound..., call arguments...), keeping obj
// alive through a retained holder until the record is cleared or destroyed.
template <class Sig, class T, class M, class... B>
callback<Sig> make_callback(T* obj, M fn, B&&... bound) {
  return callback<Sig>([self = retained<T*>(obj), fn, ... b = std::forward<B>(bound)](
                           auto&&... a) mutable {
    (self.get()->*fn)(b..., std::forward<decltype(a)>(a)...);
  });
}

}  // namespace bas
