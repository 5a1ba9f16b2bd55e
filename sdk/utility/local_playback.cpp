/*
 * Plays a recorded file through a reader from playback_manage_open. Frames are either pushed to a
 * callback from a thread of their own or handed out one at a time on request. local_playback_t is
 * the registered facade: it keeps the state in a shared_ptr under impl_lock_, and each call works
 * on its own copy, so uninit can drop the state while a control is still running.
 * local_playback_impl holds the reader, guarded by lock_. Its thread waits on wake_ while paused,
 * paces pictures by their times and the rate, and delivers outside lock_; seeks, pull reads and
 * steps move the reader's cursor themselves.
 */
#include "sdk/utility/local_playback.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sdk/runtime/log.h"
#include "sdk/runtime/mem.h"
#include "sdk/utility/utility_result_codes.h"

namespace utility {

namespace {

constexpr char READER_THREAD_NAME[] = "qv_playback";

// Milliseconds to wait before a picture at `time` after one at `last`.
int32_t pacing_wait(uint64_t time, uint64_t last, _PLAY_RATE rate) {
  // The difference is cut to 32 bits and read as signed, so a time earlier than the last one gives
  // a negative wait.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(time - last));
  // A positive rate divides the gap and a non-positive one multiplies it by its magnitude. A 40 ms
  // gap gives 20 ms at rate 2 and 80 ms at rate -2; rate 0 gives 0.
  const int64_t wait = rate > 0 ? d / rate : int64_t{d} * -int64_t{rate};
  // Negative or overlong waits are dropped rather than clamped, so a jump in the times plays on at
  // once.
  if (wait < 0 || wait > PLAYBACK_MAX_PACING_WAIT_MS) return 0;
  return static_cast<int32_t>(wait);
}

bool is_picture(int32_t type) { return type == PLAYBACK_FRAME_VIDEO || type == PLAYBACK_FRAME_KEY; }

template <class T>
void put(T* out, T value) {
  // Each output pointer is optional: a null one is skipped.
  if (out) *out = value;
}

// The texts go out without their NUL; the caller's 68-byte buffers are
// zero-filled.
void put_text(char* out, const char (&field)[QVV_TEXT_FIELD_SIZE]) {
  // Copies the whole field when it holds no NUL.
  if (out) memcpy(out, field, strnlen(field, QVV_TEXT_FIELD_SIZE));
}

}  // namespace

// ---------------------------------------------------------------------------

local_playback_impl::local_playback_impl() = default;

local_playback_impl::~local_playback_impl() {
  thread_.reset();  // only when the thread itself ended us: it lets its run go
  if (reader_) {
    reader_->close();
    playback_manage_destroy(reader_);
  }
  step_list_.clear();
  clear_pull();
  // The lock and the event are released last, after the reader and the lists are gone.
  lock_.release();
  wake_.release();
}

uint32_t local_playback_impl::open(const char* path, _PLAYBACK_MODE mode,
                                   playback_file_info_t* info) {
  // When playback_manage_open fails, the result is whatever it left in error, which starts as
  // LOCAL_ERR_NOT_RECORDING.
  uint32_t error = LOCAL_ERR_NOT_RECORDING;
  reader_ = playback_manage_open(path, info, &error);
  if (reader_ == nullptr) return error;
  duration_ = info->duration;
  mode_ = mode;
  take_first_frame_time();
  // The reader stays open on this failure; the destructor closes and destroys it.
  if (!lock_.create() || !wake_.create()) return LOCAL_ERR_STATE;
  // Playback starts paused: the thread waits on wake_ until play.
  paused_ = true;
  return 0;
}

void local_playback_impl::start_thread(std::shared_ptr<local_playback_impl> self,
                                       playback_sleep_fn sleep) {
  // Without push() no thread is started, and frames are read only by get_one_frame on the caller's
  // thread.
  if (!push()) return;
  // On a spare made at the SDK's start when one is idle: a thread start can
  // wait for seconds while the host loads a large library.
  thread_ = bas::thread_run_t::start(READER_THREAD_NAME,
                                     [self, sleep = std::move(sleep)] { self->run(sleep); });
}

void local_playback_impl::end() {
  {
    std::lock_guard<std::mutex> g(stop_lock_);
    // running_ changes under stop_lock_, so sleep_default, which waits on stop_cv_ with that lock,
    // cannot miss the change between its check and its wait.
    running_ = false;
  }
  stop_cv_.notify_all();
  // Wakes a thread paused in wake_.wait so that it sees running_ is false.
  wake_.set();
  if (thread_) {
    // Ended from inside its own frame callback: the thread leaves once the
    // callback returns, and holds this state until then.
    if (!thread_->on_this_thread()) thread_->join();
    thread_.reset();
  }
  // The reader is destroyed only after the thread has left. When end is called from the callback,
  // run checks running_ before its next read.
  lock_.lock();
  if (reader_) {
    reader_->close();
    playback_manage_destroy(reader_);
    reader_ = nullptr;
  }
  step_list_.clear();  // a delivery in progress keeps its own frames
  clear_pull();
  pull_end_ = false;
  lock_.unlock();
}

void local_playback_impl::clear(frame_list& list) {
  // Each frame's data comes from the reader and is owned by the list.
  for (playback_frame_info_& f : list) mem_free(f.data);
  list.clear();
}

void local_playback_impl::clear_pull() {
  clear(pull_video_);
  clear(pull_audio_);
}

void local_playback_impl::take_first_frame_time() {
  if (reader_) first_time_ = reader_->first_frame_time();
}

void local_playback_impl::sleep_default(uint32_t ms) {
  std::unique_lock<std::mutex> g(stop_lock_);
  // Returns early when end clears running_, so a long pacing wait does not hold up end's join.
  stop_cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !running_; });
}

