#include "sdk/media/yuv_renderer.h"

#include <GLES2/gl2.h>

#include <cstring>

#include "sdk/runtime/log.h"
#include "sdk/runtime/mem.h"

namespace {

const char k_vertex_shader[] =
    "attribute vec4 vPosition;    \n"
    "attribute vec2 a_texCoord;   \n"
    "varying vec2 tc;     \n"
    "void main()                  \n"
    "{                            \n"
    "   gl_Position = vPosition;  \n"
    "   tc = a_texCoord;  \n"
    "}                            \n";

const char k_fragment_shader[] =
    "varying lowp vec2 tc;\n"
    "uniform sampler2D SamplerY;\n"
    "uniform sampler2D SamplerU;\n"
    "uniform sampler2D SamplerV;\n"
    "void main(void)\n"
    "{\n"
    "mediump vec3 yuv;\n"
    "lowp vec3 rgb;\n"
    "yuv.x = texture2D(SamplerY, tc).r;\n"
    "yuv.y = texture2D(SamplerU, tc).r - 0.5;\n"
    "yuv.z = texture2D(SamplerV, tc).r - 0.5;\n"
    "rgb = mat3( 1,   1,   1,\n"
    "0,       -0.39465,  2.03211,\n"
    "1.13983,   -0.58060,  0) * yuv;\n"
    "gl_FragColor = vec4(rgb, 1);\n"
    "}\n";

// Triangle-strip quads, two floats per vertex.
const GLfloat k_positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
const GLfloat k_tex_coords[8] = {0, 0, 1, 0, 0, 1, 1, 1};

gl_yuv_state_t g_state;  // zero at program start

void gl_yuv_report_errors(const char* name) {
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
    bio_log("error::after %s() glError (0x%x)\n", name, e);
}

GLuint gl_yuv_compile_shader(const char* source, GLenum type) {
  GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE, log_len = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_len);
  if (!ok && log_len > 0) {
    char* log = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(log_len) + 1));
    glGetShaderInfoLog(shader, log_len, nullptr, log);
    bio_log("error::Could not compile shader %d:\n%s\n", static_cast<int>(type), log);
    mem_free(log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Fetches a program's link log, or null when it has none.
char* program_log(GLuint program) {
  GLint log_len = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_len);
  if (log_len <= 0) return nullptr;
  char* log = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(log_len) + 1));
  glGetProgramInfoLog(program, log_len, nullptr, log);
  return log;
}

void gl_yuv_upload_plane(GLuint texture, const uint8_t* pixels, int width, int height) {
  gl_yuv_report_errors("glGenTextures");
  glBindTexture(GL_TEXTURE_2D, texture);
  gl_yuv_report_errors("glBindTexture");
  // Rows are packed at their stride; GL's default of 4-byte row alignment
  // would read past the end of a plane whose stride is not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
               pixels);
  gl_yuv_report_errors("glTexImage2D");
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_yuv_report_errors("glTexParameteri");
}

// Links the program again, so that the attribute bindings of the previous
// draw take effect, and notes where vPosition ended up.
void gl_yuv_relink() {
  GLuint program = g_state.program;
  glLinkProgram(program);
  gl_yuv_report_errors("glLinkProgram");
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    mem_free(program_log(program));
    glDeleteProgram(program);
    // The name is gone: keeping it would make later draws act on whatever
    // object GL hands that name to next.
    g_state.program = 0;
    program = 0;
  }
  GLint location = glGetAttribLocation(program, "vPosition");
  gl_yuv_report_errors("glGetAttribLocation");
  g_state.position_moved = location != 0;
}

void gl_yuv_draw() {
  const float s = static_cast<float>(g_state.width) / static_cast<float>(g_state.ystride);
  const float x =
      2.0f * static_cast<float>(g_state.ystride) / static_cast<float>(g_state.width) - 1.0f + 0.01f;
  // The picture's width fills the view: either the texture is cropped to
  // width / stride, or the whole texture is drawn on a quad reaching beyond
  // the view's right edge by the share of the padding columns.
  const GLfloat cropped_tex_coords[8] = {0, 1, s, 1, 0, 0, s, 0};
  const GLfloat widened_positions[8] = {-1, 1, x, 1, -1, -1, x, -1};

  glClearColor(0, 0, 0, 1);
  gl_yuv_report_errors("glClearColor");
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl_yuv_report_errors("glClear");
  // Without a program nothing can be drawn; the build failure was reported.
  if (!g_state.program) return;

  gl_yuv_relink();
  if (!g_state.program) return;
  const GLuint program = g_state.program;
  glUseProgram(program);
  gl_yuv_report_errors("glUseProgram");

  static const char* const k_samplers[3] = {"SamplerY", "SamplerU", "SamplerV"};
  GLint locations[3];
  for (int i = 0; i < 3; ++i) {
    locations[i] = glGetUniformLocation(program, k_samplers[i]);
    gl_yuv_report_errors("glGetUniformLocation");
  }
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    gl_yuv_report_errors("glActiveTexture");
    glBindTexture(GL_TEXTURE_2D, g_state.textures[i]);
    gl_yuv_report_errors("glBindTexture");
    glUniform1i(locations[i], i);
    gl_yuv_report_errors("glUniform1i");
  }

  // Effective from the next link, the relink at the start of the next draw.
  glBindAttribLocation(program, 1, "vPosition");
  gl_yuv_report_errors("glBindAttribLocation");
  glBindAttribLocation(program, 0, "a_texCoord");
  gl_yuv_report_errors("glBindAttribLocation");

  const GLfloat* attr0 = k_positions;
  const GLfloat* attr1 = cropped_tex_coords;
  if (g_state.position_moved) {
    attr0 = k_tex_coords;       // a_texCoord
    attr1 = widened_positions;  // vPosition
  }
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, attr0);
  gl_yuv_report_errors("glVertexAttribPointer");
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, attr1);
  gl_yuv_report_errors("glVertexAttribPointer");
  glEnableVertexAttribArray(0);
  gl_yuv_report_errors("glEnableVertexAttribArray");
  glEnableVertexAttribArray(1);
  gl_yuv_report_errors("glEnableVertexAttribArray");

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_yuv_report_errors("glDrawArrays");
  glFinish();
  gl_yuv_report_errors("glFinish");
  glDisableVertexAttribArray(0);
  gl_yuv_report_errors("glDisableVertexAttribArray");
  glDisableVertexAttribArray(1);
  gl_yuv_report_errors("glDisableVertexAttribArray");
}

