/*
 * Draws I420 pictures on an OpenGL ES 2 surface. displayYUV420pData splits one packed block into
 * its Y, U and V planes, reallocates the three one-channel textures when the picture size changes,
 * uploads the planes and calls render, which converts them to RGB in the fragment shader and
 * presents the render buffer. The GL set-up (context, textures, program, frame and render buffer)
 * is made through gl_, either at creation or on a later draw. layoutSubviews rebuilds the render
 * buffer on a background queue. Every use of the context and the GL names is under lock_, and each
 * set-up compiles a copy of the shader texts taken under their own mutex.
 */
#include "app/player/opengl_view20.h"

#include <GLES2/gl2ext.h>

#include <atomic>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runloop.h"

namespace {

constexpr GLenum kOneChannel = 0x1903;  // red, one byte per pixel

// Passes each corner's position straight through and hands its texture coordinate on to the
// fragment shader.
const char* const kVertexShader = R"(
attribute vec4 position;
attribute vec2 TexCoordIn;
varying lowp vec2 TexCoordOut;
void main(void) {
  gl_Position = position;
  TexCoordOut = TexCoordIn;
}
)";

// U and V are centred on zero by subtracting 0.5, and mat3 takes its values column by column, so R
// = Y + 1.13983 V, G = Y - 0.39465 U - 0.58060 V and B = Y + 2.03211 U; a sample of 0.5 in all
// three planes gives yuv (0.5, 0, 0) and a grey of 0.5.
const char* const kFragmentShader = R"(
varying lowp vec2 TexCoordOut;
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
void main(void) {
  mediump vec3 yuv;
  lowp vec3 rgb;
  yuv.x = texture2D(SamplerY, TexCoordOut).r;
  yuv.y = texture2D(SamplerU, TexCoordOut).r - 0.5;
  yuv.z = texture2D(SamplerV, TexCoordOut).r - 0.5;
  rgb = mat3(1.0, 1.0, 1.0,
             0.0, -0.39465, 2.03211,
             1.13983, -0.58060, 0.0) * yuv;
  gl_FragColor = vec4(rgb, 1.0);
}
)";

// A default-constructed value holds the built-in texts, which is how resetOpenGLView20Shaders
// restores them.
struct shader_texts_t {
  const char* vertex = kVertexShader;
  const char* fragment = kFragmentShader;
};
// Allocated once and never destroyed, so it stays usable even during static destruction.
std::mutex& shader_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
shader_texts_t& shader_texts() {
  static auto* s = new shader_texts_t;
  return *s;
}

// The first row of the picture at the top.
const GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
// Same corner order as kQuad (bottom-left, bottom-right, top-left, top-right), with t = 1 at the
// bottom corners.
const GLfloat kTexCoords[] = {0, 1, 1, 1, 0, 0, 1, 0};

}  // namespace

namespace app_test {
// Only set-ups that run after this call pick up the text, since loadShader copies it when it
// compiles.
void setOpenGLView20FragmentShader(const char* fragment) {
  std::lock_guard<std::mutex> l(shader_mutex());
  shader_texts().fragment = fragment;
}
void resetOpenGLView20Shaders() {
  std::lock_guard<std::mutex> l(shader_mutex());
  shader_texts() = {};
}
}  // namespace app_test

OpenGLView20::OpenGLView20(CGRect frame) : UIView(frame), layer_(frame.width, frame.height) {}

std::shared_ptr<OpenGLView20> OpenGLView20::initWithFrame(CGRect frame) {
  auto v = std::make_shared<OpenGLView20>(frame);
  // A failed set-up gives the caller null, and the half-made view is released here.
  if (!v->doInit()) return nullptr;
  return v;
}

std::shared_ptr<OpenGLView20> OpenGLView20::initWithCoder(CGRect frame) {
  return initWithFrame(frame);
}

OpenGLView20::~OpenGLView20() {
  std::lock_guard<std::mutex> l(lock_);
  // When the context cannot be made current, no GL names are deleted; the lock keeps a draw or a
  // background rebuild from running at the same time.
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return;
  destoryFrameAndRenderBuffer();
  if (_textureYUV[0]) glDeleteTextures(3, _textureYUV);
  if (_program) glDeleteProgram(_program);
}

bool OpenGLView20::doInit() {
  layer_.opaque = true;
  layer_.retainedBacking = false;
  layer_.colorFormat = EAGLColorFormat::RGB565;
  const double scale = UIScreen::mainScreen().scale();
  layer_.setContentsScale(scale);
  // The scale is truncated for the viewport: 2.0 gives 2, and 2.6 would also give 2.
  _viewScale = static_cast<int32_t>(scale);
  central_ = QVCentralTouchRect(bounds());
  std::lock_guard<std::mutex> l(lock_);
  _videoW = _videoH = 0;
  // setUpGL is handed over as a lambda, the same set-up that readyToDraw later passes to
  // gl_.ready.
  return gl_.open([this] { return setUpGL(); });
}

