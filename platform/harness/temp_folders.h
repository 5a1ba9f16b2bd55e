// Temporary folders that a process holds while it runs: "<lead><pid>-XXXXXX"
// in the system's temporary folder, locked (flock) by the process that made
// it. The kernel lets go of the lock when the process ends, however it ends,
// so a folder whose lock can be taken belongs to no running process (a death
// test's child, a process killed at a time-out or stopped by a sanitizer),
// whatever its pid namespace: a sweep removes those and leaves the others.
// Header-only, so that the simulated peers' scratch folders use it too.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform_test {

struct HeldTempFolder {
  std::string path;  // empty when none could be made
  int lock = -1;
};

namespace temp_folders_detail {
// "<lead><digits>-XXXXXX": other names, those of older makers included,
// are left alone.
inline bool heldName(const std::string& name, const std::string& lead) {
  if (name.compare(0, lead.size(), lead) != 0) return false;
  const size_t dash = name.find('-', lead.size());
  return dash != std::string::npos && dash > lead.size() && name.size() == dash + 7 &&
         name.find_first_not_of("0123456789", lead.size()) == dash;
}
}  // namespace temp_folders_detail

// Removes the folders of `lead` that no running process holds; returns how
// many.
inline int removeOrphanedTempFolders(const std::string& lead) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) return 0;
  int removed = 0;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!temp_folders_detail::heldName(it->path().filename().string(), lead)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held while it is removed, so that a maker still before its own lock
    // finds it taken or gone and makes another.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code gone;
      fs::remove_all(it->path(), gone);
      if (!gone) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

// A folder of `lead` held by this process until removeHeldTempFolder (or
// the process's end). Sweeps the orphaned ones of `lead` first.
inline HeldTempFolder makeHeldTempFolder(const std::string& lead) {
  removeOrphanedTempFolders(lead);
  std::error_code ec;
  const std::string parent = std::filesystem::temp_directory_path(ec).string();
  if (ec) return {};
  // A folder a sweep took between its making and its lock is given up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmpl = parent + "/" + lead + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
      return {tmpl, fd};
    ::close(fd);
  }
  return {};
}

// Removes the folder, then lets go of it.
inline void removeHeldTempFolder(HeldTempFolder& folder) {
  if (!folder.path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder.path, ec);
  }
  if (folder.lock >= 0) ::close(folder.lock);
  folder = {};
}

// The harnesses' temporary folders (platform_test::Harness): each removes
// the orphaned ones as it begins and ends, and a test program as it ends
// (those of the death tests' children it ran).
constexpr const char* kHarnessTempLead = "qvapp-";
inline int removeOrphanedHarnessFolders() { return removeOrphanedTempFolders(kHarnessTempLead); }

}  // namespace platform_test
