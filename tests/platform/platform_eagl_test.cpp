#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/thread.h"
#include "platform/gles/eagl.h"
#include "tests/support/gl_target.h"

namespace {

// Blue everywhere, red in the rectangle (GL window coordinates).
void clear_with_red_rect(int x, int y, int w, int h) {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

bool is_rgb(const uint8_t* p, int r, int g, int b, int tolerance = 0) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
         std::abs(p[2] - b) <= tolerance && p[3] == 255;
}

// A context with a framebuffer and renderbuffer of its own, as a view makes.
struct view_buffers {
  std::unique_ptr<EAGLContext> ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  GLuint fbo = 0, rbo = 0;
  view_buffers() {
    if (!ctx || !EAGLContext::setCurrentContext(ctx.get())) return;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, rbo);
  }
  bool attach(CAEAGLLayer& layer) {
    if (!ctx->renderbufferStorage(GL_RENDERBUFFER, &layer)) return false;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  ~view_buffers() {
    if (!ctx) return;
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rbo);
    EAGLContext::setCurrentContext(nullptr);
  }
};

#define REQUIRE_CONTEXT(v) \
  if (!(v).ctx) GTEST_SKIP() << "no OpenGL ES 2 here: " << EAGLContext::unavailableReason()

TEST(Context, CurrentPerThread) {
  qvtest::gl_target t(8, 8);
  QV_REQUIRE_GL(t);
  EXPECT_EQ(EAGLContext::currentContext(), t.context());
  EXPECT_EQ(t.context()->API(), kEAGLRenderingAPIOpenGLES2);
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  std::printf("GL renderer: %s\n", renderer);

  EAGLContext* seen_elsewhere = t.context();
  std::thread([&] { seen_elsewhere = EAGLContext::currentContext(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);

  EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
  EXPECT_EQ(EAGLContext::currentContext(), nullptr);
  EXPECT_TRUE(EAGLContext::setCurrentContext(t.context()));
}

// Whether EGL had a context current on a tracked thread when its end hooks
// ran (-1: never seen).
std::atomic<int> g_current_at_end{-1};
void record_current_at_end() {
  g_current_at_end = eglGetCurrentContext() != EGL_NO_CONTEXT ? 1 : 0;
}

// A tracked thread that leaves its context current when its work is done
// lets go of it and of its EGL state before it counts as ended, not in its
// own end beside the process's.
TEST(Context, ATrackedThreadReleasesItsEGLStateWhenItsWorkIsDone) {
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!ctx) GTEST_SKIP() << "no OpenGL ES 2 here: " << EAGLContext::unavailableReason();
  std::atomic<bool> made_current{false};
  platform_detail::startTrackedThread("drawer", [&] {
    // Runs after the release, which the first call into EGL added.
    platform_detail::addThreadEndHook(&record_current_at_end);
    made_current = EAGLContext::setCurrentContext(ctx.get());
  });
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  EXPECT_TRUE(made_current.load());
  EXPECT_EQ(g_current_at_end.load(), 0);
  // The context is free for another thread.
  EXPECT_TRUE(EAGLContext::setCurrentContext(ctx.get()));
  EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
}

// Drawing really happens: a triangle through a shader program lands where
// its vertices say.
TEST(Context, DrawsWithShaders) {
  qvtest::gl_target t(16, 16);
  QV_REQUIRE_GL(t);
  const char* vs_text = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
  const char* fs_text = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";
  GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(vs, 1, &vs_text, nullptr);
  glShaderSource(fs, 1, &fs_text, nullptr);
  glCompileShader(vs);
  glCompileShader(fs);
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glBindAttribLocation(prog, 0, "p");
  glLinkProgram(prog);
  GLint linked = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);
  glUseProgram(prog);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Lower-left half of the view, below the diagonal.
  const GLfloat tri[] = {-1, -1, 1, -1, -1, 1};
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, tri);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glFinish();
  EAGLPixels px = t.present();
  ASSERT_EQ(px.width, 16);
  EXPECT_TRUE(is_rgb(px.at(1, 14), 0, 255, 0));  // bottom left
  EXPECT_TRUE(is_rgb(px.at(14, 1), 0, 0, 0));    // top right
  glDeleteProgram(prog);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

