// Adding a device by its scanned code: a qrencode picture shown to the
// camera fills the serial number and key with a beep, the text rules, the
// late answer of a bind sent and the silent time-out of one never sent, a
// phone without a camera, the camera stopping when the page goes, and the
// list choice that only closes the menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/audio/av_audio_player.h"
#include "tests/app/devices/add_device_fixture.h"

namespace app_test {
namespace {

// Each test gets a fresh camera source and the code page opened from the menu. `codes` numbers the
// PNG files, so every qr call writes a new picture and never overwrites one already shown.
class addcode : public AddDevicePagesTest {
 protected:
  // The camera source is installed before the page opens. A failed ASSERT_TRUE here stops the test
  // before any of its body runs.
  void SetUp() override {
    AddDevicePagesTest::SetUp();
    camera = std::make_shared<platform_test::CameraSource>();
    platform_test::setCameraSource(camera);
    page = openPage<QVAddDevbyCode>("@btnCode");
    ASSERT_TRUE(page);
  }
  // A PNG of the QR code of `text`, made by qrencode.
  std::string qr(const std::string& text) {
    // The counter makes paths code1.png, code2.png and so on under the harness root.
    const std::string path = h.root() + "/code" + std::to_string(++codes) + ".png";
    // The text goes inside single quotes in a shell command, with 4-pixel modules and a 4-module
    // margin. The texts used here hold no quote characters.
    const std::string cmd = "qrencode -s 4 -m 4 -o '" + path + "' '" + text + "'";
    // A failed command or a missing file is a non-fatal failure. The path is still returned, and
    // the caller's ASSERT on showPicture decides the rest.
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(path))
      ADD_FAILURE() << "qrencode failed: " << cmd;
    return path;
  }
  size_t beeps() const {
    size_t n = 0;
    // Only sounds whose file name is beep.wav count, whatever their directory. Any other played
    // sound is ignored.
    for (auto& p : platform_test::playedSounds())
      if (std::filesystem::path(p).filename() == "beep.wav") ++n;
    return n;
  }
  std::shared_ptr<platform_test::CameraSource> camera;
  std::shared_ptr<QVAddDevbyCode> page;
  int codes = 0;
};

TEST_F(addcode, AScannedCodeFillsSerialAndKeyWithABeep) {
  EXPECT_EQ(page->title(), "条形码添加");
  h.tap(page->btnStartScan);
  EXPECT_TRUE(page->isReading());
  EXPECT_EQ(page->btnStartScan->currentTitle(), kStopScanTitle);
  EXPECT_EQ(camera->runningSessions(), 1);
  // A running scan puts exactly one preview layer on resultImage, and that layer fills the image's
  // bounds.
  const auto& layers = page->resultImage->layer().sublayers();
  ASSERT_EQ(layers.size(), 1u);
  auto preview = std::dynamic_pointer_cast<AVCaptureVideoPreviewLayer>(layers[0]);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->videoGravity(), AVLayerVideoGravityResizeAspectFill);
  EXPECT_EQ(preview->frame(), page->resultImage->bounds());

  // The text splits at its colon into the 13-character serial number and the 10-character key.
  ASSERT_TRUE(camera->showPicture(qr("QV00000000201:ABCDEFGHIJ")));
  h.settle();
  EXPECT_EQ(page->labelSN->text(), "QV00000000201");
  EXPECT_EQ(page->labelKEY->text(), "ABCDEFGHIJ");
  EXPECT_FALSE(page->btnAddDev->isHidden());
  EXPECT_TRUE(page->btnStartScan->isHidden());
  EXPECT_EQ(beeps(), 1u);
  // One accepted code ends the scan by itself, so no camera session is left running.
  EXPECT_FALSE(page->isReading());
  EXPECT_EQ(camera->runningSessions(), 0);

  // A picture without a code, and one shown after the scan ended, change nothing.
  camera->showGray(std::vector<unsigned char>(64 * 64, 255), 64, 64);
  // This code comes after the scan ended. The labels keep the first code and the beep count stays
  // at 1.
  ASSERT_TRUE(camera->showPicture(qr("OTHER:CODE")));
  h.settle();
  EXPECT_EQ(page->labelSN->text(), "QV00000000201");
  EXPECT_EQ(beeps(), 1u);
}

