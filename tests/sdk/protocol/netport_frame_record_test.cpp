// Media frame records built from received messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/protocol/frame_record.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/times.h"

namespace {
// A received body as the port makes it: one block of n + 1 bytes whose
// last byte is 0.
retained<buffer*> body_of(const std::string& bytes) {
  // Allocates one byte more than the payload and sets it to 0, but gives the buffer only the
  // payload's length. The NUL sits outside the body, as it does on the port, so the tests can
  // check that nothing reads or counts it.
  auto* block = static_cast<char*>(mem_malloc(static_cast<uint32_t>(bytes.size() + 1)));
  std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = 0;
  return retained<buffer*>::adopt(buffer::create(block, static_cast<int>(bytes.size())));
}

// Lays out a `_FRAME_INFO` as raw host-order bytes, the 16-byte frame header a version 2 body
// starts with.
std::string frame_info(uint16_t channel, uint16_t media, uint16_t stream, uint16_t type,
                       uint64_t ts) {
  _FRAME_INFO i{channel, media, stream, type, ts};
  return std::string(reinterpret_cast<const char*>(&i), sizeof i);
}

// Copies the record's own header out with memcpy so each field can be compared by value.
_FRAME_INFO info_of(const PROTO_FRAME_DATA_& r) {
  _FRAME_INFO i;
  std::memcpy(&i, &r.info, sizeof i);
  return i;
}

// Reads the first 16 bytes of the record's data: the header copy stored in front of the payload,
// which can differ from the record's `info`.
_FRAME_INFO header_in_data(const PROTO_FRAME_DATA_& r) {
  _FRAME_INFO i;
  uint8_t* data = r.data;
  std::memcpy(&i, data, sizeof i);
  return i;
}

// In these tests the video origin gives channel 2 and stream type 1. The audio origin gives
// channel 3, but the record's stream type is still 0 even though its third field is 7.
const frame_origin_t k_video{frame_source::live_video, 2, 1, 0};
const frame_origin_t k_audio{frame_source::live_audio, 3, 7, 0};
}  // namespace

// Sequence word 0 marks a version 1 frame here. The body holds no frame header, so the record
// builds one from the origin, the status word and the clock. It then copies header plus payload
// into one block: 16 + 5000 = 5016 bytes.
TEST(FrameRecord, VersionOneVideoGetsABuiltHeaderAndOneCopy) {
  std::string payload(5000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  retained<buffer*> body = body_of(payload);
  uint64_t before = static_cast<uint64_t>(times_r::get_sys_millseconds());
  proto_frame_t f({0x0102, 5000, 1, 0}, body.get(), k_video);
  uint64_t after = static_cast<uint64_t>(times_r::get_sys_millseconds());

  ASSERT_TRUE(f.usable());
  EXPECT_TRUE(f.copied());
  _FRAME_INFO i = info_of(f.record());
  EXPECT_EQ(2, i.channel);
  EXPECT_EQ(FRAME_MEDIA_LIVE_VIDEO, i.media_type);
  EXPECT_EQ(1, i.stream_type);
  EXPECT_EQ(1, i.frame_type);  // from the status word
  // The timestamp comes from the system clock at construction, so it must fall between the two
  // readings taken around it.
  EXPECT_GE(i.timestamp, before);
  EXPECT_LE(i.timestamp, after);
  EXPECT_EQ(5016u, f.record().length);
  uint8_t* data = f.record().data;
  ASSERT_NE(nullptr, data);
  // The data begins with a copy of the same 16 bytes that `info` holds, and the payload follows
  // it.
  EXPECT_EQ(0, std::memcmp(data, &f.record().info, 16));
  EXPECT_EQ(0, std::memcmp(data + 16, payload.data(), payload.size()));
}

// A nonzero sequence word (77) marks version 2. The body already starts with the device's frame
// header, so the record points into the body and copies nothing. Its length is the whole body,
// header included.
TEST(FrameRecord, VersionTwoPointsIntoTheBody) {
  std::string bytes = frame_info(4, 1, 0, 0, 0x1122334455667788ull) + "payload";
  retained<buffer*> body = body_of(bytes);
  proto_frame_t f({0x0102, static_cast<uint32_t>(bytes.size()), 9, 77}, body.get(), k_video);
  ASSERT_TRUE(f.usable());
  EXPECT_FALSE(f.copied());
  EXPECT_EQ(0, std::memcmp(&f.record().info, bytes.data(), 16));
  EXPECT_EQ(bytes.size(), f.record().length);
  // The reader exposes the body's own bytes; the record's data must be that very address, which
  // proves the record is not a copy.
  buffer_reader_t r(body.get(), 0);
  char* span = nullptr;
  r.get_span(&span, nullptr);
  uint8_t* data = f.record().data;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(span), data);
}

