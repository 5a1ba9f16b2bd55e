// Preloaded into the app in place of the GL driver's display
// initialisation. QV_EGL_INIT says how it ends: "stuck" never returns, as a
// driver hung in its loading; "real" goes on into the real driver; anything
// else fails, as a driver that cannot start. With QV_EGL_LOAD naming a
// library, that library is loaded first, as the driver is (see
// tests/support/slow_load for one whose load is slow); with QV_EGL_LOAD_AFTER
// naming a file, that load begins once the file exists (a test starts it
// at a point of the app's run), and "egl shim: loading" goes to stderr as
// it begins.
//
// Like a real driver, it has exit-time teardown: once the process's exit
// handlers have run, an initialisation that only now gets past its loading
// aborts, as a driver meeting its own freed state would crash. The
// handler is registered as the app first calls in, as a driver's are as it
// is loaded: preloaded, one registered by a constructor would run only
// after the loader's finalisers, which wait for any load under way.
#include <EGL/egl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_torn_down{false};

void tear_down() { g_torn_down = true; }

}  // namespace

extern "C" EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  [[maybe_unused]] static const bool registered = std::atexit(&tear_down) == 0;
  const char* load = std::getenv("QV_EGL_LOAD");
  if (load && *load) {
    const char* after = std::getenv("QV_EGL_LOAD_AFTER");
    if (after && *after)
      while (access(after, F_OK) != 0) usleep(10000);
    std::fprintf(stderr, "egl shim: loading %s\n", load);
    if (!dlopen(load, RTLD_NOW | RTLD_LOCAL)) {
      std::fprintf(stderr, "egl shim: cannot load %s: %s\n", load, dlerror());
      return EGL_FALSE;
    }
  }
  if (g_torn_down) {
    std::fprintf(stderr, "egl shim: initialising after the exit's teardown\n");
    std::abort();
  }
  const char* how = std::getenv("QV_EGL_INIT");
  if (how && std::strcmp(how, "stuck") == 0)
    for (;;) pause();
  if (how && std::strcmp(how, "real") == 0) {
    using init_t = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
    auto real = reinterpret_cast<init_t>(dlsym(RTLD_NEXT, "eglInitialize"));
    return real ? real(display, major, minor) : EGL_FALSE;
  }
  return EGL_FALSE;
}
