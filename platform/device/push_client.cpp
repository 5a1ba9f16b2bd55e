/*
 * Records what the app asks of the push client in one mutex-guarded state: starts, switches,
 * tokens, modes, resume and background counts, and payload lookups. It also lets tests deliver a
 * client id or a payload to the delegate given at the latest start. Every access goes through
 * locked, which also registers one reset hook per run that clears the state. Delegate calls are
 * made after the lock is released, through a strong reference taken under it.
 */
#include "platform/device/push_client.h"

#include <map>
#include <mutex>

#include "platform/core/log.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"

namespace {
struct state_t {
  std::mutex m;
  bool hooked = false;
  std::weak_ptr<PushClientDelegate> delegate;
  std::vector<PushClientStart> starts;
  bool background = false, location = false, locationVerify = false;
  std::vector<std::string> tokens;
  std::vector<bool> modes;
  int resumes = 0, backgrounds = 0;
  std::map<std::string, std::vector<uint8_t>> payloads;
  std::vector<std::string> fetches;
};
state_t& state() {
  static auto* s = new state_t;
  return *s;
}
// Lock held. A new run of the app starts with nothing recorded.
void hook() {
  if (state().hooked) return;
  state().hooked = true;
  platform_test::addResetHook([] {
    std::lock_guard<std::mutex> l(state().m);
    state_t& s = state();
    s.delegate.reset();
    s.starts.clear();
    s.background = s.location = s.locationVerify = false;
    s.tokens.clear();
    s.modes.clear();
    s.resumes = s.backgrounds = 0;
    s.payloads.clear();
    s.fetches.clear();
    s.hooked = false;
  });
}
// Runs f under the state mutex and returns its result by value, so the vectors handed out are
// copies taken under the lock. Since the mutex is not recursive, f must not call another
// PushClient method.
template <class F>
auto locked(F f) {
  std::lock_guard<std::mutex> l(state().m);
  hook();
  return f(state());
}
}  // namespace

void PushClient::startWithAppId(const std::string& appId, const std::string& appKey,
                                const std::string& appSecret,
                                std::weak_ptr<PushClientDelegate> delegate) {
  locked([&](state_t& s) {
    // Each start replaces the delegate. Only a weak reference is kept, so the push client never
    // keeps the delegate alive.
    s.delegate = std::move(delegate);
    s.starts.push_back({appId, appKey, appSecret});
  });
}
void PushClient::runBackgroundEnable(bool enable) {
  locked([&](state_t& s) { s.background = enable; });
}
void PushClient::lbsLocationEnable(bool enable, bool userVerify) {
  locked([&](state_t& s) {
    s.location = enable;
    s.locationVerify = userVerify;
  });
}
void PushClient::registerDeviceToken(const std::string& token) {
  locked([&](state_t& s) { s.tokens.push_back(token); });
}
void PushClient::setPushModeForOff(bool off) {
  locked([&](state_t& s) { s.modes.push_back(off); });
}
void PushClient::resume() {
  locked([](state_t& s) { ++s.resumes; });
}
void PushClient::enterBackground() {
  locked([](state_t& s) { ++s.backgrounds; });
}
// Every lookup is recorded, whether found or not; an unknown id gives an empty vector.
std::vector<uint8_t> PushClient::retrivePayloadById(const std::string& payloadId) {
  return locked([&](state_t& s) {
    s.fetches.push_back(payloadId);
    auto it = s.payloads.find(payloadId);
    return it == s.payloads.end() ? std::vector<uint8_t>() : it->second;
  });
}

std::vector<PushClientStart> PushClient::starts() {
  return locked([](state_t& s) { return s.starts; });
}
bool PushClient::backgroundEnabled() {
  return locked([](state_t& s) { return s.background; });
}
bool PushClient::locationEnabled() {
  return locked([](state_t& s) { return s.location; });
}
bool PushClient::locationUserVerify() {
  return locked([](state_t& s) { return s.locationVerify; });
}
std::vector<std::string> PushClient::tokens() {
  return locked([](state_t& s) { return s.tokens; });
}
std::vector<bool> PushClient::pushModes() {
  return locked([](state_t& s) { return s.modes; });
}
int PushClient::resumes() {
  return locked([](state_t& s) { return s.resumes; });
}
int PushClient::backgrounds() {
  return locked([](state_t& s) { return s.backgrounds; });
}
std::vector<std::string> PushClient::payloadFetches() {
  return locked([](state_t& s) { return s.fetches; });
}

namespace platform_test {

void deliverPushClientId(const std::string& clientId) {
  NSAssertMainThread("push client id");
  // The weak delegate is locked under the mutex and called after it is released; an expired or
  // unset delegate drops the event.
  auto d = locked([](state_t& s) { return s.delegate.lock(); });
  if (d) d->pushClientDidRegisterClient(clientId);
}

void deliverPushPayload(const std::string& payloadId, std::vector<uint8_t> payload) {
  NSAssertMainThread("push payload");
  auto d = locked([&](state_t& s) {
    // Stored before the delegate hears of it, so retrivePayloadById called from the callback finds
    // it; a repeated id replaces the earlier bytes.
    s.payloads[payloadId] = std::move(payload);
    return s.delegate.lock();
  });
  if (d) {
    // starts() takes the lock again, so it is called only after the locked call above has
    // returned. The app id passed is that of the latest start, or empty when there is none.
    const auto starts = PushClient::starts();
    d->pushClientDidReceivePayload(payloadId, starts.empty() ? "" : starts.back().appId);
  }
}

}  // namespace platform_test