// A present shows the renderbuffer's picture on its layer, top row first,
// at the layer's pixel size, and leaves the caller's bindings alone.
TEST(Layer, PresentShowsRenderbufferTopRowFirst) {
  view_buffers v;
  REQUIRE_CONTEXT(v);
  CAEAGLLayer layer(40, 30, 2.0);  // points; 80 x 60 pixels
  ASSERT_TRUE(v.attach(layer));
  EXPECT_TRUE(layer.contents().empty());
  EXPECT_EQ(layer.presentCount(), 0u);

  // Red in the top-left 10 x 5 pixels (GL counts rows from the bottom).
  clear_with_red_rect(0, 60 - 5, 10, 5);
  ASSERT_TRUE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
  const EAGLPixels& shown = layer.contents();
  ASSERT_EQ(shown.width, 80);
  ASSERT_EQ(shown.height, 60);
  EXPECT_EQ(layer.presentCount(), 1u);
  EXPECT_TRUE(is_rgb(shown.at(0, 0), 255, 0, 0));
  EXPECT_TRUE(is_rgb(shown.at(9, 4), 255, 0, 0));
  EXPECT_TRUE(is_rgb(shown.at(10, 4), 0, 0, 255));
  EXPECT_TRUE(is_rgb(shown.at(9, 5), 0, 0, 255));
  EXPECT_TRUE(is_rgb(shown.at(79, 59), 0, 0, 255));

  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), v.fbo);
  // Reading the caller's framebuffer directly gives the same picture.
  EAGLPixels direct = gl_read_pixels(0, 0, 80, 60);
  EXPECT_EQ(direct.rgba, shown.rgba);

  clear_with_red_rect(70, 0, 10, 10);  // bottom right now
  ASSERT_TRUE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
  EXPECT_EQ(layer.presentCount(), 2u);
  EXPECT_TRUE(is_rgb(layer.contents().at(0, 0), 0, 0, 255));
  EXPECT_TRUE(is_rgb(layer.contents().at(79, 59), 255, 0, 0));
}

TEST(Layer, Rgb565DrawableKeepsSixteenBitColour) {
  view_buffers v;
  REQUIRE_CONTEXT(v);
  CAEAGLLayer layer(4, 4);
  layer.colorFormat = EAGLColorFormat::RGB565;
  ASSERT_TRUE(v.attach(layer));
  GLint red_bits = 0, green_bits = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_RED_SIZE, &red_bits);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_GREEN_SIZE, &green_bits);
  EXPECT_EQ(red_bits, 5);
  EXPECT_EQ(green_bits, 6);
  glClearColor(1.0f, 0.5f, 0.25f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
  // Five and six bits per channel: within one step of the asked colour.
  EXPECT_TRUE(is_rgb(layer.contents().at(2, 2), 255, 128, 64, 8));
}

TEST(Layer, StorageAndPresentRefusals) {
  view_buffers v;
  REQUIRE_CONTEXT(v);
  CAEAGLLayer empty(0, 10);
  EXPECT_FALSE(v.ctx->renderbufferStorage(GL_RENDERBUFFER, &empty));
  EXPECT_FALSE(v.ctx->renderbufferStorage(GL_RENDERBUFFER, nullptr));
  CAEAGLLayer layer(8, 8);
  EXPECT_FALSE(v.ctx->renderbufferStorage(GL_FRAMEBUFFER, &layer));
  // A renderbuffer that took no storage from a layer has nothing to present.
  EXPECT_FALSE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));

  // Not current on this thread: refused.
  EAGLContext::setCurrentContext(nullptr);
  EXPECT_FALSE(v.ctx->renderbufferStorage(GL_RENDERBUFFER, &layer));
  EAGLContext::setCurrentContext(v.ctx.get());

  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_FALSE(v.ctx->renderbufferStorage(GL_RENDERBUFFER, &layer));
  glBindRenderbuffer(GL_RENDERBUFFER, v.rbo);
}

// A layer that went away before its renderbuffer is presented is skipped.
TEST(Layer, PresentAfterLayerIsGone) {
  view_buffers v;
  REQUIRE_CONTEXT(v);
  {
    CAEAGLLayer layer(8, 8);
    ASSERT_TRUE(v.attach(layer));
    ASSERT_TRUE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
  }
  EXPECT_FALSE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
}

