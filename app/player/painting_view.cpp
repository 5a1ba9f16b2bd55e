/*
 * Draws decoded YUV pictures through the SDK's renderer into a frame buffer backed by the view's
 * layer. The GL set-up (context, renderer, frame buffer) is made either by setUp or, when
 * deferred, by the first draw through gl_. Until then DisplayYUVdata keeps a copy of the last
 * picture for drawHeldPicture. view_lock_ guards every GL use off the main thread, while drawLock
 * only guards the copying of bounds and sizes between threads. layoutSubviews records the new
 * bounds and rebuilds the frame buffer on a background queue, and releaseGL ends the GL so that
 * later draws have nothing to do.
 */
#include "app/player/painting_view.h"

#include <algorithm>

#include "platform/core/runloop.h"
#include "sdk/media/yuv_renderer.h"

namespace {
// Only a current mode of exactly 1536 by 2048 counts; an absent mode does not.
bool is_tablet_mode(const std::optional<UIScreenMode>& m) {
  return m && m->width == 1536 && m->height == 2048;
}
}  // namespace

PaintingView::PaintingView(CGRect frame)
    : UIView(frame),
      layer_(frame.width, frame.height),
      boundsWidth_(frame.width),
      boundsHeight_(frame.height) {}

std::shared_ptr<PaintingView> PaintingView::initWithCoder(CGRect frame, bool onMainThread) {
  auto v = std::make_shared<PaintingView>(frame);
  if (!v->setUp(true, onMainThread)) return nullptr;
  return v;
}

std::shared_ptr<PaintingView> PaintingView::initWithFrame(CGRect frame) {
  auto v = std::make_shared<PaintingView>(frame);
  if (!v->setUp(false, false)) return nullptr;
  return v;
}

bool PaintingView::setUp(bool from_nib, bool onMainThread) {
  layer_.retainedBacking = true;
  layer_.colorFormat = EAGLColorFormat::RGBA8;
  if (from_nib) layer_.opaque = true;
  const bool tablet = is_tablet_mode(UIScreen::mainScreen().currentMode());
  if (from_nib)
    layer_.setContentsScale(tablet ? 4.5 : 2.0);
  else
    layer_.setContentsScale(tablet ? 5.0 : 1.0);
  central_ = QVCentralTouchRect(bounds());
  std::lock_guard<std::mutex> l(view_lock_);
  if (onMainThread) {
    // Only a display that has already failed fails here; otherwise the set-up waits for the first
    // draw.
    if (EAGLDisplayUnavailable()) return false;
    gl_.deferToFirstDraw();
    return true;
  }
  return gl_.open([this] { return setUpGL(); });
}

bool PaintingView::setUpGL() {
  Mcontext = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!Mcontext) return false;
  EAGLCurrentScope current(Mcontext.get());
  if (!current.ok()) return false;
  // The renderer is set up before rebuild, whose createFramebuffer then passes it the viewport.
  gl_yuv_init();
  // The viewport is set with each frame buffer, to the size of its
  // drawable: a view shorter than the screen shows the whole picture.
  rebuild();
  return true;
}

bool PaintingView::readyToDraw() {
  return gl_.ready([this] { return setUpGL(); }, Mcontext, "playback view");
}

PaintingView::~PaintingView() {
  // A view that never made its GL calls nothing in EGL: the display may
  // still be initialising.
  if (Mcontext && EAGLContext::currentContext() == Mcontext.get())
    EAGLContext::setCurrentContext(nullptr);
  gl_yuv_free();
}

void PaintingView::releaseGL() {
  std::lock_guard<std::mutex> l(view_lock_);
  // gl_ is ended under the view's lock before the context goes, so a draw or a layout that comes
  // later finds no GL to use.
  gl_.end();
  if (!Mcontext) return;
  if (EAGLContext::currentContext() == Mcontext.get()) EAGLContext::setCurrentContext(nullptr);
  // Its frame buffers go with the context.
  Mcontext.reset();
  // These names belonged to the dropped context; zeroing them keeps a later destroyFramebuffer
  // from deleting names in another context.
  viewFramebuffer = 0;
  viewRenderbuffer = 0;
}

void PaintingView::rebuild() {
  // The bounds the last layout asked for; the layer is only touched here,
  // under the view's own lock.
  double w, h;
  {
    std::lock_guard<std::mutex> l(drawLock);
    w = boundsWidth_;
    h = boundsHeight_;
  }
  layer_.setBounds(w, h);
  destroyFramebuffer();
  createFramebuffer();
}

void PaintingView::layoutSubviews() {
  {
    // Only drawLock is taken here, so the main thread never waits for a draw that holds
    // view_lock_.
    std::lock_guard<std::mutex> l(drawLock);
    boundsWidth_ = bounds().width;
    boundsHeight_ = bounds().height;
  }
  std::weak_ptr<UIView> weak = weak_from_this();
  dispatch_async(dispatch_get_global_queue(0, 0), [weak] {
    auto self = std::static_pointer_cast<PaintingView>(weak.lock());
    if (!self) return;
    std::lock_guard<std::mutex> l(self->view_lock_);
    // A view that was released or not yet set up has no GL to rebuild.
    if (!self->gl_.made()) return;
    EAGLCurrentScope current(self->Mcontext.get());
    if (current.ok()) self->rebuild();
  });
}

