#include "platform/gles/eagl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <shared_mutex>

#include "platform/core/log.h"
#include "platform/core/thread.h"

namespace {

// Whether drawing may still start: see EAGLEndDrawing. Never destroyed, as
// threads may draw until the process is gone.
struct gl_gate_t {
  std::mutex m;
  std::condition_variable idle;
  int users = 0;  // scopes open now, on any thread
  bool ended = false;

  static gl_gate_t& get() {
    static gl_gate_t* g = new gl_gate_t;
    return *g;
  }
  bool enter() {
    std::lock_guard<std::mutex> l(m);
    if (ended) return false;
    ++users;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> l(m);
    if (--users == 0) idle.notify_all();
  }
};

// One EGL display for the process. It is never terminated: contexts may
// outlive any owner we could pick, and Mesa keeps allocations past
// eglTerminate anyway.
struct egl_display_t {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;  // no pbuffer config: contexts run without a surface
  std::string error;         // why there is no display, empty when there is one
  // Stands in for a display whose initialisation has not ended: its
  // caller has not called into EGL.
  bool pending = false;

  // A display that is not there (yet), for the reason given.
  struct missing_t {};
  egl_display_t(missing_t, std::string why) : error(std::move(why)), pending(true) {}

  egl_display_t() {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
      error = "EGL has no eglGetPlatformDisplayEXT";
      return;
    }
    EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
      error = "EGL has no surfaceless Mesa display";
      return;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
      error = fail_text("eglInitialize");
      return;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
      error = fail_text("eglBindAPI");
      return;
    }
    // clang-format off
    const EGLint pbuffer[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                              EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                              EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                              EGL_NONE};
    // clang-format on
    EGLint n = 0;
    if (eglChooseConfig(d, pbuffer, &config, 1, &n) && n == 1) {
      display = d;
      return;
    }
    const char* ext = eglQueryString(d, EGL_EXTENSIONS);
    if (!ext || !std::strstr(ext, "EGL_KHR_surfaceless_context")) {
      error = "EGL offers neither a pbuffer config nor surfaceless contexts";
      return;
    }
    const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    if (!eglChooseConfig(d, any, &config, 1, &n) || n != 1) {
      error = "EGL has no OpenGL ES 2 config";
      return;
    }
    surfaceless = true;
    display = d;
  }

  static std::string fail_text(const char* call) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed (0x%x)", call, eglGetError());
    return text;
  }

  static egl_display_t& get();
};

// Where the display's initialisation stands. Loading the driver takes long
// (seconds on a busy machine), so a host starts it early on a thread of its
// own; the first context waits for that, or initialises the display itself
// when nothing started it. Never destroyed: display threads may still draw
// while the process ends.
std::function<void()>& initialise_hook() {
  static auto* f = new std::function<void()>;
  return *f;
}

struct display_slot_t {
  std::mutex m;
  std::condition_variable ready;
  bool started = false;
  // The host stopped waiting for an initialisation that had not ended (a
  // driver stuck in it): until it ends, nobody waits for it.
  bool given_up = false;
  egl_display_t* display = nullptr;  // set once, when initialised
  std::string thread;                // the thread that initialised it

  static display_slot_t& get() {
    static auto* s = new display_slot_t;
    return *s;
  }
  // Initialises the display on the calling thread (one caller only).
  // Meanwhile the driver loads: the main thread's thread starts go to the
  // starter rather than wait for the loader.
  void initialise() {
    platform_detail::loaderBusyBegins();
    if (auto& hook = initialise_hook(); hook) hook();
    auto* d = new egl_display_t;
    platform_detail::loaderBusyEnds();
    std::string name = NSThread::currentName();
    {
      std::lock_guard<std::mutex> l(m);
      display = d;
      thread = std::move(name);
      ready.notify_all();
    }
    settled().store(true);
    // Parked threads that wait for it (a drawing loop holding a picture).
    wakeParkedThreads();
  }
  static std::atomic<bool>& settled() {
    static auto* b = new std::atomic<bool>(false);
    return *b;
  }
};

