// A picture decoded from a libx264 stream, drawn by the YUV renderer and
// saved as PNG files for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "tests/sdk/media/renderer_reference.h"
#include "tests/support/h264_stream.h"
#include "tests/support/test_support.h"

namespace {

// The decoded picture's planes copied into buffers of the given strides,
// padding filled with the test frames' padding bytes.
qvtest::test_frame frame_of(const yuv_r& pic, int ystride, int cstride) {
  // Each sampler reads byte y*stride+x of the decoded plane at the decoder's own stride, so for a
  // Y stride of 640, pixel (5,2) is byte 1285, and make_frame rewrites it at the test's strides.
  auto same = [](const void* plane, int stride) {
    return [p = static_cast<const uint8_t*>(plane), stride](int x, int y) -> uint8_t {
      return p[static_cast<size_t>(y) * stride + x];
    };
  };
  // Both chroma planes get cstride, since the frame is later drawn with the U stride standing for
  // V as well.
  return qvtest::make_frame(pic.width(), pic.height(), ystride, cstride, cstride,
                            same(pic.ydata(), pic.ystripe()), same(pic.udata(), pic.ustripe()),
                            same(pic.vdata(), pic.vstripe()));
}

TEST(RendererDecoded, DrawsDecodedPictureAndSavesIt) {
  constexpr int w = 640, h = 480;
  qvtest::gl_target target(w, h);
  QV_REQUIRE_GL(target);

  qvtest::h264_stream_spec spec;
  spec.width = w;
  spec.height = h;
  spec.frames = 2;
  std::string err;
  auto stream = qvtest::make_h264_stream(spec, &err);
  ASSERT_FALSE(stream.empty()) << err;

  // The destructor releases the picture before the codec, and it also runs when an ASSERT returns
  // early.
  struct decoder {
    codec_video_r codec;
    yuv_r picture;
    ~decoder() {
      picture.release();
      codec.release();
    }
  } d;
  codec_video_r& codec = d.codec;
  yuv_r& picture = d.picture;
  ASSERT_TRUE(codec.create());
  ASSERT_TRUE(picture.create());
  ASSERT_EQ(codec.init(), 0);
  bool decoded = false;
  // Frames of any other kind are decoded with their result ignored, since they only prime the
  // decoder; the first picture frame must decode to 0 and ends the loop, so one picture is checked
  // although two were encoded.
  for (const auto& f : qvtest::camera_frames(stream)) {
    if (f.kind != qvtest::camera_frame_kind::picture) {
      codec.decode(&picture, f.bytes.data(), static_cast<int>(f.bytes.size()));
      continue;
    }
    ASSERT_EQ(codec.decode(&picture, f.bytes.data(), static_cast<int>(f.bytes.size())), 0);
    decoded = true;
    break;
  }
  ASSERT_TRUE(decoded);
  ASSERT_EQ(picture.width(), w);
  ASSERT_EQ(picture.height(), h);
  std::printf("decoded strides: Y %d, U %d, V %d\n", picture.ystripe(), picture.ustripe(),
              picture.vstripe());

  // The picture in a 704-byte-stride buffer, as decoders pad their rows;
  // the recording player passes its U stride for both chroma planes.
  const auto frame = frame_of(picture, 704, 352);
  gl_yuv_init();
  gl_yuv_viewport(w, h);
  const std::string dir = qvtest::output_dir("media_renderer_decoded");
  // The first draw and later draws may place the quad differently, so the same frame is drawn
  // twice, and each draw is checked against whichever layout it used.
  for (const char* name : {"gl_first_draw.png", "gl_later_draw.png"}) {
    gl_yuv_set_frame(frame.y.data(), frame.u.data(), frame.v.data(), frame.ystride, frame.ustride,
                     frame.ustride, frame.width, frame.height);
    gl_yuv_render();
    EAGLPixels shown = target.present();
    ASSERT_EQ(shown.width, w);
    auto rep =
        qvtest::compare_to_shader(shown, frame, qvtest::layout_used(), qvtest::k_gl_tolerance);
    EXPECT_EQ(rep.over, 0) << name << ": max " << rep.max << " first " << rep.first;
    EXPECT_TRUE(qvtest::write_png(dir + "/" + name, shown));
    // The CPU conversion is compared only for the cropped layout, because the widened one
    // stretches the picture.
    if (qvtest::layout_used() == qvtest::quad_layout::cropped) {
      auto cpu = qvtest::compare_to_cpu(shown, frame);
      std::printf("%s: %.1f%% of pixels compared with the CPU conversion, mean difference %.2f\n",
                  name, 100.0 * cpu.compared / (w * h), cpu.mean);
      // More than half the pixels must be comparable, so more than 153600 of 307200 at 640x480.
      EXPECT_GT(cpu.compared, w * h / 2);
      EXPECT_EQ(cpu.within, cpu.compared) << "first pixel beyond: " << cpu.first_over;
    }
  }
  EXPECT_TRUE(qvtest::write_png(dir + "/cpu_converted.png", qvtest::cpu_convert(frame)));
  std::printf("pictures in %s\n", dir.c_str());

  gl_yuv_free();
}

}  // namespace
