// A fixed-capacity locked ring of byte blocks between one producer and one
// consumer thread. It holds at most capacity - 1 blocks; a full ring refuses
// a new block. A dequeued block is not copied: its bytes stay valid until
// the consumer's next dequeue or a reset.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class NSCycleBuffer {
 public:
  NSCycleBuffer(int64_t capacity, int64_t bytesPerBuffer);
  ~NSCycleBuffer();
  NSCycleBuffer(const NSCycleBuffer&) = delete;
  NSCycleBuffer& operator=(const NSCycleBuffer&) = delete;

  // False when the ring was full (the block is dropped, the ring unchanged).
  bool enqueue(const void* bytes, int64_t length);
  // The oldest block and its length, or null with length 0 when empty.
  const uint8_t* dequeue(int64_t* length);
  void reset();
  // Blocks held; a snapshot read without the lock.
  int64_t count() const { return count_.load(); }
  int64_t capacity() const { return capacity_; }

 private:
  // Memory for one block. Its room only grows; growing does not keep or
  // clear the old bytes: a block replaces them all.
  struct room_t {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  // A slot holds room only while its block is queued or lent to the
  // consumer (a ring that is not full never writes to the lent slot); its
  // length is the block written to it.
  struct slot_t {
    room_t room;
    size_t length = 0;
  };

  void giveBack(slot_t& slot);

  const int64_t capacity_;
  const size_t bytesPerBuffer_;
  std::vector<slot_t> m_array;
  // Room handed back by the consumer, the latest last: a new block goes
  // into the room used most recently, whose pages are mapped and warm, so
  // a ring that stays shallow touches a few blocks' memory, not a fresh
  // slot's each time round.
  std::vector<room_t> spare_;
  std::mutex m_lock;
  int64_t rear = 0;
  int64_t front = 0;
  int64_t lent_ = -1;  // the slot the consumer reads until its next dequeue
  std::atomic<int64_t> count_{0};
};
