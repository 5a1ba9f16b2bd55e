#include "sdk/utility/playback_manage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <vector>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/no_destructor.h"
#include "sdk/runtime/times.h"
#include "sdk/utility/utility_result_codes.h"

namespace utility {

namespace {

// A version 3 video record written from a device frame holds the 16-byte
// frame information first; the picture's start code follows it.
constexpr uint32_t V3_FRAME_INFO_SIZE = 16;

// Bytes the search for the last record reads from the file at a time.
constexpr uint32_t TAIL_SCAN_BLOCK = 0x10000;

uint32_t le32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}
uint64_t le64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Copies a header text field (not necessarily terminated) into an info
// field that keeps its terminating NUL.
void copy_field(char (&dst)[QVV_TEXT_FIELD_SIZE], const char (&src)[QVV_TEXT_FIELD_SIZE]) {
  memcpy(dst, src, strnlen(src, QVV_TEXT_FIELD_SIZE - 1));
}

template <class Header>
void fill_info(const Header& h, playback_file_info_t* info) {
  info->video_format = h.video_format;
  info->video_width = h.video_width;
  info->video_height = h.video_height;
  info->video_fps = h.video_fps;
  info->audio_format = h.audio_format;
  info->audio_channels = h.audio_channels;
  info->audio_sample_rate = h.audio_sample_rate;
  copy_field(info->device_name, h.device_name);
  copy_field(info->device_sn, h.device_sn);
}

void header_times(const qvv_header_v23_t& h, uint64_t* start, uint64_t* end) {
  memcpy(start, &h.start_time_ms, sizeof(*start));
  memcpy(end, &h.end_time_ms, sizeof(*end));
}

bool valid_percent(double percent) { return percent >= 0.0 && percent <= 100.0; }

// Seconds of a version 1 date text, or -1 when the text is not a date.
int64_t v1_date_seconds(const char (&field)[QVV_V1_DATE_FIELD_SIZE]) {
  // Reader threads may still run while the process ends: never destroyed.
  static const no_destructor<std::regex> pattern(R"(\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2})");
  const std::string text(field, strnlen(field, sizeof(field)));
  if (!std::regex_match(text, *pattern)) return -1;
  return times_r::string2time(text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Base reader.

playback_manage_t::playback_manage_t(uint32_t version, uint32_t header_length, uint32_t head_size,
                                     uint32_t scan_step)
    : version_(version),
      header_length_(header_length),
      head_size_(head_size),
      scan_step_(scan_step) {}

playback_manage_t::~playback_manage_t() {
  if (file_.is_open()) file_.close();
  release_block();
}

void playback_manage_t::release_block() {
  if (block_) mem_free(block_);
  block_ = nullptr;
  early_ = late_ = window_t{};
  late_.half = 1;
  cursor_ = 0;
  primed_ = false;
}

uint32_t playback_manage_t::open(const char*, playback_file_info_t*) { return 0; }
bool playback_manage_t::seek(double) { return false; }
bool playback_manage_t::resync() { return false; }

void playback_manage_t::close() {
  if (file_.is_open()) file_.close();
  release_block();
  file_size_ = 0;
  data_length_ = 0;
}

uint32_t playback_manage_t::open_common(const char* path, playback_file_info_t* info) {
  first_time_ = 0;
  if (path == nullptr || info == nullptr) return LOCAL_ERR_ARGUMENT;
  if (!file_.open(path, std::ios_base::binary)) return LOCAL_ERR_OPEN;
  const int32_t size = file_.size();
  if (size <= 0) {
    close();
    return LOCAL_ERR_NOT_RECORDING;
  }
  int32_t got = 0;
  file_.read(&header_, header_length_, &got);
  if (got < static_cast<int32_t>(header_length_)) {
    close();
    return LOCAL_ERR_SHORT;
  }
  file_size_ = size;
  data_length_ = static_cast<uint32_t>(size) - header_length_;
  if (data_length_ == 0) {
    close();
    return LOCAL_ERR_NOT_RECORDING;
  }

  info->version = version_;
  if (version_ == 1)
    fill_info(header_.v1, info);
  else
    fill_info(header_.v23, info);
  return 0;
}

void playback_manage_t::decode_head(const uint8_t* b, head_t* h) const {
  h->type = le32(b);
  if (head_size_ == QVV_V1_RECORD_HEAD_SIZE) {
    h->time = le32(b + 4);
    h->length = le32(b + 8);
  } else {
    h->time = le64(b + 4);
    h->length = le32(b + 12);
  }
}

bool playback_manage_t::read_head_at(uint64_t offset, head_t* h) {
  if (offset + head_size_ > static_cast<uint64_t>(file_size_)) return false;
  uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
  file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(offset));
  if (!file_.read(raw, head_size_, nullptr)) return false;
  decode_head(raw, h);
  return true;
}

bool playback_manage_t::check_trailer() {
  qvv_trailer_t t;
  if (file_size_ < static_cast<int32_t>(sizeof(t))) return true;
  file_.seek(FILE_SEEK_BEGIN, file_size_ - static_cast<int32_t>(sizeof(t)));
  if (!file_.read(&t, sizeof(t), nullptr)) return false;
  if (memcmp(t.tag, QVV_TRAILER_TAG, 3) != 0) return true;
  uint32_t end;
  memcpy(&end, &t.data_end, sizeof(end));
  // The data lie between the header and the trailer itself.
  if (end <= header_length_ || end > static_cast<uint32_t>(file_size_) - sizeof(t)) return false;
  data_length_ = end - header_length_;
  return true;
}

bool playback_manage_t::duration_from_records(uint64_t* duration) {
  head_t first;
  if (!read_head_at(header_length_, &first)) return false;
  const uint64_t lowest = uint64_t{header_length_} + head_size_;  // a head must fit before
  const uint64_t end = data_end();
  if (end < lowest + 4) return false;

  // Backwards through the data in blocks that overlap by three bytes, so a
  // start code across a block edge is seen.
  std::vector<uint8_t> buf(TAIL_SCAN_BLOCK);
  uint64_t block_end = end;
  while (block_end >= lowest + 4) {
    const uint64_t block_start =
        block_end - std::min<uint64_t>(TAIL_SCAN_BLOCK, block_end - lowest);
    const uint32_t n = static_cast<uint32_t>(block_end - block_start);
    file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(block_start));
    if (!file_.read(buf.data(), n, nullptr)) return false;
    for (uint32_t i = n - 4 + 1; i-- > 0;) {
      if (le32(&buf[i]) != QVV_START_CODE) continue;
      const uint64_t at = block_start + i - head_size_;
      head_t h;
      if (!read_head_at(at, &h)) return false;
      // A start code inside a picture's payload has no record head before
      // it: take only a video head whose data end inside the data region.
      if ((h.type == QVV_V12_VIDEO || h.type == QVV_V12_KEY) &&
          static_cast<int32_t>(h.length) > 0 && at + head_size_ + h.length <= end) {
        *duration = h.time > first.time ? h.time - first.time : 0;
        return true;
      }
    }
    if (block_start == lowest) break;
    block_end = block_start + 3;
  }
  return false;
}

void playback_manage_t::note_first_frame_time() {
  first_time_ = 0;
  uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
  if (!primed_ || high() - low() < head_size_ || low() != header_length_) return;
  copy_out(low(), raw, head_size_);
  head_t h;
  decode_head(raw, &h);
  if (accepted_first(h.type) && h.length != 0) first_time_ = h.time;
}

uint64_t playback_manage_t::first_frame_time() { return primed_ ? first_time_ : 0; }

bool playback_manage_t::accepted_forward(uint32_t type) const {
  return type == QVV_V12_VIDEO || type == QVV_V12_KEY || type == QVV_V12_AUDIO ||
         type == QVV_V12_TEXT;
}

bool playback_manage_t::accepted_backward(uint32_t type) const {
  return type == QVV_V12_VIDEO || type == QVV_V12_KEY || type == QVV_V12_AUDIO;
}

bool playback_manage_t::ends_data(const head_t& h) const {
  return static_cast<int32_t>(h.length) <= 0;
}

int playback_manage_t::head_candidates(uint64_t code, uint64_t out[2]) const {
  if (code < uint64_t{header_length_} + head_size_) return 0;
  out[0] = code - head_size_;
  return 1;
}

bool playback_manage_t::plausible_backward(uint64_t at, const head_t& h, uint64_t limit) const {
  if (!accepted_backward(h.type) || h.length == 0 || ends_data(h)) return false;
  const uint64_t size = head_size_ + data_size(h);
  return at >= header_length_ && fits(h) && at + size <= limit && at + size <= data_end();
}

bool playback_manage_t::fits(const head_t& h) const { return h.length <= QVV_MAX_RECORD_DATA; }

// A record longer than a window: both windows grow to its size, and the
// cursor stands at its head with the whole record in the earlier window.
bool playback_manage_t::hold_record(uint64_t at, uint64_t size) {
  if (size <= chunk_) return true;
  if (size > uint64_t{QVV_V23_RECORD_HEAD_SIZE} + QVV_MAX_RECORD_DATA + QVV_V3_RECORD_ALIGN)
    return false;
  mem_free(block_);
  alloc_block(static_cast<uint32_t>(size));
  prime(at);
  return cursor_ == at && high() - at >= size;
}

// --- windows ---------------------------------------------------------------

void playback_manage_t::alloc_block(uint32_t chunk) {
  chunk_ = chunk;
  block_ = static_cast<uint8_t*>(mem_zalloc(2 * chunk_));
  early_ = late_ = window_t{};
  late_.half = 1;
  primed_ = false;
}

void playback_manage_t::prime(uint64_t offset) {
  if (block_ == nullptr) alloc_block(std::clamp<uint32_t>(data_length_, 1, QVV_READ_CHUNK));
  if (offset > data_end() || offset < header_length_) return;
  const uint64_t n = std::min<uint64_t>({2ull * chunk_, data_length_, data_end() - offset});
  const int32_t got = read_data(offset, block_, static_cast<uint32_t>(n));
  const uint32_t g = got > 0 ? static_cast<uint32_t>(got) : 0;
  early_ = {0, std::min(chunk_, g), offset};
  late_ = {1, g > chunk_ ? g - chunk_ : 0, offset + early_.len};
  cursor_ = offset;
  primed_ = true;
}

// A recording that was never finished may end in the padding of its last
// record, which the writer had not written yet: data bytes beyond the end
// of the file read as the zeros they stand for. Nothing is read past the
// end of the file, whose reader would stay failed after it.
int32_t playback_manage_t::read_data(uint64_t at, uint8_t* dst, uint32_t n) {
  const uint64_t size = file_size_ > 0 ? static_cast<uint64_t>(file_size_) : 0;
  const uint32_t in_file = at < size ? static_cast<uint32_t>(std::min<uint64_t>(n, size - at)) : 0;
  int32_t got = 0;
  if (in_file > 0) {
    file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(at));
    file_.read(dst, in_file, &got);
  }
  if (got != static_cast<int32_t>(in_file) || in_file == n) return got;
  memset(dst + in_file, 0, n - in_file);
  return static_cast<int32_t>(n);
}

