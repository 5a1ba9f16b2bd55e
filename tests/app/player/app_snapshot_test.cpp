// Snapshots of the live page on the scripted SDK: the next decoded picture
// becomes a PNG in the album, through the one-byte shift and the picture
// conversion; the album's answer shows its message.
#include <gtest/gtest.h>

#include "app/player/qv_bitmaps_to_uiimage.h"
#include "app/player/qv_player_capture.h"
#include "platform/audio/system_sound.h"
#include "platform/foundation/bundle.h"
#include "platform/media/core_graphics.h"
#include "platform/media/photo_album.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

class snapshot : public LivePageTest {
 protected:
  // Puts the album back to answering success, since AlbumErrorShowsItsMessageAndSavesNothing
  // scripts -3304 and a later test in the same process would otherwise see its saves fail.
  ~snapshot() override { platform_test::setAlbumError(0); }

  // A solid clip as the camera sends it (parameter sets, then pictures).
  static const std::vector<qvtest::camera_frame>& redClip() { return smallClip("color=c=red", 3); }
  // Each camera frame goes in with its key flag as 1 or 0; the settle afterwards lets the decode,
  // the conversion and the album save run before the caller looks at the album or the screen.
  void feedClip() {
    for (const auto& f : redClip()) fake->feedVideo(f.key ? 1 : 0, f.bytes);
    h.settle();
  }
  std::string overlayText() const { return h.screen(); }
};

// The shift returns as many bytes as it is given, with a zero byte in front and the last byte
// dropped: the eight bytes a0..b3 come out as 0, a0..b2, so b3 is lost. One byte gives {0}, and
// none gives an empty vector.
TEST_F(snapshot, ShiftVector) {
  const std::vector<uint8_t> image = {0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0xb2, 0xb3};
  EXPECT_EQ(QVShiftImageBytes(image.data(), image.size()),
            (std::vector<uint8_t>{0, 0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0xb2}));
  EXPECT_EQ(QVShiftImageBytes(image.data(), 1), std::vector<uint8_t>{0});
  EXPECT_TRUE(QVShiftImageBytes(image.data(), 0).empty());
}