// For live audio the frame type follows the payload size. 160 and 320 bytes give 5; 500, 0 and 161
// give 6. Only the record's `info` is rewritten; the header copy in the data keeps the status word
// 42.
TEST(FrameRecord, LiveAudioFrameTypeRuleChangesTheRecordOnly) {
  struct {
    size_t payload;
    uint16_t type;
  } cases[] = {{160, 5}, {320, 5}, {500, 6}, {0, 6}, {161, 6}};
  for (const auto& c : cases) {
    retained<buffer*> body = body_of(std::string(c.payload, 'a'));
    proto_frame_t f({0x0202, static_cast<uint32_t>(c.payload), 42, 0}, body.get(),
                    k_audio);
    ASSERT_TRUE(f.usable());
    EXPECT_EQ(c.payload + 16, f.record().length);
    EXPECT_EQ(c.type, info_of(f.record()).frame_type) << c.payload;
    EXPECT_EQ(42, header_in_data(f.record()).frame_type) << "the copy in the bytes keeps the status";
    EXPECT_EQ(FRAME_MEDIA_AUDIO, info_of(f.record()).media_type);
    EXPECT_EQ(3, info_of(f.record()).channel);
    EXPECT_EQ(0, info_of(f.record()).stream_type);
  }
  // Version 2: the rule applies to the device's header as well.
  std::string bytes = frame_info(1, 4, 0, 99, 5) + std::string(320, 'x');
  retained<buffer*> body = body_of(bytes);
  proto_frame_t f({0x0202, static_cast<uint32_t>(bytes.size()), 0, 3}, body.get(), k_audio);
  // After the 16-byte header the payload is 320 bytes, so the type becomes 5, replacing the
  // device's 99 in `info` only.
  EXPECT_EQ(5, info_of(f.record()).frame_type);
  EXPECT_EQ(99, header_in_data(f.record()).frame_type);
}

// The playback frame type comes from the answer's format through a fixed table. Formats 0 to 6 map
// to 5, 8, 6, 10, 7, 11 and 12; 7 and -1 both fall back to 100. Length 19 is the 16-byte header
// plus "abc".
TEST(FrameRecord, PlaybackAudioTakesTheAnswersFormat) {
  struct {
    int format;
    uint16_t type;
  } formats[] = {{0, 5}, {1, 8}, {2, 6}, {3, 10}, {4, 7}, {5, 11}, {6, 12}, {7, 100}, {-1, 100}};
  for (const auto& c : formats) {
    std::string bytes = frame_info(0, FRAME_MEDIA_AUDIO, 1, 0, 0) + "abc";
    retained<buffer*> body = body_of(bytes);
    proto_frame_t f({0x0703, 19, 0, 5}, body.get(), {frame_source::playback, 0, 0, c.format});
    EXPECT_EQ(c.type, info_of(f.record()).frame_type) << c.format;
  }
  // A header built for playback has media type 3: the status word stays.
  retained<buffer*> body = body_of("xyz");
  // Version 1 playback: the built header takes the status word 8 as its frame type, and the format
  // 2 (which would give 6) is not used.
  proto_frame_t f({0x0703, 3, 8, 0}, body.get(), {frame_source::playback, 1, 0, 2});
  EXPECT_EQ(FRAME_MEDIA_PLAYBACK, info_of(f.record()).media_type);
  EXPECT_EQ(1, info_of(f.record()).stream_type);
  EXPECT_EQ(8, info_of(f.record()).frame_type);
}

// With no body the record is usable but every byte of it, pointer included, is zero.
TEST(FrameRecord, NoBodyGivesAZeroedRecord) {
  proto_frame_t f({0x0102, 0, 1, 5}, nullptr, k_video);
  EXPECT_TRUE(f.usable());
  const uint8_t zero[sizeof(PROTO_FRAME_DATA_)] = {};
  EXPECT_EQ(0, std::memcmp(&f.record(), zero, sizeof zero));
}

// A version 2 body shorter than 16 bytes cannot hold its frame header. The record is marked
// unusable and keeps length 0.
TEST(FrameRecord, VersionTwoBodyShorterThanItsFrameHeaderIsDropped) {
  for (size_t n : {1u, 15u}) {
    // Exactly n bytes (plus the NUL): reading 16 would overrun under ASan.
    retained<buffer*> body = body_of(std::string(n, 'z'));
    proto_frame_t f({0x0102, static_cast<uint32_t>(n), 0, 1}, body.get(), k_video);
    EXPECT_FALSE(f.usable()) << n;
    EXPECT_EQ(0u, f.record().length);
  }
  // Version 1 has no frame header in the body: short bodies are fine.
  retained<buffer*> body = body_of("ab");
  // Version 1 with a 2-byte body still works: the built header plus payload gives 16 + 2 = 18
  // bytes.
  proto_frame_t f({0x0102, 2, 0, 0}, body.get(), k_video);
  EXPECT_TRUE(f.usable());
  EXPECT_EQ(18u, f.record().length);
}
