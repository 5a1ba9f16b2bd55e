// The main job: runs what the SDK can do so far on its embedded default and
// prints what a user would see.
#include <cstdio>
#include <cstring>
#include <thread>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/times.h"

int main() {
  std::printf("qvdemo: %zu SDK components registered at load\n", bio_registry_size());

  char* now = times_r::time2string(static_cast<uint64_t>(times_r::get_local_time()));
  std::printf("qvdemo: local time %s\n", now);
  std::printf("qvdemo: read back as %lld seconds since the epoch\n",
              static_cast<long long>(times_r::string2time(now)));
  mem_free(now);

  event2_r ev;
  if (!ev.create()) {
    std::printf("qvdemo: cannot create an event\n");
    return 1;
  }
  int64_t start = bio_steady_ms();
  std::thread t([ev]() mutable {
    sleep_ms(20);
    ev.set();
  });
  int r = ev.wait(2000);
  t.join();
  std::printf("qvdemo: event from another thread: %s after %lld ms\n",
              r == 0 ? "signalled" : "timed out", static_cast<long long>(bio_steady_ms() - start));
  ev.release();
  return r == 0 ? 0 : 1;
}
