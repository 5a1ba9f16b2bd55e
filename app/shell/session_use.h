// The bounds of the waits before a session's end.
#pragma once
#include <atomic>
#include <memory>

// The SDK's sign-out deadline, in seconds: what every wait before a
// sign-out is bounded by.
double logoutDeadlineSeconds();

// A flag that is set, and the parked threads woken, once `seconds` have
// passed on the platform's clock (a timer thread sleeps them, not the main
// loop): the bound of a wait that may run while the main loop is held or
// after it has stopped. Dropping the flag ends the wait's claim on the
// timer.
std::shared_ptr<std::atomic<bool>> expireAfter(double seconds);
