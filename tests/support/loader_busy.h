// The loader announced busy to the platform's thread starts
// (platform_detail::loaderBusyBegins) for a test's load, and the
// announcement ended however the test stops.
#pragma once
#include "platform/core/thread.h"

namespace qvtest {

class scoped_loader_busy {
 public:
  scoped_loader_busy() { platform_detail::loaderBusyBegins(); }
  ~scoped_loader_busy() { end(); }
  scoped_loader_busy(const scoped_loader_busy&) = delete;
  scoped_loader_busy& operator=(const scoped_loader_busy&) = delete;
  // Ends it before the scope does; once only.
  void end() {
    if (!busy_) return;
    busy_ = false;
    platform_detail::loaderBusyEnds();
  }

 private:
  bool busy_ = true;
};

}  // namespace qvtest
