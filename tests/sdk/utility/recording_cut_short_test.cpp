// Recordings cut short: a file the writer never finished (a crash, a kill,
// a full disk) and a finished file that lost its last bytes are read up to
// their last whole record, with a duration and an index of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "sdk/utility/local_playback.h"
#include "tests/sdk/utility/playback_helpers.h"

namespace {

using pbtest::frame_v;
using pbtest::written;
using qvtest::bytes_t;
using rectest::T0;

// Some 10 s of a camera: a picture every 200 ms with a key run of two
// frames every 2 s, audio every 250 ms that comes a little late (older than
// the picture before it), payloads of every length modulo 4.
std::vector<written> camera_frames() {
  std::vector<written> out;
  uint8_t fill = 1;
  size_t payload = 21;
  for (uint64_t t = 0; t <= 10000; t += 50) {
    if (t % 200 == 0) {
      const bool key = t % 2000 == 0;
      const uint16_t ft = key ? 1 : 0;
      out.push_back({ft, t, pbtest::v3_picture(ft, T0 + t, payload++ % 40 + 20, fill++)});
      if (key) out.push_back({1, t, pbtest::v3_picture(1, T0 + t, 33, fill++)});
    }
    if (t % 250 == 0 && t > 0) {
      const uint64_t a = t - 30;
      out.push_back({5, a, qvtest::qvv_device_frame(5, T0 + a, bytes_t(payload++ % 13 + 7, 0x55))});
    }
  }
  return out;
}

class CutShort : public rectest::writer_fixture {
 protected:
  void SetUp() override {
    rectest::writer_fixture::SetUp();
    path = rectest::test_file("camera.qvv");
    ASSERT_EQ(rec.init(rectest::make_param(path)), 0u);
    frames = camera_frames();
    for (auto& w : frames) {
      rectest::frame_t f(w.frame_type, T0 + w.rel, w.bytes);
      uint32_t s = 0;
      ASSERT_EQ(rec.record(&f.rec, &s), 0u);
    }
    // What a kill leaves: the writer pushes each record out as it comes.
    never_closed = qvtest::read_file_bytes(path);
    ASSERT_EQ(rec.uninit(), 0u);
    complete = qvtest::read_file_bytes(path);
    full = parse(path);
    ASSERT_EQ(full.records.size(), frames.size());
    ASSERT_GT(full.index.size(), 3u);
  }

  // File offset of record k's head, or the end of the records.
  size_t head(size_t k) const {
    return 224 + (k < full.offsets.size() ? full.offsets[k] : data_end() - 224);
  }
  size_t data_end() const { return complete.size() - 4 - 4 * full.index.size(); }
  bytes_t cut(size_t at) const { return bytes_t(complete.begin(), complete.begin() + at); }

  std::vector<frame_v> first(size_t n) const {
    std::vector<frame_v> out;
    for (size_t i = 0; i < n; ++i) out.push_back(pbtest::read_back(frames[i]));
    return out;
  }
  uint64_t latest(size_t n) const {
    uint64_t t = 0;
    for (size_t i = 0; i < n; ++i) t = std::max(t, frames[i].rel);
    return t;
  }
  // The writer's entries that belong to the first n records: one at the
  // first record, then one at each record 3000 ms or more after the last.
  std::vector<uint32_t> index_of(size_t n) const {
    size_t count = 0;
    int64_t last = 0;
    for (size_t i = 0; i < n; ++i) {
      const int64_t t = static_cast<int64_t>(frames[i].rel);
      if (i == 0 || t - last >= 3000) {
        ++count;
        last = t;
      }
    }
    return std::vector<uint32_t>(full.index.begin(), full.index.begin() + count);
  }

