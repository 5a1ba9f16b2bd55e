// Bytes with nothing readable behind them: a copy placed at the very end of
// a readable page that an inaccessible page follows, so that a reader that
// goes one byte past them faults at once instead of reading whatever
// happens to lie there (which a sanitizer cannot see inside an
// uninstrumented library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvtest {

class guarded_bytes {
 public:
  explicit guarded_bytes(std::string_view bytes);
  ~guarded_bytes();
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;

  const char* data() const { return data_; }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  void* map_ = nullptr;
  size_t map_size_ = 0;
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qvtest
