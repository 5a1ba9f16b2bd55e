// The app's file system: a home folder (the app root) with Documents and
// Library below it, and the file manager's calls.
#pragma once
#include <cstdint>
#include <functional>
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

// Reads the whole file into `out`: 0, or the errno of the open or read that
// failed (ENOENT: there is no such file).
int readWholeFile(const std::string& path, std::string& out);

// Renames `path` to `path + suffix`, or to `path + suffix + ".N"` (N = 1,
// 2, ...) when that name is taken, never over another file. The name used,
// or "" when it could not be moved.
std::string moveFileAside(const std::string& path, const std::string& suffix);
// The same for a file kept together with companions beside it (`path` +
// each of `companions`, as a database's log files): those that exist go
// along to the new name + their ending, and a name is taken only when the
// companions' new names are free too.
std::string moveFileAside(const std::string& path, const std::string& suffix,
                          const std::vector<std::string>& companions);

namespace platform_test {
// The home folder (created when missing).
void setAppRoot(const std::string& path);
// Makes readWholeFile fail for a path with the errno `fail` answers for it
// (0: read as usual); empty for no failures.
void setFileReadFailure(std::function<int(const std::string& path)> fail);
}  // namespace platform_test
