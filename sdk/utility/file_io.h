// Binary input and output files of the local-file components.
//
// Both keep the standard stream's error state: a failed operation sets the
// failure flag, which stays set until the file is opened again, and every
// later read, write or positioning then does nothing and fails.
#pragma once
#include <sys/uio.h>

#include <cstdint>
#include <fstream>
#include <ios>

namespace utility {

// Positioning origins of seek().
constexpr int32_t FILE_SEEK_BEGIN = 0;
constexpr int32_t FILE_SEEK_CURRENT = 1;
constexpr int32_t FILE_SEEK_END = 2;

class CFileReader {
 public:
  // Opens for reading (the input flag is always added). True when a file is
  // open afterwards. The process locale is not touched.
  bool open(const char* path, std::ios_base::openmode mode);
  // Closes the file; a failed close sets the failure flag.
  bool close();
  bool is_open() const { return s_.is_open(); }
  bool failed() const { return s_.fail(); }

  // Reads up to count bytes; `got` (may be null) receives how many arrived.
  // False when the read failed or met the end of the file early.
  bool read(void* buffer, uint32_t count, int32_t* got);
  void rewind();
  // Always true: a positioning that fails shows in the next read.
  bool seek(int32_t origin, int32_t offset);
  // -1 when the stream has failed.
  int64_t tell();
  // The file's size, leaving the position at the start; -1 when the stream
  // has failed or the size does not fit the signed 32 bits callers hold.
  int32_t size();

 private:
  std::ifstream s_;
};

// Written straight to the file descriptor from a buffer of its own: a
// small write is kept until the next flush or a write that does not fit,
// and a write that does not fit leaves together with what is kept, in one
// system call. A failure sets the failure flag as the reader's does.
class CFileWriter {
 public:
  CFileWriter() = default;
  ~CFileWriter();
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;

  // Opens for writing (the output flag is always added). Binary output
  // creates the file or cuts it to length 0; adding the input flag opens
  // an existing file without cutting it.
  bool open(const char* path, std::ios_base::openmode mode);
  // Flushes and closes; a failed close sets the failure flag.
  bool close();
  bool is_open() const { return fd_ >= 0; }
  bool failed() const { return failed_; }

  bool write(const void* buffer, uint32_t count);
  // Hands what is kept, then the two parts, to the system in one call,
  // without copying the parts: for a record whose bytes lie in two places.
  bool write_through(const void* first, size_t first_count, const void* second,
                     size_t second_count);
  // Hands what is buffered to the system, so that a full disk shows now
  // rather than at some later write.
  bool flush();
  bool seek(int32_t origin, int32_t offset);
  // The write position truncated to 32 bits (all ones when failed).
  uint32_t tell();

 private:
  static constexpr uint32_t k_buffer_size = 8192;
  // Open and not failed; a writer that is not open is marked failed.
  bool usable();
  // Writes the kept bytes and then the `n` parts after them, looping over
  // short writes.
  bool write_out(const iovec* more, int n);

  int fd_ = -1;
  bool failed_ = false;
  uint32_t kept_ = 0;
  unsigned char* buffer_ = nullptr;  // k_buffer_size bytes once opened
};

}  // namespace utility
