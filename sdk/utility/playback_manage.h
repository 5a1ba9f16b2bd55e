// Record file readers: open a ".qvv" recording of version 1, 2 or 3, report
// its stream description and duration, and hand out its frames forwards or
// backwards, with random access by a percentage of the recording.
//
// A reader reads through one 2 MiB block holding two adjoining 1 MiB windows
// of the data region, so stepping over records and scanning a few bytes
// across a window edge rarely touches the file; a longer record (a large key
// picture) grows both windows to its size. Every length, index entry and
// trailer offset taken from the file is checked against the data region and
// the largest device frame before use: a bad one ends the data (or fails
// the open), it never makes the reader touch bytes outside its block.
//
// A reader is not safe for concurrent use and starts no thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/utility/file_io.h"
#include "sdk/utility/qvv_format.h"

#pragma pack(push, 1)
// The stream description of a recording, as open() reports it (the caller
// zero-fills it first).
struct playback_file_info_t {
  uint32_t version;
  uint64_t duration;  // milliseconds
  uint32_t video_format;
  uint32_t video_width;
  uint32_t video_height;
  uint32_t video_fps;
  uint32_t audio_format;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  char device_name[utility::QVV_TEXT_FIELD_SIZE];
  char device_sn[utility::QVV_TEXT_FIELD_SIZE];
};

// One frame of a recording; laid out as the interface's _PLAYBACK_FRAME.
struct playback_frame_info_ {
  int32_t type;    // PLAYBACK_FRAME_*
  int32_t length;  // data bytes as the record head stores them
  uint64_t time;   // milliseconds
  uint8_t* data;   // mem_zalloc block the caller frees, or null
  uint8_t display;
};
#pragma pack(pop)
static_assert(sizeof(playback_file_info_t) == 176);
static_assert(offsetof(playback_file_info_t, duration) == 4);
static_assert(offsetof(playback_file_info_t, device_name) == 40);
static_assert(sizeof(playback_frame_info_) == 25);
static_assert(offsetof(playback_frame_info_, time) == 8);
static_assert(offsetof(playback_frame_info_, data) == 16);
static_assert(offsetof(playback_frame_info_, display) == 24);

// Values of playback_frame_info_::type.
constexpr int32_t PLAYBACK_FRAME_VIDEO = 0;
constexpr int32_t PLAYBACK_FRAME_KEY = 1;
constexpr int32_t PLAYBACK_FRAME_AUDIO = 2;
constexpr int32_t PLAYBACK_FRAME_TEXT = 9;
constexpr int32_t PLAYBACK_FRAME_OTHER = 10;  // version 3 only

namespace utility {

class playback_manage_t {
 public:
  playback_manage_t(uint32_t version, uint32_t header_length, uint32_t head_size,
                    uint32_t scan_step);
  virtual ~playback_manage_t();
  playback_manage_t(const playback_manage_t&) = delete;
  playback_manage_t& operator=(const playback_manage_t&) = delete;

  // 0, or a LOCAL_ERR_* code (the reader is then closed).
  virtual uint32_t open(const char* path, playback_file_info_t* info);
  virtual void close();
  // Primes the windows near `percent` of the recording; false with nothing
  // changed outside 0..100.
  virtual bool seek(double percent);
  // The record at the cursor; the cursor moves past it. False at the end of
  // the data, where the cursor stays (a later call is false again).
  virtual bool next_frame(playback_frame_info_* frame, bool with_data);
  // The nearest video record before the cursor; the cursor is left at its
  // head. False at the start of the data.
  virtual bool prev_frame(playback_frame_info_* frame, bool with_data);
  // The time of the data region's first record (0 when it is unusable).
  virtual uint64_t first_frame_time();
  // After priming at an arbitrary byte: back to a video record head.
  virtual bool resync();

  uint32_t version() const { return version_; }
  // File offset of the cursor: a record head between reads.
  uint64_t position() const { return cursor_; }
  // Back to a position() taken earlier; false when it is not in the data.
  bool return_to(uint64_t position);

 protected:
  struct head_t {
    uint32_t type = 0;
    uint64_t time = 0;
    uint32_t length = 0;
  };

  // Shared first steps of open(): file, header, info fields. Fills header_.
  uint32_t open_common(const char* path, playback_file_info_t* info);
  // Version 1 and 2: a "qvv" trailer names the data end. False when the
  // trailer names an impossible end.
  bool check_trailer();
  // Version 1 and 2: duration from the first record and the last video
  // record found from the end of the data. False when none is found.
  bool duration_from_records(uint64_t* duration);
  // Reads a record head of this version from the file (not the windows).
  bool read_head_at(uint64_t offset, head_t* head);
  void decode_head(const uint8_t* bytes, head_t* head) const;
  void note_first_frame_time();

  // Per-version rules.
  virtual bool accepted_forward(uint32_t type) const;
  virtual bool accepted_backward(uint32_t type) const;
  virtual bool accepted_first(uint32_t type) const { return accepted_forward(type); }
  // Data bytes the record holds (version 3 adds the padding).
  virtual uint64_t data_size(const head_t& h) const { return h.length; }
  // True when the head ends the data.
  virtual bool ends_data(const head_t& h) const;
  virtual int32_t map_type(uint32_t type) const { return static_cast<int32_t>(type); }
  // The record head candidates for a start code found at `code`.
  virtual int head_candidates(uint64_t code, uint64_t out[2]) const;

