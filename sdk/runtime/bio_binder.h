// Function-table slots that forward to a member function: the slot takes
// the object as `void*` and the member's own arguments after it.
//
//   v.get_root = bio_method<&xml_t::get_root>;
#pragma once

template <auto M>
struct bio_binder;
template <class T, class R, class... A, R (T::*M)(A...)>
struct bio_binder<M> {
  static R call(void* h, A... a) { return (static_cast<T*>(h)->*M)(a...); }
};
template <class T, class R, class... A, R (T::*M)(A...) const>
struct bio_binder<M> {
  static R call(void* h, A... a) { return (static_cast<const T*>(h)->*M)(a...); }
};

template <auto M>
constexpr auto bio_method = &bio_binder<M>::call;
