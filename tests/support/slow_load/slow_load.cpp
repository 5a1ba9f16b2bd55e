// A library whose load itself is slow, as a large GL driver's is on a
// starved CPU. Relocating it runs an IFUNC resolver that waits
// QV_SLOW_LOAD_MS milliseconds (3000 when unset; a negative value waits for
// ever). The resolver runs inside the loader's relocation, under the lock
// that every thread start waits for; a constructor that sleeps would run
// after that lock is let go.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

extern "C" void slow_load_target() {}

using fn_t = void (*)();

// Runs while the library is being relocated: the process's sanitizers may
// not be ready for this object's code yet.
extern "C" __attribute__((no_sanitize("address", "undefined"))) fn_t slow_load_resolve() {
  const char* text = std::getenv("QV_SLOW_LOAD_MS");
  const long ms = text && *text ? std::strtol(text, nullptr, 10) : 3000;
  if (ms < 0)
    for (;;) pause();
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return &slow_load_target;
}

// Local, and only called: the loader then resolves it after the library's
// own calls into libc are bound, so the resolver may use them.
void slow_load_marker() __attribute__((ifunc("slow_load_resolve")));

}  // namespace

// Never called; it makes the marker's resolution part of every load.
extern "C" __attribute__((visibility("default"))) void qv_slow_load_touch() { slow_load_marker(); }
