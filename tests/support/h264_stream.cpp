/*
 * Packs planes into yuv420_frame values. The reference frames come from FFmpeg decoding the stream
 * inside a scratch directory into raw yuv420p, and that output is then cut into frames of one
 * fixed size. fnv1a64 hashes a byte vector.
 */
#include "tests/support/h264_stream.h"

namespace qvtest {

yuv420_frame pack_planes(int width, int height, const uint8_t* y, int ystride, const uint8_t* u,
                         int ustride, const uint8_t* v, int vstride) {
  yuv420_frame f;
  f.width = width;
  f.height = height;
  // Chroma rounds up: 5x3 luma gives 3x2 chroma planes.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // Copies w bytes per row and skips the rest of each stride, so the result has no row padding.
  auto copy = [](std::vector<uint8_t>& dst, const uint8_t* src, int stride, int w, int h) {
    dst.reserve(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) dst.insert(dst.end(), src + r * stride, src + r * stride + w);
  };
  copy(f.y, y, ystride, width, height);
  copy(f.u, u, ustride, cw, ch);
  copy(f.v, v, vstride, cw, ch);
  return f;
}

std::vector<yuv420_frame> ffmpeg_reference_decode(const std::vector<uint8_t>& stream, int width,
                                                  int height, std::string* error) {
  qvsim::scratch_dir_t dir;
  if (!dir.ok() || !qvsim::write_file_bytes(dir.file("in.h264"), stream)) {
    if (error) *error = "cannot write the stream to a temporary file";
    return {};
  }
  // Forces raw H.264 input and headerless yuv420p output, so out.yuv is nothing but frames laid
  // end to end.
  const std::vector<std::string> args = {
      "-f",       "h264",     "-i",      dir.file("in.h264"), "-f",
      "rawvideo", "-pix_fmt", "yuv420p", dir.file("out.yuv")};
  if (!qvsim::run_ffmpeg(args, dir.file("log.txt"), error)) return {};
  auto raw = qvsim::read_file_bytes(dir.file("out.yuv"));
  const size_t ysz = static_cast<size_t>(width) * height;
  const size_t csz = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  // For 5x3: 15 luma bytes plus 2 x 6 chroma bytes makes 27 bytes per frame.
  const size_t fsz = ysz + 2 * csz;
  // A zero frame size would make the modulo undefined. A leftover partial frame means width and
  // height do not match the stream.
  if (fsz == 0 || raw.size() % fsz != 0) {
    if (error) *error = "decoded size does not match the picture size";
    return {};
  }
  std::vector<yuv420_frame> out;
  for (size_t off = 0; off < raw.size(); off += fsz) {
    const uint8_t* p = raw.data() + off;
    // The raw output is packed, so each stride equals its plane's width.
    out.push_back(pack_planes(width, height, p, width, p + ysz, (width + 1) / 2, p + ysz + csz,
                              (width + 1) / 2));
  }
  return out;
}

uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
  // 64-bit FNV-1a: each byte is XORed in and then multiplied, wrapping modulo 2^64. Empty input
  // returns the starting value.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace qvtest
