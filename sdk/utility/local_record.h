// Local record writer ("uid.impl.utility.local_record"): writes one version 3
// ".qvv" recording from the media frames handed to it as they arrive.
//
// It runs on its callers' threads. Every operation takes the record mutex,
// so frames may arrive on one thread while another one rewrites the stream
// description or finishes the file: a write in progress completes first.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/protocol/frame_data.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/virtual_clock.h"
#include "sdk/utility/file_io.h"
#include "sdk/utility/qvv_format.h"

#pragma pack(push, 1)
// The argument of init, passed by value.
struct _LOCAL_RECORD_PARAM_INL {
  char file_name[256];
  uint32_t video_fmt;
  uint32_t video_fps;
  uint32_t video_width;
  uint32_t video_height;
  uint32_t audio_fmt;
  uint32_t audio_channel;
  uint32_t audio_sample;
  uint32_t record_type;
  char device_sn[68];
  char device_name[68];
};
#pragma pack(pop)
static_assert(sizeof(_LOCAL_RECORD_PARAM_INL) == 424);
static_assert(offsetof(_LOCAL_RECORD_PARAM_INL, video_fmt) == 256);
static_assert(offsetof(_LOCAL_RECORD_PARAM_INL, record_type) == 284);
static_assert(offsetof(_LOCAL_RECORD_PARAM_INL, device_sn) == 288);
static_assert(offsetof(_LOCAL_RECORD_PARAM_INL, device_name) == 356);

namespace utility {

// A frame stamped further before the last one of its kind than this was
// stamped by a clock set back: a frame delivered late, or one of a clock
// trimmed by a second or two, keeps its own time instead.
constexpr uint64_t RECORD_JUMP_BACK_MS = 5000;
// A frame stamped further after the last one of its kind than this was
// stamped by a clock that jumped ahead, even after a stall that long: no
// frame adds more to the recording.
constexpr uint64_t RECORD_JUMP_AHEAD_MS = 10 * 60 * 1000;
// How much further ahead of the phone's steady clock than its kind has
// been a frame may put the recording and still keep its own time. A live
// stream begins with the key run before the camera's current place, handed
// at once, so the frames behind it run up to a key interval further ahead
// than the first ones; and a clock trimmed by a few seconds either way
// keeps its frames' own times, as within the back bound. Frames handed
// faster than real time (a stored stream) keep each step up to this.
constexpr uint64_t RECORD_AHEAD_TOLERANCE_MS = 5000;
// The first frame of a kind may lie this far from the other kind's latest
// frame (ahead, beyond the time that passed on the phone) as a steady
// offset of their clocks (audio stamped by the phone, pictures by the
// camera); further off, the clocks disagree and it comes with the other
// kind, as within the back bound.
constexpr uint64_t RECORD_FIRST_OFFSET_MAX_MS = 5000;
// A kind's pace is its latest step forward of at most this: a frame after
// a jump comes that much after the last one. A longer step is a gap, not
// the pace at which a device sends frames.
constexpr uint64_t RECORD_PACE_MAX_MS = 1000;

class local_record_t : public bio_base_t<local_record_t> {
 public:
  local_record_t();
  virtual ~local_record_t();

  uint32_t init(const _LOCAL_RECORD_PARAM_INL& param);
  // `seconds` receives the whole seconds recorded so far.
  uint32_t record(const PROTO_FRAME_DATA_* frame, uint32_t* seconds);
  uint32_t rewrite_video_param(uint32_t format, uint32_t fps, uint32_t width, uint32_t height);
  // a: audio channels, b: sample rate, c: audio format.
  uint32_t rewrite_audio_param(uint32_t a, uint32_t b, uint32_t c);
  uint32_t uninit();

  // Puts the writer on a virtual clock (tests step it by hand) instead of
  // the phone's steady clock; null goes back to the steady clock. Set it
  // before the first frame.
  void set_clock(bas::virtual_clock_t* clock);

