/*
 * Implements the poll-based I/O queue. Each active socket is a shared object in the queue's keys
 * map, and the operations it wants are flags plus a send queue, all guarded by the queue's mutex.
 * ioqueue_poll takes a snapshot of the sockets that want reading or writing and polls them
 * together with an eventfd that the start and close functions write to. It then takes the callback
 * lock, and dispatch runs connect, accept, read and send completions in that order. Dispatch drops
 * the internal mutex around every callback and rechecks closed afterwards, so a callback may close
 * its own socket; the shared_ptr in the snapshot keeps the object alive until dispatch returns.
 */
#include "sdk/nat2/pj2/ioqueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pj2 {

// State of one registered socket. Every field after cb is read and changed under ioq->m. closed is
// set by activesock_close or ioqueue_destroy, and dispatch skips a socket once it is set.
class activesock_t {
 public:
  // A queued copy of one send. offset counts the bytes already written, so a partial write resumes
  // from there.
  struct send_op_t {
    std::vector<uint8_t> data;
    size_t offset = 0;
  };

  ioqueue_t* ioq = nullptr;
  sock_t sock = INVALID_SOCK;
  int type = 0;
  activesock_cb cb;
  void* user_data = nullptr;
  bool closed = false;
  bool connecting = false;
  bool accepting = false;
  bool reading = false;
  // The first rlen bytes of rbuf are the remainder kept by the previous read callback; new data is
  // appended after them.
  std::vector<uint8_t> rbuf;
  size_t rlen = 0;
  std::deque<send_op_t> sendq;
};

class ioqueue_t {
 public:
  std::mutex m;  // internal: state of the queue and its sockets
  size_t max_sockets = 0;
  lock_t* cb_lock = nullptr;
  // eventfd counter: wake() adds 1, and one read in ioqueue_poll takes the whole count back to
  // zero.
  int wake_fd = -1;
  // Owns each active socket and is keyed by the raw pointer handed to callers, so activesock_close
  // finds its owner directly. Erasing drops only the map's reference; a poll snapshot may still
  // hold another.
  std::unordered_map<activesock_t*, std::shared_ptr<activesock_t>> keys;

  void wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;
  }
  // Runs the ready operations of one socket; true when it had any.
  bool dispatch(const std::shared_ptr<activesock_t>& key, short revents);
};

namespace {
// Caps the accepts per dispatch so one busy listener cannot hold up the other sockets of the same
// pass.
constexpr int k_accepts_per_pass = 16;
}

status_t ioqueue_create(size_t max_sockets, ioqueue_t** out) {
  if (!out || max_sockets == 0) return PJ2_EINVAL;
  auto* q = new ioqueue_t;
  q->max_sockets = max_sockets;
  // Non-blocking, so the drain read in ioqueue_poll cannot block when the counter is already zero.
  q->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (q->wake_fd < 0) {
    status_t st = last_error();
    delete q;
    return st;
  }
  *out = q;
  return PJ2_SUCCESS;
}

void ioqueue_destroy(ioqueue_t* ioq) {
  if (!ioq) return;
  {
    std::lock_guard<std::mutex> g(ioq->m);
    // Marks each socket closed and closes its descriptor; no callback is made for them.
    for (auto& [p, key] : ioq->keys) {
      key->closed = true;
      if (key->sock >= 0) sock_close(key->sock);
      key->sock = INVALID_SOCK;
    }
    ioq->keys.clear();
  }
  ::close(ioq->wake_fd);
  delete ioq;
}

void ioqueue_set_lock(ioqueue_t* ioq, lock_t* lock) {
  std::lock_guard<std::mutex> g(ioq->m);
  ioq->cb_lock = lock;
}

void ioqueue_wake(ioqueue_t* ioq) {
  if (ioq) ioq->wake();
}

size_t ioqueue_registered(ioqueue_t* ioq) {
  std::lock_guard<std::mutex> g(ioq->m);
  return ioq->keys.size();
}