void free_planes() {
  for (auto& p : g_state.planes) {
    mem_free(p);
    p = nullptr;
  }
}

}  // namespace

uint32_t gl_yuv_build_program(const char* vertex_text, const char* fragment_text) {
  GLuint vs = gl_yuv_compile_shader(vertex_text, GL_VERTEX_SHADER);
  GLuint fs = gl_yuv_compile_shader(fragment_text, GL_FRAGMENT_SHADER);
  GLuint program = glCreateProgram();
  if (!program) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  glAttachShader(program, vs);
  gl_yuv_report_errors("glAttachShader");
  glAttachShader(program, fs);
  gl_yuv_report_errors("glAttachShader");
  // Attached shaders live on with the program (every draw relinks it); this
  // only lets GL free them together with it.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    if (char* log = program_log(program)) {
      bio_log("error::Could not link program:\n%s\n", log);
      mem_free(log);
    }
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

void gl_yuv_init() {
  g_state.program = gl_yuv_build_program(k_vertex_shader, k_fragment_shader);
  glUseProgram(g_state.program);
  gl_yuv_report_errors("glUseProgram");
  for (auto& t : g_state.textures) {
    glGenTextures(1, &t);
    gl_yuv_report_errors("glGenTextures");
  }
}

void gl_yuv_viewport(int width, int height) { glViewport(0, 0, width, height); }

void gl_yuv_set_frame(const void* y, const void* u, const void* v, int ystride, int ustride,
                      int vstride, int width, int height) {
  const uint64_t chroma_rows = height > 0 ? static_cast<uint64_t>(height / 2) : 0;
  const uint64_t sizes[3] = {static_cast<uint64_t>(height > 0 ? height : 0) *
                                 static_cast<uint64_t>(ystride > 0 ? ystride : 0),
                             chroma_rows * static_cast<uint64_t>(ustride > 0 ? ustride : 0),
                             chroma_rows * static_cast<uint64_t>(vstride > 0 ? vstride : 0)};
  // A frame we cannot copy safely is no frame: render then says so.
  if (!y || !u || !v || width <= 0 || height <= 0 || ystride <= 0 || ustride <= 0 || vstride <= 0 ||
      sizes[0] > UINT32_MAX || sizes[1] > UINT32_MAX || sizes[2] > UINT32_MAX) {
    free_planes();
    return;
  }
  gl_yuv_state_t& st = g_state;
  if (width != st.width || height != st.height || ystride != st.ystride || ustride != st.ustride ||
      vstride != st.vstride) {
    st.width = width;
    st.height = height;
    st.ystride = ystride;
    st.ustride = ustride;
    st.vstride = vstride;
    free_planes();
  }
  const void* src[3] = {y, u, v};
  for (int i = 0; i < 3; ++i) {
    if (!st.planes[i])
      st.planes[i] = static_cast<uint8_t*>(mem_malloc(static_cast<uint32_t>(sizes[i])));
    std::memcpy(st.planes[i], src[i], sizes[i]);
  }
}

void gl_yuv_render() {
  const gl_yuv_state_t& st = g_state;
  if (st.width == 0 || st.height == 0 || !st.planes[0] || !st.planes[1] || !st.planes[2]) {
    bio_log("YUV data unavailable.");
    return;
  }
  gl_yuv_upload_plane(st.textures[0], st.planes[0], st.ystride, st.height);
  gl_yuv_upload_plane(st.textures[1], st.planes[1], st.ustride, st.height / 2);
  gl_yuv_upload_plane(st.textures[2], st.planes[2], st.vstride, st.height / 2);
  gl_yuv_draw();
}

void gl_yuv_free() { free_planes(); }

const gl_yuv_state_t& gl_yuv_state() { return g_state; }
