// The process-wide io_service and its worker threads, and the asio strand
// inside a strand object. Only code that builds asio objects (timers,
// sockets, connector, acceptor) needs this header; everything else uses
// strand_r and callbacks.
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <thread>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/strand.h"

constexpr int IO_SERVICE_POOL_MAX_THREADS = 2;
// Name of the worker threads.
constexpr const char* IO_SERVICE_POOL_THREAD_NAME = "bas_worker";

struct io_service_pool {
  using work_guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  int64_t live_strands;        // strand objects alive (atomic)
  boost::asio::io_context ios;
  work_guard_t* work;          // keeps the run loops alive while idle
  int thread_count;            // workers started (atomic reads)
  std::thread* threads[IO_SERVICE_POOL_MAX_THREADS];
};

using asio_strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;

// Returns the pool, creating it on first use; every call makes sure at
// least one worker runs.
io_service_pool* io_service_pool_get();
boost::asio::io_context& io_service_pool_io_service();
// The io_service every transport object is made on (the argument is not
// used).
boost::asio::io_context& io_service_of(const void* ignored = nullptr);
// Raises the worker count to n (at most 2); never lowers it.
void io_service_pool_set_threads_count(io_service_pool* pool, int n);
// Waits until no strand is alive, stops the io_service, joins the workers
// and destroys the pool.
void io_service_pool_stop(io_service_pool* pool);

// A strand object.
class asio_strand_t : public bio_base_t<asio_strand_t> {
 public:
  asio_strand_t();
  ~asio_strand_t();
  // Hides bio_base_t::release: the last release on a worker goes through
  // io_service_pool_defer_release (the test hook's delay).
  int release();
  // Queues the record; it runs later on a worker, alone on this strand.
  void post(callback_m* cb);
  asio_strand_type& get() { return strand_; }

 private:
  asio_strand_type strand_;
};

// The asio strand inside a strand object: completion handlers of the
// transport are bound to it (boost::asio::bind_executor) so that they run
// on the owning object's strand.
asio_strand_type& asio_strand_of(strand_r s);
