// The playback page's picture view: an OpenGL ES 2 view whose frame buffer
// the SDK's YUV renderer draws into; taps become PTZ directions.
#pragma once
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/player/late_gl_set_up.h"
#include "app/player/qv_video_player_delegate.h"
#include "platform/gles/eagl.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"
#include "sdk/interface/qvsdk.h"

class PaintingView : public UIView, public EAGLDrawingView {
 public:
  // From an interface file (the playback page's case) and in code; null
  // when no OpenGL ES 2 context can be made current. While the GL driver
  // still loads (EAGLDisplayInitialising) the view comes without GL: its
  // first draw once the display exists makes it, and draws before that
  // show nothing. A late set-up that fails leaves the view without a
  // picture.
  // With `onMainThread` (the playback page's open) the view never makes its
  // GL at once: its first draw makes it on the drawing thread, since making
  // a context waits for every other thread's draw under way. A display that
  // has already failed still fails the open.
  static std::shared_ptr<PaintingView> initWithCoder(CGRect frame, bool onMainThread = false);
  static std::shared_ptr<PaintingView> initWithFrame(CGRect frame);
  explicit PaintingView(CGRect frame);
  ~PaintingView() override;

  void layoutSubviews();
  bool createFramebuffer();
  void destroyFramebuffer();
  void erase();
  // Lets the view's GL go, off the main thread, once nothing draws in it
  // any more (ending a context waits for every other thread's draw under
  // way); later draws and layouts do nothing.
  void releaseGL();
  // Draws one picture; the caller serialises drawing (the renderer's frame
  // is the process's).
  void DisplayYUVdata(const yuv_planes& planes);
  // A picture handed over while the GL driver still loaded is kept (the
  // last one), and drawn here once it has loaded: a playback that ended
  // meanwhile still shows its last picture. Whether one is kept.
  bool holdsPicture() const { return holds_.load(); }
  void drawHeldPicture();

  void touchesBegan(const UITouchSet&, const UIEvent&) {}
  void touchesMoved(const UITouchSet&, const UIEvent&) {}
  void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  int getPointInRect(CGPoint p) const;
  void touchArea(int64_t direction);
  void setVideoPlayerDelegate(std::weak_ptr<QVVideoPlayerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<QVVideoPlayerDelegate> videoPlayerDelegate() const { return delegate_.lock(); }

  CAEAGLLayer& eaglLayer() { return layer_; }
  const CAEAGLLayer& drawingLayer() const override { return layer_; }
  CGRect centalTouchRect() const { return central_; }
  int32_t backingWidth() const;
  int32_t backingHeight() const;
  // The viewport the renderer was given: the drawable's size.
  int viewportWidth() const;
  int viewportHeight() const;

 private:
  bool setUp(bool from_nib, bool onMainThread);
  // The view's own lock held, for these three.
  bool setUpGL();
  // Whether a draw may go on: makes the view's GL first when the set-up
  // waited for the display and the display's initialisation has ended.
  bool readyToDraw();
  void rebuild();  // context taken by the caller

  CAEAGLLayer layer_;
  QVLateGLSetUp gl_;
  std::unique_ptr<EAGLContext> Mcontext;
  GLuint viewFramebuffer = 0;
  GLuint viewRenderbuffer = 0;
  int32_t backingWidth_ = 0;
  int32_t backingHeight_ = 0;
  int viewport_w_ = 0;
  int viewport_h_ = 0;
  // Hands values between the main thread and the GL work: the bounds a
  // layout asks for, the sizes a rebuild made. Held only to copy them, never
  // across a GL call, so the main thread's layout and readers never wait for
  // a draw, a clear or a set-up.
  mutable std::mutex drawLock;
  double boundsWidth_ = 0, boundsHeight_ = 0;  // under drawLock
  // The view object's own lock: every use of the context and of the frame
  // buffer names (a draw, a clear, a layout's rebuild, the late set-up).
  // Never taken on the main thread.
  std::mutex view_lock_;
  // The kept picture, in a buffer of its own (under view_lock_).
  std::vector<uint8_t> held_;
  yuv_planes heldPlanes_{};
  std::atomic<bool> holds_{false};
  void hold(const yuv_planes& planes);
  void draw(const yuv_planes& planes);
  CGRect central_;
  std::weak_ptr<QVVideoPlayerDelegate> delegate_;
};