bool PaintingView::createFramebuffer() {
  glGenFramebuffers(1, &viewFramebuffer);
  glGenRenderbuffers(1, &viewRenderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, viewFramebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, viewRenderbuffer);
  Mcontext->renderbufferStorage(GL_RENDERBUFFER, &layer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            viewRenderbuffer);
  GLint w = 0, h = 0;
  // The viewport and the stored sizes come from the drawable's actual size, not from the bounds.
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
  gl_yuv_viewport(w, h);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  std::lock_guard<std::mutex> l(drawLock);
  // The sizes are stored even when the frame buffer is incomplete; only the return value tells.
  backingWidth_ = w;
  backingHeight_ = h;
  viewport_w_ = w;
  viewport_h_ = h;
  return complete;
}

void PaintingView::destroyFramebuffer() {
  if (viewFramebuffer) glDeleteFramebuffers(1, &viewFramebuffer);
  if (viewRenderbuffer) glDeleteRenderbuffers(1, &viewRenderbuffer);
  viewFramebuffer = 0;
  viewRenderbuffer = 0;
}

void PaintingView::erase() {
  // The view's own lock, then the context, as a layout's rebuild takes them.
  std::lock_guard<std::mutex> view(view_lock_);
  if (!readyToDraw()) return;
  EAGLCurrentScope current(Mcontext.get());
  if (!current.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, viewFramebuffer);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindRenderbuffer(GL_RENDERBUFFER, viewRenderbuffer);
  Mcontext->presentRenderbuffer(GL_RENDERBUFFER);
}

void PaintingView::DisplayYUVdata(const yuv_planes& planes) {
  if (!planes.y || !planes.u || !planes.v) return;
  std::lock_guard<std::mutex> l(view_lock_);
  if (!readyToDraw()) {
    // Still waiting means the display was still initialising.
    if (gl_.waiting()) hold(planes);
    return;
  }
  // A picture drawn now replaces any kept one.
  held_.clear();
  holds_ = false;
  draw(planes);
}

void PaintingView::drawHeldPicture() {
  std::lock_guard<std::mutex> l(view_lock_);
  if (!holds_) return;
  const bool ready = readyToDraw();
  // While still waiting, the picture is kept; a set-up that failed drops it without drawing.
  if (!ready && gl_.waiting()) return;
  holds_ = false;
  if (ready) draw(heldPlanes_);
  held_.clear();
}

void PaintingView::hold(const yuv_planes& planes) {
  // A size that is not positive, or a Y stride narrower than the picture, keeps nothing and leaves
  // any earlier picture as it was.
  if (planes.width <= 0 || planes.height <= 0 || planes.y_stride < planes.width) return;
  // Chroma rows round up: a height of 5 gives 3 rows, so strides 8, 4 and 4 copy 40 + 12 + 12 = 64
  // bytes.
  const int chroma_rows = (planes.height + 1) / 2;
  const size_t y = static_cast<size_t>(planes.y_stride) * planes.height;
  // A negative chroma stride copies no bytes for that plane.
  const size_t u = static_cast<size_t>(std::max(planes.u_stride, 0)) * chroma_rows;
  const size_t v = static_cast<size_t>(std::max(planes.v_stride, 0)) * chroma_rows;
  held_.assign(planes.y, planes.y + y);
  held_.insert(held_.end(), planes.u, planes.u + u);
  held_.insert(held_.end(), planes.v, planes.v + v);
  // Strides and sizes stay as in the original; only the plane pointers are moved into held_.
  heldPlanes_ = planes;
  heldPlanes_.y = held_.data();
  heldPlanes_.u = held_.data() + y;
  heldPlanes_.v = held_.data() + y + u;
  holds_ = true;
}

void PaintingView::draw(const yuv_planes& planes) {
  // Each chroma plane is copied with its own stride, so a V plane narrower
  // than the U plane is never read past its end.
  gl_yuv_set_frame(planes.y, planes.u, planes.v, planes.y_stride, planes.u_stride, planes.v_stride,
                   planes.width, planes.height);
  EAGLCurrentScope current(Mcontext.get());
  if (!current.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, viewFramebuffer);
  gl_yuv_render();
  glBindRenderbuffer(GL_RENDERBUFFER, viewRenderbuffer);
  Mcontext->presentRenderbuffer(GL_RENDERBUFFER);
}

void PaintingView::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  CGPoint p;
  if (!QVSingleTapPoint(*this, touches, event, &p)) return;
  QVSendTouchZone(getPointInRect(p), delegate_);
}

int PaintingView::getPointInRect(CGPoint p) const {
  return QVTouchZone(p, central_, bounds().width, bounds().height);
}

void PaintingView::touchArea(int64_t direction) {
  if (auto d = delegate_.lock()) d->touchArea(direction);
}

int32_t PaintingView::backingWidth() const {
  // Under drawLock, since createFramebuffer writes these on the GL thread.
  std::lock_guard<std::mutex> l(drawLock);
  return backingWidth_;
}

int PaintingView::viewportWidth() const {
  std::lock_guard<std::mutex> l(drawLock);
  return viewport_w_;
}

int PaintingView::viewportHeight() const {
  std::lock_guard<std::mutex> l(drawLock);
  return viewport_h_;
}

int32_t PaintingView::backingHeight() const {
  std::lock_guard<std::mutex> l(drawLock);
  return backingHeight_;
}
