// The ".qvv" local recording file, versions 1, 2 and 3.
//
// All integers are little-endian and packed without alignment. A file is
// the header, the frame records in recording order, then (version 3) the
// index entries and the index length word, or (versions 1 and 2,
// optional) the trailer.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/net_port_header.h"

static_assert(std::endian::native == std::endian::little,
              "the recording records are read and written in host order");

namespace utility {

constexpr uint32_t QVV_VERSION_TEXT_SIZE = 32;
constexpr char QVV_V3_VERSION_TEXT[] = "qvv v3.0";
constexpr uint32_t QVV_TEXT_FIELD_SIZE = 68;
constexpr uint32_t QVV_V1_DATE_FIELD_SIZE = 24;

constexpr uint32_t QVV_V1_HEADER_SIZE = 256;
constexpr uint32_t QVV_V23_HEADER_SIZE = 224;
constexpr uint32_t QVV_V1_RECORD_HEAD_SIZE = 12;
constexpr uint32_t QVV_V23_RECORD_HEAD_SIZE = 16;

// Version 3 records are padded with zero bytes to this multiple.
constexpr uint32_t QVV_V3_RECORD_ALIGN = 4;
// Index entries are at least this much recording time apart.
constexpr uint64_t QVV_INDEX_INTERVAL_MS = 3000;

// Readers read through two windows of this size each; a record (head, data
// and padding) longer than one window makes a reader grow its windows to
// the record's size.
constexpr uint32_t QVV_READ_CHUNK = 0x100000;
// The most data one record holds: a device frame, which is at most one
// message body of the device link.
constexpr uint32_t QVV_MAX_RECORD_DATA = net::NET_MAX_BODY_LENGTH;
// Readers hold the file size as a signed 32-bit value.
constexpr uint64_t QVV_MAX_FILE_SIZE = 0x7fffffffu;
// The longest duration a reader takes from a file, in milliseconds (some
// 285,000 years): exact in a double, and a seek's target, the duration
// times a percentage, always fits 64 bits. A reader ends the records at one
// stamped later, so the writer refuses such a frame.
constexpr uint64_t QVV_MAX_DURATION_MS = uint64_t{1} << 53;

// Record types of version 3.
constexpr uint32_t QVV_V3_VIDEO = 0;
constexpr uint32_t QVV_V3_KEY_RUN_FIRST = 1;
constexpr uint32_t QVV_V3_KEY_RUN_MORE = 2;
constexpr uint32_t QVV_V3_AUDIO_ALAW = 5;
constexpr uint32_t QVV_V3_AUDIO_ULAW = 6;
constexpr uint32_t QVV_V3_TEXT = 9;

// Record types of versions 1 and 2.
constexpr uint32_t QVV_V12_VIDEO = 0;
constexpr uint32_t QVV_V12_KEY = 1;
constexpr uint32_t QVV_V12_AUDIO = 2;
constexpr uint32_t QVV_V12_TEXT = 9;

// The bytes 00 00 00 01 that begin the data of a version 1 or 2 video
// record, read as a little-endian word.
constexpr uint32_t QVV_START_CODE = 0x01000000u;

// Trailer of versions 1 and 2: a block beginning with "qvv", then the file
// offset at which the frame data end.
constexpr char QVV_TRAILER_TAG[] = "qvv";

#pragma pack(push, 1)

struct qvv_header_v23_t {
  char version[QVV_VERSION_TEXT_SIZE];
  uint32_t header_length;
  uint32_t video_format;
  uint32_t video_fps;
  uint32_t video_width;
  uint32_t video_height;
  uint32_t audio_format;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  uint32_t duration_s;
  uint64_t start_time_ms;
  uint64_t end_time_ms;
  uint32_t record_type;
  char device_sn[QVV_TEXT_FIELD_SIZE];
  char device_name[QVV_TEXT_FIELD_SIZE];
};

struct qvv_header_v1_t {
  char version[QVV_VERSION_TEXT_SIZE];
  uint8_t unused_32[4];
  uint32_t video_format;
  uint32_t video_fps;
  uint32_t video_width;
  uint32_t video_height;
  uint32_t audio_format;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  uint32_t duration_s;
  char start_date[QVV_V1_DATE_FIELD_SIZE];
  char end_date[QVV_V1_DATE_FIELD_SIZE];
  uint8_t unused_116[4];
  char device_sn[QVV_TEXT_FIELD_SIZE];
  char device_name[QVV_TEXT_FIELD_SIZE];
};

// Record head of versions 2 and 3 (version 3: time since the first frame).
struct qvv_record_head_v23_t {
  uint32_t type;
  uint64_t time_ms;
  uint32_t length;
};

struct qvv_record_head_v1_t {
  uint32_t type;
  uint32_t time_ms;
  uint32_t length;
};

struct qvv_trailer_t {
  char tag[32];
  uint32_t data_end;
};

#pragma pack(pop)

static_assert(sizeof(qvv_header_v23_t) == QVV_V23_HEADER_SIZE);
static_assert(offsetof(qvv_header_v23_t, header_length) == 32);
static_assert(offsetof(qvv_header_v23_t, video_format) == 36);
static_assert(offsetof(qvv_header_v23_t, video_fps) == 40);
static_assert(offsetof(qvv_header_v23_t, video_width) == 44);
static_assert(offsetof(qvv_header_v23_t, video_height) == 48);
static_assert(offsetof(qvv_header_v23_t, audio_format) == 52);
static_assert(offsetof(qvv_header_v23_t, audio_channels) == 56);
static_assert(offsetof(qvv_header_v23_t, audio_sample_rate) == 60);
static_assert(offsetof(qvv_header_v23_t, duration_s) == 64);
static_assert(offsetof(qvv_header_v23_t, start_time_ms) == 68);
static_assert(offsetof(qvv_header_v23_t, end_time_ms) == 76);
static_assert(offsetof(qvv_header_v23_t, record_type) == 84);
static_assert(offsetof(qvv_header_v23_t, device_sn) == 88);
static_assert(offsetof(qvv_header_v23_t, device_name) == 156);

static_assert(sizeof(qvv_header_v1_t) == QVV_V1_HEADER_SIZE);
static_assert(offsetof(qvv_header_v1_t, video_format) == 36);
static_assert(offsetof(qvv_header_v1_t, audio_sample_rate) == 60);
static_assert(offsetof(qvv_header_v1_t, duration_s) == 64);
static_assert(offsetof(qvv_header_v1_t, start_date) == 68);
static_assert(offsetof(qvv_header_v1_t, end_date) == 92);
static_assert(offsetof(qvv_header_v1_t, device_sn) == 120);
static_assert(offsetof(qvv_header_v1_t, device_name) == 188);

static_assert(sizeof(qvv_record_head_v23_t) == QVV_V23_RECORD_HEAD_SIZE);
static_assert(offsetof(qvv_record_head_v23_t, time_ms) == 4);
static_assert(offsetof(qvv_record_head_v23_t, length) == 12);
static_assert(sizeof(qvv_record_head_v1_t) == QVV_V1_RECORD_HEAD_SIZE);
static_assert(offsetof(qvv_record_head_v1_t, length) == 8);
static_assert(sizeof(qvv_trailer_t) == 36);

// Zero bytes that follow `length` data bytes of a version 3 record.
constexpr uint32_t qvv_v3_padding(uint32_t length) {
  return (QVV_V3_RECORD_ALIGN - length % QVV_V3_RECORD_ALIGN) % QVV_V3_RECORD_ALIGN;
}

// The record an index entry names. Every record of a picture or audio kind
// notes where and when the latest record of its kind started; an entry then
// names the latest key-picture run when video came during the span since
// the previous entry (even a run that started before it), else the latest
// audio frame, else the first record. The writer applies it as it records;
// a reader rebuilds the index of a file that lost its own the same way.
class qvv_index_rule_t {
 public:
  // A record of version 3 `type` at `time` (ms since the first frame),
  // `offset` bytes behind the header.
  void note(uint32_t type, uint64_t time, uint32_t offset) {
    switch (type) {
      case QVV_V3_VIDEO:
        video_ = {time, offset};
        break;
      case QVV_V3_KEY_RUN_FIRST:
        key_ = {time, offset};
        break;
      case QVV_V3_AUDIO_ALAW:
      case QVV_V3_AUDIO_ULAW:
        audio_ = {time, offset};
        break;
      default:
        break;
    }
  }

