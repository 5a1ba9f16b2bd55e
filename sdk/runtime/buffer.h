// Byte buffers made of chained segments, and the cursor that walks them.
//
// A buffer is a reference-counted list of segments: a run of bytes in a
// memory block, or a whole other buffer. A writer puts a header and a body
// into one buffer without copying the body:
//
//   buffer* frame = buffer::create_empty();
//   buffer::append_ref(frame, &header, sizeof header);  // borrowed bytes
//   buffer::append_buffer(frame, body);                  // one reference
//   socket.send_buffer(frame, cb);
//   buffer::release(frame);
//
// A reader walks it span by span:
//
//   buffer_reader_t r(frame, 0);
//   const char* p; int n;
//   while (r.get_span(&p, &n), p) { use(p, n); r.advance(n); }
#pragma once
#include <cstdint>
#include <vector>

#include "sdk/runtime/bio_base.h"

using buffer_deleter_t = void (*)(void* arg);

struct buffer_segment_t {
  enum : int { k_memory = 0, k_nested = 1 };
  int kind;
  void* data;                // memory block, or the nested buffer*
  int end;                   // offset past the last content byte; nested: its length when appended
  int offset;                // offset of the first content byte
  buffer_deleter_t deleter;  // null for borrowed memory
  void* deleter_arg;
  buffer_segment_t* next;

  int size() const { return end - offset; }
};

struct buffer {
  int64_t count;  // atomic, 1 at creation
  int32_t front;  // added to a cursor's start; 0 in every buffer
  int32_t length;
  buffer_segment_t* head;

  static buffer* create_empty();
  // Takes the block over: it must come from mem_malloc or mem_zalloc.
  static buffer* create(void* data, int length);
  // A null deleter argument means the data pointer.
  static void append_block(buffer* b, void* data, int length, int skip, buffer_deleter_t deleter,
                           void* deleter_arg);
  // Borrowed memory: it must outlive the buffer.
  static void append_ref(buffer* b, const void* data, int length);
  // The nested buffer is retained; its bytes are not copied.
  static void append_buffer(buffer* b, buffer* nested);
  static int retain(buffer* b);
  static int release(buffer* b);
  // release as a plain deleter, for nested segments.
  static void s_release(void* b);
};

// Lets retained<buffer*> count buffers.
inline void bio_add_ref(buffer* b) { buffer::retain(b); }
inline void bio_drop_ref(buffer* b) { buffer::release(b); }

// Cursor over a buffer. It holds no reference: the caller keeps the buffer
// alive while the cursor is used.
class buffer_reader_t {
 public:
  buffer_reader_t(buffer* b, int start);
  buffer_reader_t(const buffer_reader_t&) = delete;
  buffer_reader_t& operator=(const buffer_reader_t&) = delete;

  bool at_end() const { return position >= buf->length; }
  // The contiguous bytes at the cursor; null and 0 at the end. Either
  // output may be null. The cursor does not move.
  void get_span(const char** data, int* length);
  void get_span(char** data, int* length);
  // Moves by n bytes, clamped to the content.
  void advance(int n);
  void normalise();

  int get_position() const { return position; }

 private:
  buffer* buf;
  int position;
  buffer_segment_t* segment;
  int seg_offset;
  std::vector<buffer_segment_t*> parents;  // nested segments descended through, innermost last

  void restart(int offset);
};
