// bas::TAsynWaiter<Sig>: turns an operation that reports through a
// bas::callback<Sig> into a blocking call.
//
//   bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
//   session->post_add_command(... get_device_info_command_t::create(w.callback()) ...);
//   if (w.wait() != 0) return timed_out;
//   int status = w.get<1>();
//   const PROTO_DEV_INFO_RESP_& info = w.get<0>();
//
// One slot per parameter of Sig, each starting at its type's empty value
// (0, false, null, an all-zero record). The callback stores the first
// completion's arguments in the slots (a record that owns tables takes them
// over through its copy) and signals the event. Every signature works:
// void (int), void (int, bool), void (int, int), void (char*, int) and one per reply record
// (void (PROTO_DEV_INFO_RESP_, int) and those of the stream and query
// commands) are the ones the SDK interface uses.
//
// A completion that comes after the waiter gave up, or a second one, is
// dropped; a text block it hands over (void (char*, int)) is freed then.
//
// The waiter never waits forever: wait() takes the named setting
// waiter_timeout_ms, wait(ms) a given time (negative means the setting), on
// the settings' clock (a virtual one, when set, runs out only as its owner
// moves it). The slots and the event live in reference-counted storage that
// the callback shares, so a completion arriving after the waiter gave up and
// went away writes into storage that is still alive, and frees with it.
#pragma once
#include <cstddef>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "sdk/protocol/frame_data.h"
#include "sdk/protocol/session_settings.h"
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/timer.h"

namespace bas {

// What a completion hands over and nobody reads: a text block (a reply
// the receiver owns) goes back to the SDK allocator; records that own
// tables free them with their own copy; anything else is a plain value.
template <class T>
void waiter_release_unread(T&) {}
inline void waiter_release_unread(char*& text) {
  mem_free(text);
  text = nullptr;
}

template <class Sig>
class TAsynWaiter;

template <class... A>
class TAsynWaiter<void(A...)> {
 public:
  using signature = void(A...);
  using slots_t = std::tuple<std::decay_t<A>...>;

  TAsynWaiter() : state_(retained<state_t*>::adopt(bio_new<state_t>())) {}
  ~TAsynWaiter() = default;
  TAsynWaiter(const TAsynWaiter&) = delete;
  TAsynWaiter& operator=(const TAsynWaiter&) = delete;

  // A new callback record without a strand: whoever invokes it stores the
  // results on its own thread. Copies share the record.
  bas::callback<signature> callback() const {
    return bas::callback<signature>(
        [s = state_](A... a) { cbfunc(s.get(), std::forward<A>(a)...); });
  }

  // 0 once the callback has run, 1 when the time ran out first (the slots
  // then stay as they were, whatever arrives later).
  int wait(int ms) {
    state_t* s = state_.get();
    const session_settings_t settings = session_settings();
    if (ms < 0) ms = settings.waiter_timeout_ms;
    if (s->event.empty()) return 1;
    if (settings.clock) return wait_on(settings.clock.get(), ms);
    if (s->event.wait(ms) == 0) return 0;
    // A completion that slipped in between the time-out and here counts.
    std::lock_guard<std::mutex> g(s->m);
    if (s->done) return 0;
    s->given_up = true;
    return 1;
  }
  int wait() { return wait(-1); }
  // Waits until the callback has run, however long that takes: for
  // operations whose own deadlines guarantee a completion.
  void wait_for_completion() {
    state_t* s = state_.get();
    if (!s->event.empty()) s->event.wait(-1);
  }

  // Read after a wait that returned 0.
  template <size_t I>
  const auto& get() const {
    return std::get<I>(state_->slots);
  }
  template <size_t I>
  auto& get() {
    return std::get<I>(state_->slots);
  }
  bool completed() const {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->done;
  }

  // The completion: stores each argument into its slot, then signals. A
  // completion nobody will read (after a time-out, or a second one)
  // releases what it hands over.
  static void cbfunc(void* context, A... a) {
    auto* s = static_cast<state_t*>(context);
    bool stored = false;
    {
      std::lock_guard<std::mutex> g(s->m);
      if (!s->done && !s->given_up) {
        s->slots = slots_t(a...);
        s->done = true;
        stored = true;
      }
    }
    if (!stored) {
      (waiter_release_unread(a), ...);
      return;
    }
    s->event.set();
  }

 private:
  struct state_t : bio_base_t<state_t> {
    std::mutex m;
    event2_r event;
    slots_t slots{};
    bool done = false;
    bool given_up = false;
    uint64_t round = 0;     // waits on a virtual clock so far
    bool expired = false;   // the current such wait ran out
    state_t() { event.create(); }
    ~state_t() {
      if (!event.empty()) event.release();
    }
  };

  // The wait on a virtual clock: the time runs out when the clock's owner
  // moves it past ms, whatever the real time.
  int wait_on(bas::virtual_clock_t* clock, int ms) {
    state_t* s = state_.get();
    uint64_t round;
    {
      std::lock_guard<std::mutex> g(s->m);
      if (s->done) return 0;
      round = ++s->round;
      s->expired = false;
    }
    timer_r t;
    t.create();
    t.set_clock(clock);
    // Only this round's expiry counts; an earlier one's may still be queued.
    t.wait(ms, bas::callback<void()>([st = state_, round] {
             {
               std::lock_guard<std::mutex> g(st->m);
               if (st->round == round) st->expired = true;
             }
             st->event.set();
           }));
    int result = 1;
    for (;;) {
      s->event.wait(-1);
      std::lock_guard<std::mutex> g(s->m);
      if (s->done) {
        result = 0;
        break;
      }
      if (s->expired) {
        s->given_up = true;
        break;
      }
    }
    t.cancel();
    t.release();
    return result;
  }

  retained<state_t*> state_;
};

// Callback adapters between the forms components report in and the forms
// the interface waits with. The held callback is invoked by its own rule
// (posted to its strand when it has one, else inline).

// A stop, close or re-request result reported as unsigned, for a
// void (int) waiter.
inline callback<void(unsigned)> unsigned_result_adapter(const callback<void(int)>& held) {
  return callback<void(unsigned)>([held](unsigned v) { held(static_cast<int>(v)); });
}

// The remote playback command's frame callback (end flag as bool) over the
// application's form (end flag as 0 or 1).
inline callback<void(bool, PROTO_FRAME_DATA_*, int)> playback_frame_adapter(
    const callback<void(unsigned char, PROTO_FRAME_DATA_*, int)>& held) {
  return callback<void(bool, PROTO_FRAME_DATA_*, int)>(
      [held](bool end, PROTO_FRAME_DATA_* frame, int status) {
        held(static_cast<unsigned char>(end ? 1 : 0), frame, status);
      });
}

}  // namespace bas
