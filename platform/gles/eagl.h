// OpenGL ES 2 rendering contexts and the layer they draw for, standing in for
// the phone's EAGLContext and CAEAGLLayer. Contexts live on EGL's surfaceless
// Mesa platform, so there is no window: a layer's picture is what the last
// present of its renderbuffer showed, read back so that it can be inspected.
//
// Use as on the phone: make a context current, generate a framebuffer and a
// renderbuffer, give the renderbuffer its storage from the layer, attach it,
// draw, then present the renderbuffer.
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum EAGLRenderingAPI { kEAGLRenderingAPIOpenGLES2 = 2 };

// Colour formats of a layer's drawable.
enum class EAGLColorFormat { RGBA8, RGB565 };

// A read-back picture: RGBA bytes, top row first (as the screen shows it).
struct EAGLPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  bool empty() const { return width <= 0 || height <= 0; }
  // The four bytes of pixel (x, y), y counted from the top.
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The bound framebuffer's pixels of the rectangle (x, y, width, height) in
// GL's window coordinates (origin bottom left), returned top row first.
EAGLPixels gl_read_pixels(int x, int y, int width, int height);

class CAEAGLLayer {
 public:
  // Bounds in points; the drawable has bounds x contents scale pixels.
  CAEAGLLayer(double width, double height, double contents_scale = 1.0);

  void setBounds(double width, double height);
  double width() const { return width_; }
  double height() const { return height_; }
  void setContentsScale(double scale) { scale_ = scale; }
  double contentsScale() const { return scale_; }
  int pixelWidth() const;
  int pixelHeight() const;

  // Drawable properties, read when a renderbuffer takes its storage.
  bool opaque = false;
  bool retainedBacking = false;
  EAGLColorFormat colorFormat = EAGLColorFormat::RGBA8;

  // What the last present showed (empty before the first). The reference
  // is only safe while no other thread presents into the layer.
  const EAGLPixels& contents() const { return shown_->pixels; }
  unsigned presentCount() const { return shown_->presents; }
  // A copy of what the last present showed, safe beside a thread that
  // presents.
  EAGLPixels contentsCopy() const;

 private:
  friend class EAGLContext;
  struct shown_t {
    std::mutex m;  // a present against a copy
    EAGLPixels pixels;
    unsigned presents = 0;
  };
  double width_;
  double height_;
  double scale_;
  // Shared with the contexts that present into this layer, so a layer that is
  // gone is simply skipped.
  std::shared_ptr<shown_t> shown_ = std::make_shared<shown_t>();
};

class EAGLContext {
 public:
  // Null when EGL cannot give an OpenGL ES 2 context on this machine (the
  // reason is then in unavailableReason()), and after EAGLEndDrawing.
  static std::unique_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api);
  static std::string unavailableReason();
  ~EAGLContext();
  EAGLContext(const EAGLContext&) = delete;
  EAGLContext& operator=(const EAGLContext&) = delete;

  // Makes the context current on the calling thread (null: none).
  static bool setCurrentContext(EAGLContext* context);
  static EAGLContext* currentContext();
  EAGLRenderingAPI API() const { return api_; }

  // Gives the renderbuffer bound to `target` storage of the layer's pixel
  // size and colour format. This context must be current.
  bool renderbufferStorage(GLenum target, CAEAGLLayer* layer);
  // Shows the picture of the renderbuffer bound to `target` on the layer
  // that gave it storage. This context must be current.
  bool presentRenderbuffer(GLenum target);

 private:
  EAGLContext() = default;

  EAGLRenderingAPI api_ = kEAGLRenderingAPIOpenGLES2;
  void* context_ = nullptr;  // EGLContext
  void* surface_ = nullptr;  // EGLSurface (a 1x1 pbuffer, or none when surfaceless)
  std::map<GLuint, std::weak_ptr<CAEAGLLayer::shown_t>> storage_;  // renderbuffer -> layer
};