egl_display_t& egl_display_t::get() {
  display_slot_t& s = display_slot_t::get();
  std::unique_lock<std::mutex> l(s.m);
  if (!s.started) {
    s.started = true;
    l.unlock();
    s.initialise();
    l.lock();
  }
  // Until the initialisation ends or the host stops waiting for it (see
  // EAGLAwaitDisplay); from then on nobody waits.
  s.ready.wait(l, [&s] { return s.display != nullptr || s.given_up; });
  if (s.display) return *s.display;
  static auto* missing = new egl_display_t(
      missing_t{}, "the EGL display's initialisation has not ended (the GL driver is stuck)");
  return *missing;
}

thread_local EAGLContext* t_current = nullptr;

// Whether the calling thread has called into EGL since it last released its
// EGL state: EGL keeps state per thread from the first call on.
thread_local bool t_egl_used = false;

// Every thread that calls into EGL releases its EGL state before it ends
// (tracked threads at the end of their work): left to the thread's own end,
// EGL frees it in a thread-key destructor, which can meet the process's
// teardown of EGL.
void use_egl() {
  if (t_egl_used) return;
  t_egl_used = true;
  [[maybe_unused]] static const bool hooked = [] {
    platform_detail::addThreadEndHook(&EAGLReleaseThread);
    return true;
  }();
}

// Mesa's software renderer keeps state per display that every context on it
// shares (its rasteriser and the fences it hands between contexts); making
// or ending a context touches it without the renderer's own locks while
// other threads draw. Threads inside GL hold this lock shared, so views
// still draw in parallel; making and ending a context hold it alone.
std::shared_mutex& gl_lock() {
  static auto* m = new std::shared_mutex;
  return *m;
}
// How deep the calling thread is in shared holds: it takes the lock once.
thread_local int t_shared_depth = 0;

std::mutex& exclusive_hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void()>& exclusive_hook() {
  static auto* f = new std::function<void()>;
  return *f;
}

// The calling thread is inside GL for this scope.
class gl_shared_t {
 public:
  gl_shared_t() {
    if (t_shared_depth++ == 0) gl_lock().lock_shared();
  }
  ~gl_shared_t() {
    if (--t_shared_depth == 0) gl_lock().unlock_shared();
  }
  gl_shared_t(const gl_shared_t&) = delete;
  gl_shared_t& operator=(const gl_shared_t&) = delete;
};

// No other thread is inside GL for this scope. A thread that is itself
// inside GL (a view dropped from within a draw) lets go of its shared hold
// meanwhile, since a shared lock cannot be upgraded.
class gl_exclusive_t {
 public:
  gl_exclusive_t() : was_shared_(t_shared_depth > 0) {
    if (was_shared_) gl_lock().unlock_shared();
    if (gl_lock().try_lock()) return;
    {
      std::lock_guard<std::mutex> l(exclusive_hook_mutex());
      if (exclusive_hook()) exclusive_hook()();
    }
    gl_lock().lock();
  }
  ~gl_exclusive_t() {
    gl_lock().unlock();
    if (was_shared_) gl_lock().lock_shared();
  }
  gl_exclusive_t(const gl_exclusive_t&) = delete;
  gl_exclusive_t& operator=(const gl_exclusive_t&) = delete;

 private:
  bool was_shared_;
};

}  // namespace

void EAGLPrepareDisplay() {
  display_slot_t& s = display_slot_t::get();
  {
    std::lock_guard<std::mutex> l(s.m);
    if (s.started) return;
    s.started = true;
  }
  // From here on the load may begin at any moment: the main thread's
  // thread starts go to the starter (made now, before the load) until the
  // initialisation has ended. Counted before the display thread exists, so
  // that no start asked in between can meet the load unawares.
  platform_detail::loaderBusyBegins();
  // The driver's exit-time teardown must not meet its loading: a host that
  // ends while it goes on ends without that teardown (see
  // EAGLDisplayInitialising), so its end need not wait for this thread.
  platform_detail::startTrackedThread("EGL display", [] {
    // Nothing waits for the load: a road's end neither.
    platform_detail::leaveOutOfDrains();
    use_egl();
    display_slot_t::get().initialise();
    platform_detail::loaderBusyEnds();
  });
}

