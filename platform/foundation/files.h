// The app's file system: a home folder (the app root) with Documents and
// Library below it, and the file manager's calls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum NSSearchPathDirectory { NSDocumentDirectory = 9, NSLibraryDirectory = 5 };
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };

std::string NSHomeDirectory();
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domain,
                                                             bool expand_tilde);

class NSFileManager {
 public:
  static NSFileManager& defaultManager();
  bool fileExistsAtPath(const std::string& path, bool* is_directory = nullptr) const;
  bool createDirectoryAtPath(const std::string& path, bool intermediates) const;
  // Fails when the destination exists.
  bool copyItemAtPath(const std::string& from, const std::string& to) const;
  bool removeItemAtPath(const std::string& path) const;
  std::optional<std::vector<uint8_t>> contentsAtPath(const std::string& path) const;
  bool createFileAtPath(const std::string& path, const std::vector<uint8_t>& bytes) const;
};

namespace platform_test {
// The home folder (created when missing).
void setAppRoot(const std::string& path);
}  // namespace platform_test
