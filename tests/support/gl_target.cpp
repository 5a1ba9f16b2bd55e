/*
 * Builds an offscreen drawing target in a fixed order: a GLES2 context is made current, then a
 * framebuffer is bound with a colour renderbuffer whose storage comes from the layer. Each failing
 * step stops there, leaving ok_ false with the reason in why_. present() shows the renderbuffer
 * through the context and reads back what the layer now holds.
 */
#include "tests/support/gl_target.h"

namespace qvtest {

gl_target::gl_target(int width, int height, EAGLColorFormat format) : layer_(width, height) {
  // Format and opacity are set before renderbufferStorage, which takes its storage from the layer
  // as it stands.
  layer_.colorFormat = format;
  layer_.opaque = true;
  ctx_ = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!ctx_) {
    why_ = EAGLContext::unavailableReason();
    return;
  }
  if (!EAGLContext::setCurrentContext(ctx_.get())) {
    why_ = "the context cannot be made current";
    return;
  }
  glGenFramebuffers(1, &fbo_);
  glGenRenderbuffers(1, &rbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glBindRenderbuffer(GL_RENDERBUFFER, rbo_);
  if (!ctx_->renderbufferStorage(GL_RENDERBUFFER, &layer_)) {
    why_ = "the renderbuffer takes no storage from the layer";
    return;
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    why_ = "the framebuffer is incomplete";
    return;
  }
  glViewport(0, 0, width, height);
  ok_ = true;
}

gl_target::~gl_target() {
  if (!ctx_) return;
  // The context is made current again before deleting, since GL deletes act on whichever context
  // is current.
  EAGLContext::setCurrentContext(ctx_.get());
  glDeleteFramebuffers(1, &fbo_);
  glDeleteRenderbuffers(1, &rbo_);
  EAGLContext::setCurrentContext(nullptr);
}

EAGLPixels gl_target::present() {
  glBindRenderbuffer(GL_RENDERBUFFER, rbo_);
  // Empty pixels when presenting fails.
  if (!ctx_->presentRenderbuffer(GL_RENDERBUFFER)) return {};
  return layer_.contents();
}

bool write_png(const std::string& path, const EAGLPixels& pixels) { return writePNG(path, pixels); }

}  // namespace qvtest