int ioqueue_poll(ioqueue_t* ioq, const time_val& timeout) {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<activesock_t>> ready_keys;
  // Slot 0 is always the wake eventfd, so fds[i] for i >= 1 matches ready_keys[i - 1].
  fds.push_back(pollfd{ioq->wake_fd, POLLIN, 0});
  lock_t* cb_lock;
  {
    std::lock_guard<std::mutex> g(ioq->m);
    // Read once under the lock, so the whole pass uses one callback lock even if ioqueue_set_lock
    // runs meanwhile.
    cb_lock = ioq->cb_lock;
    for (auto& [p, key] : ioq->keys) {
      short ev = 0;
      if (key->reading || key->accepting) ev |= POLLIN;
      if (key->connecting || !key->sendq.empty()) ev |= POLLOUT;
      // A socket nobody waits on stays out: its hang-up would wake us forever.
      if (!ev) continue;
      fds.push_back(pollfd{key->sock, ev, 0});
      ready_keys.push_back(key);
    }
  }
  int64_t ms = time_to_ms(timeout);
  // A negative timeout becomes 0, so this poll never waits without end.
  if (ms < 0) ms = 0;
  int n = ::poll(fds.data(), fds.size(), static_cast<int>(ms));
  // EINTR counts as a pass with no events; any other failure comes back negated.
  if (n < 0) return errno == EINTR ? 0 : -last_error();
  if (fds[0].revents) {
    uint64_t v;
    // Draining resets the counter, so the next poll does not wake again at once.
    ssize_t r = ::read(ioq->wake_fd, &v, sizeof v);
    (void)r;
  }
  int count = 0;
  std::unique_lock<lock_t> cb_guard;
  // The callback lock is taken only after poll returns, so other threads are held off during
  // dispatch but not during the wait.
  if (cb_lock) cb_guard = std::unique_lock<lock_t>(*cb_lock);
  for (size_t i = 1; i < fds.size(); ++i) {
    // A socket closed after the snapshot is still in ready_keys; dispatch sees closed and skips
    // it.
    if (fds[i].revents && ioq->dispatch(ready_keys[i - 1], fds[i].revents)) ++count;
  }
  return count;
}

