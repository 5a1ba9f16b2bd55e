#include "tests/support/gl_target.h"

#include <png.h>

#include <cstdio>

namespace qvtest {

gl_target::gl_target(int width, int height, EAGLColorFormat format) : layer_(width, height) {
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
  EAGLContext::setCurrentContext(ctx_.get());
  glDeleteFramebuffers(1, &fbo_);
  glDeleteRenderbuffers(1, &rbo_);
  EAGLContext::setCurrentContext(nullptr);
}

EAGLPixels gl_target::present() {
  glBindRenderbuffer(GL_RENDERBUFFER, rbo_);
  if (!ctx_->presentRenderbuffer(GL_RENDERBUFFER)) return {};
  return layer_.contents();
}

bool write_png(const std::string& path, const EAGLPixels& pixels) {
  if (pixels.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // read after a longjmp from libpng
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < pixels.height; ++r)
      png_write_row(png, const_cast<png_bytep>(pixels.at(0, r)));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

}  // namespace qvtest
