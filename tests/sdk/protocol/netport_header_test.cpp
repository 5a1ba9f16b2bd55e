// Frame header codec, header check, and the code tables.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/protocol/net_port_header.h"

using namespace net;

// Each word is written most significant byte first. A size of 12 writes command, length and
// status; 16 adds the sequence.
TEST(Header, EncodesBigEndianWordsOfTheVersionsSize) {
  const net_port_header_t h{0x80000A01u, 0x01020304u, 0xA0B0C0D0u, 0x11223344u};
  uint8_t wire[17];
  // The 0xEE fill acts as a sentinel: any byte past the requested size that changes shows an
  // overrun.
  std::memset(wire, 0xEE, sizeof wire);
  header_encode(h, wire, 12);
  const uint8_t v1[] = {0x80, 0x00, 0x0A, 0x01, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(0, std::memcmp(wire, v1, 12));
  EXPECT_EQ(0xEE, wire[12]) << "a version 1 header is 12 bytes, nothing more is written";

  std::memset(wire, 0xEE, sizeof wire);
  header_encode(h, wire, 16);
  const uint8_t tail[] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(0, std::memcmp(wire, v1, 12));
  EXPECT_EQ(0, std::memcmp(wire + 12, tail, 4));
  EXPECT_EQ(0xEE, wire[16]);
}

// Decoding 12 bytes reads only three words and leaves the sequence 0. The length bytes 0x00001388
// give 5000.
TEST(Header, DecodesOnlyTheVersionsBytes) {
  // Exactly 12 bytes on the heap: a 16-byte read would be caught by ASan.
  auto* v1 = new uint8_t[12]{0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x13, 0x88, 0x00, 0x00, 0x00, 0x01};
  net_port_header_t h = header_decode(v1, 12);
  EXPECT_EQ(0x00000102u, h.command);
  EXPECT_EQ(5000u, h.length);
  EXPECT_EQ(1u, h.status);
  EXPECT_EQ(0u, h.sequence);
  delete[] v1;

  // The fourth big-endian word is the sequence: FF FF FF FE gives 0xFFFFFFFE.
  const uint8_t v2[16] = {0x80, 0, 0x05, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE};
  h = header_decode(v2, 16);
  EXPECT_EQ(0x80000502u, h.command);
  EXPECT_EQ(0xFFFFFFFEu, h.sequence);
}

// A header is malformed when bit 24, bit 30 or all of bits 24-30 of the command are set. Bit 31
// (the answer flag) and bits 16-23 are allowed. Lengths up to 0x01000000 pass; one byte more
// fails.
TEST(Header, CheckOfReceivedHeaders) {
  struct {
    uint32_t command, length;
    bool malformed;
  } cases[] = {
      {0x00000101, 0, false},
      {0x01000101, 0, true},   // bit 24
      {0x40000101, 0, true},   // bit 30
      {0x7F000000, 0, true},
      {0x80FF0101, 0, false},  // answer flag and bits 16-23 are allowed
      {0x00000101, 0x01000000, false},
      {0x00000101, 0x01000001, true},
      {0x00000101, 0xFFFFFFFF, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.malformed, header_is_malformed({c.command, c.length, 0, 0}))
        << std::hex << c.command << " length " << c.length;
}

// `is_request` is true only for the listed codes without the answer flag, so 0x80000101 is
// streaming but no request. Data codes such as 0x0102 and 0x0202 are neither. The answer flag does
// not change streaming. 0x00120101 keeps both flags of 0x0101, so bits 16-23 are not looked at.
TEST(Header, RequestDataAndStreamingTables) {
  struct {
    uint32_t word;
    bool request, streaming;
  } cases[] = {
      {0x00000101, true, true},    {0x80000101, false, true},  {0x00000102, false, false},
      {0x80000102, false, false},  {0x00000202, false, false}, {0x0000060C, false, false},
      {0x00000703, false, false},  {0x00000704, false, false}, {0x00000804, false, false},
      {0x00001002, false, false},  {0x00000A01, true, false},  {0x80000A01, false, false},
      {0x00000201, true, true},    {0x00000301, true, true},   {0x00000702, true, true},
      {0x00000803, true, true},    {0x00001001, true, true},   {0x00001213, true, true},
      {0x00000502, true, false},   {0x00001104, true, false},  {0x00120101, true, true},
      {0x00000103, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request, is_request(c.word)) << std::hex << c.word;
    EXPECT_EQ(c.streaming, is_streaming_code(c.word)) << std::hex << c.word;
  }
}

// A frame matches a command when its code lies in that command's family, whatever the answer flag:
// 0x0102 to 0x0104 belong to 0x0101, 0x060C to 0x1213, 0x1105 to 0x1107 to 0x1104. 0x1108 and
// 0x0706 fall outside. A command word with bits above 15 set matches nothing here.
TEST(Header, VersionOneFamilyMatching) {
  struct {
    uint32_t frame, command;
    bool match;
  } cases[] = {
      {0x00000102, 0x0101, true},  {0x80000103, 0x0101, true},  {0x00000104, 0x0101, true},
      {0x80000101, 0x0101, true},  {0x00000202, 0x0201, true},  {0x00000203, 0x0201, true},
      {0x00000303, 0x0301, true},  {0x0000060C, 0x1213, true},  {0x00001105, 0x1104, true},
      {0x00001106, 0x1104, true},  {0x00001107, 0x1104, true},  {0x00001108, 0x1104, false},
      {0x00000703, 0x0702, true},  {0x00000706, 0x0702, false}, {0x00000710, 0x0702, true},
      {0x00000804, 0x0803, true},  {0x00001002, 0x1001, true},  {0x80000A01, 0x0A01, true},
      {0x00000102, 0x0201, false}, {0x00000202, 0x0101, false}, {0x0000060C, 0x0101, false},
      {0x00000101, 0x0102, false},  // a data code is no command of its own family
      {0x00FF0A01, 0x0A01, true},   // bits 16-23 of the frame are not looked at
      {0x00000A01, 0x00010A01, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, family_matches(c.frame, c.command))
        << std::hex << c.frame << " -> " << c.command;
}