  // The entry for the record at `r` (ms since the first frame), `span` ms
  // after the previous entry. Audio and video stamps interleave, so a note
  // may lie after r: that is within the span too. The times come from a
  // device's clock or a file and may lie anywhere in 64 bits: no difference
  // is taken that could overflow.
  uint32_t entry(uint64_t span, uint64_t r) {
    auto within = [&](const note_t& n) { return n.time >= r || r - n.time <= span; };
    if (within(key_) || within(video_)) return key_.offset;
    if (within(audio_)) {
      key_ = video_ = note_t{};
      return audio_.offset;
    }
    key_ = video_ = audio_ = note_t{};
    return 0;
  }

 private:
  struct note_t {
    uint64_t time = 0;
    uint32_t offset = 0;
  };
  note_t key_, video_, audio_;
};

// The version mark in the first 32 bytes: the first blank followed by 'v'
// at i, i+1, then the major digit at i+2 and the minor digit at i+4. A mark
// whose major digit would lie beyond the field does not count; a minor
// digit beyond it reads as 0 (only the major version selects the layout).
// Returns the major version (0: no mark, not a readable recording).
inline int qvv_major_version(const char (&text)[QVV_VERSION_TEXT_SIZE], int* minor = nullptr) {
  for (uint32_t i = 0; i + 2 < QVV_VERSION_TEXT_SIZE; ++i) {
    if (text[i] == ' ' && text[i + 1] == 'v') {
      if (minor) *minor = i + 4 < QVV_VERSION_TEXT_SIZE ? text[i + 4] - '0' : 0;
      return text[i + 2] - '0';
    }
  }
  if (minor) *minor = 0;
  return 0;
}

}  // namespace utility
