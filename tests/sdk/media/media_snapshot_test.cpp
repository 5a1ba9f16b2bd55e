/*
 * Exercises the local capture interface, looked up in the bio registry by its uid, which writes a
 * YUV picture to a BMP file. Each test builds a grey picture, captures it under a per-test output
 * folder, then checks the file's bytes, its size or its absence. Format 1 writes 32-bit pixels
 * after a 54-byte header, format 4 writes 16-bit 5-6-5 pixels after a 66-byte header, and formats
 * 2 and 3 write the same file as format 1. Refused arguments, missing folders and failed writes
 * must leave no file.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "sdk/media/picture.h"
#include "sdk/utility/local_capture.h"
#include "sdk/utility/utility_result_codes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Looks the interface up on each call and casts the int format to EBitmapFormat, so tests can also
// pass values outside the enum such as 0, 5 and -1.
int capture(const std::string& path, yuv_r* pic, int format) {
  auto* v = reinterpret_cast<local_capture_vtbl_t*>(bio_registry_find(local_capture_t::uid));
  EXPECT_NE(v, nullptr);
  return v->capture(path.c_str(), pic, static_cast<EBitmapFormat>(format));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A grey picture (Y = U = V = 128) of the given size.
struct grey_picture {
  yuv_r r;
  // Strides are wider than the picture (w + 4 for luma, w / 2 + 2 for chroma) and padding included
  // every byte is 128; chroma planes have h / 2 rows.
  grey_picture(int w, int h) {
    EXPECT_TRUE(r.create());
    const int ys = w + 4, cs = w / 2 + 2;
    EXPECT_TRUE(r.alloc_pic(w, h, ys, cs));
    std::memset(r.ydata(), 128, size_t(ys) * h);
    std::memset(r.udata(), 128, size_t(cs) * (h / 2));
    std::memset(r.vdata(), 128, size_t(cs) * (h / 2));
  }
  ~grey_picture() { r.release(); }
};

// Appends integers least significant byte first, the order BMP headers use; u32 is two u16 calls,
// low half first.
struct le_bytes {
  std::vector<uint8_t> b;
  le_bytes& u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  le_bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
};

class Snapshot : public ::testing::Test {
 protected:
  // Each fixture writes into the support output folder named media_snapshot, and file() joins a
  // name onto it.
  std::string dir = qvtest::output_dir("media_snapshot");
  std::string file(const std::string& name) { return (fs::path(dir) / name).string(); }
};

// Headers written out by hand for widths 1 to 4 and two rows; row padding
// to 4 bytes, pixels of whole 2x2 blocks only (an odd last column stays 0).
TEST_F(Snapshot, HeadersAndPixelsByteExact) {
  struct c {
    int format;
    int width;
    uint32_t stride;
  };
  // Stride is the BMP row length padded to 4 bytes, at 4 bytes a pixel for format 1 and 2 for
  // format 4: width 3 gives 12 and 8 (6 rounded up).
  const c cases[] = {{1, 1, 4},  {1, 2, 8},  {1, 3, 12}, {1, 4, 16},
                     {4, 1, 4},  {4, 2, 4},  {4, 3, 8},  {4, 4, 8}};
  for (const c& t : cases) {
    const int h = 2;
    grey_picture pic(t.width, h);
    const std::string path = file("w" + std::to_string(t.width) + "_f" + std::to_string(t.format) + ".bmp");
    ASSERT_EQ(capture(path, &pic.r, t.format), 0);

    const bool is565 = t.format == 4;
    // A 14-byte file header plus a 40-byte info header; format 4 adds three 4-byte colour masks.
    const uint32_t offset = is565 ? 66 : 54;
    const uint32_t pixel_bytes = t.stride * h;
    le_bytes e;
    e.b = {'B', 'M'};
    // File size is pixel bytes plus header: width 3 in format 1 gives 12 x 2 + 54 = 78.
    e.u32(pixel_bytes + offset).u16(0).u16(0).u32(offset);
    // Height is written as -2, which stores the top row first.
    e.u32(40).u32(uint32_t(t.width)).u32(uint32_t(-h)).u16(1).u16(is565 ? 16 : 32);
    // Compression 3 (bit fields) for 5-6-5 and 0 otherwise, then the pixel byte count and four
    // zero fields.
    e.u32(is565 ? 3 : 0).u32(pixel_bytes).u32(0).u32(0).u32(0).u32(0);
    if (is565) e.u32(0xF800).u32(0x07E0).u32(0x001F);
    ASSERT_EQ(e.b.size(), offset);
    for (int row = 0; row < h; ++row) {
      std::vector<uint8_t> line(t.stride, 0);
      // t.width / 2 * 2 rounds down to even, so width 3 fills columns 0 and 1 and leaves column 2
      // zero.
      for (int col = 0; col < t.width / 2 * 2; ++col) {
        if (is565) {
          line[size_t(col) * 2] = 0x10;  // 0x8410
          line[size_t(col) * 2 + 1] = 0x84;
        } else {
          // Blue, green and red of 128, then a zero byte.
          std::memcpy(&line[size_t(col) * 4], "\x80\x80\x80\x00", 4);
        }
      }
      e.b.insert(e.b.end(), line.begin(), line.end());
    }
    EXPECT_EQ(read_file(path), e.b) << "width " << t.width << " format " << t.format;
  }
}

TEST_F(Snapshot, FormatsTwoAndThreeWriteTheSameFileAsOne) {
  grey_picture pic(6, 4);
  ASSERT_EQ(capture(file("f1.bmp"), &pic.r, 1), 0);
  const auto one = read_file(file("f1.bmp"));
  // 6 pixels at 4 bytes give 24-byte rows; four rows after the 54-byte header make 150 bytes.
  ASSERT_EQ(one.size(), 54u + 24 * 4);
  for (int f : {2, 3}) {
    const std::string path = file("f" + std::to_string(f) + ".bmp");
    ASSERT_EQ(capture(path, &pic.r, f), 0);
    EXPECT_EQ(read_file(path), one);
  }
}

// A created but never allocated picture still yields a whole header with no pixel rows.
TEST_F(Snapshot, EmptyPictureGivesHeadersOnly) {
  yuv_r empty;
  ASSERT_TRUE(empty.create());
  for (int f : {1, 4}) {
    const std::string path = file("empty" + std::to_string(f) + ".bmp");
    ASSERT_EQ(capture(path, &empty, f), 0);
    auto bytes = read_file(path);
    ASSERT_EQ(bytes.size(), f == 4 ? 66u : 54u);
    uint32_t size;
    std::memcpy(&size, bytes.data() + 2, 4);
    EXPECT_EQ(size, bytes.size());
  }
  empty.release();
}

TEST_F(Snapshot, RefusedArgumentsWriteNoFile) {
  grey_picture pic(4, 4);
  yuv_r none;
  for (int f : {0, 5, -1}) {
    // Using f + 1 keeps a minus sign out of the name, so -1 becomes bad0.
    const std::string path = file("bad" + std::to_string(f + 1) + ".bmp");
    // Removed first, so the exists check can only see a file the refused call wrote.
    fs::remove(path);
    EXPECT_EQ(capture(path, &pic.r, f), LOCAL_ERR_ARGUMENT);
    EXPECT_FALSE(fs::exists(path));
  }
  const std::string path = file("null.bmp");
  fs::remove(path);
  EXPECT_EQ(capture(path, nullptr, 1), LOCAL_ERR_ARGUMENT);
  // A yuv_r that was never created counts as no picture.
  EXPECT_EQ(capture(path, &none, 1), LOCAL_ERR_ARGUMENT);
  auto* v = reinterpret_cast<local_capture_vtbl_t*>(bio_registry_find(local_capture_t::uid));
  EXPECT_EQ(v->capture(nullptr, &pic.r, BITMAP_FORMAT_RGB32), LOCAL_ERR_ARGUMENT);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Snapshot, ReplacesExistingFileAndReportsMissingFolder) {
  const std::string path = file("replace.bmp");
  { std::ofstream(path, std::ios::binary) << std::string(5000, 'x'); }
  grey_picture pic(2, 2);
  ASSERT_EQ(capture(path, &pic.r, 1), 0);
  // 2x2 at 4 bytes a pixel makes 16 pixel bytes, so the 5000-byte file was truncated rather than
  // overwritten in place.
  EXPECT_EQ(fs::file_size(path), 54u + 16);
  EXPECT_EQ(capture(file("no/such/folder/x.bmp"), &pic.r, 1), LOCAL_ERR_CREATE);
}

// A write that fails part-way (here: a file-size limit) is reported and
// leaves no partial snapshot behind.
TEST_F(Snapshot, WriteFailureIsReportedAndPartialFileRemoved) {
  const std::string path = file("limited.bmp");
  fs::remove(path);
  grey_picture pic(64, 64);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with it ignored,
  // the write fails instead and capture can report the failure.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // A 64x64 RGB32 picture needs 16384 pixel bytes, far past 1000.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = capture(path, &pic.r, 1);
  // The limit and the handler are restored before the checks, so a failed expectation cannot leave
  // later tests limited.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, LOCAL_ERR_CREATE);
  EXPECT_FALSE(fs::exists(path));
}

// Registering again adds no entry; a created object starts at one reference, so retain returns 2
// and two releases bring it to 0.
TEST(SnapshotRegistry, RegisteredAsCountOnlyObject) {
  const size_t before = bio_registry_size();
  register_local_capture_interfaces();
  EXPECT_EQ(bio_registry_size(), before);
  auto* v = bio_registry_find(local_capture_t::uid);
  ASSERT_NE(v, nullptr);
  auto* obj = bio_object_record(v, bio_method_count<local_capture_vtbl_t>());
  void* h = obj->create();
  EXPECT_EQ(obj->retain(h), 2);
  EXPECT_EQ(obj->release(h), 1);
  EXPECT_EQ(obj->release(h), 0);
}

}  // namespace
