#include "app/player/ns_cycle_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/core/thread.h"

NSCycleBuffer::NSCycleBuffer(int64_t capacity, int64_t bytesPerBuffer)
    : capacity_(capacity > 0 ? capacity : 1) {
  m_array.resize(static_cast<size_t>(capacity_));
  const size_t room = static_cast<size_t>(bytesPerBuffer > 0 ? bytesPerBuffer : 0);
  for (auto& slot : m_array) {
    if (room > 0) slot.bytes.reset(new uint8_t[room]);
    slot.room = room;
  }
}

NSCycleBuffer::~NSCycleBuffer() {
  std::lock_guard<std::mutex> l(m_lock);
  m_array.clear();
}

bool NSCycleBuffer::enqueue(const void* bytes, int64_t length) {
  if (length < 0 || (length > 0 && !bytes)) return false;
  {
    std::lock_guard<std::mutex> l(m_lock);
    if ((rear + 1) % capacity_ == front) return false;
    slot_t& slot = m_array[static_cast<size_t>(rear)];
    const size_t n = static_cast<size_t>(length);
    // A slot grows to hold the largest block written to it and keeps that
    // room. It grows by half again at least, in whole pages, so that frames
    // of slowly rising size do not make it grow (and the heap churn) each
    // time round the ring.
    if (n > slot.room) {
      constexpr size_t kPage = 4096;
      size_t room = std::max(n, slot.room + slot.room / 2);
      room = (room + kPage - 1) / kPage * kPage;
      slot.bytes.reset(new uint8_t[room]);
      slot.room = room;
    }
    if (n > 0) std::memcpy(slot.bytes.get(), bytes, n);
    slot.length = n;
    rear = (rear + 1) % capacity_;
    ++count_;
  }
  // A consumer parked on an empty ring looks again.
  wakeParkedThreads();
  return true;
}

const uint8_t* NSCycleBuffer::dequeue(int64_t* length) {
  std::lock_guard<std::mutex> l(m_lock);
  if (rear == front) {
    if (length) *length = 0;
    return nullptr;
  }
  const slot_t& slot = m_array[static_cast<size_t>(front)];
  if (length) *length = static_cast<int64_t>(slot.length);
  front = (front + 1) % capacity_;
  --count_;
  // An empty block still answers a pointer: null means an empty ring.
  static const uint8_t kEmpty = 0;
  return slot.bytes ? slot.bytes.get() : &kEmpty;
}

void NSCycleBuffer::reset() {
  std::lock_guard<std::mutex> l(m_lock);
  front = rear = 0;
  count_ = 0;
}
