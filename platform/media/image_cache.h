// The shared cache of downloaded pictures: a memory part and a disk folder
// under Library/Caches of the app's home.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ImageCache {
 public:
  static ImageCache& sharedImageCache();
  std::string diskCachePath() const;
  // Keeps the bytes in memory and on disk.
  bool storeImageData(const std::string& key, const std::vector<uint8_t>& bytes);
  bool hasImageInMemory(const std::string& key) const;
  // Bytes of the files on disk.
  uint64_t getSize() const;
  void clearDisk();
  void clearMemory();
  // The bytes kept under the key: from memory, else from disk (and then
  // kept in memory again); none when neither has them.
  std::optional<std::vector<uint8_t>> imageDataForKey(const std::string& key);

 private:
  ImageCache() = default;
  mutable std::mutex m_;
  std::map<std::string, std::vector<uint8_t>> memory_;
};
