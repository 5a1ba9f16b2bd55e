// The sound-wave Wi-Fi set-up pages: the network page's input rules, the
// sound the last page plays as a camera would hear it (decoded from the
// audio output on the virtual clock), the LAN search that binds the first
// device that accepts, and leaving the page while the sound runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/qv_add_dev_by_audio.h"
#include "app/devices/qv_set_wifi_info.h"
#include "platform/audio/audio_queue.h"
#include "platform/audio/system_sound.h"
#include "platform/core/thread.h"
#include "platform/device/captive_network.h"
#include "platform/foundation/bundle.h"
#include "platform/harness/harness.h"
#include "platform/ui/dialogs.h"
#include "sdk/interface/qvsdk.h"
#include "tests/app/devices/add_device_fixture.h"
#include "tests/app/soundwave/soundwave_decoders.h"

namespace app_test {
namespace {

constexpr double kRate = 8000;
// Zero samples that separate two sounds (a tone slot's silent quarter is
// shorter).
constexpr size_t kSilenceRun = 400;
// A signal may begin with this many zero samples of its own.
constexpr size_t kLeadingZeros = 16;

// One sound heard in the output: 'F' an FSK burst, 'T' a tone frame, 'X'
// something that decodes as neither.
struct Heard {
  char kind = 'X';
  double at = 0, end = 0;  // seconds from the first sample
  std::string message;
};

// Samples of the FSK burst of an n-byte message: 16-byte blocks of the
// message, its length and CRC byte and one more byte, 3200 samples each.
size_t fskSamples(size_t n) { return (n + 3 + 15) / 16 * soundwave_test::kFskBlockSamples; }

std::vector<int16_t> played() {
  const auto bytes = platform_test::audioOutputBytes();
  std::vector<int16_t> x(bytes.size() / 2);
  std::memcpy(x.data(), bytes.data(), x.size() * 2);
  return x;
}

std::vector<Heard> listen(const std::vector<int16_t>& x, size_t burst) {
  std::vector<Heard> out;
  const size_t n = x.size();
  size_t i = 0, floor = 0;  // nothing before `floor` is read again
  while (i < n) {
    while (i < n && x[i] == 0) ++i;
    if (i >= n) break;
    bool found = false;
    const size_t first = i >= floor + kLeadingZeros ? i - kLeadingZeros : floor;
    for (size_t s = i + 1; s-- > first && !found;) {
      soundwave_test::fsk_message_t f;
      if (s + burst <= n && soundwave_test::decode_fsk(&x[s], burst, &f).empty()) {
        out.push_back({'F', s / kRate, (s + burst) / kRate, {f.message.begin(), f.message.end()}});
        i = floor = s + burst;
        found = true;
        break;
      }
      soundwave_test::tone_frame_t t;
      if (soundwave_test::decode_tone_frame(&x[s], n - s, kSoundWaveSpeakerMode, &t).empty()) {
        out.push_back(
            {'T', s / kRate, (s + t.samples) / kRate, {t.message.begin(), t.message.end()}});
        i = floor = s + t.samples;
        found = true;
      }
    }
    if (found) continue;
    // Unreadable: skip to the next silence.
    Heard h{'X', i / kRate, 0, ""};
    size_t zeros = 0;
    while (i < n && zeros < kSilenceRun) zeros = x[i++] == 0 ? zeros + 1 : 0;
    h.end = (i - zeros) / kRate;
    out.push_back(h);
    floor = i;
  }
  return out;
}

std::string kinds(const std::vector<Heard>& heard) {
  std::string s;
  for (auto& h : heard) s += h.kind;
  return s;
}

_LAN_DEVICE_SEARCH_RES answer(const std::string& sn, const std::string& key,
                              const std::string& name = "IPC", uint16_t port = 8000) {
  _LAN_DEVICE_SEARCH_RES r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r.port, &port, sizeof port);
  std::strncpy(r.sn, sn.c_str(), sizeof r.sn - 1);
  std::strncpy(r.ip, "192.168.1.64", sizeof r.ip - 1);
  std::strncpy(r.dev_key, key.c_str(), sizeof r.dev_key - 1);
  std::strncpy(r.dev_name, name.c_str(), sizeof r.dev_name - 1);
  return r;
}

bool threadAlive(const std::string& name) {
  for (auto& t : platform_test::liveThreads())
    if (t.name == name) return true;
  return false;
}

class soundwave_page : public AddDevicePagesTest {
 protected:
  void SetUp() override {
    AddDevicePagesTest::SetUp();
    platform_test::setAudioOutputSink(platform_test::AudioSink::memory);
    platform_test::clearAudioOutput();
  }
  void TearDown() override {
    // The page leaves while the app still runs, so its threads end.
    if (audio && audio->navigationController())
      audio->navigationController()->popToRootViewControllerAnimated(false);
    h.settle();
    platform_test::setAudioOutputSink(platform_test::AudioSink::null);
    platform_test::setCurrentSSID(std::nullopt);
    AddDevicePagesTest::TearDown();
  }

