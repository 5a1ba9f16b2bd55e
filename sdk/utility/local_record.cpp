#include "sdk/utility/local_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sdk/runtime/times.h"
#include "sdk/utility/utility_result_codes.h"

namespace utility {

namespace {

// Milliseconds from `earlier` to `later`, negative when the stamps come
// out of order.
int64_t time_diff(uint64_t later, uint64_t earlier) {
  return static_cast<int64_t>(later - earlier);
}

// Copies a text into a fixed field, bounded so that the field always keeps
// a terminating NUL (the field was zero-filled).
template <size_t N>
void copy_text(char (&dst)[N], const char* src, size_t src_size) {
  size_t n = strnlen(src, src_size < N - 1 ? src_size : N - 1);
  memcpy(dst, src, n);
}

}  // namespace

// Where a frame `step` ms after a frame at `from` (in the recording) lies,
// `steady` ms after the first frame, for a kind whose frames have run at
// most `lead` ahead of the steady time (the other kind's for its first).
local_record_t::placing_t local_record_t::place(int64_t step, uint64_t from, bool first_of_kind,
                                                int64_t lead, int64_t steady) {
  if (step < -static_cast<int64_t>(RECORD_JUMP_BACK_MS) ||
      step > static_cast<int64_t>(RECORD_JUMP_AHEAD_MS))
    return placing_t::jump;
  if (step < 0 && static_cast<uint64_t>(-step) > from) return placing_t::before_start;
  // A kind's first frame may be off the other kind by a steady offset.
  const uint64_t bound = first_of_kind ? RECORD_FIRST_OFFSET_MAX_MS : RECORD_AHEAD_TOLERANCE_MS;
  const int64_t ahead = static_cast<int64_t>(from) + step - steady - lead;
  return ahead > static_cast<int64_t>(bound) ? placing_t::jump : placing_t::fits;
}

local_record_t::local_record_t() = default;

local_record_t::~local_record_t() {
  std::lock_guard<std::mutex> g(lock_);
  if (open_) {
    open_ = false;
    finished_ = true;
    finish();
  }
}

void local_record_t::set_max_file_size(uint64_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  max_file_size_ = bytes < QVV_MAX_FILE_SIZE ? bytes : QVV_MAX_FILE_SIZE;
}

void local_record_t::set_clock(bas::virtual_clock_t* clock) {
  std::lock_guard<std::mutex> g(lock_);
  clock_ = clock;
}

uint32_t local_record_t::init(const _LOCAL_RECORD_PARAM_INL& param) {
  std::lock_guard<std::mutex> g(lock_);
  if (open_ || finished_) return LOCAL_ERR_STATE;

  header_ = qvv_header_v23_t{};
  memcpy(header_.version, QVV_V3_VERSION_TEXT, sizeof(QVV_V3_VERSION_TEXT) - 1);
  header_.header_length = QVV_V23_HEADER_SIZE;
  header_.video_format = param.video_fmt;
  header_.video_fps = param.video_fps;
  header_.video_width = param.video_width;
  header_.video_height = param.video_height;
  header_.audio_format = param.audio_fmt;
  header_.audio_channels = param.audio_channel;
  header_.audio_sample_rate = param.audio_sample;
  header_.record_type = param.record_type;
  copy_text(header_.device_sn, param.device_sn, sizeof(param.device_sn));
  copy_text(header_.device_name, param.device_name, sizeof(param.device_name));

  memset(path_, 0, sizeof(path_));
  memcpy(path_, param.file_name, strnlen(param.file_name, sizeof(param.file_name)));
  if (!file_.open(path_, std::ios_base::binary)) return LOCAL_ERR_CREATE;
  // A file that cannot even take its header is no recording.
  if (!file_.write(&header_, sizeof(header_)) || !file_.flush()) {
    file_.close();
    return LOCAL_ERR_CREATE;
  }
  open_ = true;
  data_end_ = last_start_ = QVV_V23_HEADER_SIZE;
  return 0;
}

uint32_t local_record_t::recorded_seconds() const {
  return static_cast<uint32_t>((end_time_ - start_time_) / 1000);
}

uint32_t local_record_t::record(const PROTO_FRAME_DATA_* frame, uint32_t* seconds) {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) {
    if (seconds) *seconds = 0;
    return LOCAL_ERR_OPEN;
  }
  if (frame == nullptr || seconds == nullptr) return LOCAL_ERR_ARGUMENT;
  PROTO_FRAME_DATA_ f;
  memcpy(&f, frame, sizeof(f));
  if (f.data == nullptr) return LOCAL_ERR_ARGUMENT;

