// A small OpenGL ES 2 renderer that draws one planar YUV 4:2:0 frame over
// the whole viewport of the framebuffer bound in the current context; the
// colour conversion runs in the fragment shader.
//
// The frame state is process-wide, so it serves one drawing view at a time,
// on that view's thread, with the context that was current at init:
//   gl_yuv_init(); gl_yuv_viewport(w, h);
//   per frame: gl_yuv_set_frame(...); bind the framebuffer; gl_yuv_render();
//   gl_yuv_free() when the view goes away.
#pragma once
#include <cstdint>

// Builds the program (made current) and one texture per plane.
void gl_yuv_init();
void gl_yuv_viewport(int width, int height);
// Keeps a copy of the planes: Y stride x height bytes, and U or V stride x
// (height / 2) bytes. The buffers are reused while the geometry stays.
void gl_yuv_set_frame(const void* y, const void* u, const void* v, int ystride, int ustride,
                      int vstride, int width, int height);
// Uploads and draws the kept frame; without one it prints
// "YUV data unavailable." and draws nothing.
void gl_yuv_render();
// Drops the kept frame; program and textures stay.
void gl_yuv_free();

// Compiles and links a program from two shader texts: 0 (with the compiler's
// or linker's log printed) when either fails.
uint32_t gl_yuv_build_program(const char* vertex_text, const char* fragment_text);

// The process-wide state, for inspection.
struct gl_yuv_state_t {
  int32_t width;
  int32_t ystride;
  int32_t height;
  int32_t ustride;
  int32_t vstride;
  uint32_t textures[3];  // Y, U, V
  uint32_t program;
  uint8_t* planes[3];  // Y, U, V copies of the last frame
  int position_moved;  // the last relink found vPosition at a location other than 0
};
const gl_yuv_state_t& gl_yuv_state();
