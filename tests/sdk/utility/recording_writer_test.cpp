#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "sdk/runtime/bio.h"
#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/recording_helpers.h"

namespace {

using namespace rectest;
using qvtest::bytes_t;
using qvtest::qvv_record;

using Writer = writer_fixture;

TEST(WriterRegistry, ComponentIsRegisteredWithItsObjectTable) {
  bio_vtbl_t* v = bio_registry_find("uid.impl.utility.local_record");
  ASSERT_NE(v, nullptr);
  local_record_r r;
  ASSERT_TRUE(r.create());
  EXPECT_EQ(r.retain(), 2);
  EXPECT_EQ(r.release(), 1);
  EXPECT_EQ(r.release(), 0);
  EXPECT_TRUE(r.empty());
  register_local_record_interfaces();  // repeating it changes nothing
  EXPECT_EQ(bio_registry_find("uid.impl.utility.local_record"), v);
}

// A whole version 3 file, compared byte for byte with one built by hand:
// key runs of one, two and three frames (audio inside the last one), a
// 5-byte record that takes 3 padding bytes, an index entry at the first
// frame and one 3400 ms later, and the rewritten stream description.
TEST_F(Writer, WritesVersion3FileByteForByte) {
  const std::string path = test_file("exact.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);

  struct step {
    uint16_t frame_type;
    uint64_t dt;
    size_t payload;
    uint32_t record_type;
  };
  const std::vector<step> steps = {
      {1, 0, 20, 1},   {0, 40, 7, 0},   {1, 80, 20, 1},   {6, 100, 0, 6},  // the 5-byte frame
      {1, 120, 9, 2},  {0, 160, 8, 0},  {1, 200, 3, 1},   {1, 240, 20, 2},
      {5, 280, 30, 5}, {1, 320, 20, 2}, {0, 3400, 12, 0},
  };
  std::vector<qvv_record> expected;
  for (const step& s : steps) {
    bytes_t data = s.payload ? qvtest::qvv_device_frame(s.frame_type, T0 + s.dt,
                                                        bytes_t(s.payload, uint8_t(s.dt)))
                             : bytes_t{1, 2, 3, 4, 5};
    frame_t f(s.frame_type, T0 + s.dt, data);
    uint32_t secs = 99;
    ASSERT_EQ(rec.record(&f.rec, &secs), 0u) << s.dt;
    EXPECT_EQ(secs, s.dt / 1000);
    expected.push_back({s.record_type, s.dt, data, {}});
  }
  ASSERT_EQ(rec.rewrite_video_param(7, 30, 1280, 720), 0u);
  ASSERT_EQ(rec.rewrite_audio_param(2, 16000, 6), 0u);  // channels, rate, format
  ASSERT_EQ(rec.uninit(), 0u);

  const std::vector<uint32_t> heads = qvtest::qvv_record_offsets(3, expected);
  qvtest::qvv_v3_layout layout;
  layout.desc = {7, 30, 1280, 720, 6, 2, 16000, 3, "SN-1", "cam"};
  layout.record_type = 2;
  layout.start_time = T0;
  layout.end_time = T0 + 3400;
  layout.records = expected;
  layout.index = {0, heads[6] - 224};  // the first frame, then the run that began at 200 ms
  const bytes_t want = qvtest::build_qvv_v3(layout);
  const bytes_t got = qvtest::read_file_bytes(path);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);

  // The 5-byte record: head, 5 bytes, 3 zero bytes, and the next head
  // 16 + 5 + 3 bytes further on; every head on a multiple of 4.
  EXPECT_EQ(heads[4] - heads[3], 24u);
  EXPECT_EQ(qvtest::get_u32(got, heads[3] + 12), 5u);
  EXPECT_EQ(qvtest::get_u32(got, heads[3] + 16 + 4), 0x05u);  // byte 5, then 3 zeros
  for (uint32_t h : heads) EXPECT_EQ(h % 4, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data())), "qvv v3.0");
}

// Index entries: one at least every 3000 ms, pointing at the latest key
// run while video came during the span, else at the latest audio frame,
// else at the first record.
struct index_case {
  const char* name;
  std::vector<std::pair<uint16_t, uint64_t>> frames;  // frame type, ms after the first
  std::vector<size_t> entry_records;                  // the record each entry points at
};