  // Opens a cut file: the duration of its first `whole` records, those
  // records to the end, the index the writer made for them, and seeking.
  void plays_whole_records(const bytes_t& bytes, size_t whole) {
    const std::string cut_path = pbtest::put_file("cut.qvv", bytes);
    playback_file_info_t info{};
    uint32_t err = 0;
    auto r = pbtest::open_reader(cut_path, &info, &err);
    ASSERT_TRUE(r) << std::hex << err;
    auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
    ASSERT_NE(v3, nullptr);
    const uint64_t duration = info.duration;
    EXPECT_EQ(duration, latest(whole));
    EXPECT_STREQ(info.device_name, "cam");
    EXPECT_EQ(r->first_frame_time(), 0u);

    const std::vector<frame_v> got = pbtest::read_forward(*r);
    EXPECT_EQ(got.size(), whole);
    EXPECT_EQ(got, first(whole));
    playback_frame_info_ f{};
    EXPECT_FALSE(r->next_frame(&f, false)) << "the end stays the end";

    const std::vector<uint32_t> index = index_of(whole);
    EXPECT_EQ(v3->index(), index);
    for (double percent : {0.0, 35.0, 70.0, 100.0}) {
      SCOPED_TRACE(percent);
      const uint64_t t = static_cast<uint64_t>(static_cast<double>(duration) * percent / 100.0);
      const uint32_t entry = index[std::min<size_t>(t / 3000, index.size() - 1)];
      ASSERT_TRUE(r->seek(percent));
      EXPECT_EQ(r->position(), 224u + entry);
      const size_t from = static_cast<size_t>(
          std::find(full.offsets.begin(), full.offsets.end(), entry) - full.offsets.begin());
      const std::vector<frame_v> rest = pbtest::read_forward(*r);
      ASSERT_EQ(rest.size(), whole - from) << "played from the entry to the end";
      EXPECT_EQ(rest.front(), pbtest::read_back(frames[from]));
      EXPECT_EQ(rest.back(), pbtest::read_back(frames[whole - 1]));
    }
  }