// Giving the renderbuffer storage again (the view was resized) follows the
// layer's new size.
TEST(Layer, StorageFollowsResize) {
  view_buffers v;
  REQUIRE_CONTEXT(v);
  CAEAGLLayer layer(8, 8);
  ASSERT_TRUE(v.attach(layer));
  layer.setBounds(20, 10);
  layer.setContentsScale(1.5);
  EXPECT_EQ(layer.pixelWidth(), 30);
  EXPECT_EQ(layer.pixelHeight(), 15);
  ASSERT_TRUE(v.attach(layer));
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(v.ctx->presentRenderbuffer(GL_RENDERBUFFER));
  EXPECT_EQ(layer.contents().width, 30);
  EXPECT_EQ(layer.contents().height, 15);
  EXPECT_TRUE(is_rgb(layer.contents().at(29, 14), 0, 255, 0));
}

// A view's context, drawn and presented inside a current scope the way the
// display threads draw.
struct scoped_view {
  CAEAGLLayer layer{24, 16};
  std::unique_ptr<EAGLContext> ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  GLuint fbo = 0, rbo = 0;
  scoped_view() {
    EAGLCurrentScope current(ctx.get());
    if (!current.ok()) return;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, rbo);
    ctx->renderbufferStorage(GL_RENDERBUFFER, &layer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  }
  bool draw(float red) {
    EAGLCurrentScope current(ctx.get());
    if (!current.ok()) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(red, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindRenderbuffer(GL_RENDERBUFFER, rbo);
    return ctx->presentRenderbuffer(GL_RENDERBUFFER);
  }
  ~scoped_view() {
    EAGLCurrentScope current(ctx.get());
    if (!current.ok()) return;
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rbo);
  }
};

// Views come and go on one thread while other views keep presenting on
// theirs, as a playback page closes over a live page that still shows
// pictures. The renderer's state that all contexts share is never touched
// by a context's creation or end while another thread is inside GL (the
// thread sanitizer build sees it).
TEST(Context, ViewsComeAndGoWhileOthersPresent) {
  {
    scoped_view probe;
    REQUIRE_CONTEXT(probe);
  }
  constexpr int kDrawers = 2;
  constexpr int kViews = 12;
  std::atomic<bool> done{false};
  std::atomic<int> presents{0};
  std::vector<std::thread> drawers;
  for (int i = 0; i < kDrawers; ++i)
    drawers.emplace_back([&, i] {
      scoped_view v;
      for (int n = 0; !done.load() || n < 4; ++n)
        if (v.draw(static_cast<float>((n + i) % 2))) ++presents;
    });
  int shown = 0;
  for (int i = 0; i < kViews; ++i) {
    scoped_view v;
    if (v.draw(1)) ++shown;
  }
  done = true;
  for (auto& t : drawers) t.join();
  EXPECT_EQ(shown, kViews);
  EXPECT_GE(presents.load(), kDrawers * 4);
}

// Making or ending a context waits for a thread that is inside GL on
// another context, and that thread finishes its picture meanwhile.
TEST(Context, MakingOrEndingAContextWaitsForADrawingThread) {
  scoped_view drawing;
  REQUIRE_CONTEXT(drawing);
  for (const bool make : {true, false}) {
    SCOPED_TRACE(make ? "make" : "end");
    std::unique_ptr<EAGLContext> other;
    if (!make) other = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, go = false;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
      std::lock_guard<std::mutex> l(m);
      order.push_back(what);
      cv.notify_all();
    };
    std::thread drawer([&] {
      EAGLCurrentScope current(drawing.ctx.get());
      {
        std::unique_lock<std::mutex> l(m);
        inside = true;
        cv.notify_all();
        // Without the wait the other side is already done: the order shows it.
        cv.wait(l, [&] { return go || order.size() > 0; });
      }
      if (drawing.draw(1)) note("drawn");
    });
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return inside; });
    }
    platform_test::setEAGLExclusiveWaitHook([&] {
      std::lock_guard<std::mutex> l(m);
      order.push_back("waiting");
      go = true;
      cv.notify_all();
    });
    if (make)
      other = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    else
      other.reset();
    note(make ? "made" : "ended");
    drawer.join();
    platform_test::setEAGLExclusiveWaitHook(nullptr);
    const std::vector<std::string> want = {"waiting", "drawn", make ? "made" : "ended"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(other != nullptr, make);
  }
}

