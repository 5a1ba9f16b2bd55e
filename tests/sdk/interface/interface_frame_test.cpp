// Start-up, buffer release, result codes and the packed frame record.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/interface/qvsdk.h"
#include "sdk/runtime/bio.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/strand.h"

namespace {

// Calling sdk_init a second time must add no registry entries and must not start more workers: the
// pool stays at two threads both times.
TEST(Frame, InitTwiceRegistersNothingNewAndKeepsTwoWorkers) {
  EXPECT_EQ(SDK_OK, sdk_init());
  const size_t registered = bio_registry_size();
  EXPECT_EQ(2, io_service_pool_thread_count());
  EXPECT_EQ(SDK_OK, sdk_init());
  EXPECT_EQ(registered, bio_registry_size());
  EXPECT_EQ(2, io_service_pool_thread_count());
}

TEST(Frame, InitLeavesEveryBuiltComponentRegistered) {
  ASSERT_EQ(SDK_OK, sdk_init());
  const char* uids[] = {
      "uid.impl.bas.ipc.mutex",
      "uid.impl.bas.ipc.event2",
      "uid.impl.bas.timer",
      "uid.impl.bas.times",
      "uid.impl.bitmap.rgb",
      "uid.impl.bitmap.yuv",
      "uid.impl.codec.video",
      "uid.impl.codec.video_player",
      "uid.impl.codec.audio",
      "uid.impl.codec.audio_collector",
      "uid.impl.codec.audio_player",
      "uid.impl.device.device",
      "uid.impl.device.device_manager",
      "uid.impl.server.server",
      "uid.impl.bas.net.socket",
      "uid.impl.bas.net.udp_socket",
      "uid.impl.bas.net.connector",
      "uid.impl.bas.net.acceptor",
      "uid.impl.utility.local_record",
      "uid.impl.utility.local_playback",
      "uid.impl.utility.local_capture",
      "uid.impl.xml.xml",
  };
  // Streaming the uid into the failure message names the exact component that is missing from the
  // registry.
  for (const char* uid : uids) EXPECT_NE(nullptr, bio_registry_find(uid)) << uid;
}

TEST(Frame, FreeTakesBackABlockAndRefusesNull) {
  // A null pointer is refused with an argument error instead of being treated as a no-op.
  EXPECT_EQ(SDK_ERR_ARGUMENT, sdk_free(nullptr));
  // A block as the SDK hands them out; AddressSanitizer reports it when it
  // is not freed.
  void* block = mem_strdup("reply");
  EXPECT_EQ(SDK_OK, sdk_free(block));
}

// Each case clears the top four bits, so 0x40900105 becomes 0x00900105 and 0xF0000001 becomes 1,
// while 0x0FFFFFFF and 0 pass through unchanged.
TEST(Frame, ComponentCodesLoseTheirFamilyBits) {
  struct {
    uint32_t code;
    int expected;
  } cases[] = {
      {0x40900105u, 0x00900105},
      {0x40300001u, 0x00300001},
      {0xF0000001u, 0x00000001},
      {0x0FFFFFFFu, 0x0FFFFFFF},
      {0u, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, sdk_component_code(c.code)) << std::hex << c.code;
    // With the top bits cleared, the result fits below the sign bit of an int, so no code can come
    // back negative.
    EXPECT_GE(sdk_component_code(c.code), 0);
  }
}

TEST(Frame, FrameRecordIsPackedLikeTheSessionsFrame) {
  EXPECT_EQ(16u, sizeof(_FRAME_INFO));
  EXPECT_EQ(28u, sizeof(_FRAME_DATA));
  // The same size and the same offsets for the length and data fields let a session frame be read
  // as an interface frame without copying its fields.
  EXPECT_EQ(sizeof(PROTO_FRAME_DATA_), sizeof(_FRAME_DATA));
  EXPECT_EQ(offsetof(PROTO_FRAME_DATA_, length), offsetof(_FRAME_DATA, len));
  EXPECT_EQ(offsetof(PROTO_FRAME_DATA_, data), offsetof(_FRAME_DATA, data));
  // Word order of the header: channel, SDK-built mark, stream, frame type,
  // then the time stamp.
  const unsigned char bytes[16] = {3, 0, 1, 0, 2, 0, 9, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0};
  _FRAME_INFO info;
  std::memcpy(&info, bytes, sizeof(info));
  // The 16-bit words at offsets 0, 2, 4 and 6 give channel 3, mark 1, stream 2 and frame type 9.
  EXPECT_EQ(3, info.channel);
  EXPECT_EQ(1, info.media_type);
  EXPECT_EQ(2, info.stream_type);
  EXPECT_EQ(9, info.frame_type);
  // The bytes 0x10 0x27 read as little-endian 0x2710, which is 10000.
  EXPECT_EQ(10000u, info.timestamp);
}

}  // namespace