  std::shared_ptr<QVSetWifiInfoViewController> openNetworkPage(std::optional<std::string> ssid) {
    platform_test::setCurrentSSID(std::move(ssid));
    return openPage<QVSetWifiInfoViewController>("@btnNet");
  }
  // Through the three pages to the playing one; the output and the clock
  // start with it.
  void startSound(const std::string& ssid, const std::string& password) {
    auto net = openNetworkPage(ssid);
    ASSERT_TRUE(net);
    net->wifiPassword->setText(password);
    h.tap(net->nextStepButton);
    auto match = std::dynamic_pointer_cast<QVMatchDeviceController>(
        net->navigationController()->topViewController());
    ASSERT_TRUE(match);
    platform_test::clearAudioOutput();
    t0 = h.now();
    h.tap(match->startMatchButton);
    audio = std::dynamic_pointer_cast<QVAddDevbyAudioController>(
        match->navigationController()->topViewController());
    ASSERT_TRUE(audio);
    message = QVWifiSetupText(ssid, password);
  }
  void advanceTo(double seconds) { h.advance(t0 + seconds - h.now()); }

  std::shared_ptr<QVAddDevbyAudioController> audio;
  std::string message;
  double t0 = 0;
};

TEST_F(soundwave_page, NetworkPageTakesTheCurrentNetworksName) {
  auto net = openNetworkPage("Home");
  ASSERT_TRUE(net);
  EXPECT_EQ(net->nibName(), "QVSetWifiInfoViewController");
  EXPECT_EQ(net->wifiName->text(), "Home");
  h.tap(net->btnBack);
  EXPECT_EQ(menuPage->navigationController()->topViewController(), menuPage);

  platform_test::setCurrentSSID(std::nullopt);
  h.tap("@btnNet");
  auto none = std::dynamic_pointer_cast<QVSetWifiInfoViewController>(
      menuPage->navigationController()->topViewController());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->wifiName->text(), "");
  none->wifiPassword->setText("12345678");
  h.tap(none->nextStepButton);
  EXPECT_EQ(toasts(), std::vector<std::string>{kNoWifiName});
  EXPECT_EQ(none->navigationController()->topViewController(), none);
}

