// Local playback ("uid.impl.utility.local_playback"): plays one ".qvv"
// recording through a record file reader.
//
// Push mode: a reader thread of the playback's own reads the frames in file
// order and hands each to the frame callback, sleeping between video
// pictures for the time between their stamps scaled by the rate; pause,
// resume, rate and single-picture steps forwards and backwards. Pull mode:
// no thread; the caller takes frames one at a time in time order, read
// ahead up to PLAYBACK_PULL_READ_AHEAD frames. Both position by percent.
//
// A delivered frame and its data are valid only during the callback. The
// end of the data is delivered as one all-zero frame.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/spare_threads.h"
#include "sdk/utility/playback_manage.h"

// Which delivery a playback offers.
enum _PLAYBACK_MODE : int32_t {
  PLAYBACK_MODE_PULL = 1,  // get_one_frame
  PLAYBACK_MODE_PUSH = 2,  // reader thread and frame callback
};

// step_frame direction: 1 backwards, anything else forwards.
enum _DIRECTION : int32_t {
  PLAYBACK_STEP_BACKWARD = 1,
  PLAYBACK_STEP_FORWARD = 2,
};

// Signed speed factor: N > 0 plays N times as fast, -N N times as slowly,
// 0 without waiting.
using _PLAY_RATE = int32_t;

namespace utility {

// The longest pacing wait between two pictures; a longer (or negative)
// wait is a jump in the recording and is not waited for.
constexpr int32_t PLAYBACK_MAX_PACING_WAIT_MS = 1000;
// Frames pull mode reads ahead.
constexpr size_t PLAYBACK_PULL_READ_AHEAD = 40;
// A step back re-delivers the kept picture group while it holds more
// frames than this.
constexpr size_t PLAYBACK_STEP_KEEP = 3;

// How the reader thread waits between pictures, in milliseconds. Tests put
// a recording clock here.
using playback_sleep_fn = std::function<void(uint32_t ms)>;

class local_playback_impl;

class local_playback_t : public bio_base_t<local_playback_t> {
 public:
  local_playback_t() = default;
  // A playback released without uninit is ended here: its thread stops and
  // is joined.
  virtual ~local_playback_t();

  uint32_t init(const char* path, uint32_t* version, uint32_t* sub_version, uint64_t* duration,
                uint32_t* video_format, uint32_t* video_width, uint32_t* video_height,
                uint32_t* video_fps, uint32_t* audio_format, uint32_t* audio_channels,
                uint32_t* audio_sample_rate, char* device_name, char* device_sn,
                _PLAYBACK_MODE mode);
  bool get_one_frame(playback_frame_info_* frame);
  void set_recv(callback_m* cb);
  bool start();
  bool stop();
  bool pause();
  bool resume();
  _PLAY_RATE get_rate();
  void set_rate(_PLAY_RATE rate);
  double get_position();
  void set_position(double percent);
  void step_frame(_DIRECTION direction);
  uint32_t uninit();

  // Replaces the pacing sleep for playbacks initialised afterwards (null:
  // the default, which ends early when the playback is ended).
  void set_pacing_sleep(playback_sleep_fn fn) { sleep_ = std::move(fn); }

 private:
  // The current state, taken under impl_lock_: a control on one thread may
  // race the uninit on another (each keeps the state it took alive).
  std::shared_ptr<local_playback_impl> impl() const;

  mutable std::mutex impl_lock_;
  std::shared_ptr<local_playback_impl> impl_;
  playback_sleep_fn sleep_;
};

// The state of one initialised playback. The reader thread shares it, so a
// playback ended from inside its own frame callback stays valid until the
// thread has left.
class local_playback_impl {
 public:
  local_playback_impl();
  ~local_playback_impl();

  uint32_t open(const char* path, _PLAYBACK_MODE mode, playback_file_info_t* info);
  void start_thread(std::shared_ptr<local_playback_impl> self, playback_sleep_fn sleep);
  void end();

  bool get_one_frame(playback_frame_info_* frame);
  void set_recv(callback_m* cb);
  bool play();  // start and resume
  bool pause();
  bool stop();
  _PLAY_RATE get_rate() const;
  void set_rate(_PLAY_RATE rate);
  double get_position() const;
  void set_position(double percent);
  void step_frame(_DIRECTION direction);

 private:
  using frame_list = std::deque<playback_frame_info_>;
  // A step's frame: the record, its data (shared, so that a delivery keeps
  // it while the list changes) and the reader position of its head.
  struct kept_frame {
    playback_frame_info_ info;
    std::shared_ptr<uint8_t> data;
    uint64_t head;
  };
  using kept_list = std::deque<kept_frame>;

