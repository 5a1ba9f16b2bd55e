#include "app/shell/session_call.h"

#include "app/shell/qv_app_delegate.h"
#include "sdk/interface/sdk_result_codes.h"

bool sessionEndedUnder(int result) {
  const uint32_t code = static_cast<uint32_t>(result) & 0x0FFFFFFFu;
  // A handle already emptied by the log-out answers as empty.
  return code == (kSessionCallCancelled & 0x0FFFFFFFu) || result == SDK_ERR_EMPTY_HANDLE;
}

namespace {

// `only`: the sign-in the call must be of; 0: any.
int callOnSessionOf(uint64_t only, const std::function<int(void* server)>& call,
                    uint64_t* signInUsed) {
  if (signInUsed) *signInUsed = 0;
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return kNoSessionResult;
  void* used = nullptr;
  uint64_t signIn = 0;
  int result = kNoSessionResult;
  {
    const QVAppDelegate::SessionHold hold = app->holdSession();
    if (!hold.server || (only != 0 && hold.signIn != only)) return kNoSessionResult;
    used = hold.server;
    signIn = hold.signIn;
    if (signInUsed) *signInUsed = signIn;
    result = call(hold.server);
  }
  // The hold is let go first: a re-login waits for it.
  return retryOnNewSession(result, used, signIn, call);
}

}  // namespace

int callOnSession(const std::function<int(void* server)>& call, uint64_t* signIn) {
  return callOnSessionOf(0, call, signIn);
}

int callOnSessionOfSignIn(uint64_t signIn, const std::function<int(void* server)>& call) {
  if (signIn == 0) return kNoSessionResult;
  return callOnSessionOf(signIn, call, nullptr);
}

int retryOnNewSession(int result, void* server, uint64_t signIn,
                      const std::function<int(void* server)>& call) {
  if (!server || !sessionEndedUnder(result)) return result;
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return result;
  // Only a session that a re-login of the same sign-in has replaced: one
  // ended by signing out has no successor, and the next account's session
  // is not one.
  const QVAppDelegate::SessionHold hold = app->holdSession();
  if (!hold.server || hold.server == server || hold.signIn != signIn) return result;
  return call(hold.server);
}
