/*
 * Records the path each AVAudioPlayer is asked to play in one process-wide list instead of playing
 * it, and playedSounds copies that list out under its mutex. The first play since start or since a
 * reset registers a reset hook that empties the list and clears the flag, so the next play
 * registers a hook again.
 */
#include "platform/audio/av_audio_player.h"

#include <fstream>
#include <mutex>

#include "platform/core/shared.h"

namespace {
struct played_t {
  std::mutex m;
  std::vector<std::string> paths;
  bool hooked = false;
};
played_t& played() {
  static auto* p = new played_t;
  return *p;
}
}  // namespace

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::initWithContentsOfURL(const std::string& path,
                                                                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // An empty file is refused like a missing one, because peek reports end of file at once.
  if (path.empty() || !in || in.peek() == std::ifstream::traits_type::eof()) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  if (error) error->clear();
  return std::shared_ptr<AVAudioPlayer>(new AVAudioPlayer(path));
}

bool AVAudioPlayer::prepareToPlay() {
  prepared_ = true;
  return true;
}

bool AVAudioPlayer::play() {
  prepared_ = true;
  playing_ = true;
  std::lock_guard<std::mutex> l(played().m);
  if (!played().hooked) {
    played().hooked = true;
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(played().m);
      played().paths.clear();
      played().hooked = false;
    });
  }
  played().paths.push_back(path_);
  return true;
}

void AVAudioPlayer::stop() { playing_ = false; }

namespace platform_test {
std::vector<std::string> playedSounds() {
  std::lock_guard<std::mutex> l(played().m);
  return played().paths;
}
}  // namespace platform_test