  // A head at `at` that could be a record returned backwards: a type taken
  // backwards, data no longer than a device frame that end no later than
  // `limit`.
  bool plausible_backward(uint64_t at, const head_t& h, uint64_t limit) const;
  // No more data than one device frame: a reader takes no longer record.
  bool fits(const head_t& h) const;
  // Makes the windows hold the `size` bytes of the record at `at`, growing
  // them when the record is longer than one; the cursor is then at `at`.
  bool hold_record(uint64_t at, uint64_t size);

  // The windows.
  void alloc_block(uint32_t chunk);
  void prime(uint64_t offset);
  bool move(int64_t delta);
  bool read(void* dst, uint32_t n);
  bool peek(void* dst, uint32_t n);
  bool scan(bool forward);
  bool fill_forward();
  bool fill_backward();
  bool copy_out(uint64_t from, void* dst, uint32_t n) const;
  // Reads `n` bytes of the data region at `at`; returns how many arrived.
  int32_t read_data(uint64_t at, uint8_t* dst, uint32_t n);
  uint64_t low() const { return early_.off; }
  uint64_t high() const { return late_.len ? late_.off + late_.len : early_.off + early_.len; }
  bool in_late() const { return late_.len > 0 && cursor_ >= late_.off; }
  uint64_t data_end() const { return uint64_t{header_length_} + data_length_; }
  void release_block();

  // Moves the cursor to `pos`, priming there when the windows lack it.
  void set_cursor(uint64_t pos);
  // The data of the record whose head was just read, into `frame`.
  bool read_record(playback_frame_info_* frame, bool with_data, const head_t& h);
  bool skip_to_next_head(uint64_t bad);

  struct window_t {
    uint32_t half = 0;  // which half of the block
    uint32_t len = 0;
    uint64_t off = 0;  // file offset of its first byte
  };

  uint8_t* block_ = nullptr;
  window_t early_, late_;
  uint64_t cursor_ = 0;  // file offset, inside [low(), high()]
  bool primed_ = false;
  // The window size: QVV_READ_CHUNK, or the data length when that is
  // smaller (no record is longer than the data, and small files then need
  // no 2 MiB block); a record longer than that makes it the record's size.
  uint32_t chunk_ = QVV_READ_CHUNK;
  const uint32_t version_;
  const uint32_t header_length_;
  const uint32_t head_size_;
  const uint32_t scan_step_;
  int32_t file_size_ = 0;
  uint32_t data_length_ = 0;
  uint64_t first_time_ = 0;
  CFileReader file_;
  union {
    qvv_header_v1_t v1;
    qvv_header_v23_t v23;
  } header_{};
};

// What versions 1 and 2 share: seeking to a byte and finding a picture
// head from there, the trailer and the duration from the records.
class playback_manage_v12_t : public playback_manage_t {
 public:
  playback_manage_v12_t(uint32_t version, uint32_t header_length, uint32_t head_size)
      : playback_manage_t(version, header_length, head_size, 1) {}
  bool seek(double percent) override;
  bool resync() override;

 protected:
  // After the header fields: the trailer, the duration from the records
  // when the header gave none, then the first windows.
  uint32_t finish_open(uint64_t duration, playback_file_info_t* info);
};

class playback_manage_v1_t : public playback_manage_v12_t {
 public:
  playback_manage_v1_t();
  uint32_t open(const char* path, playback_file_info_t* info) override;
};

class playback_manage_v2_t : public playback_manage_v12_t {
 public:
  playback_manage_v2_t();
  uint32_t open(const char* path, playback_file_info_t* info) override;
};

class playback_manage_v3_t : public playback_manage_t {
 public:
  playback_manage_v3_t();
  ~playback_manage_v3_t() override;
  uint32_t open(const char* path, playback_file_info_t* info) override;
  void close() override;
  bool seek(double percent) override;

  // For tests: the file offset seek(percent) primes at, and the index.
  uint64_t seek_offset(double percent);
  std::vector<uint32_t> index() const;

 protected:
  bool accepted_forward(uint32_t type) const override;
  bool accepted_backward(uint32_t type) const override;
  bool accepted_first(uint32_t type) const override;
  uint64_t data_size(const head_t& h) const override;
  bool ends_data(const head_t& h) const override;
  int32_t map_type(uint32_t type) const override;
  int head_candidates(uint64_t code, uint64_t out[2]) const override;

 private:
  struct walk_t;
  // Follows the record heads from the end of the header up to `limit`,
  // rebuilding their index (from the recording's `start` time when it is
  // known). False when the file could not be read.
  bool walk(uint64_t limit, bool cut_short, std::optional<uint64_t> start, walk_t* out);
  // A file whose times or index do not fit its records: read up to its
  // last whole record.
  uint32_t open_cut_short(playback_file_info_t* info);

  uint64_t duration_ = 0;
  uint32_t* index_ = nullptr;
  uint32_t index_length_ = 0;  // bytes
};

// Opens a file with the reader of its version. Null on failure, with
// LOCAL_ERR_OPEN, LOCAL_ERR_SHORT or LOCAL_ERR_NOT_RECORDING in `error`.
// The reader comes from the SDK allocator: end it with
// playback_manage_destroy.
playback_manage_t* playback_manage_open(const char* path, playback_file_info_t* info,
                                        uint32_t* error);
void playback_manage_destroy(playback_manage_t* reader);

}  // namespace utility