void local_playback_impl::deliver(playback_frame_info_* frame) {
  bas::callback<void(playback_frame_info_*)> cb;
  {
    std::lock_guard<std::mutex> g(recv_lock_);
    // The callback is copied under recv_lock_ and called outside it, so a set_recv from inside the
    // callback does not block on a lock its own thread holds.
    cb = recv_;
  }
  cb.i_call(frame);  // the record lives only during the call: never posted
}

void local_playback_impl::run(playback_sleep_fn sleep) {
  while (running_) {
    while (paused_ && running_) wake_.wait(-1);
    if (!running_) break;

    playback_frame_info_ f{};
    lock_.lock();
    // The reader is touched only under lock_, since set_position, the steps and end move or close
    // it from other threads.
    if (!reader_->next_frame(&f, true)) {
      // At the end of the file playback pauses itself, and the callback gets an all-zero record as
      // the end marker.
      paused_ = true;
      lock_.unlock();
      playback_frame_info_ end_marker{};
      deliver(&end_marker);
      continue;
    }
    // relative() is applied to every frame time before it is compared or delivered.
    f.time = relative(f.time);
    // lock_ is released before delivery so that the callback can call controls that take it.
    lock_.unlock();

    // Audio is delivered at once without pacing; frames of other types are read and freed without
    // delivery.
    if (f.type == PLAYBACK_FRAME_AUDIO) {
      deliver(&f);
    } else if (is_picture(f.type)) {
      const int32_t wait = pacing_wait(f.time, last_video_time_, rate_);
      if (wait > 0) {
        if (sleep)
          sleep(static_cast<uint32_t>(wait));
        else
          sleep_default(static_cast<uint32_t>(wait));
      }
      if (!running_) {  // ended during the wait: the picture is not shown
        mem_free(f.data);
        break;
      }
      current_time_ = f.time;
      // last_video_time_ is the base for the next picture's wait.
      last_video_time_ = f.time;
      deliver(&f);
    }
    mem_free(f.data);
  }
}

void local_playback_impl::set_recv(callback_m* cb) {
  std::lock_guard<std::mutex> g(recv_lock_);
  recv_ = bas::callback<void(playback_frame_info_*)>(cb);
}

void local_playback_impl::continue_after_shown() {
  // The reader's cursor sits in front of the shown group only after a backward step; otherwise
  // nothing moves.
  if (!shown_by_step_back_ || !reader_) return;
  shown_by_step_back_ = false;
  playback_frame_info_ f{};
  // Moves to the head of the shown picture and reads past it, so the next read is the picture
  // behind it.
  if (reader_->return_to(shown_head_)) reader_->next_frame(&f, false);
}

