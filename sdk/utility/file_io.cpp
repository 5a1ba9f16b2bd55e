#include "sdk/utility/file_io.h"

#include <limits>
#include <type_traits>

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
template <class Stream>
bool open_stream(Stream& s, const char* path, std::ios_base::openmode mode) {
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
template <class Stream>
void seek_stream(Stream& s, int32_t origin, int32_t offset) {
  std::ios_base::seekdir dir;
  if (!to_seekdir(origin, &dir))
    s.setstate(std::ios_base::failbit);
  else if constexpr (std::is_base_of_v<std::istream, Stream>)
    s.seekg(offset, dir);
  else
    s.seekp(offset, dir);
}

template <class Stream>
bool close_stream(Stream& s) {
  if (!s.is_open()) return false;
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
  if (got) *got = static_cast<int32_t>(s_.gcount());
  return !s_.fail() && !s_.bad();
}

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
  if (end < 0 || s_.fail()) return -1;
  if (end > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(end);
}

bool CFileWriter::open(const char* path, std::ios_base::openmode mode) {
  return open_stream(s_, path, mode | std::ios_base::out);
}

bool CFileWriter::close() { return close_stream(s_); }

bool CFileWriter::write(const void* buffer, uint32_t count) {
  s_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
  return !s_.fail() && !s_.bad();
}

bool CFileWriter::flush() {
  s_.flush();
  return !s_.fail() && !s_.bad();
}

bool CFileWriter::seek(int32_t origin, int32_t offset) {
  seek_stream(s_, origin, offset);
  return true;
}

uint32_t CFileWriter::tell() { return static_cast<uint32_t>(static_cast<int64_t>(s_.tellp())); }

}  // namespace utility