// Traced through the shift, the first pixel's bytes become 00 00 00 FF and the second's 00 30 20
// 10. The expected output shows that each 4-byte group is read with its fourth byte as red, third
// as green and second as blue, the first byte ignored and alpha always 255. So the shifted pixels
// come out as red (FF,00,00) and (10,20,30).
TEST_F(snapshot, ConversionReadsShiftedWordsAsOpaqueRgb) {
  // Two pixels as the picture converter writes them (0x00RRGGBB words,
  // little-endian): red, then a blue-green.
  const std::vector<uint8_t> words = {0x00, 0x00, 0xFF, 0x00, 0x30, 0x20, 0x10, 0x00};
  const auto shifted = QVShiftImageBytes(words.data(), words.size());
  auto image = QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(shifted.data(), 2, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 2);
  EXPECT_EQ(image->height(), 1);
  EXPECT_EQ(image->rgba(), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF, 0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(image->scale(), UIScreen::mainScreen().scale());
  EXPECT_EQ(platform_test::liveGraphicsObjects(), 0);
}

// Each failure (color space, bitmap context, null pixels, zero width) gives no image and leaves no
// graphics object alive. The last call succeeds, which shows each injected failure lasts for one
// call only.
TEST_F(snapshot, ConversionFailuresGiveNoPicture) {
  const std::vector<uint8_t> bytes(4 * 4, 0x7F);
  platform_test::failNextColorSpace();
  EXPECT_FALSE(QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(bytes.data(), 2, 2));
  platform_test::failNextBitmapContext();
  EXPECT_FALSE(QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(bytes.data(), 2, 2));
  EXPECT_FALSE(QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(nullptr, 2, 2));
  EXPECT_FALSE(QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(bytes.data(), 0, 2));
  EXPECT_EQ(platform_test::liveGraphicsObjects(), 0);
  EXPECT_TRUE(QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(bytes.data(), 2, 2));
}

// Error codes without a key of their own, such as -1 and -3302, share the generic failure key. A
// key the bundle does not know is looked up as an empty string.
TEST_F(snapshot, AlbumAnswerKeyTable) {
  const struct {
    int error;
    const char* key;
    const char* text;
  } cases[] = {
      {0, "Player_SaveImageToAlbum", "已保存到相册"},
      {-3310, "Player_SaveImage3310", "相册不可用，未能保存"},
      {-3304, "Player_SaveImage3304", "图片编码失败，未能保存"},
      {-3301, "Player_SaveImage3301", "相册正忙，请稍后再试"},
      {-1, "Player_SaveImageFailed", "保存失败"},
      {-3302, "Player_SaveImageFailed", "保存失败"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVAlbumMessageKey(c.error), c.key) << c.error;
    EXPECT_EQ(NSBundle::mainBundle().localizedStringForKey(c.key, "", ""), c.text) << c.key;
  }
  EXPECT_EQ(NSBundle::mainBundle().localizedStringForKey("no such key", "", ""), "");
}

// The tap only arms the pending flag, starts the curl and plays the shutter sound from the
// documents folder. The PNG is written when the next picture is decoded.
TEST_F(snapshot, RedStreamGivesRedAlbumPng) {
  openLan(lanRecord());
  ASSERT_TRUE(page->display()->IsRunning.load());
  h.tap("@btnSnapshot");
  // No picture yet: nothing is saved until one is decoded.
  EXPECT_TRUE(platform_test::albumFiles().empty());
  EXPECT_TRUE(page->display()->snapshotPending.load());
  // The curl animation is checked only when the page has a paint view.
  if (page->paintView) {
    auto curl = page->paintView->layer().animationForKey("snapshotCurlUp");
    ASSERT_TRUE(curl);
    EXPECT_EQ(curl->duration, 0.75);
  }
  EXPECT_EQ(platform_test::playedSystemSounds(),
            std::vector<std::string>{h.documents() + "/snapshot.caf"});

  feedClip();
  const auto files = platform_test::albumFiles();
  ASSERT_EQ(files.size(), 1u);
  int w = 0, hgt = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(platform_test::readPng(files[0], &w, &hgt, &rgba));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(hgt, 48);
  // Middle pixel of the 64×48 PNG: (24 × 64 + 32) × 4 = byte 6272.
  const uint8_t* mid = &rgba[(static_cast<size_t>(hgt / 2) * w + w / 2) * 4];
  // The bounds, rather than exact values, allow for drift in the decoded colour.
  EXPECT_GT(mid[0], 200);
  EXPECT_LT(mid[1], 60);
  EXPECT_LT(mid[2], 60);
  EXPECT_EQ(mid[3], 255);
  EXPECT_NE(h.screen().find("已保存到相册"), std::string::npos) << h.screen();
  EXPECT_FALSE(page->display()->snapshotPending.load());
  // The bitmap taken for the snapshot has been given back to the SDK.
  EXPECT_EQ(fake->liveBitmaps(), 0);

  // Later pictures are not saved again.
  feedClip();
  EXPECT_EQ(platform_test::albumFiles().size(), 1u);
  // Runs the clock past the message's lifetime so its overlay is gone before teardown.
  h.advance(kPostAlertMessageSeconds);  // the message runs out
}

TEST_F(snapshot, AlbumErrorShowsItsMessageAndSavesNothing) {
  openLan(lanRecord());
  platform_test::setAlbumError(-3304);
  h.tap("@btnSnapshot");
  feedClip();
  EXPECT_TRUE(platform_test::albumFiles().empty());
  EXPECT_NE(h.screen().find("图片编码失败，未能保存"), std::string::npos) << h.screen();
  EXPECT_EQ(h.screen().find("已保存到相册"), std::string::npos);
  h.advance(kPostAlertMessageSeconds);  // the message runs out
}

TEST_F(snapshot, BitmapFailureSavesNothingAndShowsNothing) {
  openLan(lanRecord());
  // The scripted failure from the picture conversion must stop the save silently: no album file,
  // no overlay, and no bitmap left alive.
  fake->script("yuv_to_bitmap", {0x1000002});
  h.tap("@btnSnapshot");
  feedClip();
  EXPECT_TRUE(platform_test::albumFiles().empty());
  EXPECT_EQ(h.screen().find("overlay"), std::string::npos) << h.screen();
  EXPECT_EQ(fake->liveBitmaps(), 0);
}

}  // namespace
}  // namespace app_test