  std::string path;
  std::vector<written> frames;
  bytes_t never_closed, complete;
  qvtest::qvv_v3_parsed full;
};

// Each file opens with the duration of its whole records, plays them all
// and nothing of the torn tail, and seeks through an index that names the
// same records as the writer's.
TEST_F(CutShort, EveryCutPlaysItsWholeRecords) {
  // A picture in the middle: its stream and frame type are four zero bytes.
  size_t k = frames.size() / 2;
  while (frames[k].frame_type != 0) ++k;
  size_t padded = 0;  // a record with padding behind it
  for (size_t i = 1; i < k; ++i)
    if (frames[i].bytes.size() % 4 != 0) padded = i;
  ASSERT_GT(padded, 0u);
  ASSERT_EQ(never_closed.size() % 4, frames.back().bytes.size() % 4)
      << "the last record's padding is not written before the next record";

  struct cut_case {
    const char* what;
    bytes_t bytes;
    size_t whole;
  };
  const size_t n = frames.size();
  for (const cut_case& c : {
           cut_case{"never closed: no times, no index", never_closed, n},
           cut_case{"inside the last record's head", cut(head(n - 1) + 7), n - 1},
           cut_case{"inside a record head", cut(head(k) + 1), k},
           cut_case{"inside a record's data", cut(head(k) + 16 + 5), k},
           cut_case{"inside the data, ending in four zero bytes", cut(head(k) + 16 + 8), k},
           cut_case{"just after a whole record", cut(head(k)), k},
           cut_case{"after a record's data, before its padding",
                    cut(head(padded) + 16 + frames[padded].bytes.size()), padded + 1},
           cut_case{"inside the index", cut(data_end() + 6), n},
           cut_case{"the index length word lost", cut(complete.size() - 4), n},
           cut_case{"the last byte lost", cut(complete.size() - 1), n},
       }) {
    SCOPED_TRACE(c.what);
    plays_whole_records(c.bytes, c.whole);
  }
}

// A finished recording cut at every byte of each record's head and around
// the end of its data, and at every byte of the index (a lost tail can end
// anywhere: four bytes into a record's head or into the index leave what
// passes for an empty index): each cut reads the records whole in it, with
// their latest time as its duration and the writer's index for them, never
// empty, so that each seek lands on the record the writer's entry names.
TEST_F(CutShort, CutsAroundEveryHeadAndInTheIndexReadTheRecordsWholeInThem) {
  const size_t n = frames.size();
  std::set<size_t> cuts;
  for (size_t k = 0; k < n; ++k) {
    const size_t data_end = head(k) + 16 + frames[k].bytes.size();
    for (size_t at = head(k); at <= head(k) + 16; ++at) cuts.insert(at);
    for (size_t at = data_end - 1; at <= head(k + 1); ++at) cuts.insert(at);
  }
  for (size_t at = data_end(); at < complete.size(); ++at) cuts.insert(at);
  for (size_t at : cuts) {
    size_t whole = 0;
    while (whole < n && head(whole) + 16 + frames[whole].bytes.size() <= at) ++whole;
    SCOPED_TRACE(testing::Message() << "cut at " << at << ", " << whole << " whole records");
    const std::string cut_path = pbtest::put_file("cut.qvv", cut(at));
    playback_file_info_t info{};
    auto r = pbtest::open_reader(cut_path, &info);
    if (whole == 0) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
    ASSERT_NE(v3, nullptr);
    const uint64_t duration = info.duration;
    ASSERT_EQ(duration, latest(whole));
    const std::vector<uint32_t> index = index_of(whole);
    ASSERT_EQ(v3->index(), index);
    size_t count = 0;
    playback_frame_info_ f{};
    while (count <= whole && r->next_frame(&f, false)) ++count;
    ASSERT_EQ(count, whole);
    for (double percent : {0.0, 35.0, 70.0, 100.0}) {
      SCOPED_TRACE(percent);
      const uint64_t t = static_cast<uint64_t>(static_cast<double>(duration) * percent / 100.0);
      const uint32_t entry = index[std::min<size_t>(t / 3000, index.size() - 1)];
      const size_t from = static_cast<size_t>(
          std::find(full.offsets.begin(), full.offsets.end(), entry) - full.offsets.begin());
      ASSERT_LT(from, whole);
      ASSERT_TRUE(r->seek(percent));
      ASSERT_EQ(r->position(), 224u + entry);
      ASSERT_TRUE(r->next_frame(&f, false));
      EXPECT_EQ(f.time, frames[from].rel);
    }
  }
}

// The playback component on a recording that was never finished: the
// duration it reports, every frame, and positioning by percentage.
TEST_F(CutShort, PlaybackOfAnUnfinishedRecording) {
  const std::string cut_path = pbtest::put_file("unfinished.qvv", never_closed);
  local_playback_r pb;
  ASSERT_TRUE(pb.create());
  uint64_t duration = 0;
  ASSERT_EQ(pbtest::init_pull(pb, cut_path, &duration), 0u);
  EXPECT_EQ(duration, latest(frames.size()));
  size_t count = 0;
  playback_frame_info_ f{};
  while (count <= frames.size() && pb.get_one_frame(&f)) {
    pbtest::take(f);
    ++count;
  }
  EXPECT_EQ(count, frames.size());

  // 7000 ms: the third entry, the key run at 6000; audio that came late
  // may go first.
  pb.set_position(70);
  frame_v v;
  do {
    ASSERT_TRUE(pb.get_one_frame(&f));
    v = pbtest::take(f);
  } while (v.type == 2);
  EXPECT_EQ(v.time, 6000u);
  EXPECT_EQ(v.type, 1);
  pb.uninit();
  pb.release();
}

// A file's header and index are taken when its records give them: the
// writer's index for those records and their latest time as the duration.
// Otherwise it is read as a file cut short, to its last whole record, with
// the duration and the index its records give.
TEST(CutShortIntact, TheHeaderAndIndexAreTakenOnlyWhenTheRecordsGiveThem) {
  const auto base = pbtest::v3_file({{1, 0}, {0, 40}, {5, 3100}, {1, 3200}, {0, 6500}, {0, 9100}});
  const auto offsets = qvtest::qvv_record_offsets(3, base.records);
  // The writer's entries, its clock 5 s on at the first frame: the key run
  // at 0 (at 0 and again at 3100, audio and the run within the span), then
  // the run at 3200.
  const std::vector<uint32_t> index = {0, 0, offsets[3] - 224};
  struct row_t {
    const char* what;
    uint64_t end_time;
    std::vector<uint32_t> index;
  };
  for (const row_t& row : {
           row_t{"header and index as the writer writes them", base.start_time + 9100, index},
           row_t{"a duration the records do not reach", base.start_time + 20000, index},
           row_t{"an index of other records", base.start_time + 9100,
                 {offsets[1] - 224, offsets[4] - 224, 0}},
           row_t{"an index one entry short", base.start_time + 9100, {0, 0}},
           row_t{"no index", base.start_time + 9100, {}},
       }) {
    SCOPED_TRACE(row.what);
    auto l = base;
    l.end_time = row.end_time;
    l.index = row.index;
    const std::string path = pbtest::put_file("intact.qvv", qvtest::build_qvv_v3(l));
    playback_file_info_t info{};
    auto r = pbtest::open_reader(path, &info);
    ASSERT_TRUE(r);
    const uint64_t duration = info.duration;
    EXPECT_EQ(duration, 9100u);
    auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3->index(), index);
    EXPECT_EQ(v3->seek_offset(0), 224u);
    EXPECT_EQ(v3->seek_offset(100), offsets[3]);
    EXPECT_EQ(pbtest::read_forward(*r).size(), l.records.size());
  }
}