// A host about to end while a display thread draws: the end waits for the
// draw under way, and no draw and no context starts after it. Returns what
// went wrong (empty when nothing did).
const char* end_drawing_beside_a_draw() {
  auto drawing = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  auto probe = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!drawing || !probe) return "no contexts";
  if (!EAGLCurrentScope(probe.get()).ok()) return "a scope failed before the end";
  std::atomic<bool> open{false}, release{false}, ended{false};
  std::thread display([&] {
    EAGLCurrentScope current(drawing.get());
    open = current.ok();
    while (!release) std::this_thread::yield();
  });
  while (!open) std::this_thread::yield();
  std::thread host([&] {
    EAGLEndDrawing();
    ended = true;
  });
  // Once scopes are refused the end has begun; it cannot have returned
  // while the display thread's scope is still open.
  while (EAGLCurrentScope(probe.get()).ok()) std::this_thread::yield();
  const bool ended_under_the_draw = ended;
  release = true;
  display.join();
  host.join();
  if (ended_under_the_draw) return "the end did not wait for the draw under way";
  if (EAGLCurrentScope(drawing.get()).ok()) return "a draw started after the end";
  // A view that makes its context late, on its display thread, makes none.
  if (EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2)) return "a context made after the end";
  if (EAGLContext::currentContext() != nullptr) return "a refused scope made its context current";
  return "";
}

