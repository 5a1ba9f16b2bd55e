/*
 * Builds qvv files of versions 1 to 3 through le_writer, which appends little-endian integers and
 * NUL-filled fixed-width text, and reads version 3 files back with strict checks. Each builder
 * writes its header, then put_records writes the record heads and data. Versions 1 and 2 then get
 * an optional trailer, and version 3 gets its index and index length word. qvv_record_offsets
 * repeats put_records' head sizes and padding, so a test can predict where each head lands. Length
 * words, data ends and index lengths can be overridden, which lets a test write inconsistent
 * files.
 */
#include "tests/support/qvv_generator.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace qvtest {

namespace {

// These equal what the builders write: version 1 writes 32+4+32+24+24+4+68+68 = 256 bytes, and
// versions 2 and 3 write 32+4+32+8+8+4+68+68 = 224.
constexpr size_t V1_HEADER = 256;
constexpr size_t V23_HEADER = 224;

void put_le(bytes_t& b, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_le(const bytes_t& b, size_t at, int width) {
  uint64_t v = 0;
  // Bytes are read from the highest down, each shifted in below those already read; for example,
  // 01 02 at width 2 gives 0x0201. at() throws std::out_of_range instead of reading past the
  // buffer.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

std::string get_text(const bytes_t& b, size_t at, size_t width) {
  std::string s;
  // Stops at the first NUL or at width, whichever comes first.
  for (size_t i = 0; i < width && b.at(at + i) != 0; ++i) s.push_back(static_cast<char>(b[at + i]));
  return s;
}

// Bytes 36..67 of every header version: the stream description.
void put_stream_desc(le_writer& w, const qvv_stream_desc& d) {
  w.u32(d.video_format).u32(d.video_fps).u32(d.video_width).u32(d.video_height);
  w.u32(d.audio_format).u32(d.audio_channels).u32(d.audio_sample_rate);
  w.u32(d.duration_s);
}

// The bytes needed to reach the next multiple of 4: 5 gives 3, and 8 gives 0.
size_t pad4(size_t n) { return (4 - n % 4) % 4; }

void put_trailer(le_writer& w, const std::optional<qvv_trailer>& t, size_t records_end) {
  if (!t) return;
  w.raw(t->junk);
  w.text(t->tag, 32);
  // By default the data end is records_end, the size before the trailer, which is the offset where
  // junk begins.
  w.u32(t->data_end ? *t->data_end : static_cast<uint32_t>(records_end));
}

void put_v23_header(le_writer& w, const qvv_v23_layout& s) {
  w.text(s.version_text, 32).u32(static_cast<uint32_t>(V23_HEADER));
  put_stream_desc(w, s.desc);
  w.u64(s.start_time).u64(s.end_time).u32(s.record_type);
  w.text(s.desc.device_sn, 68).text(s.desc.device_name, 68);
}

// Record heads: 32-bit time in version 1, 64-bit after; version 3 pads.
void put_records(le_writer& w, const std::vector<qvv_record>& records, int version) {
  for (const qvv_record& r : records) {
    w.u32(r.type);
    if (version == 1)
      w.u32(static_cast<uint32_t>(r.time));
    else
      w.u64(r.time);
    // An overridden length changes only the head's word. The data written and version 3's padding
    // still follow data.size(), so a head can disagree with its data.
    w.u32(r.length ? *r.length : static_cast<uint32_t>(r.data.size())).raw(r.data);
    if (version == 3) w.zeros(pad4(r.data.size()));
  }
}

}  // namespace

le_writer& le_writer::u8(uint8_t v) {
  put_le(b_, v, 1);
  return *this;
}
le_writer& le_writer::u16(uint16_t v) {
  put_le(b_, v, 2);
  return *this;
}
le_writer& le_writer::u32(uint32_t v) {
  put_le(b_, v, 4);
  return *this;
}
le_writer& le_writer::u64(uint64_t v) {
  put_le(b_, v, 8);
  return *this;
}
le_writer& le_writer::zeros(size_t n) {
  b_.insert(b_.end(), n, 0);
  return *this;
}
le_writer& le_writer::raw(const bytes_t& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}
le_writer& le_writer::text(const std::string& s, size_t width) {
  // Text of at least width bytes is cut to width - 1, so at least one NUL remains; for example,
  // "abcdef" at width 4 writes "abc" and one zero byte.
  size_t n = s.size() < width ? s.size() : width - 1;
  b_.insert(b_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  return zeros(width - n);
}

uint32_t get_u32(const bytes_t& b, size_t at) { return static_cast<uint32_t>(get_le(b, at, 4)); }
uint64_t get_u64(const bytes_t& b, size_t at) { return get_le(b, at, 8); }

bytes_t build_qvv_v1(const qvv_v1_layout& layout) {
  le_writer w;
  w.text(layout.version_text, 32).zeros(4);
  put_stream_desc(w, layout.desc);
  w.text(layout.start_date, 24).text(layout.end_date, 24).zeros(4);
  w.text(layout.desc.device_sn, 68).text(layout.desc.device_name, 68);
  put_records(w, layout.records, 1);
  put_trailer(w, layout.trailer, w.size());
  return std::move(w.bytes());
}

bytes_t build_qvv_v2(const qvv_v2_layout& layout) {
  le_writer w;
  put_v23_header(w, layout);
  put_records(w, layout.records, 2);
  put_trailer(w, layout.trailer, w.size());
  return std::move(w.bytes());
}

bytes_t build_qvv_v3(const qvv_v3_layout& layout) {
  le_writer w;
  put_v23_header(w, layout);
  put_records(w, layout.records, 3);
  for (uint32_t e : layout.index) w.u32(e);
  // The default index length is 4 bytes per entry, so three entries give 12.
  w.u32(layout.index_length ? *layout.index_length : static_cast<uint32_t>(4 * layout.index.size()));
  return std::move(w.bytes());
}

std::vector<uint32_t> qvv_record_offsets(int version, const std::vector<qvv_record>& records) {
  // These offsets count from the start of the file, whereas parse_qvv_v3's count from the end of
  // the header. For example, in version 3, records of 5 and 8 bytes start at 224 and at 224+16+5+3
  // = 248.
  size_t at = version == 1 ? V1_HEADER : V23_HEADER;
  size_t head = version == 1 ? 12 : 16;
  std::vector<uint32_t> out;
  for (const qvv_record& r : records) {
    out.push_back(static_cast<uint32_t>(at));
    at += head + r.data.size() + (version == 3 ? pad4(r.data.size()) : 0);
  }
  return out;
}

bytes_t qvv_video_data(size_t payload, uint8_t fill) {
  bytes_t b(4 + payload, fill);
  // The start code overwrites the first four fill bytes.
  b[0] = b[1] = b[2] = 0;
  b[3] = 1;
  return b;
}

bytes_t qvv_device_frame(uint16_t frame_type, uint64_t timestamp, const bytes_t& payload,
                         uint16_t channel, uint16_t media_type, uint16_t stream_type) {
  le_writer w;
  w.u16(channel).u16(media_type).u16(stream_type).u16(frame_type).u64(timestamp).raw(payload);
  return std::move(w.bytes());
}

bool parse_qvv_v3(const bytes_t& f, qvv_v3_parsed* out, std::string* why) {
  auto fail = [why](const std::string& s) {
    if (why) *why = s;
    return false;
  };
  // The file must hold at least the 224-byte header and the trailing index length word.
  if (f.size() < V23_HEADER + 4) return fail("shorter than header and index length word");
  qvv_v3_parsed p;
  p.version_text = get_text(f, 0, 32);
  p.header_length = get_u32(f, 32);
  p.video_format = get_u32(f, 36);
  p.video_fps = get_u32(f, 40);
  p.video_width = get_u32(f, 44);
  p.video_height = get_u32(f, 48);
  p.audio_format = get_u32(f, 52);
  p.audio_channels = get_u32(f, 56);
  p.audio_sample_rate = get_u32(f, 60);
  p.duration_s = get_u32(f, 64);
  p.start_time = get_u64(f, 68);
  p.end_time = get_u64(f, 76);
  p.record_type = get_u32(f, 84);
  p.device_sn = get_text(f, 88, 68);
  p.device_name = get_text(f, 156, 68);

  const uint32_t index_len = get_u32(f, f.size() - 4);
  if (index_len % 4 != 0) return fail("index length not a multiple of 4");
  // The index and its length word must fit between the header and the end of the file. Widening to
  // 64 bits keeps index_len + 4 from wrapping.
  if (uint64_t{index_len} + 4 > f.size() - V23_HEADER) return fail("index longer than the file");
  const size_t data_end = f.size() - 4 - index_len;
  for (size_t at = data_end; at < f.size() - 4; at += 4) p.index.push_back(get_u32(f, at));

  size_t at = V23_HEADER;
  while (at < data_end) {
    // Records must tile the range from 224 to data_end exactly. A head, or data with its padding,
    // that would cross into the index fails.
    if (data_end - at < 16) return fail("record head cut at " + std::to_string(at));
    qvv_record r;
    r.type = get_u32(f, at);
    r.time = get_u64(f, at + 4);
    const uint32_t len = get_u32(f, at + 12);
    const size_t total = 16 + size_t{len} + pad4(len);
    if (total > data_end - at) return fail("record data cut at " + std::to_string(at));
    r.data.assign(f.begin() + static_cast<std::ptrdiff_t>(at + 16),
                  f.begin() + static_cast<std::ptrdiff_t>(at + 16 + len));
    for (size_t i = at + 16 + len; i < at + total; ++i)
      if (f[i] != 0) return fail("non-zero padding at " + std::to_string(i));
    // Stored relative to the end of the header, the same base the index entries use, so the two
    // are compared directly.
    p.offsets.push_back(static_cast<uint32_t>(at - V23_HEADER));
    p.records.push_back(std::move(r));
    at += total;
  }
  for (uint32_t e : p.index) {
    bool at_head = false;
    // Each index entry must equal some record head's offset; their order is not checked.
    for (uint32_t o : p.offsets) at_head = at_head || o == e;
    if (!at_head) return fail("index entry " + std::to_string(e) + " is no record head");
  }
  *out = std::move(p);
  return true;
}

bool write_file_bytes(const std::string& path, const bytes_t& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  o.close();
  // A failed open or write shows in the stream's fail state after close.
  return !o.fail();
}

bytes_t read_file_bytes(const std::string& path) {
  std::ifstream i(path, std::ios::binary);
  // An unopenable file gives an empty result.
  return bytes_t(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
}

}  // namespace qvtest