TEST_F(CutShort, TheWritersFinishedFileIsReadAsItSays) {
  playback_file_info_t info{};
  auto r = pbtest::open_reader(path, &info);
  ASSERT_TRUE(r);
  const uint64_t duration = info.duration;
  EXPECT_EQ(duration, full.end_time - full.start_time);
  auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
  ASSERT_NE(v3, nullptr);
  EXPECT_EQ(v3->index(), full.index);
  EXPECT_EQ(pbtest::read_forward(*r), first(frames.size()));
}

// A device clock that jumps, or a damaged stamp, puts frame stamps
// anywhere in 64 bits. The writer takes a stamp far from the last one of
// its kind as a jump: the frame comes at its kind's pace after that last
// one, and no frame is lost. Every frame is played at the time written,
// from the finished file with the writer's index and the latest time as
// its duration, and from the same file with its index damaged, read cut
// short.
TEST(CutShortIntact, StampsAnywhereIn64BitsLoseNoFrame) {
  constexpr uint64_t q = uint64_t{1} << 62;
  constexpr uint64_t bound = utility::QVV_MAX_DURATION_MS;
  struct frame_in {
    uint16_t type;
    uint64_t rel;   // stamp after T0
    uint64_t time;  // the time written
  };
  struct row_t {
    const char* what;
    std::vector<frame_in> frames;
    std::vector<size_t> entries;  // the records that the index names
  };
  for (const row_t& row : {
           row_t{
               "pictures 2^62 ms apart after a key run at 10 ms, then a picture and a key run "
               "before them",
               {{0, 0, 0}, {1, 10, 10}, {0, q, 20}, {0, 2 * q, 30}, {0, 4000, 40}, {1, 7000, 3040}},
               {0, 5}},
           row_t{"key runs at 3 * 2^62 ms and at the top of 64 bits, then a key run and a "
                 "picture before them",
                 {{0, 0, 0}, {1, 3 * q, 0}, {1, ~uint64_t{0} - T0, 0}, {1, 20, 0}, {0, 3100, 3080}},
                 {0, 1}},
           row_t{"pictures at 2^53 ms and 1 ms later, then one back on the first clock",
                 {{0, 0, 0}, {1, 10, 10}, {0, bound, 20}, {0, bound + 1, 21}, {0, 5000, 5000}},
                 {0, 1}},
       }) {
    SCOPED_TRACE(row.what);
    const std::string path = rectest::test_file("jumps.qvv");
    local_record_r w;
    ASSERT_TRUE(w.create());
    ASSERT_EQ(w.init(rectest::make_param(path)), 0u);
    std::vector<uint64_t> kept;  // their times, in order
    for (const frame_in& in : row.frames) {
      rectest::frame_t f(in.type, T0 + in.rel, 20);
      uint32_t s = 0;
      ASSERT_EQ(w.record(&f.rec, &s), 0u) << in.rel;
      kept.push_back(in.time);
    }
    ASSERT_EQ(w.uninit(), 0u);
    w.release();
    const uint64_t latest = *std::max_element(kept.begin(), kept.end());

    const bytes_t complete = qvtest::read_file_bytes(path);
    qvtest::qvv_v3_parsed parsed;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(complete, &parsed, &why)) << why;
    ASSERT_EQ(parsed.records.size(), kept.size());
    EXPECT_EQ(parsed.end_time - parsed.start_time, latest);
    std::vector<uint32_t> index;
    for (size_t k : row.entries) index.push_back(parsed.offsets[k]);
    ASSERT_EQ(parsed.index, index);

    // The same file with every index entry zeroed: not the records' index.
    bytes_t damaged = complete;
    std::fill(damaged.end() - 4 - 4 * static_cast<long>(index.size()), damaged.end() - 4, 0);
    using read_t = std::pair<const char*, bytes_t>;
    for (const auto& [what, bytes] :
         {read_t{"as written", complete}, read_t{"index damaged", damaged}}) {
      SCOPED_TRACE(what);
      playback_file_info_t info{};
      uint32_t err = 0;
      auto r = pbtest::open_reader(pbtest::put_file("read.qvv", bytes), &info, &err);
      ASSERT_TRUE(r) << std::hex << err;
      auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
      ASSERT_NE(v3, nullptr);
      EXPECT_EQ(v3->index(), index);
      const uint64_t duration = info.duration;
      EXPECT_EQ(duration, latest);
      const std::vector<frame_v> got = pbtest::read_forward(*r);
      ASSERT_EQ(got.size(), kept.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].time, kept[i]) << i;
    }
  }
}