  uint32_t type;
  switch (f.info.frame_type) {
    case FRAME_TYPE_VIDEO:
      type = QVV_V3_VIDEO;
      break;
    case FRAME_TYPE_KEY:
      type = key_run_ ? QVV_V3_KEY_RUN_MORE : QVV_V3_KEY_RUN_FIRST;
      break;
    case FRAME_TYPE_AUDIO_ALAW:
      type = QVV_V3_AUDIO_ALAW;
      break;
    case FRAME_TYPE_AUDIO_ULAW:
      type = QVV_V3_AUDIO_ULAW;
      break;
    default:
      *seconds = recorded_seconds();
      return LOCAL_ERR_ARGUMENT;
  }

  // The recording's time line follows its frames, not the jumps of the
  // camera's clock: a frame goes on from the last one written of its kind
  // (the first of a kind from the last one written) by the step between
  // their stamps. Pictures and audio may be stamped by different clocks
  // (the phone's, when the link carries no frame information), so each
  // kind follows its own. A gap is a time in which no frames arrived: a
  // clock may step while the frames keep coming, a link that stalls stops
  // them, and the phone's steady clock tells the two apart. So a frame is
  // stamped by a clock that jumped when it steps back past the back bound,
  // ahead past the forward bound, or puts its kind further ahead of the
  // phone's clock than the kind has been since its clock last changed by
  // more than the tolerance (frames that come late, a backlog, never
  // count against this). Such a frame comes at its kind's pace after the
  // kind's latest frame, and the frames behind it follow its stamp, unless
  // it fits the clock the kind had before: then the kind goes back to that
  // clock, so an excursion that returns costs no time. Any other frame
  // that would lie before the start is refused. No frame adds more than
  // the forward bound, so no file that fits the size limit reaches the
  // longest duration a reader takes.
  const uint64_t t = f.info.timestamp;
  const bool audio = type == QVV_V3_AUDIO_ALAW || type == QVV_V3_AUDIO_ULAW;
  kind_clock_t& own = clocks_[audio];
  // Time the phone slept counts as none: the steady clock stands still
  // then, as the frames do.
  const int64_t now = clock_ ? clock_->now_ms() : bio_steady_ms();
  if (first_frame_) steady_start_ = now;
  const int64_t steady = now - steady_start_;
  kind_clock_t next = own;
  bool changed = !own.written;
  uint64_t rel = 0;
  if (!first_frame_) {
    const kind_clock_t& ref = own.written ? own : clocks_[!audio];
    const int64_t step = time_diff(t, ref.stamp);
    const placing_t placed = place(step, ref.rel, !own.written, ref.lead, steady);
    if (placed == placing_t::before_start) {
      *seconds = recorded_seconds();
      return LOCAL_ERR_ARGUMENT;
    }
    if (placed == placing_t::fits) {
      rel = ref.rel + static_cast<uint64_t>(step);
      if (own.written && step > 0 && step <= static_cast<int64_t>(RECORD_PACE_MAX_MS))
        next.pace = step;
    } else {
      changed = true;
      next.before = own.rel - own.stamp;
      next.has_before = own.written;
      const int64_t back_step = time_diff(t + own.before, own.rel);
      if (own.has_before && place(back_step, own.rel, false, own.lead, steady) == placing_t::fits)
        rel = own.rel + static_cast<uint64_t>(back_step);
      else
        rel = ref.rel + own.pace;
    }
  }

  // An empty record would end every reader there, and one longer than a
  // device frame could not be read: either would lose the frames behind it.
  const uint64_t record_size =
      uint64_t{QVV_V23_RECORD_HEAD_SIZE} + f.length + qvv_v3_padding(f.length);
  if (f.length == 0 || f.length > QVV_MAX_RECORD_DATA) {
    *seconds = recorded_seconds();
    return LOCAL_ERR_ARGUMENT;
  }
  // Past the size limit the recording is full: later frames are refused
  // too, so that it never has a hole.
  const uint64_t tail_size = 4 * (uint64_t{index_.size()} + 1) + 4;
  if (write_refused_ || data_end_ + record_size + tail_size > max_file_size_) {
    write_refused_ = true;
    *seconds = recorded_seconds();
    return LOCAL_ERR_WRITE;
  }

