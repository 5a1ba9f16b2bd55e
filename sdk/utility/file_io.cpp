/*
 * Implements the reader on a standard input file stream and the writer on a raw file descriptor
 * with a buffer of its own. The reader maps origins onto stream directions and lets the stream's
 * flags record every failure. The writer copies small writes into its buffer and hands the kept
 * bytes and any new parts to writev together, so bytes reach the file in call order. The writer's
 * failed_ plays the stream's failure flag: any failed call sets it, and only open clears it.
 */
#include "sdk/utility/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace utility {

namespace {

// Maps an origin to the stream's seek direction; false for an unknown one.
bool to_seekdir(int32_t origin, std::ios_base::seekdir* dir) {
  switch (origin) {
    case FILE_SEEK_BEGIN:
      *dir = std::ios_base::beg;
      return true;
    case FILE_SEEK_CURRENT:
      *dir = std::ios_base::cur;
      return true;
    case FILE_SEEK_END:
      *dir = std::ios_base::end;
      return true;
    default:
      return false;
  }
}

// Opening again always starts from a clean state, whatever the stream did
// before; a failed open leaves the failure flag set.
bool open_stream(std::ifstream& s, const char* path, std::ios_base::openmode mode) {
  if (s.is_open()) s.close();
  s.clear();
  if (path == nullptr) {
    s.setstate(std::ios_base::failbit);
    return false;
  }
  s.open(path, mode);
  if (!s.is_open()) {
    s.setstate(std::ios_base::failbit);
    return false;
  }
  s.clear();
  return true;
}

// A positioning from an unknown origin fails like any other failed one.
void seek_stream(std::ifstream& s, int32_t origin, int32_t offset) {
  std::ios_base::seekdir dir;
  if (!to_seekdir(origin, &dir))
    s.setstate(std::ios_base::failbit);
  else
    s.seekg(offset, dir);
}

bool close_stream(std::ifstream& s) {
  if (!s.is_open()) return false;
  // The buffer's own close reports failure as a null return, so the flag is set by hand for later
  // calls to see.
  if (s.rdbuf()->close() == nullptr) {
    s.setstate(std::ios_base::failbit);
    return false;
  }
  return true;
}

}  // namespace

bool CFileReader::open(const char* path, std::ios_base::openmode mode) {
  return open_stream(s_, path, mode | std::ios_base::in);
}

bool CFileReader::close() { return close_stream(s_); }

bool CFileReader::read(void* buffer, uint32_t count, int32_t* got) {
  s_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
  // gcount counts the bytes of this read even when it stops early: reading 100 with 40 bytes left
  // gives 40 and false, since end of file also sets the failure flag.
  if (got) *got = static_cast<int32_t>(s_.gcount());
  return !s_.fail() && !s_.bad();
}

// On a failed stream seekg does nothing, so rewinding never clears a failure; only open does.
void CFileReader::rewind() { s_.seekg(0, std::ios_base::beg); }

bool CFileReader::seek(int32_t origin, int32_t offset) {
  seek_stream(s_, origin, offset);
  return true;
}

int64_t CFileReader::tell() {
  if (s_.fail()) return -1;
  return static_cast<int64_t>(s_.tellg());
}

int32_t CFileReader::size() {
  s_.seekg(0, std::ios_base::end);
  int64_t end = tell();
  s_.seekg(0, std::ios_base::beg);
  // A failed seek to either end shows here; a 3 GiB file also gives -1, since its end passes the
  // signed 32-bit limit.
  if (end < 0 || s_.fail()) return -1;
  if (end > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(end);
}

CFileWriter::~CFileWriter() {
  if (is_open()) close();
  delete[] buffer_;
}

bool CFileWriter::open(const char* path, std::ios_base::openmode mode) {
  if (is_open()) close();
  failed_ = false;
  kept_ = 0;
  if (path == nullptr) {
    failed_ = true;
    return false;
  }
  // As the standard file streams do: output alone creates or cuts; with
  // input the file must exist and keeps its bytes.
  const int flags = (mode & std::ios_base::in) ? O_RDWR : (O_WRONLY | O_CREAT | O_TRUNC);
  // O_CLOEXEC keeps the descriptor out of programs started by exec; the process umask narrows 0666
  // when the file is created.
  fd_ = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  // Allocated once and reused when the writer is opened again; only the destructor frees it.
  if (!buffer_) buffer_ = new unsigned char[k_buffer_size];
  return true;
}

// What is kept still goes out, even after a failed positioning.
bool CFileWriter::close() {
  if (!is_open()) return false;
  // The close runs even when writing out the kept bytes failed, so the descriptor is always given
  // back.
  bool ok = kept_ == 0 || write_out(nullptr, 0);
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  kept_ = 0;
  if (!ok) failed_ = true;
  return ok;
}

bool CFileWriter::write_out(const iovec* more, int n) {
  iovec parts[3];
  int count = 0;
  // At most three parts: the kept bytes and up to two from write_through, with empty parts
  // dropped.
  if (kept_ > 0) parts[count++] = {buffer_, kept_};
  for (int i = 0; i < n; ++i)
    if (more[i].iov_len > 0) parts[count++] = more[i];
  iovec* at = parts;
  size_t left = 0;
  for (int i = 0; i < count; ++i) left += parts[i].iov_len;
  while (left > 0) {
    const ssize_t w = ::writev(fd_, at, count);
    // An interrupted call is retried; a zero return with bytes left counts as failure rather than
    // looping.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      // Dropping the kept bytes stops close from trying them again.
      kept_ = 0;
      return false;
    }
    left -= static_cast<size_t>(w);
    size_t done = static_cast<size_t>(w);
    // Parts of 10 and 20 bytes with 15 written: the first is dropped and the second starts 5 bytes
    // in, 15 left.
    while (count > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  kept_ = 0;
  return true;
}

bool CFileWriter::usable() {
  if (!is_open()) failed_ = true;
  return !failed_;
}

bool CFileWriter::write(const void* buffer, uint32_t count) {
  if (!usable()) return false;
  // With 8000 bytes kept, 192 more are only copied; 193 go out with the kept ones in one writev.
  if (count <= k_buffer_size - kept_) {
    if (count > 0) std::memcpy(buffer_ + kept_, buffer, count);
    kept_ += count;
    return true;
  }
  const iovec part{const_cast<void*>(buffer), count};
  return write_out(&part, 1);
}

bool CFileWriter::write_through(const void* first, size_t first_count, const void* second,
                                size_t second_count) {
  if (!usable()) return false;
  const iovec parts[2] = {{const_cast<void*>(first), first_count},
                          {const_cast<void*>(second), second_count}};
  return write_out(parts, 2);
}

bool CFileWriter::flush() {
  if (!usable()) return false;
  return kept_ == 0 || write_out(nullptr, 0);
}

bool CFileWriter::seek(int32_t origin, int32_t offset) {
  int whence;
  switch (origin) {
    case FILE_SEEK_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_SEEK_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      // An unknown origin fails but returns true, as the reader's seek does.
      failed_ = true;
      return true;
  }
  // Kept bytes go out at the old position first; when that fails, lseek is skipped.
  if (flush() && ::lseek(fd_, offset, whence) < 0) failed_ = true;
  return true;
}

uint32_t CFileWriter::tell() {
  if (!is_open() || failed_) return 0xFFFFFFFFu;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    failed_ = true;
    return 0xFFFFFFFFu;
  }
  // Kept bytes are not yet in the file, so they are added to the descriptor's position; position
  // 4294967290 with 10 kept gives 4.
  return static_cast<uint32_t>(static_cast<int64_t>(at) + kept_);
}

}  // namespace utility