// The chunk behind the later window goes into the earlier window's half;
// the later window becomes the earlier one.
bool playback_manage_t::fill_forward() {
  if (late_.len < chunk_) return false;  // the data (or the file) ended there
  const uint64_t d = late_.off + late_.len;
  if (d >= data_end()) return false;
  const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(chunk_, data_end() - d));
  uint8_t* dst = block_ + uint64_t{early_.half} * chunk_;
  memset(dst, 0, chunk_);
  const int32_t got = read_data(d, dst, len);
  const uint32_t half = early_.half;
  early_ = late_;
  if (got != static_cast<int32_t>(len)) {
    // The earlier half now holds nothing usable.
    memset(dst, 0, chunk_);
    late_ = {half, 0, early_.off + early_.len};
    return false;
  }
  late_ = {half, len, d};
  return true;
}

// The chunk in front of the earlier window goes into the other half; the
// earlier window becomes the later one.
bool playback_manage_t::fill_backward() {
  if (early_.off <= header_length_) return false;
  const uint32_t f = static_cast<uint32_t>(std::min<uint64_t>(chunk_, early_.off - header_length_));
  const uint32_t half = early_.half ^ 1u;
  uint8_t* dst = block_ + uint64_t{half} * chunk_;
  memset(dst, 0, chunk_);
  file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(early_.off - f));
  int32_t got = 0;
  file_.read(dst, f, &got);
  if (got != static_cast<int32_t>(f)) {
    memset(dst, 0, chunk_);
    late_ = {half, 0, early_.off + early_.len};
    return false;
  }
  late_ = early_;
  early_ = {half, f, early_.off - f};
  return true;
}