bool OpenGLView20::setUpGL() {
  _glContext = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!_glContext) return false;
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return false;
  // A texture failure is only logged; only a shader or frame buffer failure fails the set-up.
  setupYUVTexture();
  // A broken shader is an open failure for the page, never the end of the
  // process.
  if (!loadShader()) return false;
  glUseProgram(_program);
  // Units 0, 1 and 2 match the glActiveTexture(GL_TEXTURE0 + i) calls in setupYUVTexture and
  // render.
  glUniform1i(glGetUniformLocation(_program, "SamplerY"), 0);
  glUniform1i(glGetUniformLocation(_program, "SamplerU"), 1);
  glUniform1i(glGetUniformLocation(_program, "SamplerV"), 2);
  return createFrameAndRenderBuffer();
}

bool OpenGLView20::readyToDraw() {
  return gl_.ready([this] { return setUpGL(); }, _glContext, "video view");
}

void OpenGLView20::setupYUVTexture() {
  // Earlier names are deleted first, so a repeated set-up does not leave three textures behind.
  if (_textureYUV[0]) glDeleteTextures(3, _textureYUV);
  glGenTextures(3, _textureYUV);
  if (!_textureYUV[0] || !_textureYUV[1] || !_textureYUV[2]) {
    NSLog("<<<<<<<<<<<<纹理创建失败!>>>>>>>>>>>>");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, _textureYUV[i]);
    // Linear filtering without mipmaps and clamped edges keep textures whose sizes are not powers
    // of two usable under OpenGL ES 2.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
}

GLuint OpenGLView20::compileShader(const char* text, GLenum type) {
  if (!text) {
    NSLog("Error loading shader");
    return 0;
  }
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  // Only the first 255 characters of the log are kept.
  char log[256] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  NSLog("%s", log);
  glDeleteShader(shader);
  return 0;
}

bool OpenGLView20::loadShader() {
  // The texts are copied under the mutex and compiled outside it, so changing the text never waits
  // for a compile.
  shader_texts_t texts;
  {
    std::lock_guard<std::mutex> l(shader_mutex());
    texts = shader_texts();
  }
  GLuint vertex = compileShader(texts.vertex, GL_VERTEX_SHADER);
  // The fragment shader is compiled only when the vertex shader compiled.
  GLuint fragment = vertex ? compileShader(texts.fragment, GL_FRAGMENT_SHADER) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return false;
  }
  _program = glCreateProgram();
  glAttachShader(_program, vertex);
  glAttachShader(_program, fragment);
  // Attribute slots 0 and 1 are fixed before linking to match the glVertexAttribPointer calls in
  // render.
  glBindAttribLocation(_program, 0, "position");
  glBindAttribLocation(_program, 1, "TexCoordIn");
  glLinkProgram(_program);
  GLint linked = GL_FALSE;
  glGetProgramiv(_program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[256] = {};
    glGetProgramInfoLog(_program, sizeof log, nullptr, log);
    NSLog("<<<<着色器连接失败 %s>>>", log);
  }
  // The shaders are deleted whether or not the link succeeded; while attached, they live on with
  // the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  if (!linked) {
    glDeleteProgram(_program);
    _program = 0;
  }
  return linked == GL_TRUE;
}

bool OpenGLView20::createFrameAndRenderBuffer() {
  // An existing buffer makes this a no-op, so a rebuild must call destoryFrameAndRenderBuffer
  // first, as layoutSubviews does.
  if (_framebuffer || _renderBuffer) return true;
  glGenFramebuffers(1, &_framebuffer);
  glGenRenderbuffers(1, &_renderBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, _renderBuffer);
  // A storage failure is only logged; the completeness check below decides the result.
  if (!_glContext->renderbufferStorage(GL_RENDERBUFFER, &layer_)) NSLog("attach渲染缓冲区失败");
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _renderBuffer);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  NSLog("创建缓冲区错误 0x%x", status);
  return false;
}

void OpenGLView20::destoryFrameAndRenderBuffer() {
  if (_framebuffer) glDeleteFramebuffers(1, &_framebuffer);
  if (_renderBuffer) glDeleteRenderbuffers(1, &_renderBuffer);
  // Zeroed so that the next create makes new names and the destructor deletes nothing twice.
  _framebuffer = 0;
  _renderBuffer = 0;
}

void OpenGLView20::setViewport() {
  const CGRect b = bounds();
  // Leaves a one-pixel border: bounds 320 wide at scale 2 give a viewport 638 pixels wide starting
  // at x = 1, and render clears that border to black.
  glViewport(1, 1, static_cast<GLsizei>(b.width * _viewScale) - 2,
             static_cast<GLsizei>(b.height * _viewScale) - 2);
}

void OpenGLView20::layoutSubviews() {
  {
    std::lock_guard<std::mutex> l(lock_);
    layer_.setBounds(bounds().width, bounds().height);
  }
  // The weak pointer lets the block skip a view that was destroyed before the block ran.
  std::weak_ptr<UIView> weak = weak_from_this();
  dispatch_async(dispatch_get_global_queue(0, 0), [weak] {
    auto self = std::static_pointer_cast<OpenGLView20>(weak.lock());
    if (!self) return;
    std::lock_guard<std::mutex> l(self->lock_);
    if (!self->gl_.made()) return;
    EAGLCurrentScope current(self->_glContext.get());
    if (!current.ok()) return;
    self->destoryFrameAndRenderBuffer();
    self->createFrameAndRenderBuffer();
    self->setViewport();
  });
}

