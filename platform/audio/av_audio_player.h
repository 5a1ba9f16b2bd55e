// A player of one sound file. Headless, nothing is heard: what is played is
// recorded (the file's path).
#pragma once
#include <memory>
#include <string>
#include <vector>

class AVAudioPlayer {
 public:
  // None, with `error` set, when the file cannot be read.
  static std::shared_ptr<AVAudioPlayer> initWithContentsOfURL(const std::string& path,
                                                              std::string* error);
  const std::string& url() const { return path_; }
  bool prepareToPlay();
  bool isPrepared() const { return prepared_; }
  bool play();
  void stop();
  bool isPlaying() const { return playing_; }

 private:
  explicit AVAudioPlayer(std::string path) : path_(std::move(path)) {}
  std::string path_;
  bool prepared_ = false;
  bool playing_ = false;
};

namespace platform_test {
// Paths played in this run of the app, oldest first.
std::vector<std::string> playedSounds();
}  // namespace platform_test