bool playback_manage_t::move(int64_t delta) {
  if (!primed_) return false;
  if (delta == 0) return true;
  if (delta > 0) {
    const uint64_t target = cursor_ + static_cast<uint64_t>(delta);
    if (target > high() && in_late()) fill_forward();
    if (target > high()) return false;
    cursor_ = target;
    return true;
  }
  const uint64_t back = static_cast<uint64_t>(-delta);
  if (back > cursor_) return false;
  const uint64_t target = cursor_ - back;
  if (target < low() && !in_late()) fill_backward();
  if (target < low()) return false;
  cursor_ = target;
  return true;
}

bool playback_manage_t::copy_out(uint64_t from, void* dst, uint32_t n) const {
  if (from < low() || from + n > high()) return false;
  if (dst == nullptr) return true;
  uint8_t* out = static_cast<uint8_t*>(dst);
  const uint64_t end = from + n;
  const uint64_t early_end = early_.off + early_.len;
  if (from < early_end) {
    const uint64_t k = std::min(end, early_end) - from;
    memcpy(out, block_ + uint64_t{early_.half} * chunk_ + (from - early_.off), k);
    out += k;
    from += k;
  }
  if (from < end)
    memcpy(out, block_ + uint64_t{late_.half} * chunk_ + (from - late_.off), end - from);
  return true;
}

