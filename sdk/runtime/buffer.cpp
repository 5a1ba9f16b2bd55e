/*
 * Builds reference-counted buffers from chained segments and moves a cursor across them. Each
 * append links a zeroed segment at the tail and adds its size to the buffer length. The reader
 * keeps a logical position plus the current segment and an offset into it; normalise re-derives
 * that segment after each move, descending into nested buffers through a parent stack.
 */
#include "sdk/runtime/buffer.h"

#include <climits>

namespace {
// Adapts mem_free to the deleter shape, so a buffer made by create frees its block on the last
// release.
void mem_free_block(void* p) { mem_free(p); }

// Walks to the tail on every append: segments stay in append order, at a cost linear in their
// number.
void append_segment(buffer* b, buffer_segment_t* seg) {
  buffer_segment_t** link = &b->head;
  while (*link) link = &(*link)->next;
  *link = seg;
  b->length += seg->size();
}
}  // namespace

buffer* buffer::create_empty() {
  auto* b = static_cast<buffer*>(mem_zalloc(sizeof(buffer)));
  b->count = 1;
  return b;
}

buffer* buffer::create(void* data, int length) {
  buffer* b = create_empty();
  append_block(b, data, length, 0, &mem_free_block, data);
  return b;
}

void buffer::append_block(buffer* b, void* data, int length, int skip, buffer_deleter_t deleter,
                          void* deleter_arg) {
  auto* seg = static_cast<buffer_segment_t*>(mem_zalloc(sizeof(buffer_segment_t)));
  seg->kind = buffer_segment_t::k_memory;
  seg->data = data;
  seg->offset = skip;
  // With skip 2 and length 5, the segment covers block bytes 2 to 6 and size() gives 5.
  seg->end = skip + length;
  seg->deleter = deleter;
  seg->deleter_arg = deleter_arg ? deleter_arg : data;
  append_segment(b, seg);
}

void buffer::append_ref(buffer* b, const void* data, int length) {
  auto* seg = static_cast<buffer_segment_t*>(mem_zalloc(sizeof(buffer_segment_t)));
  seg->kind = buffer_segment_t::k_memory;
  seg->data = const_cast<void*>(data);
  // offset stays 0 from the zeroed allocation, and no deleter is set, so release leaves the memory
  // alone.
  seg->end = length;
  append_segment(b, seg);
}

void buffer::append_buffer(buffer* b, buffer* nested) {
  retain(nested);
  auto* seg = static_cast<buffer_segment_t*>(mem_zalloc(sizeof(buffer_segment_t)));
  seg->kind = buffer_segment_t::k_nested;
  seg->data = nested;
  // end records the nested length at this moment, so bytes added to it later fall outside this
  // segment; s_release drops the reference taken above when this buffer dies.
  seg->end = nested->length;
  seg->deleter = &buffer::s_release;
  seg->deleter_arg = nested;
  append_segment(b, seg);
}

int buffer::retain(buffer* b) { return static_cast<int>(atomic_increment(&b->count)); }

int buffer::release(buffer* b) {
  int64_t n = atomic_decrement(&b->count);
  if (n > 0) return static_cast<int>(n);
  buffer_segment_t* seg = b->head;
  while (seg) {
    buffer_segment_t* next = seg->next;
    if (seg->deleter) seg->deleter(seg->deleter_arg);
    mem_free(seg);
    seg = next;
  }
  mem_free(b);
  return 0;
}

void buffer::s_release(void* b) { release(static_cast<buffer*>(b)); }

buffer_reader_t::buffer_reader_t(buffer* b, int start) : buf(b) {
  // A start before the content would put the cursor in front of the first
  // block; it stands at the first byte instead.
  if (start < 0) start = 0;
  position = start;
  restart(start);
  normalise();
}

void buffer_reader_t::restart(int offset) {
  segment = buf->head;
  seg_offset = offset + buf->front;
  parents.clear();
}

void buffer_reader_t::normalise() {
  if (position > buf->length) {
    position = buf->length;
    segment = buf->head;
    seg_offset = buf->length;
    parents.clear();
  }
  // A backward advance past the segment start leaves seg_offset negative, so the walk restarts
  // from the head at the logical position.
  if (seg_offset < 0) restart(position);
  while (segment) {
    // With segments of 4 and 6 bytes and position 5, 5 is not under 4, so seg_offset becomes 1 in
    // the second segment and get_span yields 5 bytes.
    if (seg_offset < segment->size()) {
      if (segment->kind == buffer_segment_t::k_nested) {
        parents.push_back(segment);
        auto* nested = static_cast<buffer*>(segment->data);
        seg_offset += segment->offset + nested->front;
        segment = nested->head;
        continue;
      }
      return;
    }
    seg_offset -= segment->size();
    segment = segment->next;
    // After the last segment of a nested buffer, the walk resumes after the segment that held it,
    // popping every level that ended at once.
    while (!segment && !parents.empty()) {
      segment = parents.back()->next;
      parents.pop_back();
    }
  }
}

void buffer_reader_t::get_span(const char** data, int* length) {
  const char* p = nullptr;
  int n = 0;
  if (!at_end()) {
    normalise();
    if (segment) {
      p = static_cast<const char*>(segment->data) + segment->offset + seg_offset;
      n = segment->size() - seg_offset;
    }
  }
  if (data) *data = p;
  if (length) *length = n;
}

void buffer_reader_t::get_span(char** data, int* length) {
  const char* p = nullptr;
  get_span(&p, length);
  if (data) *data = const_cast<char*>(p);
}

void buffer_reader_t::advance(int n) {
  // Computed in long long so a large n cannot overflow int before the clamp to 0..length.
  long long target = static_cast<long long>(position) + n;
  if (target < 0) target = 0;
  if (target > buf->length) target = buf->length;
  int step = static_cast<int>(target - position);
  position += step;
  // Shifting seg_offset by the same step keeps it relative to the current segment; normalise then
  // walks forward or restarts.
  seg_offset += step;
  normalise();
}