bool local_playback_impl::play() {
  // Controls act only when push() holds, but report success either way.
  if (push()) {
    lock_.lock();
    continue_after_shown();
    lock_.unlock();
    step_back_ = false;
    paused_ = false;
    wake_.set();
  }
  return true;
}

bool local_playback_impl::pause() {
  if (push()) {
    step_back_ = false;
    paused_ = true;
  }
  return true;
}

bool local_playback_impl::stop() {
  if (push()) {
    step_back_ = false;
    paused_ = true;
    // Stop returns to normal speed and to the start of the file, paused.
    rate_ = 1;
    current_time_ = 0;
    last_video_time_ = 0;
    set_position(0);
  }
  return true;
}

_PLAY_RATE local_playback_impl::get_rate() const { return push() ? rate_.load() : 0; }

void local_playback_impl::set_rate(_PLAY_RATE rate) {
  if (!push()) return;
  step_back_ = false;
  rate_ = rate;
}

double local_playback_impl::get_position() const {
  // 30000 ms into a 120000 ms file gives 25.0; a zero duration gives 0.
  if (duration_ == 0) return 0.0;
  return static_cast<double>(current_time_) / static_cast<double>(duration_) * 100.0;
}

void local_playback_impl::set_position(double percent) {
  // The negated test also rejects NaN.
  if (!(percent >= 0.0 && percent <= 100.0)) return;
  lock_.lock();
  // A control that raced the playback's end finds no reader: nothing to do.
  if (!reader_) {
    lock_.unlock();
    return;
  }
  // A seek to anywhere but the very end lets pull reads go on after an earlier end of file.
  if (percent != 100.0) pull_end_ = false;
  step_back_ = false;
  shown_by_step_back_ = false;
  // Queued pull frames belong to the old position and are freed.
  clear_pull();
  reader_->seek(percent);
  if (first_time_ == 0) take_first_frame_time();
  // The reader bounds the duration; bounded here too, so the product
  // always fits the integer it is cut to.
  const uint64_t bounded = std::min(duration_, QVV_MAX_DURATION_MS);
  // 25 percent of 120000 ms gives a target of 30000 ms.
  const uint64_t target = static_cast<uint64_t>(static_cast<double>(bounded) * percent) / 100;

  uint64_t t = duration_;
  playback_frame_info_ f{};
  uint64_t key_at = reader_->position();  // head of the last frame read forwards
  // The first frame after the seek decides which way the search goes; a text frame is kept for the
  // next pull read and any other is freed.
  if (reader_->next_frame(&f, true)) {
    t = relative(f.time);
    int32_t type = f.type;
    bool forwards = true;
    if (f.type == PLAYBACK_FRAME_TEXT) {
      f.time = t;
      pull_video_.push_back(f);
    } else {
      mem_free(f.data);
    }
    auto read_forwards = [&] {
      key_at = reader_->position();
      if (!reader_->next_frame(&f, false)) return false;
      t = relative(f.time);
      type = f.type;
      forwards = true;
      return true;
    };
    auto read_backwards = [&] {
      if (!reader_->prev_frame(&f, false)) return false;
      t = relative(f.time);
      type = f.type;
      forwards = false;
      return true;
    };
    bool found = true;
    // Past the target, read back until at or before it, then forward to a key picture. Running off
    // the start sets t to 0, and running off the end sets it to the duration.
    if (t > target) {
      while (found && t > target) found = read_backwards();
      if (!found) t = 0;
      while (found && type != PLAYBACK_FRAME_KEY) {
        found = read_forwards();
        if (!found) t = duration_;
      }
    } else if (t < target) {
      while (found && t < target) found = read_forwards();
      if (!found) t = duration_;
      while (found && type != PLAYBACK_FRAME_KEY) {
        found = read_backwards();
        if (!found) t = 0;
      }
    }
    // Play on from a key picture found reading forwards, not from behind it.
    if (found && forwards && type == PLAYBACK_FRAME_KEY) reader_->return_to(key_at);
  }
  // Both times take the found position, so the first picture afterwards is paced from it rather
  // than from before the seek.
  current_time_ = t;
  last_video_time_ = t;
  lock_.unlock();
}