// Makes a context current on the calling thread for one scope and puts back
// what was current before (usually none) at its end. A context can be
// current on one thread only, so code that shares one between threads (a
// display thread and a layout rebuild) takes it this way under its own lock.
// Contexts are made and ended only while no thread is inside such a scope
// (the software renderer shares state between all contexts), so GL work of
// a thread that shares the process with other drawing threads goes inside
// one. Scopes on different threads run side by side.
class EAGLCurrentScope {
 public:
  explicit EAGLCurrentScope(EAGLContext* context);
  ~EAGLCurrentScope();
  EAGLCurrentScope(const EAGLCurrentScope&) = delete;
  EAGLCurrentScope& operator=(const EAGLCurrentScope&) = delete;

  // False when the context is null or could not be made current, or after
  // EAGLEndDrawing.
  bool ok() const { return ok_; }

 private:
  EAGLContext* previous_;
  bool entered_ = false;
  bool changed_ = false;
  bool ok_ = false;
  bool inside_gl_ = false;
};

// Releases the calling thread's EGL state (nothing when it has none): a
// thread that drew does so before it ends. Tracked threads do it by
// themselves at the end of their work; a thread of another kind that calls
// into EGL calls it before it ends. Contexts made current on the thread are
// let go; EGL state comes back with the next call.
void EAGLReleaseThread();

// Ends drawing for the rest of the process, for a host about to end while
// display threads still draw: the driver's exit-time destructors (Mesa's,
// LLVM's) take down what a draw uses. Waits for the scopes open now and the
// contexts being made; every scope and context after it fails, so drawing
// code skips its frame.
void EAGLEndDrawing();

// Starts initialising the process's EGL display (loading the driver) on a
// tracked thread of its own; the first context waits for it. A host calls
// it at launch, so that no page loads the driver on the main thread.
// Without it the first context initialises the display on its own thread.
void EAGLPrepareDisplay();
// The longest a host waits for the display at launch: loading the driver
// takes about a second on a busy machine, one that never ends must not keep
// the app from starting.
constexpr double kEAGLDisplayWaitSeconds = 10;
// Waits until the display EAGLPrepareDisplay started is initialised (or
// has failed), at most `seconds`; true at once when nothing started it.
// Loading the driver holds the dynamic loader's locks, which every new
// thread needs: a host waits for it before its loop turns, so that no turn
// waits behind it. When the bound passes first it is logged, and false:
// from then on until the initialisation ends nothing waits for it, and a
// context fails at once as it does without EGL.
bool EAGLAwaitDisplay(double seconds = kEAGLDisplayWaitSeconds);
// Whether the display's initialisation has started and not ended: a thread
// may be loading the driver or inside its initialisation. Exit's teardown
// then waits for the loader as long as the load lasts, and the driver's
// exit handlers run under its initialisation: a host ends without them.
bool EAGLDisplayInitialising();
// Whether the display's initialisation has ended without a display (no
// driver, or none that gives an OpenGL ES 2 config): no context can be made.
// Neither starts nor waits for the initialisation, so the main thread may
// ask it while a drawing thread makes its context.
bool EAGLDisplayUnavailable();
// Whether the display's initialisation has ended, with a display or
// without. Takes no lock, so a parked thread's condition may read it; the
// platform's parked threads are woken as it ends.
bool EAGLDisplaySettled();

// A view that draws into a layer of this kind: what finds the screen's
// video picture (the main job's picture step) looks for it.
class EAGLDrawingView {
 public:
  virtual ~EAGLDrawingView() = default;
  virtual const CAEAGLLayer& drawingLayer() const = 0;
};

namespace platform_test {
// Called on a thread that is about to wait to make or end a context while
// another thread is inside GL (null: none).
void setEAGLExclusiveWaitHook(std::function<void()> hook);
// The name of the thread that initialised the EGL display ("main" for the
// main thread; empty before that, or when the thread had no name).
std::string eaglDisplayThread();
// Runs on the thread that initialises the display, before the driver is
// loaded (null: nothing); set before the display is asked for.
void setEGLInitialiseHook(std::function<void()> hook);
}  // namespace platform_test

// Writes the picture as an RGBA PNG file; false when it is empty or the
// file cannot be written.
bool writePNG(const std::string& path, const EAGLPixels& pixels);
