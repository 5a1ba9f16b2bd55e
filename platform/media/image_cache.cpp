/*
 * Keeps picture bytes by key in a memory map and in files under the app home's
 * Library/Caches/ImageCache, each file named by the 32-character hex MD5 of its key. One mutex
 * guards the map together with the store and lookup steps; getSize and clearDisk touch only the
 * folder. A lookup that finds bytes only on disk copies them back into memory.
 */
#include "platform/media/image_cache.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/shared.h"
#include "platform/foundation/files.h"
#include "platform/foundation/md5.h"

namespace fs = std::filesystem;

namespace {
std::string md5Hex(const std::string& text) {
  unsigned char d[CC_MD5_DIGEST_LENGTH];
  CC_MD5(text.data(), static_cast<uint32_t>(text.size()), d);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    // High nibble first: a digest byte 0xA5 gives "a5".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
}  // namespace

ImageCache& ImageCache::sharedImageCache() {
  static std::mutex m;
  static ImageCache* shared = nullptr;
  std::lock_guard<std::mutex> l(m);
  // The cache is made on first use. The reset hook registered with it deletes the cache, so the
  // next call makes a fresh, empty one.
  if (!shared) {
    shared = new ImageCache;
    // A new run of the app starts with an empty memory part.
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(m);
      delete shared;
      shared = nullptr;
    });
  }
  return *shared;
}

std::string ImageCache::diskCachePath() const {
  return NSHomeDirectory() + "/Library/Caches/ImageCache";
}

bool ImageCache::storeImageData(const std::string& key, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> l(m_);
  // The memory copy is kept even when the disk write fails; the result reports the disk write
  // alone.
  memory_[key] = bytes;
  std::error_code ec;
  fs::create_directories(diskCachePath(), ec);
  // Keys are addresses: the file is named by the key's digest, never by the key.
  std::ofstream out(diskCachePath() + "/" + md5Hex(key), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool ImageCache::hasImageInMemory(const std::string& key) const {
  std::lock_guard<std::mutex> l(m_);
  return memory_.count(key) != 0;
}

uint64_t ImageCache::getSize() const {
  uint64_t total = 0;
  std::error_code ec;
  // A missing folder or an error while walking it ends the count with what has been added so far.
  for (fs::recursive_directory_iterator it(diskCachePath(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) total += it->file_size(sec);
  }
  return total;
}

void ImageCache::clearDisk() {
  std::error_code ec;
  fs::remove_all(diskCachePath(), ec);
  // The folder is made again, empty, so later stores find it in place.
  fs::create_directories(diskCachePath(), ec);
}

void ImageCache::clearMemory() {
  std::lock_guard<std::mutex> l(m_);
  memory_.clear();
}

std::optional<std::vector<uint8_t>> ImageCache::imageDataForKey(const std::string& key) {
  std::lock_guard<std::mutex> l(m_);
  // Memory is checked first, so bytes in memory are returned without touching the disk.
  if (auto it = memory_.find(key); it != memory_.end()) return it->second;
  std::ifstream in(diskCachePath() + "/" + md5Hex(key), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // bad() tells a read failure apart from the normal end of file, so a failed read is neither
  // returned nor cached.
  if (in.bad()) return std::nullopt;
  memory_[key] = bytes;
  return bytes;
}
