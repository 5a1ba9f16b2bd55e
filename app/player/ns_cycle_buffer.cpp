#include "app/player/ns_cycle_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/core/thread.h"

NSCycleBuffer::NSCycleBuffer(int64_t capacity, int64_t bytesPerBuffer)
    : capacity_(capacity > 0 ? capacity : 1),
      bytesPerBuffer_(static_cast<size_t>(bytesPerBuffer > 0 ? bytesPerBuffer : 0)) {
  m_array.resize(static_cast<size_t>(capacity_));
  spare_.reserve(static_cast<size_t>(capacity_));
}

NSCycleBuffer::~NSCycleBuffer() {
  std::lock_guard<std::mutex> l(m_lock);
  m_array.clear();
  spare_.clear();
}

void NSCycleBuffer::giveBack(slot_t& slot) {
  if (slot.room.bytes) spare_.push_back(std::move(slot.room));
  slot.room = room_t();
  slot.length = 0;
}

bool NSCycleBuffer::enqueue(const void* bytes, int64_t length) {
  if (length < 0 || (length > 0 && !bytes)) return false;
  {
    std::lock_guard<std::mutex> l(m_lock);
    if ((rear + 1) % capacity_ == front) return false;
    slot_t& slot = m_array[static_cast<size_t>(rear)];
    room_t room;
    if (!spare_.empty()) {
      room = std::move(spare_.back());
      spare_.pop_back();
    }
    const size_t n = static_cast<size_t>(length);
    // Room grows to hold the largest block written to it and keeps that
    // size. It grows by half again at least, in whole pages, so that frames
    // of slowly rising size do not make it grow (and the heap churn) each
    // time.
    if (!room.bytes || n > room.size) {
      constexpr size_t kPage = 4096;
      size_t size = std::max({n, room.size + room.size / 2, bytesPerBuffer_});
      if (size > 0) size = (size + kPage - 1) / kPage * kPage;
      room.bytes.reset(new uint8_t[size > 0 ? size : 1]);
      room.size = size;
    }
    if (n > 0) std::memcpy(room.bytes.get(), bytes, n);
    slot.room = std::move(room);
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
  // The block handed out last is done with now.
  if (lent_ >= 0) {
    giveBack(m_array[static_cast<size_t>(lent_)]);
    lent_ = -1;
  }
  if (rear == front) {
    if (length) *length = 0;
    return nullptr;
  }
  const slot_t& slot = m_array[static_cast<size_t>(front)];
  if (length) *length = static_cast<int64_t>(slot.length);
  lent_ = front;
  front = (front + 1) % capacity_;
  --count_;
  return slot.room.bytes.get();
}

void NSCycleBuffer::reset() {
  std::lock_guard<std::mutex> l(m_lock);
  for (slot_t& slot : m_array) giveBack(slot);
  front = rear = 0;
  lent_ = -1;
  count_ = 0;
}