bool playback_manage_t::read(void* dst, uint32_t n) {
  if (!primed_) return false;
  if (cursor_ + n > high() && in_late()) fill_forward();
  if (!copy_out(cursor_, dst, n)) return false;
  cursor_ += n;
  return true;
}

bool playback_manage_t::peek(void* dst, uint32_t n) {
  const uint64_t at = cursor_;
  if (!read(dst, n)) return false;
  cursor_ = at;  // a fill keeps the bytes at `at` in the earlier window
  return true;
}

void playback_manage_t::set_cursor(uint64_t pos) {
  if (primed_ && pos >= low() && pos <= high())
    cursor_ = pos;
  else
    prime(pos);
}

bool playback_manage_t::return_to(uint64_t position) {
  if (!primed_ || position < header_length_ || position > data_end()) return false;
  set_cursor(position);
  return cursor_ == position;
}

bool playback_manage_t::scan(bool forward) {
  const int64_t step = forward ? scan_step_ : -static_cast<int64_t>(scan_step_);
  for (;;) {
    if (!move(step)) return false;
    uint8_t w[4];
    if (peek(w, 4)) {
      if (le32(w) == QVV_START_CODE) return true;
    } else if (forward) {
      return false;
    }
    // Backwards, the last bytes of the data hold no whole start code: on.
  }
}

// --- records ---------------------------------------------------------------

bool playback_manage_t::read_record(playback_frame_info_* frame, bool with_data, const head_t& h) {
  const uint64_t size = data_size(h);
  uint8_t* data = nullptr;
  if (with_data) {
    data = static_cast<uint8_t*>(mem_zalloc(static_cast<uint32_t>(size)));
    if (!read(data, static_cast<uint32_t>(size))) {
      mem_free(data);
      return false;
    }
  } else if (!move(static_cast<int64_t>(size))) {
    return false;
  }
  frame->type = map_type(h.type);
  frame->length = static_cast<int32_t>(h.length);
  frame->time = h.time;
  frame->data = data;
  frame->display = 1;
  return true;
}

bool playback_manage_t::next_frame(playback_frame_info_* frame, bool with_data) {
  if (!primed_ || frame == nullptr) return false;
  for (;;) {
    const uint64_t at = cursor_;
    uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
    head_t h;
    if (!read(raw, head_size_)) {
      set_cursor(at);
      return false;
    }
    decode_head(raw, &h);
    if (ends_data(h)) {
      set_cursor(at);  // the end stays the end
      return false;
    }
    if (!accepted_forward(h.type)) {
      if (!skip_to_next_head(at)) {
        set_cursor(at);
        return false;
      }
      continue;
    }
    const uint64_t size = head_size_ + data_size(h);
    bool ok = fits(h) && at + size <= data_end();
    if (ok && size > chunk_) ok = hold_record(at, size) && move(head_size_);
    if (!ok || !read_record(frame, with_data, h)) {
      set_cursor(at);  // a length that does not fit ends the data
      return false;
    }
    return true;
  }
}