// Drawing stays ended for the rest of the process, so this runs in a child.
TEST(ContextDeathTest, EndDrawingWaitsForTheDrawUnderWayAndRefusesLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    view_buffers v;
    REQUIRE_CONTEXT(v);
  }
  EXPECT_EXIT(
      {
        const char* fault = end_drawing_beside_a_draw();
        std::fprintf(stderr, "%s\n", *fault ? fault : "ended cleanly");
        std::_Exit(*fault ? 1 : 0);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

// The display is initialised once per process, so each of these runs in a
// child. Returns "" or what went wrong.
std::string first_context_on_main(bool prepared) {
  platform_test::becomeMainThread();
  if (prepared) EAGLPrepareDisplay();
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!ctx) return "no context: " + EAGLContext::unavailableReason();
  const std::string where = platform_test::eaglDisplayThread();
  if (where != (prepared ? "EGL display" : "main"))
    return "the display was initialised on " + where;
  if (!EAGLContext::setCurrentContext(ctx.get())) return "the context could not be made current";
  EAGLContext::setCurrentContext(nullptr);
  return "";
}

void expect_first_context_on_main(bool prepared) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this too, and must find its display not initialised yet.
  if (!testing::internal::InDeathTestChild()) {
    view_buffers v;
    REQUIRE_CONTEXT(v);
  }
  EXPECT_EXIT(
      {
        const std::string fault = first_context_on_main(prepared);
        std::fprintf(stderr, "%s\n", fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

// Started at launch, the display is initialised on a thread of its own and
// the first context waits for it.
TEST(DisplayDeathTest, APreparedDisplayIsNotInitialisedOnTheMainThread) {
  expect_first_context_on_main(true);
}

// What a host does before its loop turns: the driver is loaded once the
// wait returns, before any context asks for it.
TEST(DisplayDeathTest, AwaitingAPreparedDisplayReturnsOnceItIsInitialised) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform_test::becomeMainThread();
        // Nothing prepared: nothing to wait for, and nothing initialised.
        EAGLAwaitDisplay();
        std::string fault;
        if (!platform_test::eaglDisplayThread().empty()) fault = "initialised unasked";
        EAGLPrepareDisplay();
        EAGLAwaitDisplay();
        if (fault.empty() && platform_test::eaglDisplayThread() != "EGL display")
          fault = "not initialised on its thread: \"" + platform_test::eaglDisplayThread() + "\"";
        std::fprintf(stderr, "%s\n", fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

// Nothing started it: the first context initialises it where it runs.
TEST(DisplayDeathTest, WithoutPreparingTheFirstContextInitialisesTheDisplay) {
  expect_first_context_on_main(false);
}

// A driver whose display initialisation does not return until released
// (never, for one stuck for good).
struct held_driver_t {
  std::mutex m;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  static held_driver_t& get() {
    static auto* d = new held_driver_t;
    return *d;
  }
  void hold() {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    changed.notify_all();
    changed.wait(l, [this] { return released; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    released = true;
    changed.notify_all();
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> l(m);
    return changed.wait_for(l, std::chrono::seconds(60), [this] { return entered; });
  }
};

// Ends the process with a fault unless done() comes within a generous
// bound: a call that waits for a stuck driver never returns by itself.
class watchdog_t {
 public:
  explicit watchdog_t(std::string what) : state_(std::make_shared<state_t>()) {
    std::thread([state = state_, what = std::move(what)] {
      std::unique_lock<std::mutex> l(state->m);
      if (state->cv.wait_for(l, std::chrono::seconds(60), [&] { return state->done; })) return;
      std::fprintf(stderr, "%s did not happen within 60 s\n", what.c_str());
      std::_Exit(1);
    }).detach();
  }
  void done() {
    std::lock_guard<std::mutex> l(state_->m);
    state_->done = true;
    state_->cv.notify_all();
  }

 private:
  struct state_t {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<state_t> state_;
};

// The host's launch against a driver whose display initialisation has not
// returned: its wait ends at the bound and says so in the log; from then
// on a context fails at once, on the main thread and on another, as it
// does without EGL, and the threads that asked release nothing. Returns ""
// or what went wrong.
std::string launch_beside_a_held_driver(std::vector<std::string>& logged) {
  platform_test::becomeMainThread();
  auto log_lock = std::make_shared<std::mutex>();
  platform_test::setLogSink([log_lock, &logged](const std::string& line) {
    std::lock_guard<std::mutex> l(*log_lock);
    logged.push_back(line);
  });
  platform_test::setEGLInitialiseHook([] { held_driver_t::get().hold(); });
  if (EAGLDisplayInitialising()) return "initialising before anything started it";
  EAGLPrepareDisplay();
  if (!held_driver_t::get().waitEntered()) return "the display's initialisation never started";
  // What a host's end asks: it must not tear the driver down now.
  if (!EAGLDisplayInitialising()) return "not initialising while the driver holds it";
  watchdog_t dog("the host's wait and every context call after it returning");
  if (EAGLAwaitDisplay(0.2)) return "the wait reported a display";
  {
    std::lock_guard<std::mutex> l(*log_lock);
    if (logged.size() != 1 || logged[0].find("EGL display: not initialised after 0.2 s") != 0)
      return "the log holds " + std::to_string(logged.size()) + " line(s), not the bound's";
  }
  if (EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2)) return "a context without a display";
  const std::string why = EAGLContext::unavailableReason();
  if (why.find("has not ended") == std::string::npos) return "the reason given: " + why;
  if (!EAGLContext::setCurrentContext(nullptr)) return "letting go of no context failed";
  EAGLReleaseThread();
  std::string elsewhere;
  std::thread([&elsewhere] {
    if (EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2))
      elsewhere = "a context without a display on another thread";
    EAGLReleaseThread();
  }).join();
  if (!elsewhere.empty()) return elsewhere;
  dog.done();
  return "";
}

// The driver never returns: the process still ends, with the thread
// stuck in it left behind.
TEST(DisplayDeathTest, AHostStopsWaitingForAStuckDriverAtItsBoundAndNoContextWaitsAfterIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::string> logged;
        const std::string fault = launch_beside_a_held_driver(logged);
        if (!fault.empty()) {
          std::fprintf(stderr, "%s\n", fault.c_str());
          std::_Exit(1);
        }
        std::fprintf(stderr, "ended cleanly\n");
        watchdog_t dog("the process's end");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

// An initialisation that ends after the host stopped waiting gives the
// display to the contexts made from then on.
TEST(DisplayDeathTest, ADisplayInitialisedAfterTheBoundServesTheContextsMadeThen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!testing::internal::InDeathTestChild()) {
    view_buffers v;
    REQUIRE_CONTEXT(v);
  }
  EXPECT_EXIT(
      {
        std::vector<std::string> logged;
        std::string fault = launch_beside_a_held_driver(logged);
        if (fault.empty()) {
          held_driver_t::get().release();
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (platform_test::eaglDisplayThread().empty() &&
                 std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (platform_test::eaglDisplayThread() != "EGL display")
            fault = "the released initialisation did not end within 60 s";
          else if (EAGLDisplayInitialising())
            fault = "still initialising once the initialisation ended";
        }
        std::unique_ptr<EAGLContext> ctx;
        if (fault.empty()) ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
        if (fault.empty() && !ctx) fault = "no context: " + EAGLContext::unavailableReason();
        if (fault.empty() && !EAGLContext::setCurrentContext(ctx.get()))
          fault = "the context could not be made current";
        EAGLContext::setCurrentContext(nullptr);
        std::fprintf(stderr, "%s\n", fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

}  // namespace