  if (first_frame_) {
    first_frame_ = false;
    start_time_ = end_time_ = prev_end_time_ = t;
  }
  const uint32_t offset = static_cast<uint32_t>(data_end_ - QVV_V23_HEADER_SIZE);
  index_rule_.note(type, rel, offset);
  // Entries go by the frames' times on the start's clock, as a reader
  // rebuilds them. A frame older than the last entry (audio and video time
  // stamps may interleave) adds none: the entries must stay one per
  // interval.
  const uint64_t at = start_time_ + rel;
  const int64_t since_entry = time_diff(at, last_index_time_);
  if (since_entry >= static_cast<int64_t>(QVV_INDEX_INTERVAL_MS)) {
    index_.push_back(index_rule_.entry(static_cast<uint64_t>(since_entry), rel));
    last_index_time_ = at;
  }

  if (!write_record(type, rel, f)) {
    io_failed_ = write_refused_ = true;
    *seconds = recorded_seconds();
    return LOCAL_ERR_WRITE;
  }
  // Only a frame written begins or ends a key-picture run: after a refused
  // key frame the next one must still begin a run, which the index names.
  if (type == QVV_V3_VIDEO) key_run_ = 0;
  if (type == QVV_V3_KEY_RUN_FIRST) key_run_ = 1;
  last_start_ = data_end_;
  data_end_ += record_size;
  prev_end_time_ = end_time_;
  const int64_t lead = static_cast<int64_t>(rel) - steady;
  next.written = true;
  next.stamp = t;
  next.rel = rel;
  next.lead = changed ? lead : std::max(own.lead, lead);
  own = next;
  // The end is the latest frame, not the last one: a last frame with an
  // older time stamp would hide the records behind its time from readers,
  // or make the whole file unreadable when it carries the first time.
  if (rel > end_time_ - start_time_) end_time_ = start_time_ + rel;
  *seconds = recorded_seconds();
  return 0;
}

namespace {
const uint8_t k_zeros[QVV_V3_RECORD_ALIGN] = {};
}  // namespace

// One record, pushed to the system at once: when it returns true the
// record is in the file whole but for its zero padding. The padding goes
// out in front of the next record (or the tail), so that a frame costs one
// system call, gathered from the head made here and the frame where it
// lies, without copying the frame. Until then the file just ends early; a
// file cut back to data_end_ gets the missing zeros from the cut.
bool local_record_t::write_record(uint32_t type, uint64_t rel_time, const PROTO_FRAME_DATA_& f) {
  // The previous padding and this head are the first part.
  uint8_t lead[QVV_V3_RECORD_ALIGN + sizeof(qvv_record_head_v23_t)] = {};
  const qvv_record_head_v23_t head{type, rel_time, f.length};
  std::memcpy(lead + pending_padding_, &head, sizeof(head));
  if (!file_.write_through(lead, pending_padding_ + sizeof(head), f.data, f.length)) return false;
  pending_padding_ = qvv_v3_padding(f.length);
  return true;
}

// Writes the index entries that point below data_end, the index length
// word and then the final header. The file must be open.
bool local_record_t::write_tail(uint64_t data_end, uint64_t end_time, bool with_index) {
  size_t n = with_index ? index_.size() : 0;
  while (n > 0 && index_[n - 1] >= data_end - QVV_V23_HEADER_SIZE) --n;
  const uint32_t index_bytes = static_cast<uint32_t>(n * sizeof(uint32_t));

  qvv_header_v23_t h = header_;
  h.start_time_ms = start_time_;
  h.end_time_ms = end_time;
  h.duration_s = static_cast<uint32_t>((end_time - start_time_) / 1000);

  file_.seek(FILE_SEEK_BEGIN, static_cast<int32_t>(data_end));
  if (index_bytes > 0 && !file_.write(index_.data(), index_bytes)) return false;
  return file_.write(&index_bytes, sizeof(index_bytes)) && file_.seek(FILE_SEEK_BEGIN, 0) &&
         file_.write(&h, sizeof(h)) && file_.flush();
}

