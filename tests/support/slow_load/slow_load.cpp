// A library whose load itself is slow, as a large GL driver's is on a
// starved CPU. Relocating it runs an IFUNC resolver that waits
// QV_SLOW_LOAD_MS milliseconds (3000 when unset; a negative value waits for
// ever). The resolver runs inside the loader's relocation, under the lock
// that every thread start waits for. Then its constructor waits
// QV_SLOW_LOAD_CTOR_MS (0 when unset; negative: for ever), as the driver's
// many static constructors take long: by then thread starts go on, but the
// loader's own lock is still held (dlopen, dlsym, and the first use of a
// thread_local with a destructor on each thread wait for it). A wait "for
// ever" ends once the file QV_SLOW_LOAD_RELEASE names exists, when it names
// one: a test holds the load for as long as it looks.
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

extern "C" void slow_load_target() {}

using fn_t = void (*)();

// Runs while the library is being relocated: the process's sanitizers may
// not be ready for this object's code yet.
__attribute__((no_sanitize("address", "undefined"))) void wait_for(const char* name,
                                                                   long fallback) {
  const char* text = std::getenv(name);
  const long ms = text && *text ? std::strtol(text, nullptr, 10) : fallback;
  if (ms < 0) {
    const char* release = std::getenv("QV_SLOW_LOAD_RELEASE");
    if (!release || !*release)
      for (;;) pause();
    const timespec look{0, 1000000};
    while (access(release, F_OK) != 0) nanosleep(&look, nullptr);
    return;
  }
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Makes QV_SLOW_LOAD_CTOR_MARK's name with a suffix: ".holds" as the wait
// begins, ".relocated" once it is over. The loader holds its lock all that
// while (not yet when the library is only mapped), so whatever began before
// ".relocated" exists began during the hold. Plain system calls: no
// interceptor of a sanitizer runs this early.
__attribute__((no_sanitize("address", "undefined"))) void mark(const char* suffix) {
  const char* mark = std::getenv("QV_SLOW_LOAD_CTOR_MARK");
  if (!mark || !*mark) return;
  size_t k = 0;
  while (suffix[k]) ++k;
  char path[4096];
  size_t n = 0;
  while (mark[n] && n + k + 1 < sizeof path) {
    path[n] = mark[n];
    ++n;
  }
  if (mark[n]) return;  // too long to name
  for (size_t i = 0; i <= k; ++i) path[n + i] = suffix[i];
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) syscall(SYS_close, fd);
}

extern "C" __attribute__((no_sanitize("address", "undefined"))) fn_t slow_load_resolve() {
  mark(".holds");
  wait_for("QV_SLOW_LOAD_MS", 3000);
  mark(".relocated");
  return &slow_load_target;
}

void touch(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

// QV_SLOW_LOAD_CTOR_MARK names a file made as the constructor begins; the
// same name with ".ended" is made as it ends, while the loader still holds
// its lock.
__attribute__((constructor)) void slow_load_construct() {
  const char* text = std::getenv("QV_SLOW_LOAD_CTOR_MARK");
  const std::string mark = text ? text : "";
  if (!mark.empty()) touch(mark);
  wait_for("QV_SLOW_LOAD_CTOR_MS", 0);
  if (!mark.empty()) touch(mark + ".ended");
}

// Local, and only called: the loader then resolves it after the library's
// own calls into libc are bound, so the resolver may use them.
void slow_load_marker() __attribute__((ifunc("slow_load_resolve")));

}  // namespace

// Never called; it makes the marker's resolution part of every load.
extern "C" __attribute__((visibility("default"))) void qv_slow_load_touch() { slow_load_marker(); }
