// JPEG through libjpeg: RGBA pictures written as RGB, errors turned into a
// failed result instead of the library's exit.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/image.h"

namespace {

struct jump_error {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<jump_error*>(info->err);
  std::longjmp(e->jump, 1);
}

void silent(j_common_ptr) {}

// Warnings are dropped, except that the data ended before the last line
// (the decoder's client data says whether all lines are in): the rest of
// such a picture would be made up, so it is refused at once.
void on_message(j_common_ptr info, int level) {
  const bool* all_lines = static_cast<const bool*>(info->client_data);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF && !(all_lines && *all_lines))
    on_error(info);
}

// The size a picture of w x h is shown at within a box: scaled down to fit,
// its aspect kept, never scaled up. A box of 0 x 0 bounds nothing.
void fitted(uint32_t w, uint32_t h, uint32_t box_w, uint32_t box_h, uint32_t* out_w,
            uint32_t* out_h) {
  *out_w = w;
  *out_h = h;
  if (box_w == 0 || box_h == 0 || (w <= box_w && h <= box_h)) return;
  // Whichever side is cut more sets the scale for both.
  if (uint64_t{w} * box_h >= uint64_t{h} * box_w) {
    *out_w = box_w;
    *out_h = static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{h} * box_w / w));
  } else {
    *out_h = box_h;
    *out_w = static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{w} * box_h / h));
  }
}

// Averages RGB rows of `in_w` pixels into `out_w` x `out_h`, fed one row at
// a time, so that only one output row's sums are held besides the result.
class row_shrinker {
 public:
  void reset(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
    in_w_ = in_w;
    in_h_ = in_h;
    out_w_ = out_w;
    out_h_ = out_h;
    y_ = row_ = 0;
    sums_.assign(static_cast<size_t>(out_w) * 3, 0);
    counts_.assign(out_w, 0);
    out_.assign(static_cast<size_t>(out_w) * out_h * 3, 0);
  }
  void add(const uint8_t* row) {
    const auto oy = static_cast<uint32_t>(uint64_t{y_} * out_h_ / in_h_);
    if (oy != row_) flush();
    row_ = oy;
    for (uint32_t x = 0; x < in_w_; ++x) {
      const auto ox = static_cast<size_t>(uint64_t{x} * out_w_ / in_w_);
      for (size_t c = 0; c < 3; ++c) sums_[ox * 3 + c] += row[size_t{x} * 3 + c];
      ++counts_[ox];
    }
    if (++y_ == in_h_) flush();
  }
  std::vector<uint8_t>& result() { return out_; }

 private:
  void flush() {
    uint8_t* dst = out_.data() + static_cast<size_t>(row_) * out_w_ * 3;
    for (size_t ox = 0; ox < out_w_; ++ox) {
      const uint32_t n = std::max<uint32_t>(counts_[ox], 1);
      for (size_t c = 0; c < 3; ++c) dst[ox * 3 + c] = static_cast<uint8_t>(sums_[ox * 3 + c] / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
  }
  uint32_t in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0;
  uint32_t y_ = 0, row_ = 0;
  std::vector<uint32_t> sums_, counts_;
  std::vector<uint8_t> out_;
};

// What one decode reads and makes. It lives outside the function that sets
// the jump point, so a jump back leaves its state well defined.
struct decode_job {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  uint64_t max_pixels = 0;
  uint32_t box_w = 0, box_h = 0;
  uint32_t out_w = 0, out_h = 0;
  bool all_lines = false;
  std::vector<uint8_t> row;
  row_shrinker shrink;
};

bool run_decode(jpeg_decompress_struct* d, jump_error* err, decode_job* job) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(d);
  d->client_data = &job->all_lines;
  jpeg_mem_src(d, job->bytes, static_cast<unsigned long>(job->length));
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK ||
      static_cast<uint64_t>(d->image_width) * d->image_height > job->max_pixels)
    return false;
  fitted(d->image_width, d->image_height, job->box_w, job->box_h, &job->out_w, &job->out_h);
  // The library's cheapest reduction (M/8) that still covers the shown
  // size; what remains is averaged away row by row.
  d->scale_num = 8;
  d->scale_denom = 8;
  for (unsigned m = 1; m < 8; ++m)
    if ((uint64_t{d->image_width} * m + 7) / 8 >= job->out_w &&
        (uint64_t{d->image_height} * m + 7) / 8 >= job->out_h) {
      d->scale_num = m;
      break;
    }
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  job->out_w = std::min<uint32_t>(job->out_w, d->output_width);
  job->out_h = std::min<uint32_t>(job->out_h, d->output_height);
  job->row.assign(static_cast<size_t>(d->output_width) * 3, 0);
  job->shrink.reset(d->output_width, d->output_height, job->out_w, job->out_h);
  while (d->output_scanline < d->output_height) {
    JSAMPROW r = job->row.data();
    if (jpeg_read_scanlines(d, &r, 1) != 1) return false;
    job->shrink.add(job->row.data());
  }
  // A missing end marker after the last line costs nothing.
  job->all_lines = true;
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

std::vector<uint8_t> UIImageJPEGRepresentation(const UIImage& image, double quality) {
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0 || image.rgba().size() != static_cast<size_t>(w) * h * 4) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0, j = 0; i < image.rgba().size(); i += 4, j += 3)
    std::copy_n(&image.rgba()[i], 3, &rgb[j]);
  jpeg_compress_struct c{};
  jump_error err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = silent;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  const int q = static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100 + 0.5);
  jpeg_set_quality(&c, std::max(q, 1), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

namespace platform_detail {

bool decodeJpeg(const uint8_t* bytes, size_t length, uint64_t maxPixels, uint32_t boxWidth,
                uint32_t boxHeight, int* width, int* height, std::vector<uint8_t>* rgb) {
  if (length == 0) return false;
  jpeg_decompress_struct d{};
  jump_error err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = silent;
  err.mgr.emit_message = on_message;
  decode_job job;
  job.bytes = bytes;
  job.length = length;
  job.max_pixels = maxPixels;
  job.box_w = boxWidth;
  job.box_h = boxHeight;
  const bool ok = run_decode(&d, &err, &job);
  jpeg_destroy_decompress(&d);
  if (!ok) return false;
  *width = static_cast<int>(job.out_w);
  *height = static_cast<int>(job.out_h);
  *rgb = std::move(job.shrink.result());
  return true;
}

}  // namespace platform_detail

namespace platform_test {

bool readJpeg(const std::vector<uint8_t>& bytes, int* width, int* height,
              std::vector<uint8_t>* rgb) {
  return platform_detail::decodeJpeg(bytes.data(), bytes.size(), UINT64_MAX, 0, 0, width, height,
                                     rgb);
}

}  // namespace platform_test
