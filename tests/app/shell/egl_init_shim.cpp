// Preloaded into the app in place of the GL driver's display
// initialisation: with QV_EGL_INIT=stuck it never returns, as a driver hung
// in its loading; otherwise it fails, as a driver that cannot start.
#include <EGL/egl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" EGLBoolean eglInitialize(EGLDisplay, EGLint*, EGLint*) {
  const char* how = std::getenv("QV_EGL_INIT");
  if (how && std::strcmp(how, "stuck") == 0)
    for (;;) pause();
  return EGL_FALSE;
}
