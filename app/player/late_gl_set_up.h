// Where a GL view's set-up stands when the GL driver may still be loading.
// A view opened then (EAGLDisplayInitialising) makes no EGL call: a context
// asked now would fail at once (or wait for the load), and any EGL call on
// the main thread may wait for the loader. Its first draw once the display
// exists makes its GL, on the drawing thread. The owner calls these under
// the lock that serialises every use of its context.
#pragma once
#include <memory>

#include "platform/core/log.h"
#include "platform/gles/eagl.h"

class QVLateGLSetUp {
 public:
  // At open: makes the view's GL now (`setUp`, false when it failed), or
  // leaves it to the first draw once the display exists.
  template <class SetUp>
  bool open(SetUp&& setUp) {
    if (EAGLDisplayInitialising()) {
      state_ = state_t::later;
      return true;
    }
    return setUp();
  }

  // At open, for a view opened on the main thread: its GL is made by its
  // first draw, on the drawing thread. Making a context waits for every
  // other thread's draw under way, which the main thread must not.
  void deferToFirstDraw() { state_ = state_t::later; }

  // Before each draw: whether the view may draw. A view that waited for
  // the display makes its GL first once the display's initialisation has
  // ended; until then the draw is skipped and never waits for the driver.
  // A late set-up that fails is final: a driver that failed stays failed,
  // and a broken shader has said why in the log already. Without a context
  // the log says why, once, for `view`.
  template <class SetUp>
  bool ready(SetUp&& setUp, const std::unique_ptr<EAGLContext>& context, const char* view) {
    if (state_ != state_t::later) return state_ == state_t::ready;
    if (EAGLDisplayInitialising()) return false;
    if (setUp()) {
      state_ = state_t::ready;
      return true;
    }
    state_ = state_t::failed;
    if (!context) NSLog("%s: no GL context: %s", view, EAGLContext::unavailableReason().c_str());
    return false;
  }

  // The view draws no more (its GL let go): later draws and layouts skip.
  void end() { state_ = state_t::failed; }

  // The view's GL is made: a layout may rebuild its buffers. A view still
  // without GL takes its bounds at its set-up.
  bool made() const { return state_ == state_t::ready; }

  // Nothing made yet: waiting for the display, or for the first draw.
  bool waiting() const { return state_ == state_t::later; }

 private:
  // Made (at open or late); waiting for the display (nothing made yet);
  // or a late set-up that failed (what it made stays for the destructor).
  enum class state_t { ready, later, failed };
  state_t state_ = state_t::ready;
};
