// How the interface's blocking calls wait.
//
// Platform calls wait for the request engine's own answer (engine_wait):
// its deadlines end every request, so such a call ends once, with the
// operation's result, and nothing of it is left queued after it returned.
//
// Other calls start its SDK operation with a waiter's callback and waits on the
// waiter. The wait is bounded by the named setting waiter_timeout_ms (two
// minutes): an operation that never completes cannot hold a host thread
// for ever. A call that gave up answers SDK_ERR_TIMEOUT; the waiter's
// storage stays alive with the callback until the late completion has run,
// and that completion's hand-overs are released there (see TAsynWaiter).
#pragma once
#include "sdk/interface/sdk_result_codes.h"
#include "sdk/protocol/async_waiter.h"

template <class Sig>
int interface_wait(bas::TAsynWaiter<Sig>& waiter) {
  return waiter.wait() == 0 ? SDK_OK : SDK_ERR_TIMEOUT;
}

// The same with a wait of its own length, for operations whose own deadline
// may outlast the blocking time-out.
template <class Sig>
int interface_wait(bas::TAsynWaiter<Sig>& waiter, int ms) {
  return waiter.wait(ms) == 0 ? SDK_OK : SDK_ERR_TIMEOUT;
}

// Waits for the operation's completion without a time-out of its own.
template <class Sig>
void engine_wait(bas::TAsynWaiter<Sig>& waiter) {
  waiter.wait_for_completion();
}