TEST_F(addcode, AScanWithoutTwoPartsBringsTheScanButtonBack) {
  // "NOCOLON" has one part and "A:B:C" has three, so both are rejected. Each one still beeps,
  // which makes two beeps for the two texts, and labelSN is cleared from "old".
  for (const char* text : {"NOCOLON", "A:B:C"}) {
    SCOPED_TRACE(text);
    page->labelSN->setText("old");
    h.tap(page->btnStartScan);
    ASSERT_TRUE(camera->showPicture(qr(text)));
    h.settle();
    EXPECT_EQ(page->labelSN->text(), "");
    EXPECT_TRUE(page->btnAddDev->isHidden());
    EXPECT_FALSE(page->btnStartScan->isHidden());
    EXPECT_EQ(page->btnStartScan->currentTitle(), kStartScanTitle);
    EXPECT_FALSE(page->isReading());
  }
  EXPECT_EQ(beeps(), 2u);
}

TEST_F(addcode, TextTable) {
  // The bind hands back id 345, which the rename calls below must carry.
  fake->setBoundDeviceId(345);
  struct Case {
    std::string text, name;
    bool split;
    std::string sn, key, rename;  // sn "" = no bind
  } cases[] = {
      {"QV00000000201:ABCDEFGHIJ", "", true, "QV00000000201", "ABCDEFGHIJ", kDefaultDeviceName},
      {"QV0000 0000201: ABCDE FGHIJ ", " Shop\t", true, "QV00000000201", "ABCDEFGHIJ", "Shop"},
      {"QV0000000020:ABCDEFGHIJ", "", true, "", "", ""},    // 12-character serial number
      {"QV00000000201:ABCDEFGHI", "", true, "", "", ""},    // 9-character key
      {"QV00000000201:ABCDEFGHIJK", "", true, "", "", ""},  // 11-character key
      {"QV00000000201", "", false, "", "", ""},
      {"QV00000000201:ABCDEFGHIJ:", "", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t binds = fake->binds().size();
    // The text is given straight to the page without the camera, so no case beeps. Spaces inside
    // the code are dropped: "QV0000 0000201" counts as 13 characters. The name " Shop\t" is
    // trimmed to "Shop", and an empty name becomes kDefaultDeviceName.
    page->codeScanNsstringOnmainThread(c.text);
    EXPECT_EQ(page->btnAddDev->isHidden(), !c.split);
    // A text that does not split only keeps the add button hidden.
    if (!c.split) continue;
    page->textName->setText(c.name);
    h.tap(page->btnAddDev);
    // Either way the scan button comes back, without a message.
    EXPECT_TRUE(page->btnAddDev->isHidden());
    EXPECT_FALSE(page->btnStartScan->isHidden());
    // The serial number must have 13 characters and the key 10. A length that fails sends no bind
    // and shows no dialog.
    if (c.sn.empty()) {
      EXPECT_EQ(fake->binds().size(), binds);
      EXPECT_EQ(dialogText(page), "");
      continue;
    }
    ASSERT_EQ(fake->binds().size(), binds + 1);
    EXPECT_EQ(fake->binds().back(), (FakeSdk::BindCall{c.sn, c.key}));
    EXPECT_EQ(fake->renames().back(), (FakeSdk::RenameCall{345, c.rename}));
    EXPECT_EQ(dialogText(page), kAddDevSucceeded);
    // The dialog is closed, so the next case starts on the bare page.
    h.tap(kAddDevContinue);
  }
  EXPECT_EQ(beeps(), 0u);
}

TEST_F(addcode, AnAnswerAfterTheTimeOutOfABindSentIsShown) {
  lateBindAnswersAreShown(
      page, kAddDevByCodeTimeOutSeconds,
      [&] {
        page->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
        h.tap(page->btnAddDev);
      },
      [] { return std::string(); });
}

TEST_F(addcode, AnUnansweredBindIsNeverAFailure) {
  unansweredBindIsNeverAFailure(
      page,
      [&] {
        page->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
        page->textName->setText("Porch");
        h.tap(page->btnAddDev);
      },
      [] { return std::string(); });
}

TEST_F(addcode, LeavingDuringABindTakesTheShadeAndTheAddCompletes) {
  // Once `page` moves into `code` and the lambda resets it, `held` is the page's only owner. The
  // page can then go when the helper lets `held` go.
  std::shared_ptr<QVAddDevAttemptPage> held = page;
  auto code = std::move(page);
  leavingDuringABindTakesTheShadeAndTheAddCompletes(held, [&] {
    code->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
    code->textName->setText("Porch");
    h.tap(code->btnAddDev);
    code.reset();
  });
}

// The time-out of a bind never sent is silent: the shade goes.
TEST_F(addcode, ABindWhoseTimeOutCameBeforeItsThreadBeganIsNeverSent) {
  bindNotBegunByItsTimeOutIsNeverSent(
      page, "AddCodeDevInBackgroundThread", kAddDevByCodeTimeOutSeconds,
      [&] {
        page->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
        h.tap(page->btnAddDev);
      },
      [] { return std::string(); }, "");
  // After the silent time-out, the scan button is back.
  EXPECT_FALSE(page->btnStartScan->isHidden());
}

TEST_F(addcode, RefusalShowsTheFailure) {
  // A scripted nonzero bind result is a refusal: the failure dialog shows and no rename goes out.
  fake->script("server_bind_device", {0x700036});
  page->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
  h.tap(page->btnAddDev);
  EXPECT_EQ(dialogText(page), kAddDevFailed);
  EXPECT_TRUE(fake->renames().empty());
}

TEST_F(addcode, WithoutACameraTheScanDoesNotStart) {
  // The source is cleared after the page opened. A tap then starts no scan and adds no preview
  // layer.
  platform_test::setCameraSource(nullptr);
  h.tap(page->btnStartScan);
  EXPECT_FALSE(page->isReading());
  EXPECT_EQ(page->btnStartScan->currentTitle(), kStartScanTitle);
  EXPECT_TRUE(page->resultImage->layer().sublayers().empty());
}

TEST_F(addcode, TheScanButtonStopsAndLeavingStopsTheCamera) {
  h.tap(page->btnStartScan);
  // A second tap on the same button stops the scan.
  h.tap(page->btnStartScan);
  EXPECT_FALSE(page->isReading());
  EXPECT_EQ(page->btnStartScan->currentTitle(), kStartScanTitle);
  EXPECT_EQ(camera->runningSessions(), 0);

  h.tap(page->btnStartScan);
  ASSERT_EQ(camera->runningSessions(), 1);
  // Leaving while scanning stops the session. A picture shown afterwards fills nothing and makes
  // no beep.
  h.tap("@btnBack");
  EXPECT_EQ(menuPage->navigationController()->topViewController(), menuPage);
  EXPECT_EQ(camera->runningSessions(), 0);
  EXPECT_FALSE(page->isReading());
  ASSERT_TRUE(camera->showPicture(qr("QV00000000201:ABCDEFGHIJ")));
  h.settle();
  EXPECT_EQ(page->labelSN->text(), "");
  EXPECT_EQ(beeps(), 0u);
}

TEST_F(addcode, ListChoiceOnlyClosesTheMenu) {
  page->codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
  h.tap(page->btnAddDev);
  ASSERT_EQ(dialogText(page), kAddDevSucceeded);
  // The login count is taken after the add. Choosing the list here must start no new login.
  const int logins = fake->count("server_login");
  h.tap(kAddDevToList);
  EXPECT_FALSE(menuShown());
  EXPECT_EQ(fake->count("server_login"), logins);
}

TEST_F(addcode, ABindNotBegunWhenThePageGoesIsNeverSent) {
  // The helper reopens the page through "@btnCode" and drives the add with the lambda.
  bindNotBegunWhenThePageGoesIsNeverSent<QVAddDevbyCode>(
      page, "@btnCode", "AddCodeDevInBackgroundThread", kAddDevByCodeTimeOutSeconds,
      [&](QVAddDevbyCode& p) {
        p.codeScanNsstringOnmainThread("QV00000000201:ABCDEFGHIJ");
        p.textName->setText("Porch");
        h.tap(p.btnAddDev);
      });
}

}  // namespace
}  // namespace app_test
