// Builds ".qvv" recording files of versions 1, 2 and 3 byte by byte, and
// checks version 3 files strictly. Written from the file format alone, with
// explicit little-endian writes, so that it shares no layout code with the
// SDK's writer and readers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

using bytes_t = std::vector<uint8_t>;

// Appends little-endian values and fixed text fields.
class le_writer {
 public:
  le_writer& u8(uint8_t v);
  le_writer& u16(uint16_t v);
  le_writer& u32(uint32_t v);
  le_writer& u64(uint64_t v);
  le_writer& zeros(size_t n);
  le_writer& raw(const bytes_t& b);
  // The text, NUL and zero fill up to `width` (text cut to width - 1).
  le_writer& text(const std::string& s, size_t width);
  size_t size() const { return b_.size(); }
  bytes_t& bytes() { return b_; }

 private:
  bytes_t b_;
};

uint32_t get_u32(const bytes_t& b, size_t at);
uint64_t get_u64(const bytes_t& b, size_t at);

// Record types of versions 1 and 2.
constexpr uint32_t QVV_GEN_VIDEO = 0;
constexpr uint32_t QVV_GEN_KEY = 1;
constexpr uint32_t QVV_GEN_AUDIO = 2;
constexpr uint32_t QVV_GEN_TEXT = 9;

// One frame record: its head's type and time, and its data bytes.
struct qvv_record {
  uint32_t type = 0;
  uint64_t time = 0;
  bytes_t data;
  // Version 3: the length word (defaults to the data size); lets a test
  // write a head that lies about its data.
  std::optional<uint32_t> length;
};

// The stream description that every header version carries.
struct qvv_stream_desc {
  uint32_t video_format = 1;
  uint32_t video_fps = 25;
  uint32_t video_width = 704;
  uint32_t video_height = 576;
  uint32_t audio_format = 5;
  uint32_t audio_channels = 1;
  uint32_t audio_sample_rate = 8000;
  uint32_t duration_s = 0;
  std::string device_sn = "SN0123456789";
  std::string device_name = "camera";
};

// The trailer of versions 1 and 2: `junk` bytes after the records, then a
// 32-byte block beginning with `tag` and the data end offset (default: the
// end of the records).
struct qvv_trailer {
  std::string tag = "qvv";
  bytes_t junk;
  std::optional<uint32_t> data_end;
};

struct qvv_v1_layout {
  std::string version_text = "qvv v1.0";
  qvv_stream_desc desc;
  std::string start_date;  // "YYYY-MM-DD hh:mm:ss"
  std::string end_date;
  std::vector<qvv_record> records;  // time must fit 32 bits
  std::optional<qvv_trailer> trailer;
};

// What the headers of versions 2 and 3 share, and their records.
struct qvv_v23_layout {
  std::string version_text;
  qvv_stream_desc desc;
  uint32_t record_type = 0;
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  std::vector<qvv_record> records;  // version 3: padded to 4 bytes each
};

struct qvv_v2_layout : qvv_v23_layout {
  qvv_v2_layout() { version_text = "qvv v2.0"; }
  std::optional<qvv_trailer> trailer;
};

struct qvv_v3_layout : qvv_v23_layout {
  qvv_v3_layout() { version_text = "qvv v3.0"; }
  std::vector<uint32_t> index;           // offsets from the end of the header
  std::optional<uint32_t> index_length;  // default: 4 per entry
};

bytes_t build_qvv_v1(const qvv_v1_layout& layout);
bytes_t build_qvv_v2(const qvv_v2_layout& layout);
bytes_t build_qvv_v3(const qvv_v3_layout& layout);

// File offset of each record head of a built file, in order: header size
// plus the sizes of the records before it (version 1 heads are 12 bytes,
// version 2 and 3 heads 16; version 3 records are padded).
std::vector<uint32_t> qvv_record_offsets(int version, const std::vector<qvv_record>& records);

// Data of a version 1 or 2 video record: the start code 00 00 00 01 and
// `payload` bytes of `fill`.
bytes_t qvv_video_data(size_t payload, uint8_t fill);
// Frame bytes as a device delivers them: the 16-byte frame information
// {channel, media type, stream type, frame type, time stamp} and the payload.
bytes_t qvv_device_frame(uint16_t frame_type, uint64_t timestamp, const bytes_t& payload,
                         uint16_t channel = 0, uint16_t media_type = 1, uint16_t stream_type = 0);

// What a strict reading of a version 3 file finds.
struct qvv_v3_parsed {
  std::string version_text;
  uint32_t header_length = 0;
  uint32_t video_format = 0, video_fps = 0, video_width = 0, video_height = 0;
  uint32_t audio_format = 0, audio_channels = 0, audio_sample_rate = 0;
  uint32_t duration_s = 0;
  uint64_t start_time = 0, end_time = 0;
  uint32_t record_type = 0;
  std::string device_sn, device_name;
  std::vector<qvv_record> records;
  std::vector<uint32_t> offsets;  // of each record head, from the end of the header
  std::vector<uint32_t> index;
};

// Reads a whole version 3 file: the header, records that tile the data
// region exactly with zero padding, the index and its length word. False
// with a reason when any byte does not fit.
bool parse_qvv_v3(const bytes_t& file, qvv_v3_parsed* out, std::string* why);

bool write_file_bytes(const std::string& path, const bytes_t& bytes);
bytes_t read_file_bytes(const std::string& path);

}  // namespace qvtest