// After an unusable head at `bad`: the next start code whose head lies
// behind `bad` and carries a type taken forwards.
bool playback_manage_t::skip_to_next_head(uint64_t bad) {
  for (;;) {
    if (!scan(true)) return false;
    const uint64_t code = cursor_;
    uint64_t cand[2];
    const int n = head_candidates(code, cand);
    for (int i = 0; i < n; ++i) {
      if (cand[i] <= bad) continue;
      set_cursor(cand[i]);
      uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
      head_t h;
      if (cursor_ == cand[i] && peek(raw, head_size_)) {
        decode_head(raw, &h);
        if (accepted_forward(h.type)) return true;
      }
    }
    set_cursor(code);
  }
}

bool playback_manage_t::prev_frame(playback_frame_info_* frame, bool with_data) {
  if (!primed_ || frame == nullptr) return false;
  const uint64_t origin = cursor_;
  for (;;) {
    if (!scan(false)) {
      set_cursor(origin);
      return false;
    }
    const uint64_t code = cursor_;
    uint64_t cand[2];
    const int n = head_candidates(code, cand);
    for (int i = 0; i < n; ++i) {
      set_cursor(cand[i]);
      uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
      head_t h;
      if (cursor_ != cand[i] || !peek(raw, head_size_)) continue;
      decode_head(raw, &h);
      // Records returned backwards end no later than where the step began.
      if (!plausible_backward(cand[i], h, origin)) continue;
      if (!hold_record(cand[i], head_size_ + data_size(h))) continue;
      move(head_size_);
      if (!read_record(frame, with_data, h)) {
        set_cursor(origin);
        return false;
      }
      set_cursor(cand[i]);
      return true;
    }
    set_cursor(code);
  }
}

// Versions 1 and 2 after priming at an arbitrary byte: back to the nearest
// video head whose record is followed by another video head.
bool playback_manage_v12_t::resync() {
  if (!primed_) return false;
  for (;;) {
    if (!scan(false)) return false;
    const uint64_t code = cursor_;
    uint64_t cand[2];
    if (head_candidates(code, cand) == 1) {
      const uint64_t c = cand[0];
      set_cursor(c);
      uint8_t raw[QVV_V23_RECORD_HEAD_SIZE];
      head_t h;
      if (cursor_ == c && peek(raw, head_size_)) {
        decode_head(raw, &h);
        const uint64_t next = c + head_size_ + h.length;
        if ((h.type == QVV_V12_VIDEO || h.type == QVV_V12_KEY) && !ends_data(h) &&
            next + head_size_ <= data_end()) {
          head_t following;
          if (!read_head_at(next, &following)) return false;
          if (following.type == QVV_V12_VIDEO || following.type == QVV_V12_KEY) return true;
        }
      }
    }
    set_cursor(code);
  }
}

bool playback_manage_v12_t::seek(double percent) {
  if (!valid_percent(percent) || !file_.is_open()) return false;
  prime(header_length_ +
        static_cast<uint32_t>(static_cast<double>(data_length_) * percent / 100.0));
  resync();
  return true;
}

// Versions 1 and 2 after the header fields: the trailer, then the duration
// from the records when the header gave none, then the first windows.
uint32_t playback_manage_v12_t::finish_open(uint64_t duration, playback_file_info_t* info) {
  if (!check_trailer()) {
    close();
    return LOCAL_ERR_NOT_RECORDING;
  }
  if (duration == 0 && !duration_from_records(&duration)) {
    close();
    return LOCAL_ERR_NOT_RECORDING;
  }
  info->duration = std::min(duration, QVV_MAX_DURATION_MS);
  prime(header_length_);
  note_first_frame_time();
  return 0;
}

// ---------------------------------------------------------------------------
// Version 1.

playback_manage_v1_t::playback_manage_v1_t()
    : playback_manage_v12_t(1, QVV_V1_HEADER_SIZE, QVV_V1_RECORD_HEAD_SIZE) {}

uint32_t playback_manage_v1_t::open(const char* path, playback_file_info_t* info) {
  const uint32_t rc = open_common(path, info);
  if (rc != 0) return rc;
  const qvv_header_v1_t& h = header_.v1;
  uint64_t duration = 0;
  const int64_t start = v1_date_seconds(h.start_date);
  const int64_t end = v1_date_seconds(h.end_date);
  if (start >= 0 && end >= 0 && start < end)
    duration = static_cast<uint64_t>(end - start) * 1000;
  else
    duration = uint64_t{h.duration_s} * 1000;
  return finish_open(duration, info);
}

