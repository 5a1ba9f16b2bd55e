// The live page's video surface: an OpenGL ES 2 view that uploads an I420
// picture into three one-channel textures, converts it to RGB in a fragment
// shader and presents it on its layer; taps become PTZ directions.
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/player/late_gl_set_up.h"
#include "app/player/qv_video_player_delegate.h"
#include "platform/gles/eagl.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

// The I420 block the view draws: Y rows of the picture's width, then U and
// V rows of half the width and half the height, rounded up, so an odd
// width or height keeps its last chroma column or row. For even sizes
// this is (width * height * 3) / 2 bytes.
struct QVI420Layout {
  QVI420Layout(int width, int height)
      : w(static_cast<size_t>(width > 0 ? width : 0)),
        h(static_cast<size_t>(height > 0 ? height : 0)),
        cw((w + 1) / 2),
        ch((h + 1) / 2) {}
  size_t lumaBytes() const { return w * h; }
  size_t chromaBytes() const { return cw * ch; }
  size_t uOffset() const { return lumaBytes(); }
  size_t vOffset() const { return lumaBytes() + chromaBytes(); }
  size_t size() const { return lumaBytes() + 2 * chromaBytes(); }
  size_t w, h, cw, ch;
};

class OpenGLView20 : public UIView, public EAGLDrawingView {
 public:
  // Null when the context, the shaders or the render buffer cannot be made.
  // While the GL driver still loads (EAGLDisplayInitialising) the view
  // comes without GL: its first draw once the display exists makes it, and
  // draws before that show nothing. A late set-up that fails leaves the
  // view without a picture.
  static std::shared_ptr<OpenGLView20> initWithFrame(CGRect frame);
  static std::shared_ptr<OpenGLView20> initWithCoder(CGRect frame);
  explicit OpenGLView20(CGRect frame);
  ~OpenGLView20() override;

  // Draws one picture: Y, then U, then V, rows packed without gaps
  // (QVI420Layout).
  void displayYUV420pData(const void* data, int width, int height);
  void clearFrame();
  // The steps of a draw and of the set-up: the view's lock held.
  void setVideoSize(uint32_t width, uint32_t height);
  void render();
  bool createFrameAndRenderBuffer();
  void destoryFrameAndRenderBuffer();
  void setupYUVTexture();
  bool loadShader();
  // 0 when the text is missing or does not compile (the log says why).
  GLuint compileShader(const char* text, GLenum type);
  // Rebuilds the render buffer for the view's present bounds, on a
  // background queue.
  void layoutSubviews();

  void setVideoPlayerDelegate(std::weak_ptr<QVVideoPlayerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<QVVideoPlayerDelegate> videoPlayerDelegate() const { return delegate_.lock(); }

  void touchesBegan(const UITouchSet&, const UIEvent&) {}
  void touchesMoved(const UITouchSet&, const UIEvent&) {}
  void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  int getPointInRect(CGPoint p) const;
  void touchArea(int64_t direction);

  CAEAGLLayer& eaglLayer() { return layer_; }
  const CAEAGLLayer& drawingLayer() const override { return layer_; }
  CGRect centalTouchRect() const { return central_; }
  uint32_t videoWidth() const;
  uint32_t videoHeight() const;
  struct TextureSize {
    int width = 0, height = 0;
  };
  // What the Y, U and V textures were last allocated as, and how many
  // allocations there have been.
  TextureSize textureSize(int plane) const;
  int textureAllocations() const;

 private:
  bool doInit();
  // The view's lock held, for the rest of these.
  bool setUpGL();
  // Whether a draw may go on: makes the view's GL first when the set-up
  // waited for the display and the display's initialisation has ended.
  bool readyToDraw();
  bool inWindow() const;
  void setViewport();  // context current

  CAEAGLLayer layer_;
  QVLateGLSetUp gl_;
  std::unique_ptr<EAGLContext> _glContext;
  GLuint _framebuffer = 0;
  GLuint _renderBuffer = 0;
  GLuint _program = 0;
  GLuint _textureYUV[3] = {0, 0, 0};
  uint32_t _videoW = 0;
  uint32_t _videoH = 0;
  int32_t _viewScale = 1;
  std::weak_ptr<QVVideoPlayerDelegate> delegate_;
  CGRect central_;
  // Serialises a draw (resize, upload, render) with a render buffer rebuild
  // and the late set-up; every use of the context and the GL names is
  // under it.
  mutable std::mutex lock_;
  TextureSize allocated_[3];
  int allocations_ = 0;
};

namespace app_test {
// The fragment shader text views made from now on compile; null stands for
// a text that could not be loaded. Reset puts the built-in text back.
void setOpenGLView20FragmentShader(const char* fragment);
void resetOpenGLView20Shaders();
}  // namespace app_test
