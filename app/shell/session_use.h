// The bounds of the waits before a session's end.
#pragma once
#include <limits>

// The SDK's sign-out deadline, in seconds: what every wait before a
// sign-out is bounded by.
double logoutDeadlineSeconds();

// No deadline.
constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

// The platform's clock time `seconds` from now: the bound of a wait that may
// run while the main loop is held or after it has stopped, kept by the
// waiting thread itself (parkThreadUntil with a deadline). No thread is
// started for it: a thread start may wait for the loader for as long as a
// driver's load lasts, and the wait would outlast its bound.
double expireAfter(double seconds);
