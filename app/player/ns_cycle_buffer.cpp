#include "app/player/ns_cycle_buffer.h"

#include <cstring>

#include "platform/core/thread.h"

NSCycleBuffer::NSCycleBuffer(int64_t capacity, int64_t bytesPerBuffer)
    : capacity_(capacity > 0 ? capacity : 1) {
  m_array.resize(static_cast<size_t>(capacity_));
  for (auto& slot : m_array)
    slot.reserve(static_cast<size_t>(bytesPerBuffer > 0 ? bytesPerBuffer : 0));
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
    auto& slot = m_array[static_cast<size_t>(rear)];
    // A slot grows to the largest block written to it and keeps that room.
    slot.resize(static_cast<size_t>(length));
    if (length > 0) std::memcpy(slot.data(), bytes, static_cast<size_t>(length));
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
  auto& slot = m_array[static_cast<size_t>(front)];
  if (length) *length = static_cast<int64_t>(slot.size());
  front = (front + 1) % capacity_;
  --count_;
  return slot.data();
}

void NSCycleBuffer::reset() {
  std::lock_guard<std::mutex> l(m_lock);
  front = rear = 0;
  count_ = 0;
}
