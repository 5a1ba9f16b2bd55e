// System sounds: a short sound file made a sound id once, then played.
// Headless, nothing is heard: what is played is recorded (the file's path).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using SystemSoundID = uint32_t;

// The audio services' "file not found" status.
constexpr int kSystemSoundFileNotFound = -43;

class SystemSound {
 public:
  // 0 and *out = a new id, or kSystemSoundFileNotFound when the file is
  // missing or empty.
  static int create(const std::string& path, SystemSoundID* out);
  // Plays the sound without waiting; an unknown id plays nothing.
  static void play(SystemSoundID id);
  static void dispose(SystemSoundID id);
};

namespace platform_test {
// Paths of the system sounds played in this run of the app, oldest first.
std::vector<std::string> playedSystemSounds();
}  // namespace platform_test
