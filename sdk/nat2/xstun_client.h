// The traversal client: the one object of the traversal layer that owns
// the memory pools, the I/O queue, the timer heap and the event thread on
// which every control-link callback runs.
//
// Lock order: the client's lock is the outermost lock of the layer. The
// event thread holds it while callbacks (I/O and timers) run, never while
// it waits. Code on another thread that touches what those callbacks use
// (destroying a connecter, cancelling its timer) takes it first; code that
// holds a lock of its own takes the client's lock before that one.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/nat2/pj2/ioqueue.h"
#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/pj2/pool.h"
#include "sdk/nat2/pj2/sock.h"
#include "sdk/nat2/pj2/timer_heap.h"
#include "sdk/nat2/xstun_msg.h"

struct connecter;

// Receives every result of the layer: the link it concerns, a connected
// descriptor (or -1) and the status. The receiver owns the descriptor.
using xstun_complete_fn = void (*)(connecter* link, pj2::sock_t sock, trav_status_t status,
                                   void* user_data);

constexpr size_t XSTUN_CLIENT_MAX_SOCKETS = 1024;
constexpr size_t XSTUN_CLIENT_MAX_TIMERS = 1024;
constexpr size_t XSTUN_POOL_CAPACITY = 409600;
// Most events handled in one pass of the event loop.
constexpr int XSTUN_MAX_EVENTS_PER_PASS = 1024;
// Longest wait of one pass of the event thread. It sleeps until its next
// timer or socket event: scheduling a timer, starting a socket operation
// and quitting wake it, so this bound only caps one sleep.
constexpr int XSTUN_EVENT_WAIT_MS = 3600 * 1000;

struct xstun_client_t {
  pj2::pool_t* pool = nullptr;
  pj2::ioqueue_t* ioqueue = nullptr;
  std::unique_ptr<pj2::pool_factory_t> factory;
  pj2::timer_heap_t* timer_heap = nullptr;
  std::atomic<bool> quit{false};
  std::atomic<uint64_t> wakeups{0};
  pj2::lock_t lock{"xstun_client"};
  void* user_data = nullptr;
  xstun_complete_fn complete = nullptr;
  std::unique_ptr<pj2::thread_t> event_thread;
  bool upnp = false;
};

// Null on any failure. With start_upnp the UPnP worker starts too.
xstun_client_t* xstun_client_create(xstun_complete_fn complete, void* user_data, bool start_upnp);
// How many times the event thread has come back from a wait (for tests
// and measurements of an idle loop).
uint64_t xstun_client_wakeups(xstun_client_t* client);
// Stops UPnP (removing its mapping) and the event thread, then frees the
// client. Connecters of the client must be destroyed before. Once the
// process's exit handler has let the UPnP worker run on, nothing is
// stopped or freed: the worker still uses the client.
void xstun_client_destroy(xstun_client_t* client);
// One pass of the event loop: due timers, then socket events, waiting at
// most max_wait. Returns the number of events handled.
int client_handle_events(xstun_client_t* client, const pj2::time_val& max_wait);