TEST_F(soundwave_page, PasswordOf8To24CharactersIsTaken) {
  auto net = openNetworkPage("Home");
  ASSERT_TRUE(net);
  struct Case {
    std::string password;
    bool taken;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {std::string(24, 'p'), true},
      {std::string(25, 'p'), false},
      {"", false},
      {"密码密码密码密码", true},  // 8 characters, 24 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const size_t sounds = platform_test::playedSystemSounds().size();
    net->wifiPassword->setText(c.password);
    h.tap(net->nextStepButton);
    auto top = net->navigationController()->topViewController();
    if (!c.taken) {
      EXPECT_EQ(platform_test::playedSystemSounds().size(), sounds);
      EXPECT_EQ(top, net);
      EXPECT_EQ(toasts(), std::vector<std::string>{kWifiPasswordLength});
    } else {
      auto match = std::dynamic_pointer_cast<QVMatchDeviceController>(top);
      ASSERT_TRUE(match);
      EXPECT_EQ(match->nibName(), "QVMatchDeviceController");
      EXPECT_EQ(match->wifiInfo(), "\"S:Home\nP:" + c.password + "\n\"");
      EXPECT_TRUE(toasts().empty());
      ASSERT_EQ(platform_test::playedSystemSounds().size(), sounds + 1);
      EXPECT_NE(platform_test::playedSystemSounds().back(), "");
      EXPECT_EQ(platform_test::playedSystemSounds().back(),
                NSBundle::mainBundle().pathForResource("wifiaddDev", "mp3"));
      h.tap(match->btnBack);
    }
    h.advance(5);  // the toast goes
  }
  // An edited name is the one sent.
  net->wifiName->setText("Office 2");
  net->wifiPassword->setText("12345678");
  h.tap(net->nextStepButton);
  auto match = std::dynamic_pointer_cast<QVMatchDeviceController>(
      net->navigationController()->topViewController());
  ASSERT_TRUE(match);
  EXPECT_EQ(match->wifiInfo(), "\"S:Office 2\nP:12345678\n\"");
}

TEST_F(soundwave_page, MainButtonsRiseOnlyOn640x960Screens) {
  struct Case {
    std::optional<UIScreenMode> screen;
    double next, start, reset;  // how much higher than in the interface file
  } cases[] = {{UIScreenMode{640, 1136}, 0, 0, 0},
               {UIScreenMode{640, 960}, 80, 70, 70},
               {UIScreenMode{750, 1334}, 0, 0, 0},
               {std::nullopt, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen ? c.screen->height : 0);
    h.setScreen(c.screen);
    auto net = std::make_shared<QVSetWifiInfoViewController>();
    auto match = std::make_shared<QVMatchDeviceController>();
    auto page = std::make_shared<QVAddDevbyAudioController>();
    net->view();
    match->view();
    page->view();
    EXPECT_EQ(net->nextStepButton->frame().y, 380 - c.next);
    EXPECT_EQ(match->startMatchButton->frame().y, 380 - c.start);
    EXPECT_EQ(page->btnReset->frame().y, 380 - c.reset);
    EXPECT_EQ(page->view()->bounds().y, -20);
  }
}

TEST_F(soundwave_page, SoundFollowsTheScheduleAndStopsAt31Seconds) {
  startSound("Home", "12345678");
  ASSERT_EQ(message.size(), 20u);
  EXPECT_EQ(audio->nibName(), "QVAddDevbyAudioController");
  EXPECT_EQ(audio->wifiInfo(), message);
  EXPECT_TRUE(audio->isPlaying());
  EXPECT_FALSE(audio->btnReset->isEnabled());
  EXPECT_EQ(audio->fskSampleCount(), 6400u);
  advanceTo(40);
  EXPECT_FALSE(audio->isPlaying());
  EXPECT_TRUE(audio->btnReset->isEnabled());
  EXPECT_FALSE(threadAlive(kSoundWaveThreadName));
  // Stopped at 31 s, the search still open.
  const auto x = played();
  EXPECT_NEAR(x.size() / kRate, 31.0, 0.12);
  EXPECT_EQ(fake->openLanSearches(), 1);
  EXPECT_EQ(platform_test::audioOutputSampleRate(), 8000);
  EXPECT_EQ(platform_test::audioOutputChannels(), 1u);

  const auto heard = listen(x, fskSamples(message.size()));
  ASSERT_EQ(kinds(heard), "FFFFTFFFFTFFFFX");
  // Handed over at these times; heard then, or when the sound before has
  // ended, after at most the player's buffers in between.
  const double handed[] = {0, 1, 2, 3, 4, 13, 14, 15, 16, 17, 26, 27, 28, 29, 30};
  double before = 0;
  for (size_t k = 0; k < heard.size(); ++k) {
    SCOPED_TRACE(k);
    const double due = std::max(handed[k], before);
    const double latency = k == 0 ? 0.32 : 0.07;  // the first waits for the primed buffers
    EXPECT_GE(heard[k].at, due - 0.001);
    EXPECT_LE(heard[k].at, due + latency);
    if (heard[k].kind != 'X') {
      EXPECT_EQ(heard[k].message, message);
    }
    before = heard[k].end;
  }
  // The tone frame: 2 x 20 + 12 slots of 0.1 s.
  EXPECT_NEAR(heard[4].end - heard[4].at, 5.2, 0.001);
  EXPECT_NEAR(heard[0].end - heard[0].at, 0.8, 0.001);

  // Nothing more is played.
  advanceTo(60);
  EXPECT_EQ(played().size(), x.size());
}

