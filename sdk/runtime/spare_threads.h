// Threads made before they are needed. While another thread loads a large
// library (a GL driver, for seconds on a starved machine) the dynamic
// loader holds a lock that every thread start waits for. The SDK's own
// threads (a traversal attempt, a playback's reader) run on an idle spare
// when there is one, and make a thread of their own only otherwise. A spare
// that takes a run is replaced in the background, as the run may last as
// long as the process (the traversal client's event loop): the spares stay
// for the short runs that come during a load.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace bas {

// Makes spare threads until `count` exist and keeps `count` waiting from
// then on; the SDK's start asks for them, so that they are there before the
// host loads such a library.
void reserve_spare_threads(int count);
// How many spares exist, and how many wait for work (tests).
int spare_threads();
int idle_spare_threads();

// One run of a function on a thread: an idle spare's, else its own.
class thread_run_t {
 public:
  // Starts `fn`; `name` is shown for the thread while it runs. A spare has
  // the system's default stack; a thread of its own gets `stack_size` bytes
  // (0: the default). Null when no thread could be had.
  static std::unique_ptr<thread_run_t> start(const char* name, std::function<void()> fn,
                                             size_t stack_size = 0);
  // Lets the run go on by itself (as detach()).
  ~thread_run_t();
  thread_run_t(const thread_run_t&) = delete;
  thread_run_t& operator=(const thread_run_t&) = delete;

  // Waits until the function has returned; from the run itself while it
  // runs: false, at once. A run that has ended is joined from any thread.
  bool join();
  // Whether the calling thread is the one running the function now.
  bool on_this_thread() const;

  struct state_t;

 private:
  explicit thread_run_t(std::shared_ptr<state_t> s) : s_(std::move(s)) {}
  std::shared_ptr<state_t> s_;
};

}  // namespace bas
