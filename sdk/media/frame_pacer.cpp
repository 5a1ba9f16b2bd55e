#include "sdk/media/frame_pacer.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "sdk/runtime/no_destructor.h"

namespace {

// Histories shared by every pacer of the process. Each pacer's own lock is
// taken first, then this one, so two pacers never race on them.
struct shared_histories {
  std::mutex lock;
  std::deque<double> intervals;  // ms between pushes since the last group boundary, newest last
  std::vector<double> jitter;    // standard deviations of past groups, oldest first
  std::vector<double> rates;     // measured frame rates of past groups, oldest first
};

shared_histories& shared() {
  // Built on first use, so a pacer constructed at load finds it ready, and
  // never destroyed: a frame or display thread may still push and pop while
  // the process ends.
  static no_destructor<shared_histories> s;
  return *s;
}

void append_bounded(std::vector<double>& v, double x) {
  v.push_back(x);
  if (v.size() > frame_pacer_t::k_history) v.erase(v.begin());
}

template <class Values>
double population_stddev(const Values& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double var = 0;
  for (double x : v) var += (x - mean) * (x - mean);
  return std::sqrt(var / static_cast<double>(v.size()));
}

bool is_small_type1(int type, int length) {
  return type == 1 && length <= frame_pacer_t::k_small_frame_bytes;
}
bool is_large_type1(int type, int length) {
  return type == 1 && length > frame_pacer_t::k_small_frame_bytes;
}
bool is_displayable(int type, int length) { return type == 0 || is_large_type1(type, length); }

}  // namespace

int64_t frame_pacer_t::get_tick_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

frame_pacer_t::frame_pacer_t(clock_fn clock) : clock_(clock ? clock : &frame_pacer_t::get_tick_ms) {
  init(k_default_fps);
}

frame_pacer_t::~frame_pacer_t() { init(k_default_fps); }

void frame_pacer_t::init(int fps) {
  std::lock_guard<std::mutex> g(lock_);
  rate_count_ = 0;
  rate_start_ = 0;
  last_arrival_ = 0;
  prev_type1_ = false;
  warming_up_ = true;
  jitter_max_ = 0;
  frame_rate_ = static_cast<double>(fps);
  low_mark_ = k_initial_low_mark;
  high_mark_ = k_initial_high_mark;
  last_display_ = 0;
  queued_ = 0;
  queued_large_ = 0;
  shared_histories& s = shared();
  std::lock_guard<std::mutex> gs(s.lock);
  s.intervals.clear();
  s.jitter.clear();
  s.rates.clear();
}

void frame_pacer_t::push_frame(const int* type_p, const int* length_p) {
  const int type = *type_p;
  const int length = *length_p;
  std::lock_guard<std::mutex> g(lock_);
  shared_histories& s = shared();
  std::lock_guard<std::mutex> gs(s.lock);

  const uint32_t now32 = static_cast<uint32_t>(clock_());
  if (last_arrival_ != 0) {
    // A stream without group boundaries would grow the list for ever.
    s.intervals.push_back(static_cast<double>(now32 - last_arrival_));
    if (s.intervals.size() > k_interval_history) s.intervals.pop_front();
  }
  last_arrival_ = now32;

  if (!is_small_type1(type, length)) {
    if (rate_start_ == 0) {
      rate_count_ = 0;
      rate_start_ = now32;
    }
    ++rate_count_;
  }

  if (prev_type1_ && type == 0) {
    // Group boundary. The first one after a reset only starts the measurements.
    if (!warming_up_) {
      const double sd = population_stddev(s.intervals);
      if (sd != 0) append_bounded(s.jitter, sd);
    }
    s.intervals.clear();

    if (warming_up_) {
      rate_count_ = 0;
      rate_start_ = now32;
    } else if (rate_start_ != 0 && now32 != rate_start_) {
      double rate = rate_count_ * 1000.0 / static_cast<double>(now32 - rate_start_);
      rate = std::clamp(rate, 5.0, 30.0);
      append_bounded(s.rates, rate);
      rate_count_ = 0;
      rate_start_ = now32;
    }

    jitter_max_ = s.jitter.empty() ? 0 : *std::max_element(s.jitter.begin(), s.jitter.end());
    if (jitter_max_ != 0) {
      const int k = static_cast<int>(std::trunc(jitter_max_)) / 100 + 1;
      low_mark_ = std::min(2 * k, 15);
      high_mark_ = std::clamp(10 * k, 10, 60);
    }

    if (!s.rates.empty()) {
      double sum = 0;
      for (double r : s.rates) sum += r;
      const double mean = sum / static_cast<double>(s.rates.size());
      if (mean != 0) frame_rate_ = mean;
    }
    warming_up_ = false;
  }

  prev_type1_ = type == 1;
  if (is_large_type1(type, length)) ++queued_large_;
  if (is_displayable(type, length)) ++queued_;
}

int frame_pacer_t::display_interval() const {
  // A stream that announced no rate is shown at 25 frames per second until
  // one is measured.
  const double fps = frame_rate_ > 0 ? frame_rate_ : k_fallback_fps;
  const double base = 1000.0 / fps;
  double factor;
  if (queued_large_ == 0) {
    if (low_mark_ - queued_ > 0)
      factor = 1 + 0.03 * (low_mark_ - queued_);
    else
      factor = 1 - 0.02 * std::max(0, queued_ - high_mark_);
  } else {
    const int e = std::clamp(queued_ - 5, 0, 10);
    factor = 1 - 0.03 * e;
  }
  return static_cast<int32_t>(base * factor);
}

void frame_pacer_t::pop_frame(const int* type_p, const int* length_p, long long* show_at) {
  const int type = *type_p;
  const int length = *length_p;
  std::lock_guard<std::mutex> g(lock_);
  if (last_display_ == 0) {
    *show_at = clock_();
    last_display_ = *show_at;
    return;
  }
  if (is_small_type1(type, length)) {
    *show_at = clock_();
    return;
  }
  const int d = display_interval();
  const int64_t now = clock_();
  *show_at = std::max<int64_t>(last_display_ + d, now);
  last_display_ = *show_at;
  if (is_large_type1(type, length)) --queued_large_;
  if (is_displayable(type, length)) --queued_;
}

double frame_pacer_t::frame_rate() const {
  std::lock_guard<std::mutex> g(lock_);
  return frame_rate_;
}
int frame_pacer_t::low_mark() const {
  std::lock_guard<std::mutex> g(lock_);
  return low_mark_;
}
int frame_pacer_t::high_mark() const {
  std::lock_guard<std::mutex> g(lock_);
  return high_mark_;
}
int frame_pacer_t::queued() const {
  std::lock_guard<std::mutex> g(lock_);
  return queued_;
}
int frame_pacer_t::queued_large() const {
  std::lock_guard<std::mutex> g(lock_);
  return queued_large_;
}
size_t frame_pacer_t::jitter_history_size() {
  std::lock_guard<std::mutex> g(shared().lock);
  return shared().jitter.size();
}
size_t frame_pacer_t::interval_history_size() {
  std::lock_guard<std::mutex> g(shared().lock);
  return shared().intervals.size();
}
size_t frame_pacer_t::rate_samples_size() {
  std::lock_guard<std::mutex> g(shared().lock);
  return shared().rates.size();
}