TEST_F(soundwave_page, LongMessageWaitsForRoomInThePlayer) {
  // 64 bytes: a 5-block burst handed over faster than it plays, then a
  // 140-slot tone frame that would overfill the player without the wait.
  startSound("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", std::string(24, 'w'));
  ASSERT_EQ(message.size(), 64u);
  advanceTo(23);
  const auto heard = listen(played(), fskSamples(message.size()));
  ASSERT_GE(heard.size(), 5u) << kinds(heard);
  EXPECT_EQ(kinds(heard).substr(0, 5), "FFFFT");
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(heard[k].message, message);
    if (k > 0) {
      EXPECT_NEAR(heard[k].at, heard[k - 1].end, 0.001);  // back to back
    }
  }
  EXPECT_NEAR(heard[4].end - heard[4].at, 14.0, 0.001);
}

TEST_F(soundwave_page, SecondStartReplacesTheFrameAndKeepsTheSearch) {
  startSound("Home", "12345678");
  advanceTo(2.5);
  audio->AutoStartAudioPlay();
  h.settle();
  EXPECT_EQ(fake->lanOpens().size(), 1u);
  EXPECT_EQ(fake->count("lan_search_probe"), 2);
  advanceTo(14);
  // One frame, not two back to back.
  auto heard = listen(played(), fskSamples(message.size()));
  ASSERT_GE(heard.size(), 6u) << kinds(heard);
  EXPECT_EQ(kinds(heard).substr(0, 6), "FFFFTF");
  EXPECT_NEAR(heard[5].at, 13, 0.07);

  // Once the sound has ended, the reset button plays it again.
  advanceTo(40);
  ASSERT_TRUE(audio->btnReset->isEnabled());
  platform_test::clearAudioOutput();
  t0 = h.now();
  h.tap(audio->btnReset);
  EXPECT_TRUE(audio->isPlaying());
  EXPECT_FALSE(audio->btnReset->isEnabled());
  EXPECT_EQ(fake->lanOpens().size(), 1u);
  advanceTo(10);
  heard = listen(played(), fskSamples(message.size()));
  EXPECT_EQ(kinds(heard), "FFFFT");
  advanceTo(40);
  EXPECT_NEAR(played().size() / kRate, 31.0, 0.12);
}