uint32_t local_record_t::finish() {
  if (!io_failed_) {
    bool ok = file_.write(k_zeros, pending_padding_) && write_tail(data_end_, end_time_, true);
    ok = file_.close() && ok;
    if (ok) return write_refused_ ? LOCAL_ERR_WRITE : 0;
  }
  salvage();
  return LOCAL_ERR_WRITE;
}

// After a failed write the file may end in part of a record and lack its
// index. Cut it back to its last complete record and finish it there; when
// even the index length word does not fit, give up the index, then the
// last record.
bool local_record_t::salvage() {
  if (file_.is_open()) file_.close();  // bytes it still pushes out are cut below
  struct attempt_t {
    uint64_t data_end;
    uint64_t end_time;
    bool with_index;
  };
  const attempt_t attempts[] = {{data_end_, end_time_, true},
                                {data_end_, end_time_, false},
                                {last_start_, prev_end_time_, true},
                                {last_start_, prev_end_time_, false}};
  for (const attempt_t& a : attempts) {
    std::error_code ec;
    std::filesystem::resize_file(path_, a.data_end, ec);
    if (ec) return false;
    if (!file_.open(path_, std::ios_base::in | std::ios_base::binary)) return false;
    bool ok = write_tail(a.data_end, a.end_time, a.with_index);
    ok = file_.close() && ok;
    if (ok) return true;
  }
  return false;
}

uint32_t local_record_t::rewrite_video_param(uint32_t format, uint32_t fps, uint32_t width,
                                             uint32_t height) {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) return LOCAL_ERR_STATE;
  header_.video_format = format;
  header_.video_fps = fps;
  header_.video_width = width;
  header_.video_height = height;
  return 0;
}

uint32_t local_record_t::rewrite_audio_param(uint32_t a, uint32_t b, uint32_t c) {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) return LOCAL_ERR_STATE;
  header_.audio_channels = a;
  header_.audio_sample_rate = b;
  header_.audio_format = c;
  return 0;
}

uint32_t local_record_t::uninit() {
  std::lock_guard<std::mutex> g(lock_);
  if (!open_) return LOCAL_ERR_STATE;
  open_ = false;
  finished_ = true;
  return finish();
}

}  // namespace utility

namespace {

using utility::local_record_t;

bio_plain_chain_t<local_record_vtbl_t> s_local_record_chain;

template <class T>
struct _bio_binder_local_record_ {
  static uint32_t init(void* h, _LOCAL_RECORD_PARAM_INL p) { return static_cast<T*>(h)->init(p); }
  static uint32_t record(void* h, PROTO_FRAME_DATA_* f, uint32_t* seconds) {
    return static_cast<T*>(h)->record(f, seconds);
  }
  static uint32_t rewrite_video_param(void* h, uint32_t format, uint32_t fps, uint32_t width,
                                      uint32_t height) {
    return static_cast<T*>(h)->rewrite_video_param(format, fps, width, height);
  }
  static uint32_t rewrite_audio_param(void* h, uint32_t a, uint32_t b, uint32_t c) {
    return static_cast<T*>(h)->rewrite_audio_param(a, b, c);
  }
  static uint32_t uninit(void* h) { return static_cast<T*>(h)->uninit(); }
  static void set_clock(void* h, bas::virtual_clock_t* clock) {
    static_cast<T*>(h)->set_clock(clock);
  }
};

}  // namespace

void register_local_record_interfaces() {
  using B = _bio_binder_local_record_<local_record_t>;
  bio_fill_and_register<local_record_t>(s_local_record_chain, local_record_r::uid,
                                        [](local_record_vtbl_t& v) {
                                          v.init = &B::init;
                                          v.record = &B::record;
                                          v.rewrite_video_param = &B::rewrite_video_param;
                                          v.rewrite_audio_param = &B::rewrite_audio_param;
                                          v.uninit = &B::uninit;
                                          v.set_clock = &B::set_clock;
                                        });
}

namespace {
void (*s_register_fn)() = [] { register_local_record_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