bool ioqueue_t::dispatch(const std::shared_ptr<activesock_t>& key, short revents) {
  activesock_t* k = key.get();
  std::unique_lock<std::mutex> g(m);
  if (k->closed) return false;
  // An error, a hang-up or an invalid descriptor makes every pending operation ready, so each one
  // reports its failure instead of waiting on.
  const bool fault = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  bool any = false;

  if (k->connecting && ((revents & POLLOUT) || fault)) {
    any = true;
    k->connecting = false;
    // SO_ERROR is 0 when the connection succeeded, else the errno of the failure.
    status_t st = sock_pending_error(k->sock);
    auto fn = k->cb.on_connect_complete;
    // The mutex is released around each callback so the callback can call back into the queue;
    // closed is rechecked after every one.
    g.unlock();
    if (fn) fn(k, st);
    g.lock();
    if (k->closed) return true;
  }

  if (k->accepting && ((revents & POLLIN) || fault)) {
    any = true;
    // Accepts until the backlog is empty (PJ2_EPENDING breaks the loop), a callback returns false,
    // the socket is closed, or 16 were taken.
    for (int i = 0; i < k_accepts_per_pass && k->accepting && !k->closed; ++i) {
      sock_t ns = INVALID_SOCK;
      sockaddr_in from{};
      status_t st = sock_accept(k->sock, &ns, &from);
      if (st != PJ2_SUCCESS) break;
      auto fn = k->cb.on_accept_complete;
      g.unlock();
      bool go_on = true;
      if (fn) {
        go_on = fn(k, ns, &from);
      } else {
        // Without a callback, the new connection is closed at once.
        sock_close(ns);
      }
      g.lock();
      if (!go_on && !k->closed) k->accepting = false;
    }
    if (k->closed) return true;
  }

  if (k->reading && ((revents & POLLIN) || fault)) {
    any = true;
    // Reads into the free tail after the kept remainder. For example, a 1024-byte buffer with rlen
    // 24 takes at most 1000 new bytes.
    size_t n = k->rbuf.size() - k->rlen;
    status_t st = sock_recv(k->sock, k->rbuf.data() + k->rlen, &n);
    // PJ2_EPENDING is a spurious wake-up: nothing is reported and reading stays on.
    if (st != PJ2_EPENDING) {
      // On a stream, a zero-byte read means end of stream.
      if (st == PJ2_SUCCESS && n == 0) st = PJ2_EEOF;
      // On failure only the kept remainder is passed. For example, rlen 24 and a 100-byte read
      // give total 124, but an error gives 24.
      size_t total = k->rlen + (st == PJ2_SUCCESS ? n : 0);
      size_t remainder = 0;
      auto fn = k->cb.on_data_read;
      // rbuf stays put meanwhile: start_read refuses a socket that reads.
      uint8_t* data = k->rbuf.data();
      g.unlock();
      bool go_on = fn ? fn(k, data, total, st, &remainder) : false;
      g.lock();
      if (k->closed) return true;
      if (st != PJ2_SUCCESS || !go_on) {
        k->reading = false;
        k->rlen = 0;
      } else {
        // A remainder larger than what was passed is dropped, and so is one that would fill the
        // whole buffer, since that would leave no room for the next read.
        if (remainder > total || remainder >= k->rbuf.size()) remainder = 0;
        // Moves the unused tail to the front. For example, with total 124 and remainder 30, bytes
        // 94..123 move to offset 0 and rlen becomes 30.
        std::memmove(k->rbuf.data(), k->rbuf.data() + (total - remainder), remainder);
        k->rlen = remainder;
      }
    }
  }

  if (!k->sendq.empty() && ((revents & POLLOUT) || fault)) {
    any = true;
    while (!k->sendq.empty() && !k->closed) {
      activesock_t::send_op_t& op = k->sendq.front();
      size_t n = op.data.size() - op.offset;
      status_t st = sock_send(k->sock, op.data.data() + op.offset, &n);
      // The socket is full; the rest waits for the next POLLOUT.
      if (st == PJ2_EPENDING) break;
      auto fn = k->cb.on_data_sent;
      if (st != PJ2_SUCCESS) {
        // A failure drops every queued send and is reported once, with sent 0.
        k->sendq.clear();
        g.unlock();
        if (fn) fn(k, 0, st);
        g.lock();
        break;
      }
      op.offset += n;
      // After a partial write the loop retries the unsent part at once; it stops when sock_send
      // returns PJ2_EPENDING.
      if (op.offset < op.data.size()) continue;
      size_t size = op.data.size();
      // The op is popped before its callback runs, so the callback may queue new sends.
      k->sendq.pop_front();
      g.unlock();
      if (fn) fn(k, size, PJ2_SUCCESS);
      g.lock();
    }
  }
  return any;
}

status_t activesock_create(ioqueue_t* ioq, sock_t sock, int sock_type, const activesock_cb* cb,
                           void* user_data, activesock_t** out) {
  if (!ioq || sock < 0 || !out) return PJ2_EINVAL;
  std::lock_guard<std::mutex> g(ioq->m);
  // Checked before the socket is touched, so on PJ2_ETOOMANY the socket is left as it was.
  if (ioq->keys.size() >= ioq->max_sockets) return PJ2_ETOOMANY;
  status_t st = sock_set_nonblocking(sock);
  if (st != PJ2_SUCCESS) return st;
  auto key = std::make_shared<activesock_t>();
  key->ioq = ioq;
  key->sock = sock;
  key->type = sock_type;
  if (cb) key->cb = *cb;
  key->user_data = user_data;
  ioq->keys.emplace(key.get(), key);
  *out = key.get();
  return PJ2_SUCCESS;
}

