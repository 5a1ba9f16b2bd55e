/*
 * Maps sound ids to file paths and records the path of each id played, with all state in one
 * process-wide struct guarded by one mutex. create gives out ids from a counter and, on its first
 * call since a reset, registers a hook that clears the map and the played list.
 */
#include "platform/audio/system_sound.h"

#include <fstream>
#include <map>
#include <mutex>

#include "platform/core/shared.h"

namespace {
struct sounds_t {
  std::mutex m;
  std::map<SystemSoundID, std::string> ids;
  // The reset hook does not touch this counter, so ids stay distinct across resets, e.g. 1 and 2
  // before a reset, then 3.
  SystemSoundID next = 1;
  std::vector<std::string> played;
  bool hooked = false;
};
sounds_t& sounds() {
  static auto* s = new sounds_t;
  return *s;
}
void hook_locked(sounds_t& s) {
  if (s.hooked) return;
  s.hooked = true;
  platform_test::addResetHook([] {
    std::lock_guard<std::mutex> l(sounds().m);
    sounds().played.clear();
    sounds().ids.clear();
    sounds().hooked = false;
  });
}
}  // namespace

int SystemSound::create(const std::string& path, SystemSoundID* out) {
  std::ifstream in(path, std::ios::binary);
  if (!out || path.empty() || !in || in.peek() == std::ifstream::traits_type::eof())
    return kSystemSoundFileNotFound;
  sounds_t& s = sounds();
  std::lock_guard<std::mutex> l(s.m);
  hook_locked(s);
  *out = s.next++;
  s.ids[*out] = path;
  return 0;
}

void SystemSound::play(SystemSoundID id) {
  sounds_t& s = sounds();
  std::lock_guard<std::mutex> l(s.m);
  auto it = s.ids.find(id);
  // An id that was disposed of, never created, or cleared by a reset records nothing.
  if (it != s.ids.end()) s.played.push_back(it->second);
}

void SystemSound::dispose(SystemSoundID id) {
  std::lock_guard<std::mutex> l(sounds().m);
  sounds().ids.erase(id);
}

namespace platform_test {
std::vector<std::string> playedSystemSounds() {
  std::lock_guard<std::mutex> l(sounds().m);
  return sounds().played;
}
}  // namespace platform_test
