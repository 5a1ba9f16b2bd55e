// Platform calls on the signed-in session that outlive a re-login: a
// re-login ends the session it replaces, and a call that was queued on it,
// or began after it ended, fails for that reason alone. Such a call goes
// once more on the new session instead of reaching the page as a failure.
#pragma once
#include <cstdint>
#include <functional>

// A queued platform call that a log-out of its session ended (as the
// service reports it; the interface passes it on without its top bits).
constexpr uint32_t kSessionCallCancelled = 0x4080000Fu;
// The result when there is no session to call on.
constexpr int kNoSessionResult = -1;

// Whether `result` says the call's session was ended under it.
bool sessionEndedUnder(int result);

// Runs `call` on the delegate's session and returns its result; when the
// session was replaced under the call, runs it once more on the new one.
// kNoSessionResult without a session. `signIn`, when given, gets the
// sign-in whose session it ran on (0 when none). Blocks (the session may
// be waited for): off the main thread.
int callOnSession(const std::function<int(void* server)>& call, uint64_t* signIn = nullptr);

// As callOnSession, only on a session of sign-in `signIn`: while the app
// is in another sign-in (or none), nothing runs and the result is
// kNoSessionResult.
int callOnSessionOfSignIn(uint64_t signIn, const std::function<int(void* server)>& call);

// `call` answered `result` on `server` of the sign-in `signIn`: when a
// re-login of that same sign-in replaced the session under it, runs it once
// more on the new one and returns that result; else `result`. A session of
// a later sign-in (another account, say) never gets it. Blocks: off the
// main thread.
int retryOnNewSession(int result, void* server, uint64_t signIn,
                      const std::function<int(void* server)>& call);