TEST_F(soundwave_page, SearchTriesEachNewSerialNumberOnce) {
  startSound("Home", "12345678");
  ASSERT_EQ(fake->lanOpens().size(), 1u);
  EXPECT_EQ(fake->lanOpens()[0].mode, 3);
  EXPECT_TRUE(fake->lanOpens()[0].hasSink);
  EXPECT_EQ(fake->count("lan_search_probe"), 1);

  fake->script("server_bind_device", {5});
  fake->lanReply(answer("QV00000000301", "KEYSECRET1", "cam", 8001));
  h.settle();
  ASSERT_EQ(fake->binds(), (std::vector<FakeSdk::BindCall>{{"QV00000000301", "KEYSECRET1"}}));
  EXPECT_EQ(audio->devSearchArray(),
            (std::vector<std::vector<std::string>>{
                {"QV00000000301", "192.168.1.64", "8001", "KEYSECRET1", "cam"}}));
  EXPECT_TRUE(h.logContains("$$$$$$$$$sn:QV00000000301"));
  EXPECT_TRUE(h.logContains("port:8001"));
  EXPECT_FALSE(h.logContains("KEYSECRET1"));

  // The same device again, after its binding failed; an unparsed answer.
  fake->lanReply(answer("QV00000000301", "KEYSECRET1"));
  fake->lanReply(answer("QV00000000302", "k"), 1);
  h.settle();
  EXPECT_EQ(fake->binds().size(), 1u);
  EXPECT_EQ(fake->openLanSearches(), 1);
  EXPECT_TRUE(fake->renames().empty());
  EXPECT_TRUE(platform_test::recordedDialogs().empty());
}

TEST_F(soundwave_page, FirstBindingClosesTheSearchNamesTheDeviceAndAlerts) {
  startSound("Home", "12345678");
  fake->setBoundDeviceId(777);
  // The first device's binding answers late, the second's at once.
  fake->script("server_bind_device", {0, 2.0});
  fake->script("server_bind_device", {0, 0});
  fake->lanReply(answer("QV00000000301", "k1"));
  h.settle();
  fake->lanReply(answer("QV00000000302", "k2"));
  h.settle();
  EXPECT_EQ(fake->openLanSearches(), 0);
  EXPECT_EQ(audio->lanWifiHandle(), nullptr);
  EXPECT_EQ(fake->renames(), (std::vector<FakeSdk::RenameCall>{{777, "QV00000000302"}}));
  h.advance(3);  // the late one succeeds too: no name, no second alert
  EXPECT_EQ(fake->binds().size(), 2u);
  EXPECT_EQ(fake->renames().size(), 1u);
  const auto dialogs = platform_test::recordedDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "alert");
  EXPECT_EQ(dialogs[0].title, "");
  EXPECT_EQ(dialogs[0].message, "设备添加成功");
  EXPECT_EQ(dialogs[0].buttons, std::vector<std::string>{"确定"});
  // The sound goes on until the user answers.
  EXPECT_TRUE(audio->isPlaying());
  h.tap("确定");
  EXPECT_EQ(menuPage->navigationController()->topViewController(), menuPage);
  EXPECT_FALSE(audio->isPlaying());
  EXPECT_FALSE(threadAlive(kSoundWaveThreadName));
  EXPECT_EQ(platform_test::liveAudioQueues(), 0);
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(soundwave_page, LeavingEndsTheSoundAtOnce) {
  // Leaving during the first gap, the tone frame, the 9 s pause, and after
  // the sound has stopped.
  for (double leaveAt : {0.0, 1.5, 4.5, 6.0, 35.0}) {
    SCOPED_TRACE(leaveAt);
    startSound("Home", "12345678");
    advanceTo(leaveAt);
    h.tap(audio->btnBack);
    EXPECT_TRUE(std::dynamic_pointer_cast<QVMatchDeviceController>(
        menuPage->navigationController()->topViewController()));
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_FALSE(threadAlive(kSoundWaveThreadName));
    EXPECT_EQ(platform_test::liveAudioQueues(), 0);
    EXPECT_EQ(fake->openLanSearches(), 0);
    EXPECT_EQ(audio->fskSampleCount(), 0u);
    const size_t heard = played().size();
    EXPECT_LE(heard / kRate, leaveAt + 0.32);
    h.advance(20);
    EXPECT_EQ(played().size(), heard);
    // Back to the menu for the next case.
    menuPage->navigationController()->popToRootViewControllerAnimated(false);
    h.settle();
    d->navigationControllerLogin()->dismissViewControllerAnimated(false);
    h.settle();
    audio.reset();
  }
  EXPECT_TRUE(fake->misuse().empty());
}

}  // namespace
}  // namespace app_test