bool local_playback_impl::get_one_frame(playback_frame_info_* frame) {
  // Only a playback opened in pull mode hands out frames.
  if (mode_ != PLAYBACK_MODE_PULL || frame == nullptr) return false;
  lock_.lock();
  if (!reader_) {
    lock_.unlock();
    return false;
  }
  if (first_time_ == 0) take_first_frame_time();
  if (pull_video_.empty() && pull_audio_.empty()) {
    // Reads ahead until the queues hold PLAYBACK_PULL_READ_AHEAD frames or the file ends. A frame
    // of length 0 is kept but stops further reading.
    while (!pull_end_) {
      playback_frame_info_ f{};
      if (!reader_->next_frame(&f, true)) {
        pull_end_ = true;
        break;
      }
      if (f.length == 0) pull_end_ = true;
      if (first_time_ == 0) take_first_frame_time();
      f.time = relative(f.time);
      if (is_picture(f.type) || f.type == PLAYBACK_FRAME_TEXT)
        pull_video_.push_back(f);
      else if (f.type == PLAYBACK_FRAME_AUDIO)
        pull_audio_.push_back(f);
      else
        mem_free(f.data);
      if (pull_video_.size() + pull_audio_.size() >= PLAYBACK_PULL_READ_AHEAD) break;
    }
  }
  bool got = true;
  if (pull_video_.empty() && pull_audio_.empty()) {
    got = false;
  } else {
    const bool had_video = !pull_video_.empty();
    const uint64_t video_time = had_video ? pull_video_.front().time : 0;
    // The earlier of the two queue heads goes out, and video wins a tie: audio at 1000 and video
    // at 1000 returns the video frame.
    frame_list& from = !pull_audio_.empty() && (!had_video || pull_audio_.front().time < video_time)
                           ? pull_audio_
                           : pull_video_;
    *frame = from.front();
    from.pop_front();
    // The position follows the head of the video queue when there is one, even when an audio frame
    // is returned.
    current_time_ = had_video ? video_time : frame->time;
  }
  lock_.unlock();
  return got;
}

void local_playback_impl::step_frame(_DIRECTION direction) {
  if (!push()) return;
  if (direction == PLAYBACK_STEP_BACKWARD)
    step_backward();
  else
    step_forward();
}

void local_playback_impl::keep(const playback_frame_info_& f, uint64_t head, bool at_front) {
  // The data block is shared, so copies made for delivery keep it alive after the list is cleared;
  // it is freed when the last copy goes.
  kept_frame k{f, std::shared_ptr<uint8_t>(f.data, [](uint8_t* p) { mem_free(p); }), head};
  if (at_front)
    step_list_.push_front(std::move(k));
  else
    step_list_.push_back(std::move(k));
}

void local_playback_impl::deliver_list_and_unlock() {
  // Must be called with lock_ held. The copy lets the callback clear or rebuild step_list_ while
  // the copied frames are still being delivered.
  const std::vector<kept_frame> frames(step_list_.begin(), step_list_.end());
  lock_.unlock();
  for (const kept_frame& k : frames) {
    if (!running_) break;             // ended by the callback
    playback_frame_info_ f = k.info;  // the list keeps its record and data
    deliver(&f);
    current_time_ = k.info.time;
    last_video_time_ = k.info.time;
  }
}