// ---------------------------------------------------------------------------
// Version 2.

playback_manage_v2_t::playback_manage_v2_t()
    : playback_manage_v12_t(2, QVV_V23_HEADER_SIZE, QVV_V23_RECORD_HEAD_SIZE) {}

uint32_t playback_manage_v2_t::open(const char* path, playback_file_info_t* info) {
  const uint32_t rc = open_common(path, info);
  if (rc != 0) return rc;
  uint64_t start, end;
  header_times(header_.v23, &start, &end);
  const uint64_t duration = end > start ? end - start : uint64_t{header_.v23.duration_s} * 1000;
  return finish_open(duration, info);
}

// ---------------------------------------------------------------------------
// Version 3.

playback_manage_v3_t::playback_manage_v3_t()
    : playback_manage_t(3, QVV_V23_HEADER_SIZE, QVV_V23_RECORD_HEAD_SIZE, QVV_V3_RECORD_ALIGN) {}

playback_manage_v3_t::~playback_manage_v3_t() {
  if (index_) mem_free(index_);
}

// Where the record heads from the end of the header lead.
struct playback_manage_v3_t::walk_t {
  uint64_t end = QVV_V23_HEADER_SIZE;  // behind the last record followed
  uint64_t records = 0;
  uint64_t latest = 0;  // the latest record time
  std::vector<uint32_t> index;
};

namespace {

// The index the writer builds for the records it writes, rebuilt in their
// order. With the recording's start time (a finished file's header holds
// it), exactly the writer's: an entry whenever a record's device time lies
// 3 s or more after the last entry's, which starts at 0, so that the first
// record makes the first entry unless the device's clock stood below 3 s.
// Without it (a file never finished has no times), the first record always
// makes the first entry.
class index_rebuild_t {
 public:
  explicit index_rebuild_t(std::optional<uint64_t> start) : start_(start) {}

  void add(uint32_t type, uint64_t time, uint32_t offset, std::vector<uint32_t>* index) {
    rule_.note(type, time, offset);
    const uint64_t t = start_ ? *start_ + time : time;
    const int64_t span = static_cast<int64_t>(t - last_);
    const bool first = !start_ && !started_;
    if (first || span >= static_cast<int64_t>(QVV_INDEX_INTERVAL_MS)) {
      index->push_back(rule_.entry(first ? UINT64_MAX : static_cast<uint64_t>(span), time));
      last_ = t;
      started_ = true;
    }
  }

 private:
  const std::optional<uint64_t> start_;
  qvv_index_rule_t rule_;
  uint64_t last_ = 0;
  bool started_ = false;
};

}  // namespace

// Heads are read through a small buffer: a run of small records (audio,
// pictures that change little) comes in one read.
//
// Without `cut_short` every record must lie whole below `limit`, whatever
// it holds: this tells whether the index starts where the records end.
// With it, the walk stops at the first record that a reader would not
// return (a torn head or data, an empty record, an unknown type). Either
// way it rebuilds the index the writer would have written for the records
// it followed, with `start` as the recording's start time when there is
// one. The last record's padding may lie beyond `limit`: the writer writes
// it only in front of the next record.
bool playback_manage_v3_t::walk(uint64_t limit, bool cut_short, std::optional<uint64_t> start,
                                walk_t* w) {
  constexpr uint32_t k_block = 4096;
  std::vector<uint8_t> buf(k_block);
  uint64_t buf_off = 0;
  uint32_t buf_len = 0;
  const uint64_t size = static_cast<uint64_t>(file_size_);
  index_rebuild_t rebuild(start);
  uint64_t at = QVV_V23_HEADER_SIZE;
  while (at < limit && at + head_size_ <= std::min(limit, size)) {
    if (at < buf_off || at + head_size_ > buf_off + buf_len) {
      buf_len = static_cast<uint32_t>(std::min<uint64_t>(k_block, size - at));
      buf_off = at;
      file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(at));
      if (!file_.read(buf.data(), buf_len, nullptr)) return false;
    }
    head_t h;
    decode_head(&buf[at - buf_off], &h);
    const uint64_t next = at + head_size_ + data_size(h);
    if (cut_short) {
      if (!accepted_forward(h.type) || h.length == 0 || !fits(h) || h.time > QVV_MAX_DURATION_MS ||
          at + head_size_ + h.length > limit)
        break;
    } else if (next > limit) {
      break;
    }
    rebuild.add(h.type, h.time, static_cast<uint32_t>(at - QVV_V23_HEADER_SIZE), &w->index);
    w->latest = std::max(w->latest, h.time);
    ++w->records;
    at = w->end = next;
  }
  return true;
}

