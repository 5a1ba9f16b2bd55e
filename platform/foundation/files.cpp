/*
 * Maps the app's home to a root that can be set, or to $HOME, falling back to /tmp. It also
 * provides file-manager calls over std::filesystem that report failure as false or nullopt instead
 * of throwing. readWholeFile reads with raw open and read calls and returns an errno; a test hook,
 * checked first, can make it fail for chosen paths. moveFileAside renames with RENAME_NOREPLACE
 * and tries numbered names until the file and its companions all have free names. Each global is
 * allocated on the heap and guarded by its own mutex.
 */
#include "platform/foundation/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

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
std::mutex& read_failure_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<int(const std::string&)>& read_failure() {
  static auto* f = new std::function<int(const std::string&)>;
  return *f;
}
// The hook runs while read_failure_mutex is held, so calling setFileReadFailure from inside the
// hook would deadlock. When no hook is set, or the hook answers 0, the file is read as usual.
int injected_read_failure(const std::string& path) {
  std::lock_guard<std::mutex> l(read_failure_mutex());
  return read_failure() ? read_failure()(path) : 0;
}
}  // namespace

int readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  // An injected error is returned with out already cleared, exactly like a real failure.
  if (const int injected = injected_read_failure(path)) return injected;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  char buf[16384];
  // An interrupted read (EINTR) is retried. Any other read error throws away what was read so far,
  // so out is empty after every failure.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  if (err) out.clear();
  return err;
}

std::string moveFileAside(const std::string& path, const std::string& suffix) {
  return moveFileAside(path, suffix, {});
}

std::string moveFileAside(const std::string& path, const std::string& suffix,
                          const std::vector<std::string>& companions) {
  // With RENAME_NOREPLACE the rename fails with EEXIST instead of replacing a file, so an existing
  // file is never overwritten, even one created between the check and the rename.
  const auto rename_new = [](const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  };
  // The names tried are path+suffix, then path+suffix+".1" up to ".999". For example,
  // "prefs.plist" with ".damaged", when ".damaged" and ".damaged.1" both exist, ends at
  // "prefs.plist.damaged.2"; after 1000 names it gives "".
  for (int n = 0; n < 1000; ++n) {
    std::string to = path;
    to.append(suffix);
    if (n) to.append(".").append(std::to_string(n));
    bool taken = false;
    for (const std::string& c : companions) {
      struct stat st {};
      // lstat does not follow links, so a dangling symlink at a companion's name also counts as
      // taken.
      if (::lstat((to + c).c_str(), &st) == 0) taken = true;
    }
    if (taken) continue;
    if (!rename_new(path, to)) {
      // Any error other than EEXIST, such as path not existing, stops at once with "" and leaves
      // errno for the caller.
      if (errno != EEXIST) return {};
      continue;
    }
    // Companions move only after the main file has moved, and their failures are ignored; a
    // companion whose new name was taken in the meantime stays where it was.
    for (const std::string& c : companions) rename_new(path + c, to + c);  // absent: nothing
    return to;
  }
  return {};
}

std::string NSHomeDirectory() {
  std::lock_guard<std::mutex> l(root_mutex());
  // With no root set, $HOME is read again on each call, and "/tmp" is used when it is unset.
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
  // status follows symlinks, so a dangling link counts as absent; an error from status also counts
  // as absent.
  if (ec || !fs::exists(st)) return false;
  if (is_directory) *is_directory = fs::is_directory(st);
  return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates) const {
  std::error_code ec;
  if (intermediates) {
    fs::create_directories(path, ec);
    // create_directories answers false when the directory already exists, so success is judged by
    // a directory being there: an existing directory gives true, an existing plain file gives
    // false.
    return !ec && fs::is_directory(path, ec);
  }
  // Without intermediates, a directory that already exists gives false.
  return fs::create_directory(path, ec) && !ec;
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to) const {
  std::error_code ec;
  if (fs::exists(to, ec)) return false;
  // A recursive copy handles a single file as well as a whole directory tree.
  fs::copy(from, to, fs::copy_options::recursive, ec);
  return !ec;
}

bool NSFileManager::removeItemAtPath(const std::string& path) const {
  std::error_code ec;
  // remove_all counts the entries it removed, so a path that does not exist gives 0 and is
  // reported as false.
  return fs::remove_all(path, ec) > 0 && !ec;
}

std::optional<std::vector<uint8_t>> NSFileManager::contentsAtPath(const std::string& path) const {
  std::string s;
  // Reading goes through readWholeFile, so injected read failures apply here as well.
  if (readWholeFile(path, s) != 0) return std::nullopt;
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool NSFileManager::createFileAtPath(const std::string& path,
                                     const std::vector<uint8_t>& bytes) const {
  // The file is truncated before the bytes are written, so a failed write leaves it short or
  // empty.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace platform_test {

void setAppRoot(const std::string& path) {
  std::error_code ec;
  // Errors from creating the directory are ignored, and the root is set anyway. Only later
  // NSHomeDirectory calls see the new root.
  fs::create_directories(path, ec);
  std::lock_guard<std::mutex> l(root_mutex());
  root() = path;
}

void setFileReadFailure(std::function<int(const std::string& path)> fail) {
  std::lock_guard<std::mutex> l(read_failure_mutex());
  read_failure() = std::move(fail);
}

}  // namespace platform_test
