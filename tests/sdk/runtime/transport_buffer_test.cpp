/*
 * Exercises the segmented buffer: borrowed references, owned blocks and nested buffers appended in
 * order, reference counts through release and retained, and reading with buffer_reader_t. The
 * spans and joined helpers walk a reader by calling get_span and then advancing by the span's
 * length, until get_span gives a null pointer. owned_text builds a single-segment buffer over a
 * mem_malloc block. The tests check that nested buffers flatten in order at any depth, that reader
 * positions are clamped to the content, and that a block's deleter runs once on the last release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sdk/runtime/buffer.h"

namespace {

// Every span of the buffer from `start`, in order.
std::vector<std::string> spans(buffer* b, int start = 0) {
  // Each element is one contiguous span, so segment boundaries stay visible to the tests that
  // count spans.
  std::vector<std::string> out;
  buffer_reader_t r(b, start);
  for (;;) {
    const char* p = nullptr;
    int n = -1;
    r.get_span(&p, &n);
    // A null pointer marks the end of the content, and n must be 0 with it; without this break the
    // loop would never stop.
    if (!p) {
      EXPECT_EQ(n, 0);
      break;
    }
    out.emplace_back(p, static_cast<size_t>(n));
    // Advancing by exactly the span's length moves the reader to the start of the next segment.
    r.advance(n);
  }
  return out;
}

std::string joined(buffer* b, int start = 0) {
  std::string s;
  for (const auto& span : spans(b, start)) s += span;
  return s;
}

buffer* owned_text(const std::string& s) {
  // The block is handed to buffer::create and is never freed by this helper itself.
  void* block = mem_malloc(static_cast<uint32_t>(s.size()));
  std::memcpy(block, s.data(), s.size());
  return buffer::create(block, static_cast<int>(s.size()));
}

// Incremented by count_delete; a test that checks it resets it to 0 first, because the counter is
// shared by all tests.
int deleted_calls = 0;
void count_delete(void*) { ++deleted_calls; }

TEST(Buffer, EmptyBufferIsAtEndAtOnce) {
  buffer* b = buffer::create_empty();
  buffer_reader_t r(b, 0);
  EXPECT_TRUE(r.at_end());
  // p and n start non-null and nonzero, so the checks prove get_span overwrote both of them.
  const char* p = reinterpret_cast<const char*>(1);
  int n = 7;
  r.get_span(&p, &n);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0);
  // release returns the count that remains; 0 means this was the last reference.
  EXPECT_EQ(buffer::release(b), 0);
}

TEST(Buffer, HeaderAndNestedBodyGiveTwoSpansInOrder) {
  std::string header(12, 'h');
  buffer* body = owned_text(std::string(100, 'b'));
  buffer* frame = buffer::create_empty();
  buffer::append_ref(frame, header.data(), 12);
  buffer::append_buffer(frame, body);
  // The length is the sum of the segments: 12 + 100 = 112.
  EXPECT_EQ(frame->length, 112);
  auto s = spans(frame);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], header);
  EXPECT_EQ(s[1], std::string(100, 'b'));
  // The frame holds its own reference: the body lives on after its
  // creator lets go, and the frame's last release frees it.
  EXPECT_EQ(body->count, 2);
  // The count drops from 2 to 1; the remaining reference is the frame's, so the body's bytes are
  // still readable below.
  EXPECT_EQ(buffer::release(body), 1);
  EXPECT_EQ(joined(frame), header + std::string(100, 'b'));
  EXPECT_EQ(buffer::release(frame), 0);
}

TEST(Buffer, NestedBuffersExpandInPlaceAtAnyDepth) {
  buffer* inner = owned_text("CD");
  buffer* middle = buffer::create_empty();
  buffer::append_ref(middle, "B", 1);
  buffer::append_buffer(middle, inner);
  buffer* empty = buffer::create_empty();
  buffer::append_buffer(middle, empty);  // an empty nested buffer is skipped
  buffer::release(empty);
  buffer::append_ref(middle, "E", 1);
  buffer* outer = buffer::create_empty();
  buffer::append_ref(outer, "A", 1);
  buffer::append_buffer(outer, middle);
  buffer::append_ref(outer, "F", 1);
  // A, B, CD, E and F give 1 + 1 + 2 + 1 + 1 = 6; the empty nested buffer adds nothing and yields
  // no span.
  EXPECT_EQ(outer->length, 6);
  EXPECT_EQ(spans(outer), (std::vector<std::string>{"A", "B", "CD", "E", "F"}));
  // Starting inside a nested segment.
  EXPECT_EQ(joined(outer, 3), "DEF");
  buffer::release(inner);
  buffer::release(middle);
  buffer::release(outer);
}

TEST(Buffer, AdvanceIsClampedToTheContent) {
  buffer* b = owned_text("0123456789");
  buffer_reader_t r(b, 4);
  // From position 4, advancing by 100 stops at the length, 10.
  r.advance(100);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.get_position(), 10);
  // 10 - 3 = 7, so the span runs from '7' to the end.
  r.advance(-3);
  const char* p;
  int n;
  r.get_span(&p, &n);
  EXPECT_EQ(std::string(p, n), "789");
  // Moving back by more than the position stops at 0, and the span is then the whole segment
  // again.
  r.advance(-100);
  EXPECT_EQ(r.get_position(), 0);
  r.get_span(&p, &n);
  EXPECT_EQ(std::string(p, n), "0123456789");
  buffer::release(b);
}

TEST(Buffer, MovingBackAcrossSegmentsRestartsTheWalk) {
  buffer* b = buffer::create_empty();
  buffer* body = owned_text("cdef");
  buffer::append_ref(b, "ab", 2);
  buffer::append_buffer(b, body);
  // The content is "ab" + "cdef" (6 bytes); position 5 is 'f', inside the nested body.
  buffer_reader_t r(b, 5);
  // 5 - 4 = 1 lies back in the first segment, so the reader has to find the segment again; the
  // span is the rest of "ab", which is "b".
  r.advance(-4);
  const char* p;
  int n;
  r.get_span(&p, &n);
  EXPECT_EQ(std::string(p, n), "b");
  buffer::release(body);
  buffer::release(b);
}

TEST(Buffer, StartOutsideTheContentIsClamped) {
  buffer* b = owned_text("xyz");
  {
    buffer_reader_t beyond(b, 10);
    EXPECT_TRUE(beyond.at_end());
    const char* p = nullptr;
    // A null length pointer is accepted when only the data pointer is wanted.
    beyond.get_span(&p, nullptr);
    EXPECT_EQ(p, nullptr);
  }
  {
    // A negative start is clamped to 0, so the span is the whole "xyz".
    buffer_reader_t before(b, -5);
    const char* p = nullptr;
    int n = 0;
    before.get_span(&p, &n);
    EXPECT_EQ(std::string(p, n), "xyz");
  }
  buffer::release(b);
}

TEST(Buffer, AppendBlockHonoursSkipAndDeleter) {
  deleted_calls = 0;
  static char block[] = "..payload";
  buffer* b = buffer::create_empty();
  // "..payload" is 9 bytes; skipping 2 and taking 7 leaves "payload".
  buffer::append_block(b, block, 7, 2, &count_delete, nullptr);
  EXPECT_EQ(b->length, 7);
  EXPECT_EQ(b->head->deleter_arg, block);  // a null argument means the data pointer
  EXPECT_EQ(joined(b), "payload");
  buffer::append_ref(b, block, 2);  // borrowed: never freed by the buffer
  EXPECT_EQ(buffer::release(b), 0);
  // Only the block segment has a deleter, so the count is 1 even though the same memory was
  // appended twice.
  EXPECT_EQ(deleted_calls, 1);
}

TEST(Buffer, RetainedHolderCountsReferences) {
  buffer* b = buffer::create_empty();
  {
    retained<buffer*> one(b);
    retained<buffer*> two = one;
    // 3 is the creator's reference plus one for each holder.
    EXPECT_EQ(b->count, 3);
  }
  EXPECT_EQ(b->count, 1);
  // adopt takes over the creator's reference without adding one, so the holder's destructor makes
  // the last release.
  retained<buffer*> last = retained<buffer*>::adopt(b);  // released (and freed) by the holder
}

}  // namespace
