// The live page's frame path: the frame callback's routing, I420 packing,
// and the display loop decoding a real H.264 clip into the video view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/player/qv_live_display.h"
#include "platform/harness/harness.h"
#include "tests/app/player/player_support.h"
#include "tests/app/support/fake_sdk.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/support/h264_stream.h"

namespace app_test {
namespace {

// Records the hooks the page's other parts fill.
struct RecordingDisplay : QVLiveDisplay {
  // Each list holds the bytes a hook received, one entry per call, in call order.
  std::vector<std::string> osd, recorded, audio, saved;
  void setOSDInformation(const _FRAME_DATA& f) override { osd.push_back(payload(f)); }
  void writeRecordToIphone(const _FRAME_DATA& f) override { recorded.push_back(payload(f)); }
  void addObjcTOAudioDataArray(const uint8_t* b, int64_t n) override {
    audio.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
  }
  // Records only the decoded picture's size, as "WxH", read through the SDK's plane accessor.
  void SaveImage(void* picture) override {
    yuv_planes p{};
    sdk().yuv_get_planes(picture, &p);
    saved.push_back(std::to_string(p.width) + "x" + std::to_string(p.height));
  }
  static std::string payload(const _FRAME_DATA& f) {
    // Reads rec.len bytes from rec.data. For an sdk_frame these are the header followed by the
    // payload, so tests compare against the whole block.
    return std::string(reinterpret_cast<const char*>(f.data), f.len);
  }
};

// A frame as the SDK delivers it: the header, then the payload, in `bytes`.
struct sdk_frame {
  std::vector<uint8_t> bytes;
  _FRAME_DATA rec{};
  // The header is stored both at the start of `bytes` and in rec.info. rec.len covers header plus
  // payload, and rec.data points into `bytes`, so the object must outlive any use of rec.
  sdk_frame(uint16_t type, const std::vector<uint8_t>& payload) {
    _FRAME_INFO info{};
    info.media_type = FRAME_MEDIA_LIVE_VIDEO;
    info.frame_type = type;
    // Sized once: growing it with insert made GCC 12 at -O2 and above see
    // a write out of bounds that cannot happen.
    bytes.resize(sizeof info + payload.size());
    std::memcpy(bytes.data(), &info, sizeof info);
    // The copy is skipped for an empty payload, where payload.data() may be null.
    if (!payload.empty()) std::memcpy(bytes.data() + sizeof info, payload.data(), payload.size());
    rec.info = info;
    rec.len = static_cast<uint32_t>(bytes.size());
    rec.data = bytes.data();
  }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Dequeues until the ring returns null, giving the entries oldest first. The ring is left empty.
std::vector<std::string> drain(NSCycleBuffer& ring) {
  std::vector<std::string> out;
  int64_t n = 0;
  while (const uint8_t* p = ring.dequeue(&n))
    out.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  return out;
}

// Each test installs its own FakeSdk as the port, so sdk() calls, including decoder creation and
// decoding, are counted by `fake`.
class display : public ::testing::Test {
 protected:
  platform_test::Harness h{withEventWaits({})};
  std::shared_ptr<FakeSdk> fake = std::make_shared<FakeSdk>();
  void SetUp() override { setSdkPort(fake); }
};

// Kind 0 goes through the page's video user data, and kind 1 through its audio user data. Any
// larger kind uses a user data built here. In this table every frame that arrives with flag 0 is
// recorded. Only video-kind frames reach the ring, and only audio-kind frames reach the audio
// hook. OSD text frames also reach setOSDInformation, whichever kind they come in. In both rows
// with a nonzero flag, nothing reaches the page.
TEST_F(display, FrameCallbackRouting) {
  struct row {
    const char* name;
    int64_t kind;
    uint16_t type;
    int flag;
    bool frame;
    // Where the frame went.
    bool osd, recorded, audio, ring;
  };
  const row rows[] = {
      {"video", 0, FRAME_TYPE_VIDEO, 0, true, false, true, false, true},
      {"key frame", 0, FRAME_TYPE_KEY, 0, true, false, true, false, true},
      {"overlay text", 0, FRAME_TYPE_OSD_TEXT, 0, true, true, true, false, true},
      {"audio", 1, FRAME_TYPE_AUDIO_ALAW, 0, true, false, true, true, false},
      {"overlay on audio", 1, FRAME_TYPE_OSD_TEXT, 0, true, true, true, true, false},
      {"other kind", 2, FRAME_TYPE_VIDEO, 0, true, false, true, false, false},
      {"stream failure", 0, FRAME_TYPE_VIDEO, 0x40900001, true, false, false, false, false},
      {"failure without frame", 0, 0, 7, false, false, false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto page = std::make_shared<RecordingDisplay>();
    // Each row gets its own page and ring, so drain sees only that row's frame.
    page->videoBuffer =
        std::make_shared<NSCycleBuffer>(QVLiveDisplay::kVideoSlots, QVLiveDisplay::kVideoSlotBytes);
    QVFrameUserData* user = r.kind == 1 ? page->audioUserData() : page->videoUserData();
    // Pairs the page with the row's kind; it is used only when the kind is above 1.
    QVFrameUserData other{page, r.kind};
    if (r.kind > 1) user = &other;
    sdk_frame f(r.type, bytes_of("payload"));
    QVLiveFrameCallback(user, r.frame ? &f.rec : nullptr, r.flag);
    const std::string whole = RecordingDisplay::payload(f.rec);
    EXPECT_EQ(page->osd, r.osd ? std::vector<std::string>{whole} : std::vector<std::string>{});
    EXPECT_EQ(page->recorded,
              r.recorded ? std::vector<std::string>{whole} : std::vector<std::string>{});
    EXPECT_EQ(page->audio, r.audio ? std::vector<std::string>{whole} : std::vector<std::string>{});
    EXPECT_EQ(drain(*page->videoBuffer),
              r.ring ? std::vector<std::string>{whole} : std::vector<std::string>{});
  }
}

TEST_F(display, GonePageAndEmptyFramesAreIgnored) {
  auto page = std::make_shared<RecordingDisplay>();
  page->videoBuffer = std::make_shared<NSCycleBuffer>(4, 16);
  QVFrameUserData* user = page->videoUserData();
  sdk_frame empty(FRAME_TYPE_VIDEO, {});
  // The constructor set len to the header size, so zero is forced here to make a frame with no
  // bytes at all.
  empty.rec.len = 0;
  QVLiveFrameCallback(user, &empty.rec, 0);
  EXPECT_EQ(page->videoBuffer->count(), 0);
  // An empty weak pointer stands for a page that has been destroyed. Both it and a null user data
  // must be ignored without touching `page`.
  QVFrameUserData gone{std::weak_ptr<QVLiveDisplay>(), 0};
  sdk_frame f(FRAME_TYPE_VIDEO, bytes_of("x"));
  QVLiveFrameCallback(&gone, &f.rec, 0);
  QVLiveFrameCallback(nullptr, &f.rec, 0);
  // Only the empty frame reached the page: it is recorded, and not queued.
  EXPECT_EQ(page->recorded, std::vector<std::string>{""});
}

TEST_F(display, FullRingDropsTheNewestFrame) {
  auto page = std::make_shared<RecordingDisplay>();
  // Three slots are made, but only two frames are kept: the third call's frame is the one dropped.
  page->videoBuffer = std::make_shared<NSCycleBuffer>(3, 16);
  for (const char* s : {"1", "2", "3"})
    page->addObjcTOVideoDataArray(reinterpret_cast<const uint8_t*>(s), 1, FRAME_TYPE_VIDEO);
  EXPECT_EQ(drain(*page->videoBuffer), (std::vector<std::string>{"1", "2"}));
}

// Planes of 352 x 288 in padded rows; each byte tells its plane, row and column.
struct padded_planes {
  // The strides (400, 192, 200) are wider than the rows (352, 176, 176). Padding is filled with
  // 0xEE, so any padding byte copied into the block breaks the row check.
  static constexpr int w = 352, h = 288;
  std::vector<uint8_t> y, u, v;
  yuv_planes rec{};
  padded_planes() {
    fill(y, 400, w, h, 0);
    fill(u, 192, w / 2, h / 2, 1);
    fill(v, 200, w / 2, h / 2, 2);
    rec = {w, h, 400, 192, 200, y.data(), u.data(), v.data()};
  }
  static uint8_t value(int plane, int row, int col) {
    // Wraps at 256. For example, plane 1, row 2, column 3 is 80 + 14 + 3 = 97.
    return static_cast<uint8_t>(plane * 80 + row * 7 + col);
  }
  static void fill(std::vector<uint8_t>& p, int stride, int pw, int ph, int plane) {
    p.assign(static_cast<size_t>(stride) * ph, 0xEE);  // padding
    for (int r = 0; r < ph; ++r)
      for (int c = 0; c < pw; ++c) p[static_cast<size_t>(r) * stride + c] = value(plane, r, c);
  }
};

// Checks `count` rows of `width` bytes of `plane` at `at` in the block.
::testing::AssertionResult rowsAt(const std::vector<uint8_t>& block, size_t at, int plane,
                                  int width, int count) {
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < width; ++c) {
      // The packed block has no padding: row r of a plane starts at `at` + r × width.
      const size_t i = at + static_cast<size_t>(r) * width + c;
      if (block[i] != padded_planes::value(plane, r, c))
        return ::testing::AssertionFailure()
               << "plane " << plane << " row " << r << " col " << c << " at " << i;
    }
  return ::testing::AssertionSuccess();
}

TEST_F(display, PacksPaddedPlanesIntoOneI420Block) {
  padded_planes p;
  const auto block = QVPackI420(p.rec);
  // 352 × 288 × 3 / 2 = 152064. The Y plane is 352 × 288 = 101376 bytes, so U starts there. U is
  // 176 × 144 = 25344 bytes, so V starts at 126720.
  ASSERT_EQ(block.size(), 152064u);
  EXPECT_TRUE(rowsAt(block, 0, 0, 352, 288));
  EXPECT_TRUE(rowsAt(block, 101376, 1, 176, 144));
  EXPECT_TRUE(rowsAt(block, 101376 + 25344, 2, 176, 144));
}

TEST_F(display, NullPlaneAddsNoRows) {
  padded_planes p;
  // With U missing, V is packed right after Y. The block keeps its full size, and its last 25344
  // bytes stay zero.
  p.rec.u = nullptr;
  const auto block = QVPackI420(p.rec);
  ASSERT_EQ(block.size(), 152064u);
  EXPECT_TRUE(rowsAt(block, 0, 0, 352, 288));
  EXPECT_TRUE(rowsAt(block, 101376, 2, 176, 144));  // V follows Y at once
  for (size_t i = 101376 + 25344; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;

  p.rec.y = nullptr;
  p.rec.v = nullptr;
  const auto none = QVPackI420(p.rec);
  EXPECT_EQ(none, std::vector<uint8_t>(152064, 0));
  // Zero width gives an empty block, even though plane pointers are still set.
  p.rec.width = 0;
  EXPECT_TRUE(QVPackI420(p.rec).empty());
}

// A decoder's chroma planes of an odd-sized picture are half its size
// rounded up; the block keeps their last column and row.
TEST_F(display, OddSizesKeepTheLastChromaColumnAndRow) {
  const struct { int w, h; } sizes[] = {{5, 3}, {5, 4}, {4, 3}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    // Each chroma plane is (w + 1) / 2 by (h + 1) / 2. For 5 × 3 that is 3 × 2, so the block is 15
    // + 6 + 6 = 27 bytes. The stride adds two padding bytes per row.
    const int cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2, stride = cw + 2;
    std::vector<uint8_t> y(static_cast<size_t>(sz.w * sz.h), 1), u(stride * ch, 0xEE),
        v(stride * ch, 0xEE);
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        u[r * stride + c] = static_cast<uint8_t>(10 + r * cw + c);
        v[r * stride + c] = static_cast<uint8_t>(50 + r * cw + c);
      }
    const yuv_planes rec{sz.w, sz.h, sz.w, stride, stride, y.data(), u.data(), v.data()};
    const auto block = QVPackI420(rec);
    std::vector<uint8_t> want(y);
    for (int plane = 0; plane < 2; ++plane)
      for (int i = 0; i < cw * ch; ++i) want.push_back(static_cast<uint8_t>((plane ? 50 : 10) + i));
    EXPECT_EQ(block, want);
    EXPECT_EQ(block.size(), QVI420Layout(sz.w, sz.h).size());
  }
  // Even sizes keep (width * height * 3) / 2 bytes.
  EXPECT_EQ(QVI420Layout(352, 288).size(), 152064u);
}

// ---- the display loop on a real clip

constexpr int kClipW = 64, kClipH = 48;

// A clip of one colour, made by the ffmpeg tool, split as a camera sends it.
std::vector<qvtest::camera_frame> solidClip(const char* colour, std::vector<uint8_t>* stream,
                                            std::string* error) {
  qvsim::scratch_dir_t dir;
  // A lavfi colour source at 64 × 48 and 25 fps gives four frames of baseline H.264 with no
  // B-frames on one thread. It is written as a raw stream, so the whole clip is a sequence of NAL
  // units.
  const std::vector<std::string> args = {"-f",
                                         "lavfi",
                                         "-i",
                                         std::string("color=c=") + colour +
                                             ":size=" + std::to_string(kClipW) + "x" +
                                             std::to_string(kClipH) + ":rate=25",
                                         "-frames:v",
                                         "4",
                                         "-c:v",
                                         "libx264",
                                         "-profile:v",
                                         "baseline",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-bf",
                                         "0",
                                         "-threads",
                                         "1",
                                         "-f",
                                         "h264",
                                         dir.file("clip.h264")};
  // On failure, `error` carries ffmpeg's message and no frames are returned. `stream` is only set
  // on success.
  if (!qvsim::run_ffmpeg(args, dir.file("log.txt"), error)) return {};
  *stream = qvsim::read_file_bytes(dir.file("clip.h264"));
  return qvtest::camera_frames(*stream);
}

TEST_F(display, DecodesASolidClipIntoTheViewAndStopsDrawingWhenStopped) {
  QV_SKIP_WITHOUT_GL();
  std::vector<uint8_t> stream;
  std::string err;
  const auto frames = solidClip("0xD02020", &stream, &err);
  ASSERT_FALSE(frames.empty()) << err;
  // The expected colour comes from ffmpeg's own decode of the last frame at its centre. In luma
  // that is 24 × 64 + 32 = 1568; in the half-size chroma planes it is 12 × 32 + 16 = 400.
  const auto reference = qvtest::ffmpeg_reference_decode(stream, kClipW, kClipH, &err);
  ASSERT_FALSE(reference.empty()) << err;
  const auto& ref = reference.back();
  const size_t centre = static_cast<size_t>(kClipH / 2) * kClipW + kClipW / 2;
  const size_t ccentre = static_cast<size_t>(kClipH / 4) * (kClipW / 2) + kClipW / 4;
  const Yuv colour{ref.y[centre], ref.u[ccentre], ref.v[ccentre]};
  ASSERT_GT(shaderColour(colour).r, 150);  // a red clip, not black or grey

  auto page = std::make_shared<RecordingDisplay>();
  page->videoBuffer =
      std::make_shared<NSCycleBuffer>(QVLiveDisplay::kVideoSlots, QVLiveDisplay::kVideoSlotBytes);
  // The decoder is made through the fake SDK and destroyed at the end. Its handle is what the
  // display loop decodes with.
  ASSERT_EQ(sdk().video_decoder_create(1, &page->localVideoHandle), 0);
  page->paintView = OpenGLView20::initWithFrame({0, 0, 40, 30});
  ASSERT_TRUE(page->paintView);
  // A view outside a window draws nothing, so the view is put in one before any frame comes.
  auto window = putInWindow(page->paintView);

  page->startDisplayLoop();
  // Requesting a snapshot before the frames arrive should save exactly one picture, at the clip's
  // 64 × 48.
  page->snapshotPending = true;
  std::vector<sdk_frame> sent;
  for (const auto& f : frames)
    sent.emplace_back(f.key ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO, f.bytes);
  // The frames go through the same callback the SDK calls, keyed as the camera split marked them.
  for (auto& f : sent) QVLiveFrameCallback(page->videoUserData(), &f.rec, 0);
  h.settle();  // the loop drains the ring, then parks on it

  const CAEAGLLayer& layer = page->paintView->eaglLayer();
  EXPECT_GE(layer.presentCount(), 4u);
  EXPECT_TRUE(near(layer.contents(), 40, 30, shaderColour(colour), kRgb565Tolerance));
  EXPECT_EQ(page->saved, std::vector<std::string>{"64x48"});
  // Every picture the decoder produced was released again.
  EXPECT_EQ(fake->livePictures(), 0);
  EXPECT_EQ(page->videoBuffer->count(), 0);

  page->stopDisplayLoop();
  const unsigned presents = layer.presentCount();
  // Stopping the loop clears the view to black and presents it, so later checks start from that
  // present count.
  EXPECT_TRUE(near(layer.contents(), 40, 30, {0, 0, 0}, 0));  // cleared as the loop ended
  for (auto& f : sent) QVLiveFrameCallback(page->videoUserData(), &f.rec, 0);
  h.settle();
  EXPECT_EQ(layer.presentCount(), presents);
  // With the loop ended, nothing drains the ring: all four frames stay queued, and nothing more is
  // presented.
  EXPECT_EQ(page->videoBuffer->count(), static_cast<int64_t>(sent.size()));
  EXPECT_EQ(sdk().video_decoder_destroy(page->localVideoHandle), 0);
}

TEST_F(display, StopEndsAParkedLoopAndFramesThatDoNotDecodeAreSkipped) {
  auto page = std::make_shared<RecordingDisplay>();
  page->videoBuffer = std::make_shared<NSCycleBuffer>(8, 64);
  ASSERT_EQ(sdk().video_decoder_create(1, &page->localVideoHandle), 0);
  page->startDisplayLoop();
  h.settle();  // parked on the empty ring
  for (const char* junk : {"not h264", "nor this"}) {
    sdk_frame f(FRAME_TYPE_VIDEO, bytes_of(junk));
    QVLiveFrameCallback(page->videoUserData(), &f.rec, 0);
  }
  h.settle();
  EXPECT_EQ(page->videoBuffer->count(), 0);
  // Both junk frames were handed to the decoder and taken off the ring. Neither produced a
  // picture.
  EXPECT_EQ(fake->count("video_decoder_decode"), 2);
  EXPECT_EQ(fake->livePictures(), 0);
  page->stopDisplayLoop();
  // Without a view there is nothing to clear; the loop has ended, so a later
  // frame stays in the ring.
  sdk_frame late(FRAME_TYPE_VIDEO, bytes_of("late"));
  QVLiveFrameCallback(page->videoUserData(), &late.rec, 0);
  h.settle();
  // After stop no further decode happens, so the count stays at two and the late frame waits in
  // the ring.
  EXPECT_EQ(fake->count("video_decoder_decode"), 2);
  EXPECT_EQ(page->videoBuffer->count(), 1);
}

}  // namespace
}  // namespace app_test