status_t activesock_close(activesock_t* asock) {
  if (!asock) return PJ2_EINVAL;
  ioqueue_t* ioq = asock->ioq;
  std::shared_ptr<activesock_t> keep;
  {
    std::lock_guard<std::mutex> g(ioq->m);
    auto it = ioq->keys.find(asock);
    if (it == ioq->keys.end()) return PJ2_ECLOSED;
    keep = std::move(it->second);
    ioq->keys.erase(it);
    asock->closed = true;
    asock->connecting = asock->accepting = asock->reading = false;
    asock->sendq.clear();
    if (asock->sock >= 0) sock_close(asock->sock);
    asock->sock = INVALID_SOCK;
  }
  ioq->wake();
  return PJ2_SUCCESS;
}

void* activesock_get_user_data(activesock_t* asock) { return asock ? asock->user_data : nullptr; }

sock_t activesock_get_sock(activesock_t* asock) {
  if (!asock) return INVALID_SOCK;
  std::lock_guard<std::mutex> g(asock->ioq->m);
  return asock->sock;
}

status_t activesock_start_connect(activesock_t* asock, const sockaddr_in& remote) {
  if (!asock) return PJ2_EINVAL;
  {
    std::lock_guard<std::mutex> g(asock->ioq->m);
    if (asock->closed) return PJ2_ECLOSED;
    // Connecting and setting the flag under the mutex means no poll snapshot can see the socket
    // between the two.
    status_t st = sock_connect(asock->sock, remote);
    if (st != PJ2_SUCCESS && st != PJ2_EPENDING) return st;
    // A connected socket is writable at once, so an immediate success is
    // reported through the callback like a late one.
    asock->connecting = true;
  }
  // Wakes a poll that is waiting on the old event set, so the next pass watches this socket for
  // POLLOUT.
  asock->ioq->wake();
  return PJ2_EPENDING;
}

status_t activesock_start_read(activesock_t* asock, size_t buff_size) {
  if (!asock || buff_size == 0) return PJ2_EINVAL;
  {
    std::lock_guard<std::mutex> g(asock->ioq->m);
    if (asock->closed) return PJ2_ECLOSED;
    // A second read is refused while one runs: dispatch hands rbuf to callbacks without the lock,
    // and reassigning it would move the buffer under them.
    if (asock->reading) return PJ2_EEXISTS;
    asock->rbuf.assign(buff_size, 0);
    asock->rlen = 0;
    asock->reading = true;
  }
  asock->ioq->wake();
  return PJ2_SUCCESS;
}

status_t activesock_send(activesock_t* asock, const void* data, size_t size) {
  if (!asock || (!data && size)) return PJ2_EINVAL;
  const auto* bytes = static_cast<const uint8_t*>(data);
  {
    std::lock_guard<std::mutex> g(asock->ioq->m);
    if (asock->closed) return PJ2_ECLOSED;
    size_t offset = 0;
    // Writes straight away only when nothing is queued, so new bytes never overtake earlier queued
    // data.
    if (asock->sendq.empty()) {
      size_t n = size;
      status_t st = sock_send(asock->sock, bytes, &n);
      if (st != PJ2_SUCCESS && st != PJ2_EPENDING) return st;
      if (n == size) return PJ2_SUCCESS;
      // The whole buffer is copied and offset skips what already went out. For example, 5000 bytes
      // with 3000 sent are queued as 5000 bytes with offset 3000.
      offset = n;
    }
    activesock_t::send_op_t op;
    op.data.assign(bytes, bytes + size);
    op.offset = offset;
    asock->sendq.push_back(std::move(op));
  }
  asock->ioq->wake();
  return PJ2_EPENDING;
}

status_t activesock_start_accept(activesock_t* asock) {
  if (!asock) return PJ2_EINVAL;
  {
    std::lock_guard<std::mutex> g(asock->ioq->m);
    if (asock->closed) return PJ2_ECLOSED;
    // Accepting starts with the next poll pass. The socket is not checked for being a listener.
    asock->accepting = true;
  }
  asock->ioq->wake();
  return PJ2_SUCCESS;
}

}  // namespace pj2