bool EAGLDisplayInitialising() {
  display_slot_t& s = display_slot_t::get();
  std::lock_guard<std::mutex> l(s.m);
  return s.started && s.display == nullptr;
}

bool EAGLDisplaySettled() {
  display_slot_t& s = display_slot_t::get();
  return s.settled().load();
}

bool EAGLDisplayUnavailable() {
  display_slot_t& s = display_slot_t::get();
  std::lock_guard<std::mutex> l(s.m);
  return s.display != nullptr && s.display->display == EGL_NO_DISPLAY;
}

bool EAGLAwaitDisplay(double seconds) {
  display_slot_t& s = display_slot_t::get();
  std::unique_lock<std::mutex> l(s.m);
  if (!s.started) return true;
  if (s.ready.wait_for(l, std::chrono::duration<double>(std::max(seconds, 0.0)),
                       [&s] { return s.display != nullptr || s.given_up; }))
    return s.display != nullptr;
  // The driver's initialisation never returned: the app goes on without a
  // display, and the thread stuck in it is left to the process's end.
  s.given_up = true;
  s.ready.notify_all();
  l.unlock();
  NSLog("EGL display: not initialised after %g s; no picture is drawn until it is", seconds);
  return false;
}

namespace platform_test {
std::string eaglDisplayThread() {
  display_slot_t& s = display_slot_t::get();
  std::lock_guard<std::mutex> l(s.m);
  return s.thread;
}

void setEGLInitialiseHook(std::function<void()> hook) { initialise_hook() = std::move(hook); }

void setEAGLExclusiveWaitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(exclusive_hook_mutex());
  exclusive_hook() = std::move(hook);
}
}  // namespace platform_test

EAGLPixels gl_read_pixels(int x, int y, int width, int height) {
  EAGLPixels out;
  if (width <= 0 || height <= 0) return out;
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return out;
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * 4);
  // Rows packed without gaps, whatever alignment the caller left set.
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  out.width = width;
  out.height = height;
  out.rgba.resize(raw.size());
  const size_t row = static_cast<size_t>(width) * 4;
  // GL counts rows from the bottom; pictures are read from the top.
  for (int r = 0; r < height; ++r)
    std::memcpy(&out.rgba[r * row], &raw[(height - 1 - r) * row], row);
  return out;
}

CAEAGLLayer::CAEAGLLayer(double width, double height, double contents_scale)
    : width_(width), height_(height), scale_(contents_scale) {}

void CAEAGLLayer::setBounds(double width, double height) {
  width_ = width;
  height_ = height;
}

int CAEAGLLayer::pixelWidth() const { return static_cast<int>(std::lround(width_ * scale_)); }
int CAEAGLLayer::pixelHeight() const { return static_cast<int>(std::lround(height_ * scale_)); }

std::unique_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api) {
  use_egl();
  egl_display_t& d = egl_display_t::get();
  if (api != kEAGLRenderingAPIOpenGLES2 || d.display == EGL_NO_DISPLAY) return nullptr;
  // A view may make its context late, on its display thread: one asked once
  // drawing has ended would meet the driver's exit-time teardown, and the
  // end waits for one under way as it waits for a draw.
  gl_gate_t& gate = gl_gate_t::get();
  if (!gate.enter()) return nullptr;
  struct leave_t {
    gl_gate_t& gate;
    ~leave_t() { gate.leave(); }
  } leave{gate};
  const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  gl_exclusive_t alone;
  EGLContext ctx = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attrs);
  if (ctx == EGL_NO_CONTEXT) return nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  if (!d.surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(d.display, d.config, size);
    if (surface == EGL_NO_SURFACE) {
      eglDestroyContext(d.display, ctx);
      return nullptr;
    }
  }
  std::unique_ptr<EAGLContext> c(new EAGLContext());
  c->api_ = api;
  c->context_ = ctx;
  c->surface_ = surface;
  return c;
}

std::string EAGLContext::unavailableReason() {
  use_egl();
  egl_display_t& d = egl_display_t::get();
  if (d.display == EGL_NO_DISPLAY) return d.error;
  return "EGL could not create an OpenGL ES 2 context or its surface";
}