void PrintTo(const index_case& c, std::ostream* os) { *os << c.name; }

class WriterIndex : public writer_fixture, public ::testing::WithParamInterface<index_case> {};

TEST_P(WriterIndex, EntriesFollowTheNotes) {
  const index_case& c = GetParam();
  const std::string path = test_file("index.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);
  for (auto [type, dt] : c.frames) {
    arrive(dt);  // as a live stream hands them
    ASSERT_EQ(put(type, T0 + dt), 0u);
  }
  ASSERT_EQ(rec.uninit(), 0u);
  qvtest::qvv_v3_parsed p = parse(path);
  ASSERT_EQ(p.records.size(), c.frames.size());
  std::vector<uint32_t> want;
  for (size_t r : c.entry_records) want.push_back(p.offsets.at(r));
  EXPECT_EQ(p.index, want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WriterIndex,
    ::testing::Values(
        // 2999 ms after an entry adds none; 3000 ms adds one. The entry at
        // 6000 points at the run that began at 100 although it began
        // before the span.
        index_case{
            "interval",
            {{5, 0}, {1, 100}, {0, 2999}, {0, 3000}, {0, 5999}, {0, 6000}, {1, 6100}, {0, 9100}},
            {0, 1, 1, 6}},
        // A span with audio only points at its latest audio frame and
        // forgets the video notes.
        index_case{"audio_only",
                   {{1, 0},
                    {5, 1000},
                    {5, 2000},
                    {5, 3000},
                    {6, 4000},
                    {6, 5000},
                    {5, 6000},
                    {0, 6500},
                    {1, 7000},
                    {5, 9000}},
                   {0, 0, 6, 8}},
        // A span of key-run continuations only has nothing noted: the entry
        // is the first record and every note is forgotten.
        index_case{"nothing_noted",
                   {{5, 0},
                    {1, 500},
                    {1, 1500},
                    {1, 2500},
                    {1, 3500},
                    {1, 4500},
                    {1, 5500},
                    {1, 6500},
                    {5, 9500}},
                   {0, 1, 0, 8}}),
    [](const ::testing::TestParamInfo<index_case>& i) { return std::string(i.param.name); });

TEST_F(Writer, RefusedFramesLeaveNoRecordAndReportTheTimeSoFar) {
  const std::string path = test_file("refused.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);
  uint32_t secs = 0;
  // A refused first frame sets no time: the start is the next frame's.
  EXPECT_EQ(put(9, T0 + 5000, 20, &secs), LOCAL_ERR_ARGUMENT);
  EXPECT_EQ(secs, 0u);
  ASSERT_EQ(put(1, T0), 0u);
  ASSERT_EQ(put(0, T0 + 2500), 0u);

  struct refusal {
    const char* what;
    uint16_t frame_type;
    uint64_t ts;
    size_t payload;
  };
  for (const refusal& r :
       {refusal{"text frame", 9, T0 + 2600, 20}, refusal{"other audio coding", 7, T0 + 2600, 20},
        refusal{"unknown audio", 100, T0 + 2600, 20},
        refusal{"earlier than the first frame", 0, T0 - 1, 20}}) {
    secs = 77;
    EXPECT_EQ(put(r.frame_type, r.ts, r.payload, &secs), LOCAL_ERR_ARGUMENT) << r.what;
    EXPECT_EQ(secs, 2u) << r.what;
  }
  // A frame that would lose its readers every frame behind it: no bytes,
  // or more than the device link carries in one frame.
  frame_t empty(0, T0 + 2600, bytes_t{});
  uint8_t one = 0;
  empty.rec.data = &one;
  EXPECT_EQ(rec.record(&empty.rec, &secs), LOCAL_ERR_ARGUMENT);
  frame_t huge(0, T0 + 2600, bytes_t(utility::QVV_MAX_RECORD_DATA + 1, 0));
  EXPECT_EQ(rec.record(&huge.rec, &secs), LOCAL_ERR_ARGUMENT);
  frame_t largest(0, T0 + 2600, bytes_t(utility::QVV_MAX_RECORD_DATA, 0));
  EXPECT_EQ(rec.record(&largest.rec, &secs), 0u);

  // Null arguments: `seconds` is not written.
  frame_t f(0, T0 + 2700, 8);
  secs = 55;
  EXPECT_EQ(rec.record(nullptr, &secs), LOCAL_ERR_ARGUMENT);
  EXPECT_EQ(rec.record(&f.rec, nullptr), LOCAL_ERR_ARGUMENT);
  f.rec.data = nullptr;
  EXPECT_EQ(rec.record(&f.rec, &secs), LOCAL_ERR_ARGUMENT);
  EXPECT_EQ(secs, 55u);

  // An equal time stamp is written with time 0.
  ASSERT_EQ(put(0, T0), 0u);
  ASSERT_EQ(rec.uninit(), 0u);

  qvtest::qvv_v3_parsed p = parse(path);
  ASSERT_EQ(p.records.size(), 4u);
  EXPECT_EQ(p.records[0].type, 1u);
  EXPECT_EQ(p.records[1].time, 2500u);
  EXPECT_EQ(p.records[2].data.size(), utility::QVV_MAX_RECORD_DATA);
  EXPECT_EQ(p.records[3].time, 0u);
  EXPECT_EQ(p.start_time, T0);
  EXPECT_EQ(p.end_time, T0 + 2600);
  std::filesystem::remove(path);  // the large record: no need to keep it
}

// A first frame refused after its type was taken (no bytes, or too many)
// sets no time either: the recording starts with the first frame written,
// even one stamped earlier.
TEST(WriterFirstFrame, RefusedFirstFrameSetsNoTime) {
  struct refused_case {
    const char* what;
    size_t bytes;
  };
  for (const refused_case& c :
       {refused_case{"no bytes", 0},
        refused_case{"beyond the link's frame size", size_t{utility::QVV_MAX_RECORD_DATA} + 1}}) {
    local_record_r w;
    ASSERT_TRUE(w.create());
    const std::string path = test_file(std::string("first_") + std::to_string(c.bytes) + ".qvv");
    ASSERT_EQ(w.init(make_param(path)), 0u);
    frame_t refused(1, T0 + 5000, bytes_t(c.bytes, 0));
    uint8_t one = 0;
    if (c.bytes == 0) refused.rec.data = &one;
    uint32_t secs = 99;
    EXPECT_EQ(w.record(&refused.rec, &secs), LOCAL_ERR_ARGUMENT) << c.what;
    EXPECT_EQ(secs, 0u) << c.what;
    frame_t first(1, T0, 20);
    ASSERT_EQ(w.record(&first.rec, &secs), 0u) << c.what;
    EXPECT_EQ(secs, 0u) << c.what;
    frame_t next(0, T0 + 4000, 20);
    ASSERT_EQ(w.record(&next.rec, &secs), 0u) << c.what;
    EXPECT_EQ(secs, 4u) << c.what;
    ASSERT_EQ(w.uninit(), 0u);
    w.release();

    qvtest::qvv_v3_parsed p;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
    ASSERT_EQ(p.records.size(), 2u) << c.what;
    EXPECT_EQ(p.records[0].time, 0u) << c.what;
    EXPECT_EQ(p.records[1].time, 4000u) << c.what;
    EXPECT_EQ(p.start_time, T0) << c.what;
    EXPECT_EQ(p.end_time, T0 + 4000) << c.what;
    EXPECT_EQ(p.index, (std::vector<uint32_t>{0, 0})) << c.what;  // both name the key run
  }
}

// Only a frame written begins or ends a key-picture run. A refused picture
// (no bytes, or more than the link carries in a frame) inside a run does
// not end it: the next key frame continues the run, with its parameter
// sets. A refused key frame after a picture begins none: the next one
// does, and the index names it.
TEST(WriterKeyRun, ARefusedPictureNeitherEndsNorBeginsARun) {
  for (const size_t bytes : {size_t{0}, size_t{utility::QVV_MAX_RECORD_DATA} + 1}) {
    SCOPED_TRACE(bytes);
    local_record_r w;
    ASSERT_TRUE(w.create());
    const std::string path = test_file("key_run_" + std::to_string(bytes) + ".qvv");
    ASSERT_EQ(w.init(make_param(path)), 0u);
    uint32_t secs = 0;
    auto put = [&](uint16_t frame_type, uint64_t dt) {
      frame_t f(frame_type, T0 + dt, 20);
      return w.record(&f.rec, &secs);
    };
    auto refused = [&](uint16_t frame_type, uint64_t dt) {
      frame_t f(frame_type, T0 + dt, bytes_t(bytes, 0));
      uint8_t one = 0;
      if (bytes == 0) f.rec.data = &one;
      return w.record(&f.rec, &secs);
    };
    ASSERT_EQ(put(1, 0), 0u);
    EXPECT_EQ(refused(0, 0), LOCAL_ERR_ARGUMENT);
    ASSERT_EQ(put(1, 0), 0u);
    ASSERT_EQ(put(0, 40), 0u);
    EXPECT_EQ(refused(1, 3000), LOCAL_ERR_ARGUMENT);
    ASSERT_EQ(put(1, 3000), 0u);
    ASSERT_EQ(put(0, 3040), 0u);
    ASSERT_EQ(w.uninit(), 0u);
    w.release();

    qvtest::qvv_v3_parsed p;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
    ASSERT_EQ(p.records.size(), 5u);
    std::vector<uint32_t> types;
    for (const auto& r : p.records) types.push_back(r.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 0, 1, 0}));
    EXPECT_EQ(p.index, (std::vector<uint32_t>{0, p.offsets[3]}));
  }
}

TEST_F(Writer, LengthOf12345MsOfMedia) {
  const std::string path = test_file("length.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);
  uint32_t secs = 0;
  ASSERT_EQ(put(1, T0, 20, &secs), 0u);
  EXPECT_EQ(secs, 0u);
  arrive(12000);  // each frame as a live stream hands it
  ASSERT_EQ(put(5, T0 + 12000, 20, &secs), 0u);
  EXPECT_EQ(secs, 12u);
  arrive(12345);
  ASSERT_EQ(put(0, T0 + 12345, 20, &secs), 0u);
  EXPECT_EQ(secs, 12u);
  ASSERT_EQ(rec.uninit(), 0u);
  qvtest::qvv_v3_parsed p = parse(path);
  EXPECT_EQ(p.start_time, T0);
  EXPECT_EQ(p.end_time, T0 + 12345);
  EXPECT_EQ(p.duration_s, 12u);
  EXPECT_EQ(p.records.back().time, 12345u);
}

// Audio and video time stamps may interleave: an older frame neither moves
// the end back nor adds an index entry out of turn.
TEST_F(Writer, OlderFramesNeitherShortenTheRecordingNorAddEntries) {
  const std::string path = test_file("interleaved.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);
  uint32_t secs = 0;
  ASSERT_EQ(put(1, T0), 0u);
  ASSERT_EQ(put(0, T0 + 3000), 0u);
  ASSERT_EQ(put(5, T0 + 2990), 0u);
  ASSERT_EQ(put(0, T0 + 3040), 0u);
  ASSERT_EQ(put(5, T0 + 3030, 20, &secs), 0u);
  EXPECT_EQ(secs, 3u);
  ASSERT_EQ(put(0, T0, 20, &secs), 0u);  // the first frame's time, written last
  EXPECT_EQ(secs, 3u);
  ASSERT_EQ(rec.uninit(), 0u);
  qvtest::qvv_v3_parsed p = parse(path);
  EXPECT_EQ(p.records.size(), 6u);
  EXPECT_EQ(p.index, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(p.end_time, T0 + 3040);
  EXPECT_EQ(p.duration_s, 3u);
}

TEST_F(Writer, OperationsInTheWrongState) {
  const std::string path = test_file("state.qvv");
  uint32_t secs = 9;
  EXPECT_EQ(put(1, T0, 20, &secs), LOCAL_ERR_OPEN);
  EXPECT_EQ(secs, 0u);
  EXPECT_EQ(rec.rewrite_video_param(1, 2, 3, 4), LOCAL_ERR_STATE);
  EXPECT_EQ(rec.rewrite_audio_param(1, 2, 3), LOCAL_ERR_STATE);
  EXPECT_EQ(rec.uninit(), LOCAL_ERR_STATE);

  ASSERT_EQ(rec.init(make_param(path)), 0u);
  EXPECT_EQ(rec.init(make_param(path)), LOCAL_ERR_STATE);
  ASSERT_EQ(put(1, T0), 0u);
  ASSERT_EQ(rec.uninit(), 0u);
  EXPECT_EQ(rec.uninit(), LOCAL_ERR_STATE);
  EXPECT_EQ(put(0, T0 + 40, 20, &secs), LOCAL_ERR_OPEN);
  // One object writes one file: its times and index belong to it.
  EXPECT_EQ(rec.init(make_param(test_file("second.qvv"))), LOCAL_ERR_STATE);
  EXPECT_FALSE(std::filesystem::exists(test_file("second.qvv")));
}

TEST_F(Writer, FileThatCannotBeCreated) {
  EXPECT_EQ(rec.init(make_param(test_file("no/such/folder/x.qvv"))), LOCAL_ERR_CREATE);
  EXPECT_EQ(rec.init(make_param("")), LOCAL_ERR_CREATE);
  // Opens, but takes no byte: the header cannot be written.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(rec.init(make_param("/dev/full")), LOCAL_ERR_CREATE);
  }
  // Still closed, and a later init may succeed.
  EXPECT_EQ(put(1, T0), LOCAL_ERR_OPEN);
  EXPECT_EQ(rec.init(make_param(test_file("ok.qvv"))), 0u);
}

TEST_F(Writer, TextFieldsAreBoundedAndTerminated) {
  const std::string path = test_file("texts.qvv");
  _LOCAL_RECORD_PARAM_INL p = make_param(path);
  memset(p.device_sn, 'S', sizeof(p.device_sn));  // no terminator at all
  memset(p.device_name, 'N', sizeof(p.device_name));
  ASSERT_EQ(rec.init(p), 0u);
  ASSERT_EQ(put(1, T0), 0u);
  ASSERT_EQ(put(0, T0 + 40), 0u);
  ASSERT_EQ(rec.uninit(), 0u);
  qvtest::qvv_v3_parsed parsed = parse(path);
  EXPECT_EQ(parsed.device_sn, std::string(67, 'S'));
  EXPECT_EQ(parsed.device_name, std::string(67, 'N'));
}

// Releasing an open writer finishes its file as uninit would.
TEST(WriterRelease, LastReleaseFinishesTheFile) {
  const std::string path = test_file("released.qvv");
  local_record_r r;
  ASSERT_TRUE(r.create());
  ASSERT_EQ(r.init(make_param(path)), 0u);
  frame_t a(1, T0, 20), b(0, T0 + 3000, 20);
  uint32_t secs = 0;
  ASSERT_EQ(r.record(&a.rec, &secs), 0u);
  ASSERT_EQ(r.record(&b.rec, &secs), 0u);
  EXPECT_EQ(r.release(), 0);
  qvtest::qvv_v3_parsed p;
  std::string why;
  ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
  EXPECT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.index.size(), 2u);
  EXPECT_EQ(p.end_time - p.start_time, 3000u);
}

// A file size limit: frames that would not fit with the index behind them
// are refused, later ones too, and the file is finished whole.
TEST_F(Writer, SizeLimitEndsTheRecordingCleanly) {
  const std::string path = test_file("limit.qvv");
  ASSERT_EQ(rec.init(make_param(path)), 0u);
  // 224 + 3 records of 16 + 36 bytes + room for 2 entries and the word.
  static_cast<utility::local_record_t*>(rec.h)->set_max_file_size(224 + 3 * 52 + 12);
  uint32_t secs = 0;
  ASSERT_EQ(put(1, T0, 20, &secs), 0u);
  ASSERT_EQ(put(0, T0 + 1000, 20, &secs), 0u);
  ASSERT_EQ(put(0, T0 + 2000, 20, &secs), 0u);
  EXPECT_EQ(put(0, T0 + 3000, 20, &secs), LOCAL_ERR_WRITE);
  EXPECT_EQ(secs, 2u);
  EXPECT_EQ(put(5, T0 + 3100, 4, &secs), LOCAL_ERR_WRITE);  // no hole after a refusal
  EXPECT_EQ(rec.uninit(), LOCAL_ERR_WRITE);
  const bytes_t file = qvtest::read_file_bytes(path);
  EXPECT_LE(file.size(), 224u + 3 * 52 + 12);
  qvtest::qvv_v3_parsed p = parse(path);
  EXPECT_EQ(p.records.size(), 3u);
  EXPECT_EQ(p.end_time, T0 + 2000);
}

}  // namespace
