// Paces live video: measures how irregularly frames arrive and how many
// arrive per second, and stretches or shortens the display interval so the
// display queue stays between a low and a high mark.
//
// push_frame runs on the thread that delivers frames, pop_frame on the
// display thread; every operation takes the pacer's lock.
#pragma once
#include <cstdint>
#include <mutex>

class frame_pacer_t {
 public:
  // Milliseconds on the wall clock (seconds * 1000 + microseconds / 1000).
  using clock_fn = int64_t (*)();
  static int64_t get_tick_ms();

  static constexpr int k_default_fps = 11;         // rate of a fresh pacer
  static constexpr double k_fallback_fps = 25.0;   // while no rate is known
  static constexpr int k_small_frame_bytes = 512;  // type-1 frames up to this are small
  static constexpr int k_initial_low_mark = 10;
  static constexpr int k_initial_high_mark = 20;
  static constexpr size_t k_history = 10;  // values kept per history
  // Arrival intervals kept for one group's jitter, the newest: far more than
  // a real group holds (34 s at 30 frames per second), and a bound for a
  // stream that never ends a group.
  static constexpr size_t k_interval_history = 1024;

  explicit frame_pacer_t(clock_fn clock = &frame_pacer_t::get_tick_ms);
  ~frame_pacer_t();
  frame_pacer_t(const frame_pacer_t&) = delete;
  frame_pacer_t& operator=(const frame_pacer_t&) = delete;

  void init(int fps);
  void push_frame(const int* type, const int* length);
  void pop_frame(const int* type, const int* length, long long* show_at);

  // Read-outs for the display code and tests.
  double frame_rate() const;
  int low_mark() const;
  int high_mark() const;
  int queued() const;
  int queued_large() const;
  // The shared histories (process-wide).
  static size_t interval_history_size();
  static size_t jitter_history_size();
  static size_t rate_samples_size();

 private:
  int display_interval() const;  // lock held

  clock_fn clock_;
  uint32_t rate_count_ = 0;
  uint32_t rate_start_ = 0;
  uint32_t last_arrival_ = 0;
  bool prev_type1_ = false;
  bool warming_up_ = true;
  double jitter_max_ = 0;
  mutable std::mutex lock_;
  double frame_rate_ = 0;
  int32_t low_mark_ = k_initial_low_mark;
  int32_t high_mark_ = k_initial_high_mark;
  int64_t last_display_ = 0;
  int32_t queued_ = 0;
  int32_t queued_large_ = 0;
};