uint32_t playback_manage_v3_t::open(const char* path, playback_file_info_t* info) {
  const uint32_t rc = open_common(path, info);
  if (rc != 0) return rc;
  uint64_t start, end;
  header_times(header_.v23, &start, &end);

  // The header and the index were written when the recording was closed.
  // They are taken only when the records end exactly where the index
  // begins, the index is the one the writer gives those records and the
  // header's times span them: a file that lost its last bytes can end in
  // bytes that pass for an index length (four zero bytes: an empty index,
  // the torn bytes data), or for an index that begins where a record does.
  // An empty index is never taken: read as cut short, a finished file
  // whose records give none plays the same.
  uint32_t length = 0;
  std::vector<uint32_t> stored;
  if (start < end) {
    file_.seek(FILE_SEEK_END, -4);
    if (!file_.read(&length, sizeof(length), nullptr)) {
      close();
      return LOCAL_ERR_SHORT;
    }
    if (length % sizeof(uint32_t) == 0 && data_length_ >= uint64_t{length} + 4) {
      walk_t w;
      const uint64_t index_at = static_cast<uint64_t>(file_size_) - 4 - length;
      if (!walk(index_at, false, start, &w)) {
        close();
        return LOCAL_ERR_SHORT;
      }
      if (w.end == index_at && !w.index.empty() && w.index.size() * sizeof(uint32_t) == length &&
          w.latest == end - start) {
        stored.resize(w.index.size());
        file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(index_at));
        if (!file_.read(stored.data(), length, nullptr)) {
          close();
          return LOCAL_ERR_SHORT;
        }
        if (stored != w.index) stored.clear();
      }
    }
  }
  if (stored.empty()) return open_cut_short(info);

  duration_ = std::min(end - start, QVV_MAX_DURATION_MS);
  info->duration = duration_;
  index_ = static_cast<uint32_t*>(mem_zalloc(length));
  memcpy(index_, stored.data(), length);
  index_length_ = length;
  data_length_ -= length + 4;
  prime(QVV_V23_HEADER_SIZE);
  note_first_frame_time();
  return 0;
}

// A recording ended by a crash, a kill or a full disk has neither times nor
// an index, and a finished one that lost its last bytes has a torn record
// or index: the records up to the last whole one are played, the latest
// time among them is the duration, and the index is rebuilt from them.
uint32_t playback_manage_v3_t::open_cut_short(playback_file_info_t* info) {
  walk_t w;
  if (!walk(static_cast<uint64_t>(file_size_), true, std::nullopt, &w)) {
    close();
    return LOCAL_ERR_SHORT;
  }
  if (w.records == 0) {
    close();
    return LOCAL_ERR_NOT_RECORDING;
  }
  duration_ = w.latest;
  info->duration = duration_;
  index_length_ = static_cast<uint32_t>(w.index.size() * sizeof(uint32_t));
  index_ = static_cast<uint32_t*>(mem_zalloc(index_length_));
  memcpy(index_, w.index.data(), index_length_);
  data_length_ = static_cast<uint32_t>(w.end - QVV_V23_HEADER_SIZE);
  prime(QVV_V23_HEADER_SIZE);
  note_first_frame_time();
  return 0;
}

void playback_manage_v3_t::close() {
  playback_manage_t::close();
  if (index_) mem_free(index_);
  index_ = nullptr;
  index_length_ = 0;
}

uint64_t playback_manage_v3_t::seek_offset(double percent) {
  const uint64_t t = static_cast<uint64_t>(static_cast<double>(duration_) * percent / 100.0);
  const uint64_t count = index_length_ / sizeof(uint32_t);
  uint32_t entry = 0;
  if (count > 0) entry = index_[std::min<uint64_t>(t / QVV_INDEX_INTERVAL_MS, count - 1)];
  // An entry must name a record head inside the data region; anything else
  // sends the reader to the first record.
  const uint64_t at = uint64_t{QVV_V23_HEADER_SIZE} + entry;
  head_t h;
  if (entry % QVV_V3_RECORD_ALIGN != 0 || at >= data_end() || !read_head_at(at, &h) ||
      !accepted_forward(h.type) || ends_data(h) || !fits(h) ||
      at + head_size_ + data_size(h) > data_end())
    return QVV_V23_HEADER_SIZE;
  return at;
}