EAGLContext::~EAGLContext() {
  use_egl();
  egl_display_t& d = egl_display_t::get();
  gl_exclusive_t alone;
  if (t_current == this) setCurrentContext(nullptr);
  if (surface_) eglDestroySurface(d.display, surface_);
  eglDestroyContext(d.display, context_);
}

bool EAGLContext::setCurrentContext(EAGLContext* context) {
  use_egl();
  egl_display_t& d = egl_display_t::get();
  if (!context) {
    if (d.display != EGL_NO_DISPLAY)
      eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current = nullptr;
    return true;
  }
  if (!eglMakeCurrent(d.display, context->surface_, context->surface_, context->context_))
    return false;
  t_current = context;
  return true;
}

EAGLContext* EAGLContext::currentContext() { return t_current; }

bool EAGLContext::renderbufferStorage(GLenum target, CAEAGLLayer* layer) {
  if (t_current != this || !layer || target != GL_RENDERBUFFER) return false;
  gl_shared_t inside_gl;
  GLint name = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &name);
  const int w = layer->pixelWidth(), h = layer->pixelHeight();
  if (name == 0 || w <= 0 || h <= 0) return false;
  const GLenum format = layer->colorFormat == EAGLColorFormat::RGB565 ? GL_RGB565 : GL_RGBA8_OES;
  glRenderbufferStorage(GL_RENDERBUFFER, format, w, h);
  // Judged by the result rather than glGetError, which would also take the
  // caller's pending errors away.
  GLint got_w = 0, got_h = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &got_w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &got_h);
  if (got_w != w || got_h != h) return false;
  storage_[static_cast<GLuint>(name)] = layer->shown_;
  return true;
}

bool EAGLContext::presentRenderbuffer(GLenum target) {
  if (t_current != this || target != GL_RENDERBUFFER) return false;
  gl_shared_t inside_gl;
  GLint name = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &name);
  auto it = storage_.find(static_cast<GLuint>(name));
  if (it == storage_.end()) return false;
  auto shown = it->second.lock();
  if (!shown) {
    storage_.erase(it);
    return false;
  }
  GLint w = 0, h = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);

  // Read through a framebuffer of our own so the caller's bindings stay.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            static_cast<GLuint>(name));
  EAGLPixels pixels = gl_read_pixels(0, 0, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  if (pixels.empty()) return false;
  std::lock_guard<std::mutex> l(shown->m);
  shown->pixels = std::move(pixels);
  ++shown->presents;
  return true;
}

EAGLPixels CAEAGLLayer::contentsCopy() const {
  std::lock_guard<std::mutex> l(shown_->m);
  return shown_->pixels;
}

void EAGLReleaseThread() {
  if (!t_egl_used) return;
  t_egl_used = false;
  egl_display_t& d = egl_display_t::get();
  // Without a display the thread never called into EGL: nothing to release,
  // and nothing to meet a driver stuck in its initialisation.
  if (d.pending) {
    t_current = nullptr;
    return;
  }
  gl_shared_t inside_gl;
  // A context still current on the thread is let go first.
  if (t_current && d.display != EGL_NO_DISPLAY)
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  t_current = nullptr;
  eglReleaseThread();
}

void EAGLEndDrawing() {
  gl_gate_t& g = gl_gate_t::get();
  std::unique_lock<std::mutex> l(g.m);
  g.ended = true;
  g.idle.wait(l, [&g] { return g.users == 0; });
}

EAGLCurrentScope::EAGLCurrentScope(EAGLContext* context) : previous_(t_current) {
  // A process on its way out draws no more; past the gate, drawing holds
  // the GL lock shared.
  if (!context || !gl_gate_t::get().enter()) return;
  entered_ = true;
  if (t_shared_depth++ == 0) gl_lock().lock_shared();
  inside_gl_ = true;
  if (context == t_current) {
    ok_ = true;
    return;
  }
  ok_ = EAGLContext::setCurrentContext(context);
  changed_ = ok_;
}

EAGLCurrentScope::~EAGLCurrentScope() {
  // Putting the previous context back flushes this one: still inside GL.
  if (changed_) EAGLContext::setCurrentContext(previous_);
  if (inside_gl_ && --t_shared_depth == 0) gl_lock().unlock_shared();
  if (entered_) gl_gate_t::get().leave();
}
