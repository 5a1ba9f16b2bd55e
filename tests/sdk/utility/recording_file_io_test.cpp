/*
 * Tests the buffered file reader and writer against real files placed in a folder named after the
 * running test. Reader tests check that a short read hands back the bytes it got and then marks
 * the reader failed. While failed, later reads, tell and size give nothing until open is called
 * again. They also cover seeking from each origin, an empty file and files around 2 GiB. Writer
 * tests check that open empties a file unless the input flag is given, that kept, large and
 * gathered writes reach the file in order, and that a full device is reported.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "sdk/utility/file_io.h"
#include "tests/sdk/utility/recording_helpers.h"

namespace {

using utility::CFileReader;
using utility::CFileWriter;
using utility::FILE_SEEK_BEGIN;
using utility::FILE_SEEK_CURRENT;
using utility::FILE_SEEK_END;

// The write result is a non-fatal expectation, so a failed write lets the test go on and fail
// later on the file's contents.
std::string make_file(const std::string& name, const std::string& content) {
  std::string path = rectest::test_file(name);
  EXPECT_TRUE(qvtest::write_file_bytes(path, qvtest::bytes_t(content.begin(), content.end())));
  return path;
}

TEST(FileReader, ShortReadFailsAndTheFailureSticksUntilReopened) {
  std::string path = make_file("short.bin", "0123456789abcdefg");  // 17 bytes
  CFileReader r;
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  char buf[16] = {};
  int32_t got = -1;
  // Of the 17 bytes, 5 remain past offset 12, so asking for 12 returns false with got = 5 and buf
  // holding "cdefg".
  ASSERT_TRUE(r.seek(FILE_SEEK_BEGIN, 12));
  EXPECT_FALSE(r.read(buf, 12, &got));
  EXPECT_EQ(got, 5);
  EXPECT_EQ(std::string(buf, 5), "cdefg");
  EXPECT_TRUE(r.failed());

  // Every later read and positioning does nothing.
  EXPECT_TRUE(r.seek(FILE_SEEK_BEGIN, 0));  // seek reports nothing itself
  EXPECT_FALSE(r.read(buf, 1, &got));
  EXPECT_EQ(got, 0);
  // While failed, tell and size give -1 instead of a position or a length.
  EXPECT_EQ(r.tell(), -1);
  EXPECT_EQ(r.size(), -1);
  r.rewind();
  EXPECT_FALSE(r.read(buf, 1, nullptr));

  // Only a fresh open clears the failure; reading from offset 0 works again.
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(r.read(buf, 4, &got));
  EXPECT_EQ(std::string(buf, 4), "0123");
}

TEST(FileReader, Positioning) {
  std::string path = make_file("seek.bin", "0123456789");
  CFileReader r;
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_EQ(r.size(), 10);
  EXPECT_EQ(r.tell(), 0);  // size leaves the position at the start
  char buf[4];
  // In a 10-byte file, 4 before the end is offset 6, so the read yields "6789".
  r.seek(FILE_SEEK_END, -4);
  ASSERT_TRUE(r.read(buf, 4, nullptr));
  EXPECT_EQ(std::string(buf, 4), "6789");
  r.seek(FILE_SEEK_BEGIN, 2);
  // A CURRENT offset adds to the present position: 2 + 3 = 5.
  r.seek(FILE_SEEK_CURRENT, 3);
  EXPECT_EQ(r.tell(), 5);
  ASSERT_TRUE(r.read(buf, 2, nullptr));
  EXPECT_EQ(std::string(buf, 2), "56");
  r.rewind();
  ASSERT_TRUE(r.read(buf, 1, nullptr));
  EXPECT_EQ(buf[0], '0');
  // Before the start, or an unknown origin: the next read fails.
  r.seek(FILE_SEEK_BEGIN, -1);
  EXPECT_FALSE(r.read(buf, 1, nullptr));
  // The failed read above sticks, so the reader is reopened before the unknown origin 7 is tried.
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  r.seek(7, 0);
  EXPECT_FALSE(r.read(buf, 1, nullptr));
}

TEST(FileReader, EmptyFileHasSizeZero) {
  std::string path = make_file("empty.bin", "");
  CFileReader r;
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_EQ(r.size(), 0);
  EXPECT_EQ(r.tell(), 0);
}

// The readers hold sizes as signed 32 bits: a larger file has no size
// rather than a wrong one.
TEST(FileReader, FileOf2GiBOrMoreHasNoSize) {
  std::string path = rectest::test_file("big.bin");
  {
    CFileWriter w;
    ASSERT_TRUE(w.open(path.c_str(), std::ios::binary));
  }
  std::error_code ec;
  // 0x80000000 is 2^31, one past the largest signed 32-bit value. The file is sparse, so no data
  // blocks are written.
  std::filesystem::resize_file(path, 0x80000000ull, ec);  // sparse
  if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
  CFileReader r;
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_EQ(r.size(), -1);
  r.close();
  // 0x7fffffff, the largest signed 32-bit value, is still reported as the size.
  std::filesystem::resize_file(path, 0x7fffffffull, ec);
  ASSERT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_EQ(r.size(), 0x7fffffff);
  r.close();
  std::filesystem::remove(path);
}

TEST(FileIo, OpenFailuresAndTheLocale) {
  // Opening leaves the process locale as it was.
  std::string before = setlocale(LC_ALL, nullptr);
  // setlocale returns null when the locale is unavailable; the expected locale then stays the one
  // found before.
  const char* set = setlocale(LC_ALL, "C.UTF-8");
  std::string expected = set ? set : before;

  CFileReader r;
  CFileWriter w;
  std::string missing = rectest::test_file("no/such/folder/f.bin");
  EXPECT_FALSE(r.open(missing.c_str(), std::ios::binary));
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.is_open());
  EXPECT_FALSE(w.open(missing.c_str(), std::ios::binary));
  EXPECT_TRUE(w.failed());
  // A null path is refused like a missing one.
  EXPECT_FALSE(r.open(nullptr, std::ios::binary));
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), expected);

  std::string path = make_file("locale.bin", "x");
  EXPECT_TRUE(r.open(path.c_str(), std::ios::binary));
  EXPECT_TRUE(w.open(rectest::test_file("locale_out.bin").c_str(), std::ios::binary));
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), expected);
  setlocale(LC_ALL, before.c_str());
}

TEST(FileWriter, OpenEmptiesAnExistingFileAndWritesBinary) {
  std::string path = make_file("out.bin", "old content that is long");
  CFileWriter w;
  ASSERT_TRUE(w.open(path.c_str(), std::ios::binary));
  const char data[] = {'a', '\n', '\r', '\0', 'b'};
  ASSERT_TRUE(w.write(data, sizeof(data)));
  // tell counts bytes accepted, including ones not yet sent to the file.
  EXPECT_EQ(w.tell(), 5u);
  w.seek(FILE_SEEK_BEGIN, 1);
  ASSERT_TRUE(w.write("N", 1));
  // After overwriting offset 1, seeking to the end returns to 5, so 'z' becomes the sixth byte.
  w.seek(FILE_SEEK_END, 0);
  ASSERT_TRUE(w.write("z", 1));
  EXPECT_EQ(w.tell(), 6u);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(qvtest::read_file_bytes(path), (qvtest::bytes_t{'a', 'N', '\r', 0, 'b', 'z'}));

  // With the input flag an existing file is kept and overwritten in place.
  ASSERT_TRUE(w.open(path.c_str(), std::ios::in | std::ios::binary));
  ASSERT_TRUE(w.write("Q", 1));
  ASSERT_TRUE(w.close());
  EXPECT_EQ(qvtest::read_file_bytes(path), (qvtest::bytes_t{'Q', 'N', '\r', 0, 'b', 'z'}));
}

// Kept bytes and a write too large to keep leave together, in order; a
// flush then leaves the file whole.
TEST(FileWriter, LargeWritesFollowTheKeptBytesInOrder) {
  std::string path = rectest::test_file("large.bin");
  CFileWriter w;
  ASSERT_TRUE(w.open(path.c_str(), std::ios::binary));
  qvtest::bytes_t expected;
  // The sizes mix small writes with ones over 8192 and the neighbours 8191 and 8192, so large
  // writes follow both small and large ones.
  for (uint32_t size : {3u, 70000u, 5u, 8192u, 1u, 8191u, 20000u}) {
    qvtest::bytes_t part(size);
    // Each byte depends on its offset in the whole stream, so a part written twice, dropped or out
    // of order changes the file.
    for (uint32_t i = 0; i < size; ++i) part[i] = static_cast<uint8_t>(expected.size() + i * 7);
    ASSERT_TRUE(w.write(part.data(), size));
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(w.tell(), expected.size());
  }
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(qvtest::read_file_bytes(path), expected);
  ASSERT_TRUE(w.close());
  // A second close on a closed writer reports false.
  EXPECT_FALSE(w.close());
  EXPECT_EQ(qvtest::read_file_bytes(path), expected);
}

// A gathered write sends what is kept, then both parts, in order, and
// leaves nothing behind: the file holds every byte once it returns.
TEST(FileWriter, GatheredWritesFollowTheKeptBytesAndLeaveNothingKept) {
  std::string path = rectest::test_file("gathered.bin");
  CFileWriter w;
  ASSERT_TRUE(w.open(path.c_str(), std::ios::binary));
  qvtest::bytes_t expected;
  auto bytes = [&](uint32_t size) {
    qvtest::bytes_t part(size);
    for (uint32_t i = 0; i < size; ++i) part[i] = static_cast<uint8_t>(expected.size() + i * 13);
    return part;
  };
  struct step_t {
    uint32_t kept, first, second;  // a plain write first, then the gathered one
  };
  // The cases include empty kept bytes, empty first or second parts and an all-empty step, which
  // must still write what is kept.
  for (const step_t& s : {step_t{3, 24, 70000}, step_t{0, 5, 0}, step_t{1, 0, 100},
                          step_t{8000, 30, 9000}, step_t{0, 0, 0}}) {
    const qvtest::bytes_t kept = bytes(s.kept);
    ASSERT_TRUE(w.write(kept.data(), s.kept));
    expected.insert(expected.end(), kept.begin(), kept.end());
    const qvtest::bytes_t first = bytes(s.first);
    expected.insert(expected.end(), first.begin(), first.end());
    const qvtest::bytes_t second = bytes(s.second);
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_TRUE(w.write_through(first.data(), first.size(), second.data(), second.size()));
    // The file is read back without a flush: write_through must have sent the kept bytes and both
    // parts before returning.
    EXPECT_EQ(qvtest::read_file_bytes(path), expected)
        << s.kept << "/" << s.first << "/" << s.second;
    EXPECT_EQ(w.tell(), expected.size());
  }
  ASSERT_TRUE(w.close());
  EXPECT_EQ(qvtest::read_file_bytes(path), expected);
}

TEST(FileWriter, AFullDeviceIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CFileWriter w;
  ASSERT_TRUE(w.open("/dev/full", std::ios::binary));
  EXPECT_TRUE(w.write("abc", 3));  // still in the buffer
  // /dev/full accepts writes into the buffer but rejects them on flush, so the failure first shows
  // here.
  EXPECT_FALSE(w.flush());
  EXPECT_TRUE(w.failed());
  // Once failed, plain and gathered writes are refused without touching the device.
  EXPECT_FALSE(w.write("d", 1));
  EXPECT_FALSE(w.write_through("e", 1, "f", 1));

  // A gathered write reports the full device at once.
  ASSERT_TRUE(w.open("/dev/full", std::ios::binary));
  EXPECT_FALSE(w.write_through("g", 1, "h", 1));
  EXPECT_TRUE(w.failed());
}

}  // namespace
