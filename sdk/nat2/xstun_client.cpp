/*
 * Creates and tears down the traversal client, whose struct is built inside its own pool, and runs
 * its event thread. Creation builds the factory, pool, I/O queue and timer heap, gives both the
 * client's lock, starts UPnP and then the event thread; a failure at any step unwinds what was
 * already built. The event thread repeats client_handle_events until quit is set. Destruction
 * stops UPnP, sets quit, wakes the queue and joins the thread before freeing.
 */
#include "sdk/nat2/xstun_client.h"

#include <new>

#include "sdk/nat2/upnp.h"
#include "sdk/runtime/log.h"

namespace {

constexpr size_t k_client_pool_initial = 20480;
constexpr size_t k_client_pool_increment = 1024;

void event_thread(xstun_client_t* client) {
  const pj2::time_val wait = pj2::time_from_ms(XSTUN_EVENT_WAIT_MS);
  while (!client->quit.load()) client_handle_events(client, wait);
}

// A timer that comes due before the one the event thread sleeps towards.
void wake_event_thread(void* arg) { pj2::ioqueue_wake(static_cast<pj2::ioqueue_t*>(arg)); }

// Undoes creation in reverse order. The queue and the heap go first. The destructor runs by hand
// because the client was placement-new'd into pool memory. Then that pool is released, and only
// after that is the factory that made it destroyed.
void free_parts(xstun_client_t* client, std::unique_ptr<pj2::pool_factory_t> factory,
                pj2::pool_t* pool) {
  if (client->timer_heap) pj2::timer_heap_destroy(client->timer_heap);
  if (client->ioqueue) pj2::ioqueue_destroy(client->ioqueue);
  client->~xstun_client_t();
  pj2::pool_release(pool);
  factory.reset();
}

}  // namespace

xstun_client_t* xstun_client_create(xstun_complete_fn complete, void* user_data, bool start_upnp) {
  bio_log("======pj_status====%d\n", pj2::PJ2_SUCCESS);
  auto factory = std::make_unique<pj2::pool_factory_t>(XSTUN_POOL_CAPACITY);
  pj2::pool_t* pool =
      factory->create_pool("xstun_client", k_client_pool_initial, k_client_pool_increment);
  if (!pool) return nullptr;
  void* mem = pool->zalloc(sizeof(xstun_client_t));
  if (!mem) {
    pool->release();
    return nullptr;
  }
  auto* client = new (mem) xstun_client_t;
  client->pool = pool;
  client->complete = complete;
  client->user_data = user_data;
  if (pj2::ioqueue_create(XSTUN_CLIENT_MAX_SOCKETS, &client->ioqueue) != pj2::PJ2_SUCCESS ||
      pj2::timer_heap_create(XSTUN_CLIENT_MAX_TIMERS, &client->timer_heap) != pj2::PJ2_SUCCESS) {
    free_parts(client, std::move(factory), pool);
    return nullptr;
  }
  // I/O callbacks and timer callbacks run under this one lock: the client's, which other threads
  // take first by the header's lock order.
  pj2::ioqueue_set_lock(client->ioqueue, &client->lock);
  pj2::timer_heap_set_lock(client->timer_heap, &client->lock);
  // Without the waker, a timer scheduled sooner than the current poll's deadline would wait until
  // that poll returns, which can take up to an hour.
  pj2::timer_heap_set_waker(client->timer_heap, &wake_event_thread, client->ioqueue);
  client->factory = std::move(factory);
  upnp_init(client, start_upnp);
  client->upnp = start_upnp;
  if (pj2::thread_t::create(
          "event_thread", [client] { event_thread(client); }, 0, &client->event_thread) !=
      pj2::PJ2_SUCCESS) {
    upnp_stop(client);
    free_parts(client, std::move(client->factory), pool);
    return nullptr;
  }
  return client;
}

void xstun_client_destroy(xstun_client_t* client) {
  if (!client) return;
  // UPnP first: closing its listener and its readers' reports still need
  // the event loop's objects. A UPnP worker let run on to the end of the
  // process still uses them all: the client is left as it is.
  if (!upnp_stop(client)) return;
  // Setting quit alone would not stop a thread that may sleep for an hour in its poll, so the
  // queue is woken to make it see the flag before the join.
  client->quit.store(true);
  pj2::ioqueue_wake(client->ioqueue);
  if (client->event_thread) client->event_thread->join();
  client->event_thread.reset();
  pj2::pool_t* pool = client->pool;
  free_parts(client, std::move(client->factory), pool);
}

uint64_t xstun_client_wakeups(xstun_client_t* client) {
  return client ? client->wakeups.load(std::memory_order_relaxed) : 0;
}

int client_handle_events(xstun_client_t* client, const pj2::time_val& max_wait) {
  pj2::time_val timeout;
  pj2::timer_heap_poll(client->timer_heap, &timeout);
  // A negative wait from the timer heap becomes a poll that returns at once. The millisecond part
  // is capped at 999, and max_wait is used when it is shorter.
  if (timeout.sec < 0 || timeout.msec < 0) timeout = pj2::time_val{};
  if (timeout.msec > 999) timeout.msec = 999;
  if (pj2::time_to_ms(max_wait) < pj2::time_to_ms(timeout)) timeout = max_wait;

  int count = 0;
  for (;;) {
    int c = pj2::ioqueue_poll(client->ioqueue, timeout);
    client->wakeups.fetch_add(1, std::memory_order_relaxed);
    if (c < 0) {
      // On a poll error it sleeps out the wait, so a failing queue does not make the event thread
      // spin.
      pj2::thread_sleep(static_cast<unsigned>(pj2::time_to_ms(timeout)));
      return count;
    }
    if (c == 0) return count;
    count += c;
    if (count >= XSTUN_MAX_EVENTS_PER_PASS) return count;
    // After the first wait, only events that are already ready are drained, with zero wait, until
    // none remain or 1024 have been handled in this pass.
    timeout = pj2::time_val{};
  }
}