// Files whose times or index do not fit: formerly refused, read now as far
// as their whole records go. A single record is a recording of no length.
TEST(CutShortFactory, TimesOrIndexThatDoNotFit) {
  qvtest::qvv_v3_layout same = pbtest::v3_file({{1, 0}, {0, 40}});
  same.end_time = same.start_time;
  qvtest::qvv_v3_layout one = pbtest::v3_file({{1, 0}});
  qvtest::qvv_v3_layout long_index = pbtest::v3_file({{1, 0}, {0, 40}});
  long_index.index_length = 0x10000000;
  qvtest::qvv_v3_layout odd_index = pbtest::v3_file({{1, 0}, {0, 40}});
  odd_index.index_length = 2;
  struct misfit {
    const char* what;
    qvtest::qvv_v3_layout layout;
    uint64_t duration;
    size_t frames;
  };
  for (const misfit& c : {misfit{"start time equals end time", same, 40, 2},
                          misfit{"one record, start time equals end time", one, 0, 1},
                          misfit{"index longer than the file", long_index, 40, 2},
                          misfit{"index of half a word", odd_index, 40, 2}}) {
    SCOPED_TRACE(c.what);
    const std::string path = pbtest::put_file("misfit.qvv", qvtest::build_qvv_v3(c.layout));
    playback_file_info_t info{};
    uint32_t err = 0;
    auto r = pbtest::open_reader(path, &info, &err);
    ASSERT_TRUE(r) << std::hex << err;
    const uint64_t duration = info.duration;
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(pbtest::read_forward(*r).size(), c.frames);
  }
}

}  // namespace