bool OpenGLView20::inWindow() const { return window() != nullptr; }

void OpenGLView20::setVideoSize(uint32_t width, uint32_t height) {
  _videoW = width;
  _videoH = height;
  const QVI420Layout l(static_cast<int>(width), static_cast<int>(height));
  // One zeroed block in QVI420Layout order gives each plane its bytes: for 5 by 3 the chroma
  // planes are 3 by 2, U starts at byte 15, V at byte 21, and the block is 27 bytes.
  std::vector<uint8_t> zero(l.size());
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return;
  // Rows are packed without padding, so an odd width such as 5 needs byte alignment for the
  // upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int w[3] = {static_cast<int>(l.w), static_cast<int>(l.cw), static_cast<int>(l.cw)};
  const int h[3] = {static_cast<int>(l.h), static_cast<int>(l.ch), static_cast<int>(l.ch)};
  const size_t offset[3] = {0, l.uOffset(), l.vOffset()};
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, _textureYUV[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, kOneChannel, w[i], h[i], 0, kOneChannel, GL_UNSIGNED_BYTE,
                 zero.data() + offset[i]);
    allocated_[i] = {w[i], h[i]};
  }
  // Counts reallocations; displayYUV420pData calls this only when the picture size changes.
  ++allocations_;
}

void OpenGLView20::displayYUV420pData(const void* data, int width, int height) {
  // Checked before the lock is taken: a view outside a window draws nothing.
  if (!inWindow() || !data || width <= 0 || height <= 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const QVI420Layout l(width, height);
  // The planes follow the same layout as setVideoSize, so the caller's block must hold l.size()
  // bytes.
  const uint8_t* planes[3] = {bytes, bytes + l.uOffset(), bytes + l.vOffset()};
  std::lock_guard<std::mutex> lock(lock_);
  if (!readyToDraw()) return;
  // Otherwise the existing textures are written in place with glTexSubImage2D.
  if (static_cast<uint32_t>(width) != _videoW || static_cast<uint32_t>(height) != _videoH)
    setVideoSize(width, height);
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int w[3] = {static_cast<int>(l.w), static_cast<int>(l.cw), static_cast<int>(l.cw)};
  const int h[3] = {static_cast<int>(l.h), static_cast<int>(l.ch), static_cast<int>(l.ch)};
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, _textureYUV[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w[i], h[i], kOneChannel, GL_UNSIGNED_BYTE, planes[i]);
  }
  render();
}

void OpenGLView20::render() {
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  // The drawable keeps nothing between frames: the border starts black.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  setViewport();
  glUseProgram(_program);
  // Each plane's texture goes to the unit that setUpGL gave its sampler.
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, _textureYUV[i]);
  }
  // Client-side arrays from kQuad and kTexCoords; the four vertices, drawn as a triangle strip,
  // cover the whole viewport.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The draw bound only the frame buffer, so the render buffer is bound again before it is
  // presented.
  glBindRenderbuffer(GL_RENDERBUFFER, _renderBuffer);
  _glContext->presentRenderbuffer(GL_RENDERBUFFER);
}

// Shows black by clearing and presenting without drawing the textures; the textures and the video
// size are kept.
void OpenGLView20::clearFrame() {
  if (!inWindow()) return;
  std::lock_guard<std::mutex> l(lock_);
  if (!readyToDraw()) return;
  EAGLCurrentScope current(_glContext.get());
  if (!current.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindRenderbuffer(GL_RENDERBUFFER, _renderBuffer);
  _glContext->presentRenderbuffer(GL_RENDERBUFFER);
}

void OpenGLView20::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  CGPoint p;
  // Only a single tap gives a point; any other touch is ignored.
  if (!QVSingleTapPoint(*this, touches, event, &p)) return;
  QVSendTouchZone(getPointInRect(p), delegate_);
}

int OpenGLView20::getPointInRect(CGPoint p) const {
  return QVTouchZone(p, central_, bounds().width, bounds().height);
}

void OpenGLView20::touchArea(int64_t direction) {
  if (auto d = delegate_.lock()) d->touchArea(direction);
}

uint32_t OpenGLView20::videoWidth() const {
  // Read under the lock, since a draw on another thread changes the size.
  std::lock_guard<std::mutex> l(lock_);
  return _videoW;
}

uint32_t OpenGLView20::videoHeight() const {
  std::lock_guard<std::mutex> l(lock_);
  return _videoH;
}

OpenGLView20::TextureSize OpenGLView20::textureSize(int plane) const {
  std::lock_guard<std::mutex> l(lock_);
  // A plane outside 0 to 2 gives a zero size.
  return plane >= 0 && plane < 3 ? allocated_[plane] : TextureSize{};
}

int OpenGLView20::textureAllocations() const {
  std::lock_guard<std::mutex> l(lock_);
  return allocations_;
}
