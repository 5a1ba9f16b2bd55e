// Preloaded into the app: a rename() onto a path containing
// QV_SLOW_RENAME_TO waits QV_SLOW_RENAME_MS milliseconds first, as a busy
// disk holds a file's replacement; the new content waits under its
// temporary name meanwhile. Other renames go through at once.
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) noexcept {
  const char* match = std::getenv("QV_SLOW_RENAME_TO");
  if (match && *match && to && std::strstr(to, match)) {
    const char* text = std::getenv("QV_SLOW_RENAME_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  // Not libc's rename looked up by name: a lookup waits for the loader,
  // which a driver's load may hold.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