  void run(playback_sleep_fn sleep);
  void deliver(playback_frame_info_* frame);
  // Hands the step list to the callback with the lock released (taken on
  // entry, released on return): a callback may step or end the playback.
  void deliver_list_and_unlock();
  void keep(const playback_frame_info_& f, uint64_t head, bool at_front);
  void sleep_default(uint32_t ms);
  void take_first_frame_time();
  uint64_t relative(uint64_t t) const { return t > first_time_ ? t - first_time_ : 0; }
  void clear_pull();
  static void clear(frame_list& list);
  void step_backward();
  void step_forward();
  // After backward steps: on from behind the picture they showed.
  void continue_after_shown();
  bool push() const { return mode_ == PLAYBACK_MODE_PUSH; }

  playback_manage_t* reader_ = nullptr;
  std::atomic<uint64_t> current_time_{0};
  std::atomic<uint64_t> last_video_time_{0};
  std::atomic<uint64_t> first_time_{0};  // the reader thread reads it unlocked
  uint64_t duration_ = 0;
  _PLAYBACK_MODE mode_ = PLAYBACK_MODE_PUSH;
  std::atomic<_PLAY_RATE> rate_{1};

  std::mutex recv_lock_;  // guards the callback holder, not its calls
  bas::callback<void(playback_frame_info_*)> recv_;

  kept_list step_list_;
  bool shown_by_step_back_ = false;
  uint64_t shown_head_ = 0;
  frame_list pull_video_, pull_audio_;
  bool pull_end_ = false;

  std::unique_ptr<bas::thread_run_t> thread_;
  mutex_r lock_;  // recursive; guards the reader
  event2_r wake_;
  std::atomic<bool> running_{true};
  std::atomic<bool> paused_{false};
  std::atomic<bool> step_back_{false};

  // Lets the default pacing sleep end at once when the playback ends.
  std::mutex stop_lock_;
  std::condition_variable stop_cv_;
};

}  // namespace utility

struct local_playback_vtbl_t {
  bio_vtbl_t hdr;
  uint32_t (*init)(void* h, const char* path, uint32_t* version, uint32_t* sub_version,
                   uint64_t* duration, uint32_t* video_format, uint32_t* video_width,
                   uint32_t* video_height, uint32_t* video_fps, uint32_t* audio_format,
                   uint32_t* audio_channels, uint32_t* audio_sample_rate, char* device_name,
                   char* device_sn, _PLAYBACK_MODE mode);
  bool (*get_one_frame)(void* h, playback_frame_info_* frame);
  void (*set_recv)(void* h, callback_m* cb);
  bool (*start)(void* h);
  bool (*stop)(void* h);
  bool (*pause)(void* h);
  bool (*resume)(void* h);
  _PLAY_RATE (*get_rate)(void* h);
  void (*set_rate)(void* h, _PLAY_RATE rate);
  double (*get_position)(void* h);
  void (*set_position)(void* h, double percent);
  void (*step_frame)(void* h, _DIRECTION direction);
  uint32_t (*uninit)(void* h);
};

class local_playback_r : public bio_ref_tt<local_playback_r, local_playback_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.utility.local_playback";
  uint32_t init(const char* path, uint32_t* version, uint32_t* sub_version, uint64_t* duration,
                uint32_t* video_format, uint32_t* video_width, uint32_t* video_height,
                uint32_t* video_fps, uint32_t* audio_format, uint32_t* audio_channels,
                uint32_t* audio_sample_rate, char* device_name, char* device_sn,
                _PLAYBACK_MODE mode) {
    return vtbl()->init(h, path, version, sub_version, duration, video_format, video_width,
                        video_height, video_fps, audio_format, audio_channels, audio_sample_rate,
                        device_name, device_sn, mode);
  }
  bool get_one_frame(playback_frame_info_* frame) { return vtbl()->get_one_frame(h, frame); }
  void set_recv(callback_m* cb) { vtbl()->set_recv(h, cb); }
  bool start() { return vtbl()->start(h); }
  bool stop() { return vtbl()->stop(h); }
  bool pause() { return vtbl()->pause(h); }
  bool resume() { return vtbl()->resume(h); }
  _PLAY_RATE get_rate() { return vtbl()->get_rate(h); }
  void set_rate(_PLAY_RATE rate) { vtbl()->set_rate(h, rate); }
  double get_position() { return vtbl()->get_position(h); }
  void set_position(double percent) { vtbl()->set_position(h, percent); }
  void step_frame(_DIRECTION direction) { vtbl()->step_frame(h, direction); }
  uint32_t uninit() { return vtbl()->uninit(h); }
};

void register_local_playback_interfaces();
