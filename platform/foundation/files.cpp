#include "platform/foundation/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {
std::mutex& root_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& root() {
  static auto* r = new std::string;
  return *r;
}
}  // namespace

std::string NSHomeDirectory() {
  std::lock_guard<std::mutex> l(root_mutex());
  if (root().empty()) {
    const char* home = std::getenv("HOME");
    return home ? home : "/tmp";
  }
  return root();
}

std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask, bool) {
  const std::string home = NSHomeDirectory();
  switch (directory) {
    case NSDocumentDirectory:
      return {home + "/Documents"};
    case NSLibraryDirectory:
      return {home + "/Library"};
  }
  return {};
}

NSFileManager& NSFileManager::defaultManager() {
  static auto* m = new NSFileManager;
  return *m;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* is_directory) const {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return false;
  if (is_directory) *is_directory = fs::is_directory(st);
  return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates) const {
  std::error_code ec;
  if (intermediates) {
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec);
  }
  return fs::create_directory(path, ec) && !ec;
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to) const {
  std::error_code ec;
  if (fs::exists(to, ec)) return false;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  return !ec;
}

bool NSFileManager::removeItemAtPath(const std::string& path) const {
  std::error_code ec;
  return fs::remove_all(path, ec) > 0 && !ec;
}

std::optional<std::vector<uint8_t>> NSFileManager::contentsAtPath(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool NSFileManager::createFileAtPath(const std::string& path,
                                     const std::vector<uint8_t>& bytes) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace platform_test {

void setAppRoot(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  std::lock_guard<std::mutex> l(root_mutex());
  root() = path;
}

}  // namespace platform_test