  // The largest file this writer produces (the readers' limit by default).
  // Frames that would not fit, with the index behind them, are refused.
  void set_max_file_size(uint64_t bytes);

 private:
  uint32_t recorded_seconds() const;
  bool write_record(uint32_t type, uint64_t rel_time, const PROTO_FRAME_DATA_& frame);
  uint32_t finish();
  bool write_tail(uint64_t data_end, uint64_t end_time, bool with_index);
  bool salvage();

  std::mutex lock_;
  CFileWriter file_;
  qvv_header_v23_t header_{};
  std::vector<uint32_t> index_;
  qvv_index_rule_t index_rule_;
  uint32_t key_run_ = 0;
  uint64_t start_time_ = 0, end_time_ = 0, last_index_time_ = 0;
  // The last frame written of each kind, pictures [0] and audio [1]: its
  // stamp and its time in the recording, and the kind's pace. `lead` is
  // the most the kind's time in the recording ran ahead of the steady time
  // since its clock last changed; `before` the clock it had until then, as
  // time in the recording minus stamp.
  struct kind_clock_t {
    bool written = false;
    uint64_t stamp = 0;
    uint64_t rel = 0;
    uint64_t pace = 0;
    int64_t lead = 0;
    bool has_before = false;
    uint64_t before = 0;
  };
  enum class placing_t { fits, jump, before_start };
  static placing_t place(int64_t step, uint64_t from, bool first_of_kind, int64_t lead,
                         int64_t steady);
  kind_clock_t clocks_[2];
  int64_t steady_start_ = 0;  // the steady time of the first frame
  bool open_ = false;
  bool first_frame_ = true;
  bool finished_ = false;  // one object writes one file

  // Where the complete records end, where the last of them starts, and the
  // end time before it: what a finish after a failure falls back to.
  uint64_t data_end_ = QVV_V23_HEADER_SIZE;
  uint64_t last_start_ = QVV_V23_HEADER_SIZE;
  uint64_t prev_end_time_ = 0;
  uint32_t pending_padding_ = 0;  // the last record's padding, not yet written
  bool io_failed_ = false;        // the file holds bytes of an incomplete write
  bool write_refused_ = false;    // some frame could not be written
  uint64_t max_file_size_ = QVV_MAX_FILE_SIZE;
  retained<bas::virtual_clock_t*> clock_;
  char path_[sizeof(_LOCAL_RECORD_PARAM_INL::file_name) + 1] = {};
};

}  // namespace utility

struct local_record_vtbl_t {
  bio_vtbl_t hdr;
  uint32_t (*init)(void* h, _LOCAL_RECORD_PARAM_INL param);
  uint32_t (*record)(void* h, PROTO_FRAME_DATA_* frame, uint32_t* seconds);
  uint32_t (*rewrite_video_param)(void* h, uint32_t format, uint32_t fps, uint32_t width,
                                  uint32_t height);
  uint32_t (*rewrite_audio_param)(void* h, uint32_t a, uint32_t b, uint32_t c);
  uint32_t (*uninit)(void* h);
  void (*set_clock)(void* h, bas::virtual_clock_t* clock);
};

class local_record_r : public bio_ref_tt<local_record_r, local_record_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.utility.local_record";
  uint32_t init(const _LOCAL_RECORD_PARAM_INL& p) { return vtbl()->init(h, p); }
  uint32_t record(PROTO_FRAME_DATA_* frame, uint32_t* seconds) {
    return vtbl()->record(h, frame, seconds);
  }
  uint32_t rewrite_video_param(uint32_t format, uint32_t fps, uint32_t width, uint32_t height) {
    return vtbl()->rewrite_video_param(h, format, fps, width, height);
  }
  uint32_t rewrite_audio_param(uint32_t a, uint32_t b, uint32_t c) {
    return vtbl()->rewrite_audio_param(h, a, b, c);
  }
  uint32_t uninit() { return vtbl()->uninit(h); }
  void set_clock(bas::virtual_clock_t* clock) { vtbl()->set_clock(h, clock); }
};

void register_local_record_interfaces();