// Back one picture: the picture group from its key picture up to the
// picture before the one shown, the last one to be displayed. Repeated
// steps shorten the kept group instead of reading it again.
void local_playback_impl::step_backward() {
  // exchange tells whether the previous control was also a backward step; every other control
  // clears step_back_.
  const bool again = step_back_.exchange(true);
  lock_.lock();
  if (!reader_) {  // a step that raced the playback's end
    lock_.unlock();
    return;
  }
  clear_pull();
  // A repeated step with more than PLAYBACK_STEP_KEEP kept pictures drops the last one shown and
  // shows the one before it, without reading.
  if (again && step_list_.size() > PLAYBACK_STEP_KEEP) {
    step_list_.pop_back();
    if (step_list_.size() > PLAYBACK_STEP_KEEP) {
      step_list_.back().info.display = 1;
      shown_by_step_back_ = true;
      shown_head_ = step_list_.back().head;
      deliver_list_and_unlock();
      return;
    }
  }
  step_list_.clear();
  bool seen_key = false;
  playback_frame_info_ f{};
  // Reads backwards, skipping non-pictures and keeping each picture at the front, until a non-key
  // picture comes in front of a key picture.
  while (reader_->prev_frame(&f, true)) {
    f.time = relative(f.time);
    if (!is_picture(f.type)) {
      mem_free(f.data);
      continue;
    }
    if (f.type == PLAYBACK_FRAME_KEY) {
      seen_key = true;
    } else if (seen_key) {
      mem_free(f.data);  // the picture in front of the group
      break;
    }
    // Every kept picture is marked not for display; the last one is marked after the loop.
    f.display = 0;
    keep(f, reader_->position(), true);  // read backwards: the cursor is at its head
  }
  if (!step_list_.empty()) {
    step_list_.back().info.display = 1;
    // The cursor now lies in front of the group; playing or stepping on
    // continues behind the picture about to be shown.
    shown_by_step_back_ = true;
    shown_head_ = step_list_.back().head;
  }
  deliver_list_and_unlock();
}

// Forward one picture, with the key pictures in front of it.
void local_playback_impl::step_forward() {
  lock_.lock();
  if (!reader_) {  // a step that raced the playback's end
    lock_.unlock();
    return;
  }
  continue_after_shown();
  step_list_.clear();
  clear_pull();
  playback_frame_info_ f{};
  uint64_t head = reader_->position();
  // head is the position before each read, so each kept frame records where it starts.
  for (; reader_->next_frame(&f, true); head = reader_->position()) {
    f.time = relative(f.time);
    // Audio is dropped. Text and key frames are kept, and reading stops at the first non-key
    // picture.
    if (f.type == PLAYBACK_FRAME_AUDIO) {
      mem_free(f.data);
      continue;
    }
    f.display = 0;
    keep(f, head, false);
    if (f.type == PLAYBACK_FRAME_VIDEO) break;
  }
  // Only the last kept frame is marked for display.
  if (!step_list_.empty()) step_list_.back().info.display = 1;
  deliver_list_and_unlock();
}

// ---------------------------------------------------------------------------

local_playback_t::~local_playback_t() {
  // The destructor ends a playback that was never uninitialised.
  if (impl_) uninit();
}

std::shared_ptr<local_playback_impl> local_playback_t::impl() const {
  // The copy is taken under impl_lock_, so a concurrent uninit cannot change the pointer while it
  // is read.
  std::lock_guard<std::mutex> g(impl_lock_);
  return impl_;
}

uint32_t local_playback_t::init(const char* path, uint32_t* version, uint32_t* sub_version,
                                uint64_t* duration, uint32_t* video_format, uint32_t* video_width,
                                uint32_t* video_height, uint32_t* video_fps, uint32_t* audio_format,
                                uint32_t* audio_channels, uint32_t* audio_sample_rate,
                                char* device_name, char* device_sn, _PLAYBACK_MODE mode) {
  // A second init while one playback is active is refused.
  if (impl()) return LOCAL_ERR_STATE;
  if (path == nullptr) return LOCAL_ERR_ARGUMENT;
  auto impl = std::make_shared<local_playback_impl>();
  playback_file_info_t info;
  memset(&info, 0, sizeof(info));
  const uint32_t rc = impl->open(path, mode, &info);
  // A failed open publishes nothing; the half-made state is destroyed with the local pointer.
  if (rc != 0) return rc;

  put(version, info.version);
  // No sub-version is read from the file; it is always 0.
  put(sub_version, 0u);
  put(duration, info.duration);
  put(video_format, info.video_format);
  put(video_width, info.video_width);
  put(video_height, info.video_height);
  put(video_fps, info.video_fps);
  put(audio_format, info.audio_format);
  put(audio_channels, info.audio_channels);
  put(audio_sample_rate, info.audio_sample_rate);
  put_text(device_name, info.device_name);
  put_text(device_sn, info.device_sn);

  // The thread starts paused, before the state is published.
  impl->start_thread(impl, sleep_);
  {
    std::lock_guard<std::mutex> g(impl_lock_);
    impl_ = std::move(impl);
  }
  bio_log("before return\n");
  return 0;
}

