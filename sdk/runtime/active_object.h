// Active objects: reference-counted objects whose work runs on their own
// strand, so their handlers never overlap and need no locks.
//
//   class port_t : public bas::active_object_tt<port_t> {
//    public:
//     void add(int v) { post_member(&port_t::i_add, v); }   // public call
//     void i_add(int v);                                    // on the strand
//     void i_close_step();   // optional: what close does on the strand
//     void x_pre_delete();   // optional: last step before destruction
//     void i_open_step();    // optional: what open does after set_strand
//   };
//
// The last release never destroys the object under one of its own
// handlers: with a strand, x_clean_and_delete is queued behind everything
// already posted to it; without one it runs at once on the releasing
// thread.
//
// Close keeps the strand: work posted after it (a call racing a logout)
// still runs serialised on the object's own strand, where the class's
// closed state answers it, never on the posting thread. The strand goes
// with the object.
#pragma once
#include <mutex>
#include <utility>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/strand.h"

namespace bas {

template <class T>
class active_object_tt : public bio_base_t<T> {
 public:
  // One reference on the object's strand, or empty. Set-up, first use and
  // close may come from different threads (a close on the strand racing a
  // transfer started elsewhere, two first users), so every change and
  // every read that takes a reference goes through strand_lock_.
  strand_r strand;

  // Stores s (retained) in place of the held strand; the strand already
  // held changes nothing.
  void set_strand(strand_r s) {
    strand_r old;
    {
      std::lock_guard<std::mutex> g(strand_lock_);
      if (s == strand) return;
      old = strand;
      strand = s;
      if (!s.empty()) s.retain();
    }
    if (!old.empty()) old.release();
  }

  // The object's strand, created on first use. No reference passes to the
  // caller: one that keeps the handle retains it. Code that may run while
  // the object is being closed uses hold_strand instead.
  strand_r get_strand() { return hold_strand().get(); }

  // The object's strand (created on first use) with a reference of the
  // caller's own, so a close running meanwhile cannot free it under them.
  retained<strand_r> hold_strand() {
    std::lock_guard<std::mutex> g(strand_lock_);
    if (strand.empty()) strand.create();
    return retained<strand_r>(strand);
  }

  // The current strand (none is created), with a reference of its own.
  retained<strand_r> current_strand() {
    std::lock_guard<std::mutex> g(strand_lock_);
    return retained<strand_r>(strand);
  }

  void clear_strand() {
    strand_r s;
    {
      std::lock_guard<std::mutex> g(strand_lock_);
      s = strand;
      strand = strand_r();
    }
    if (!s.empty()) s.release();
  }

  void open(strand_r s) {
    set_strand(s);
    self()->i_open_step();
  }

  // Queues i_do_close on the strand (inline without one); the object lives
  // until it has run.
  void close() { post_member(&active_object_tt::i_do_close); }

  void i_do_close() { self()->i_close_step(); }

  // Hides bio_base_t::release: at 0 the destruction goes to the strand.
  int release() {
    int64_t n = atomic_decrement(this->count_word());
    if (static_cast<int>(n) == 0) {
      // No reference is taken: nothing may retain the object any more. The
      // descriptor names this base, not T, so no member-pointer adjustment
      // is involved.
      callback<void()> cb(mfd_t<active_object_tt>{this, &active_object_tt::x_clean_and_delete,
                                                  nullptr, strand_r()});
      retained<strand_r> s = current_strand();
      cb.set_strand(s.get());
      if (s.get().empty())
        cb.post_or_call(s.get());
      else
        io_service_pool_defer_release([cb, s] { cb.post_or_call(s.get()); });
    }
    return static_cast<int>(n);
  }

  void x_clean_and_delete() {
    self()->x_pre_delete();
    clear_strand();
    destroy_object(self());
  }

  // Default steps; a class hides the ones it needs.
  void i_open_step() {}
  void i_close_step() {}
  void x_pre_delete() {}

  // Member post: binds fn to a retained holder of the object and copies of
  // the arguments and queues it on the object's current strand (no strand
  // is created); without a strand it runs at once on the calling thread.
  template <class M, class... A>
  void post_member(M fn, A&&... args) {
    callback<void()> cb([self_ref = retained<T*>(self()), fn,
                         ... a = std::forward<A>(args)]() mutable { (self_ref.get()->*fn)(a...); });
    retained<strand_r> s = current_strand();
    cb.set_strand(s.get());
    cb.post_or_call(s.get());
  }

  // A completion handler for others to call: obj->*fn(bound..., call
  // arguments...) delivered on the object's strand (created when absent),
  // keeping the object alive while the record holds it.
  template <class Sig, class M, class... B>
  callback<Sig> make_handler(M fn, B&&... bound) {
    callback<Sig> cb = make_callback<Sig>(self(), fn, std::forward<B>(bound)...);
    cb.set_strand(hold_strand().get());
    return cb;
  }

 protected:
  active_object_tt() = default;
  ~active_object_tt() = default;

 private:
  std::mutex strand_lock_;
  T* self() { return static_cast<T*>(this); }
};

}  // namespace bas

// Binders of the "uid.intf.bas.activeobject" record.
template <class T>
void _bio_binder_active_object_<T>::set_strand(void* h, strand_r s) {
  static_cast<T*>(h)->set_strand(s);
}
template <class T>
strand_r _bio_binder_active_object_<T>::get_strand(void* h) {
  return static_cast<T*>(h)->get_strand();
}
template <class T>
void _bio_binder_active_object_<T>::open(void* h, strand_r s) {
  static_cast<T*>(h)->open(s);
}
template <class T>
void _bio_binder_active_object_<T>::close(void* h) {
  static_cast<T*>(h)->close();
}
