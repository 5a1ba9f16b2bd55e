// Video decode, one camera frame per call, through the SDK's video codec
// against libavcodec alone with one thread on the same frames; then decode
// plus colour conversion to 32-bit RGB through the SDK's picture converter
// against libavcodec plus swscale (one thread) to the same pixel layout
// (bytes B, G, R, 0: swscale's BGR0), told that the input is full range as
// the SDK's formula takes it, so that both compute the same colours.
// Times are the measuring thread's CPU time (medians of several runs).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/bench_util.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "tests/support/h264_stream.h"

namespace {

constexpr int k_frames = 500;

struct input_t {
  int width = 0, height = 0;
  // Each frame as a camera sends it, and a copy with the zero padding the
  // library's bit reader may read into (what a demuxer hands a decoder).
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> padded;
};

bool make_input(int width, int height, input_t* in) {
  qvtest::h264_stream_spec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = k_frames;
  spec.fps = 25;
  spec.gop = 50;
  spec.preset = "veryfast";
  spec.threads = 0;  // making the input is not measured
  std::string error;
  const std::vector<uint8_t> stream = qvtest::make_h264_stream(spec, &error);
  if (stream.empty()) {
    std::fprintf(stderr, "video_decode: no input: %s\n", error.c_str());
    return false;
  }
  in->width = width;
  in->height = height;
  for (qvtest::camera_frame& f : qvtest::camera_frames(stream)) {
    std::vector<uint8_t> p(f.bytes);
    p.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    in->padded.push_back(std::move(p));
    in->frames.push_back(std::move(f.bytes));
  }
  return true;
}

// --- the project: the SDK's codec and converter

// Milliseconds for the whole input; *pictures counts the pictures out.
double sdk_run(const input_t& in, bool convert, std::vector<uint8_t>& rgb, int* pictures) {
  codec_video_r codec;
  yuv_r pic;
  if (!codec.create() || !pic.create()) return -1;
  const double start = bench::thread_cpu_ms();
  if (codec.init() != 0) return -1;
  int n = 0;
  for (const std::vector<uint8_t>& f : in.frames) {
    if (codec.decode(&pic, f.data(), static_cast<int>(f.size())) != 0) continue;
    ++n;
    if (convert) pic.yuv2rgb(rgb.data(), in.width * 4, BITMAP_FORMAT_RGB32, false);
  }
  codec.clean();
  const double ms = bench::thread_cpu_ms() - start;
  pic.release();
  codec.release();
  *pictures = n;
  return ms;
}

// --- the limit: libavcodec (and swscale) used directly

SwsContext* make_sws(const AVFrame* f) {
  SwsContext* s =
      sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                     f->height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  if (s) sws_setColorspaceDetails(s, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
  return s;
}

double lib_run(const input_t& in, bool convert, std::vector<uint8_t>& rgb, int* pictures) {
  const double start = bench::thread_cpu_ms();
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, dec, nullptr) < 0) return -1;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {in.width * 4, 0, 0, 0};
  int n = 0;
  for (const std::vector<uint8_t>& f : in.padded) {
    pkt->data = const_cast<uint8_t*>(f.data());
    pkt->size = static_cast<int>(f.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
    if (avcodec_send_packet(ctx, pkt) < 0) continue;
    if (avcodec_receive_frame(ctx, frame) != 0) continue;
    ++n;
    if (convert) {
      if (!sws) sws = make_sws(frame);
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    }
  }
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  const double ms = bench::thread_cpu_ms() - start;
  *pictures = n;
  return ms;
}

// Differing bytes between the two RGB outputs of the last picture, as a
// check that both sides did the same work (rounding differs slightly).
size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3 && std::abs(int(a[i]) - int(b[i])) > tolerance) ++n;
  return n;
}

void measure(const input_t& in, bool convert, int runs) {
  std::vector<uint8_t> rgb_sdk(size_t(in.width) * in.height * 4),
      rgb_lib(size_t(in.width) * in.height * 4);
  std::vector<double> sdk_ms, lib_ms;
  int sdk_pictures = 0, lib_pictures = 0;
  for (int r = 0; r < runs; ++r) {
    // Alternate the order so neither side always runs on a warm cache.
    if (r % 2) {
      lib_ms.push_back(lib_run(in, convert, rgb_lib, &lib_pictures));
      sdk_ms.push_back(sdk_run(in, convert, rgb_sdk, &sdk_pictures));
    } else {
      sdk_ms.push_back(sdk_run(in, convert, rgb_sdk, &sdk_pictures));
      lib_ms.push_back(lib_run(in, convert, rgb_lib, &lib_pictures));
    }
  }
  if (sdk_pictures != lib_pictures)
    std::fprintf(stderr, "video_decode: pictures differ: sdk %d, libavcodec %d\n", sdk_pictures,
                 lib_pictures);
  if (convert) {
    const size_t off = differing(rgb_sdk, rgb_lib, 3);
    if (off > rgb_sdk.size() / 100)
      std::fprintf(stderr, "video_decode: %zu RGB bytes differ by more than 3\n", off);
  }
  const double p = bench::median(sdk_ms), l = bench::median(lib_ms);
  const std::string size = std::to_string(in.height) + "p";
  const std::string what = convert ? "decode+RGB32 " + size : "decode " + size;
  const std::string limit_name = convert ? "libavcodec+swscale" : "libavcodec";
  std::fprintf(stderr, "video_decode: %s %d pictures, sdk runs", what.c_str(), sdk_pictures);
  for (double v : sdk_ms) std::fprintf(stderr, " %.0f", v);
  std::fprintf(stderr, " ms, %s runs", limit_name.c_str());
  for (double v : lib_ms) std::fprintf(stderr, " %.0f", v);
  std::fprintf(stderr, " ms\n");
  const double per = double(sdk_pictures > 0 ? sdk_pictures : 1);
  bench::row(what + " (ms/picture)", bench::fmt("%.3f", p / per),
             limit_name + " " + bench::fmt("%.3f", l / per), p / l, bench::goal_t::at_most,
             convert ? 1.10 : 1.05);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);  // parameter-set frames alone make it complain
  const int runs = bench::runs(5);
  // Sizes to measure: all by default, or the heights given (720, 1080).
  std::vector<int> heights;
  for (int i = 1; i < argc; ++i) heights.push_back(std::atoi(argv[i]));
  if (heights.empty()) heights = {720, 1080};
  for (int h : heights) {
    input_t in;
    if (!make_input(h * 16 / 9, h, &in)) return 1;
    measure(in, false, runs);
    measure(in, true, runs);
  }
  return 0;
}
