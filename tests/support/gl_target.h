// An offscreen drawing target for GL tests, set up the way the phone's GL
// views set themselves up: a current OpenGL ES 2 context, a framebuffer and
// a colour renderbuffer whose storage comes from a layer.
#pragma once
#include <memory>
#include <string>

#include "platform/gles/eagl.h"

namespace qvtest {

class gl_target {
 public:
  // A target of width x height pixels, current on the calling thread with its
  // framebuffer bound and the viewport covering it. Check ok(): without a
  // usable EGL on the machine, why() says what is missing.
  gl_target(int width, int height, EAGLColorFormat format = EAGLColorFormat::RGBA8);
  ~gl_target();
  gl_target(const gl_target&) = delete;
  gl_target& operator=(const gl_target&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  EAGLContext* context() const { return ctx_.get(); }
  CAEAGLLayer& layer() { return layer_; }
  unsigned framebuffer() const { return fbo_; }
  unsigned renderbuffer() const { return rbo_; }

  // Presents the renderbuffer and returns what the layer then shows.
  EAGLPixels present();

 private:
  std::unique_ptr<EAGLContext> ctx_;
  CAEAGLLayer layer_;
  unsigned fbo_ = 0;
  unsigned rbo_ = 0;
  bool ok_ = false;
  std::string why_;
};

// Writes RGBA pixels (top row first) as a PNG file; false on failure.
bool write_png(const std::string& path, const EAGLPixels& pixels);

}  // namespace qvtest

// Skips the running test when the machine cannot give a GL context.
#define QV_REQUIRE_GL(target) \
  if (!(target).ok()) GTEST_SKIP() << "no OpenGL ES 2 here: " << (target).why()