std::vector<uint32_t> playback_manage_v3_t::index() const {
  if (index_ == nullptr) return {};
  return std::vector<uint32_t>(index_, index_ + index_length_ / sizeof(uint32_t));
}

bool playback_manage_v3_t::seek(double percent) {
  if (!valid_percent(percent) || !file_.is_open()) return false;
  prime(seek_offset(percent));
  return true;
}

bool playback_manage_v3_t::accepted_forward(uint32_t type) const {
  return accepted_backward(type) || type == QVV_V3_TEXT;
}

bool playback_manage_v3_t::accepted_backward(uint32_t type) const {
  return type == QVV_V3_VIDEO || type == QVV_V3_KEY_RUN_FIRST || type == QVV_V3_KEY_RUN_MORE ||
         type == QVV_V3_AUDIO_ALAW || type == QVV_V3_AUDIO_ULAW;
}

bool playback_manage_v3_t::accepted_first(uint32_t type) const { return accepted_backward(type); }

uint64_t playback_manage_v3_t::data_size(const head_t& h) const {
  return uint64_t{h.length} + qvv_v3_padding(h.length);
}

// The last record carries the end time, so its time equals the duration
// and it is still a frame.
bool playback_manage_v3_t::ends_data(const head_t& h) const {
  return h.length < 1 || h.time > duration_;
}

int32_t playback_manage_v3_t::map_type(uint32_t type) const {
  switch (type) {
    case QVV_V3_VIDEO:
      return PLAYBACK_FRAME_VIDEO;
    case QVV_V3_KEY_RUN_FIRST:
    case QVV_V3_KEY_RUN_MORE:
      return PLAYBACK_FRAME_KEY;
    case QVV_V3_AUDIO_ALAW:
    case QVV_V3_AUDIO_ULAW:
      return PLAYBACK_FRAME_AUDIO;
    case QVV_V3_TEXT:
      return PLAYBACK_FRAME_TEXT;
    default:
      return PLAYBACK_FRAME_OTHER;
  }
}

// Records written from device frames carry the frame information in front
// of the start code; data that begin with the start code themselves are
// read as well.
int playback_manage_v3_t::head_candidates(uint64_t code, uint64_t out[2]) const {
  int n = 0;
  if (code >= uint64_t{QVV_V23_HEADER_SIZE} + head_size_ + V3_FRAME_INFO_SIZE)
    out[n++] = code - head_size_ - V3_FRAME_INFO_SIZE;
  if (code >= uint64_t{QVV_V23_HEADER_SIZE} + head_size_) out[n++] = code - head_size_;
  return n;
}

// ---------------------------------------------------------------------------

playback_manage_t* playback_manage_open(const char* path, playback_file_info_t* info,
                                        uint32_t* error) {
  uint32_t dummy;
  if (error == nullptr) error = &dummy;
  char text[QVV_VERSION_TEXT_SIZE];
  {
    CFileReader f;
    if (path == nullptr || !f.open(path, std::ios_base::binary)) {
      *error = LOCAL_ERR_OPEN;
      return nullptr;
    }
    int32_t got = 0;
    f.read(text, sizeof(text), &got);
    f.close();
    if (got < static_cast<int32_t>(sizeof(text))) {
      *error = LOCAL_ERR_SHORT;
      return nullptr;
    }
  }
  playback_manage_t* r = nullptr;
  switch (qvv_major_version(text)) {
    case 1:
      r = bio_new<playback_manage_v1_t>();
      break;
    case 2:
      r = bio_new<playback_manage_v2_t>();
      break;
    case 3:
      r = bio_new<playback_manage_v3_t>();
      break;
    default:
      *error = LOCAL_ERR_NOT_RECORDING;
      return nullptr;
  }
  if (r->open(path, info) != 0) {
    playback_manage_destroy(r);
    *error = LOCAL_ERR_NOT_RECORDING;
    return nullptr;
  }
  return r;
}

void playback_manage_destroy(playback_manage_t* reader) {
  if (reader) destroy_object(reader);
}

}  // namespace utility