uint32_t local_playback_t::uninit() {
  std::shared_ptr<local_playback_impl> ended;
  {
    std::lock_guard<std::mutex> g(impl_lock_);
    // Moving the pointer out under impl_lock_ makes every later call see no playback, and a second
    // uninit fail.
    ended = std::move(impl_);
    impl_.reset();
  }
  // Only the first uninit finds state. end then runs outside impl_lock_, since the thread it joins
  // may be inside a callback that calls this object.
  if (!ended) return LOCAL_ERR_STATE;
  // A control racing this keeps the state it took alive; once ended, the
  // state answers without a reader and starts nothing.
  ended->end();
  return 0;
}

bool local_playback_t::get_one_frame(playback_frame_info_* frame) {
  auto i = impl();
  return i && i->get_one_frame(frame);
}
void local_playback_t::set_recv(callback_m* cb) {
  if (auto i = impl()) i->set_recv(cb);
}
bool local_playback_t::start() {
  auto i = impl();
  return i && i->play();
}
bool local_playback_t::resume() {
  auto i = impl();
  return i && i->play();
}
bool local_playback_t::stop() {
  auto i = impl();
  return i && i->stop();
}
bool local_playback_t::pause() {
  auto i = impl();
  return i && i->pause();
}
_PLAY_RATE local_playback_t::get_rate() {
  auto i = impl();
  return i ? i->get_rate() : 0;
}
void local_playback_t::set_rate(_PLAY_RATE rate) {
  if (auto i = impl()) i->set_rate(rate);
}
double local_playback_t::get_position() {
  auto i = impl();
  return i ? i->get_position() : 0.0;
}
void local_playback_t::set_position(double percent) {
  if (auto i = impl()) i->set_position(percent);
}
void local_playback_t::step_frame(_DIRECTION direction) {
  // A frame callback may end this playback, or release this object: both
  // stay alive until the step has returned.
  retain();
  if (std::shared_ptr<local_playback_impl> i = impl()) i->step_frame(direction);
  release();
}

}  // namespace utility

namespace {

using utility::local_playback_t;

bio_plain_chain_t<local_playback_vtbl_t> s_local_playback_chain;

// Casts the opaque handle each vtable entry receives back to the facade.
local_playback_t* self(void* h) { return static_cast<local_playback_t*>(h); }

}  // namespace

void register_local_playback_interfaces() {
  bio_fill_and_register<local_playback_t>(
      s_local_playback_chain, local_playback_r::uid, [](local_playback_vtbl_t& v) {
        // Each entry forwards the handle's call to the facade method of the same name.
        v.init = [](void* h, const char* path, uint32_t* version, uint32_t* sub_version,
                    uint64_t* duration, uint32_t* video_format, uint32_t* video_width,
                    uint32_t* video_height, uint32_t* video_fps, uint32_t* audio_format,
                    uint32_t* audio_channels, uint32_t* audio_sample_rate, char* device_name,
                    char* device_sn, _PLAYBACK_MODE mode) {
          return self(h)->init(path, version, sub_version, duration, video_format, video_width,
                               video_height, video_fps, audio_format, audio_channels,
                               audio_sample_rate, device_name, device_sn, mode);
        };
        v.get_one_frame = [](void* h, playback_frame_info_* f) {
          return self(h)->get_one_frame(f);
        };
        v.set_recv = [](void* h, callback_m* cb) { self(h)->set_recv(cb); };
        v.start = [](void* h) { return self(h)->start(); };
        v.stop = [](void* h) { return self(h)->stop(); };
        v.pause = [](void* h) { return self(h)->pause(); };
        v.resume = [](void* h) { return self(h)->resume(); };
        v.get_rate = [](void* h) { return self(h)->get_rate(); };
        v.set_rate = [](void* h, _PLAY_RATE r) { self(h)->set_rate(r); };
        v.get_position = [](void* h) { return self(h)->get_position(); };
        v.set_position = [](void* h, double p) { self(h)->set_position(p); };
        v.step_frame = [](void* h, _DIRECTION d) { self(h)->step_frame(d); };
        v.uninit = [](void* h) { return self(h)->uninit(); };
      });
}

namespace {
void (*s_register_fn)() = [] { register_local_playback_interfaces(); };
// Registration happens during static initialisation, when this variable is initialised.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
