// The live page's sound: listening, talk-back and the audio frame path.
#include "app/player/qv_player_audio.h"

QVAudioStreamKind QVAudioStreamKindOf(int codecType) {
  switch (codecType) {
    case 0:
      return {320, 1, 320, true};
    case 2:
      return {320, 1, 200, false};
    case 4:
      return {4096, 2, 320, true};
    case 5:
      return {1200, 1, 160, false};
    case 6:
      return {640, 1, 160, false};
    default:  // 1, 3 and unknown types are played as silence
      return {0, 1, 200, false};
  }
}

#include <cstring>
#include <vector>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/thread.h"

namespace {
constexpr const char* kListenOnImage = "play page_button_listen in.png";
constexpr const char* kListenOffImage = "play page_button_listen_nor.png";
constexpr const char* kSpeakHint0 = "play page_prompt_speak.png";
constexpr const char* kSpeakHint1 = "play page_prompt_speak 1.png";
constexpr int kPlayerBits = 16;
// Audio frames are decoded, and microphone buffers encoded, at this rate.
constexpr int kCodecRate = 8000;
constexpr int kTalkChannel = 0;
constexpr int kTalkAudioType = AUDIO_CODEC_SPEEX;
constexpr uint16_t kTalkFrameType = 6;
constexpr int kTalkFrameBytes = 320;
}  // namespace

void QVPlayerDisplay::addObjcTOAudioDataArray(const uint8_t* bytes, int64_t length) {
  if (auto page = page_.lock()) page->addObjcTOAudioDataArray(bytes, length);
}

void QVPlayerMic::QVAudioQueueInputBufferingCallack(AudioQueueRef queue, const void* buffer,
                                                    const AudioTimeStamp* startTime,
                                                    uint32_t numberPackets) {
  if (auto page = page_.lock())
    page->QVAudioQueueInputBufferingCallack(queue, buffer, startTime, numberPackets);
}

std::shared_ptr<QVAudioPlayer> QVPlayerViewController::audioPlayer() const {
  std::lock_guard<std::mutex> l(player_m_);
  return audioPlyaer_;
}

bool QVPlayerViewController::hasAudioRecorder() {
  std::lock_guard<std::mutex> l(audioLock_);
  return static_cast<bool>(audioRecorder_);
}

// ---- listening

void QVPlayerViewController::listenButn(UIControl&) {
  if (!hasDevInfo()) return;
  if (btnListen) btnListen->setEnabled(false);
  if (btnGoBack) btnGoBack->setEnabled(false);
  isListening_ = !isListening_.load();
  background("listen", [](QVPlayerViewController& p) { p.HandListenBtn(); });
}

void QVPlayerViewController::HandListenBtn() {
  {
    std::lock_guard<std::mutex> one(listen_m_);
    SdkPort& port = this->port();
    if (isListening_) {
      _OPEN_AUDIO_RES res{};
      pu_open_audio_param param{};
      param.channel = 0;
      param.sink = &QVLiveFrameCallback;
      param.user = display_->audioUserData();
      void* audio = nullptr;
      bool ok = port.pu_open_audio(myID_.load(), &param, &res, &audio) == 0 && audio;
      if (ok) {
        audio_h_ = audio;
        if (port.pu_start_audio(audio) != 0) {
          // A stream that opened but did not start is not left behind.
          ok = false;
          audio_h_ = nullptr;
          port.pu_close_audio(audio, 0);
        }
      }
      if (!ok) {
        isListening_ = false;
      } else {
        audioCodecType_ = res.type;
        setListeningAudio(res);  // a recording started now keeps this sound
        // One decoder per page, of the first stream listened to.
        if (!localAudioListenHandle_.load()) {
          void* codec = nullptr;
          if (port.audio_codec_create(res.type, &codec) == 0) localAudioListenHandle_ = codec;
        }
        if (beforeListenPlayerForTests) beforeListenPlayerForTests();
        const QVAudioStreamKind kind = QVAudioStreamKindOf(res.type);
        auto player = std::make_shared<QVAudioPlayer>(kPlayerBits, res.sample, kind.channels);
        player->startWithEmptyDataSize(kind.primingBytes);
        player->start();
        std::shared_ptr<QVAudioPlayer> old;
        {
          std::lock_guard<std::mutex> l(player_m_);
          old = std::exchange(audioPlyaer_, player);
        }
        if (old) old->stop();
        isListening_ = true;
        onMain([](QVPlayerViewController& p) {
          if (p.btnListen)
            p.btnListen->setImage(UIImage::imageNamed(kListenOnImage), UIControlStateNormal);
        });
      }
    } else {
      if (auto player = audioPlayer()) player->stop();
      void* audio = audio_h_.exchange(nullptr);
      if (audio) port.pu_stop_audio(audio);
      isListening_ = false;
      setListeningAudio(std::nullopt);
      onMain([](QVPlayerViewController& p) {
        if (p.btnListen)
          p.btnListen->setImage(UIImage::imageNamed(kListenOffImage), UIControlStateNormal);
      });
      if (audio) port.pu_close_audio(audio, 0);
    }
  }
  onMain([](QVPlayerViewController& p) {
    if (p.btnListen) p.btnListen->setEnabled(true);
    if (p.btnGoBack) p.btnGoBack->setEnabled(true);
  });
}

void QVPlayerViewController::addObjcTOAudioDataArray(const uint8_t* bytes, int64_t length) {
  const int type = audioCodecType_.load();
  const QVAudioStreamKind kind = QVAudioStreamKindOf(type);
  if (kind.decodeBytes <= 0 || !bytes || length < 1) return;
  std::vector<uint8_t> pcm(static_cast<size_t>(kind.decodeBytes), 0);
  int len = kind.decodeBytes;
  if (port().audio_codec_decode(localAudioListenHandle_.load(), pcm.data(), &len, bytes,
                                static_cast<int>(length), kCodecRate) != 0)
    return;
  if (kind.logsLength) NSLog("out_len:%d", len);
  if (auto player = audioPlayer()) {
    player->enqueueData(pcm.data(), len);
    audioBytesGiven_ += static_cast<uint64_t>(len);
  }
}

// ---- talk-back

void QVPlayerViewController::speakButnDown(UIControl&) {
  if (!hasDevInfo()) return;
  if (talkStopping_) {
    if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(kTalkStopping, view());
    if (btnSpeak) btnSpeak->setEnabled(false);
    return;
  }
  talkPressTime_ = SystemClock::now();
  // Each press has its own pending open, which its release cancels: a quick
  // second press can never open talk on behalf of the first.
  if (talkOpenTimer_) talkOpenTimer_->invalidate();
  std::weak_ptr<QVPlayerViewController> weak = self();
  talkOpenTimer_ = performSelectorAfterDelay(kTalkHoldSeconds, [weak] {
    if (auto p = weak.lock()) p->speakButnDownAction();
  });
}

void QVPlayerViewController::speakButnUp(UIControl&) {
  if (!hasDevInfo()) return;
  talkReleaseTime_ = SystemClock::now();
  // A release before the press's open has run opens nothing either, even
  // when the second has passed (the main loop was busy): it is too short.
  const bool openPending = talkOpenTimer_ != nullptr;
  if (talkOpenTimer_) {
    talkOpenTimer_->invalidate();
    talkOpenTimer_.reset();
  }
  if (openPending || talkReleaseTime_.load() - talkPressTime_.load() < kTalkHoldSeconds) {
    if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(kTalkTooShort, view());
    return;
  }
  // The open has not stored its handle yet: it closes what it opens.
  if (talkOpening_) ++talkCloses_;
  if (!talkStopping_)
    background("talk close", [](QVPlayerViewController& p) { p.speakButnUpAction(); });
}

bool QVPlayerViewController::talkParameters(int* sample, int* channels) {
  std::lock_guard<std::mutex> l(devInfo_m_);
  if (!devInfo_) return false;
  int total = 0;
  std::memcpy(&total, &devInfo_->total_channel, sizeof total);
  _CHANNEL_CAPACITY* first = nullptr;
  std::memcpy(&first, &devInfo_->channel[0], sizeof first);
  if (total < 1 || !first) return false;
  std::memcpy(sample, &first->audio_sample, sizeof *sample);
  std::memcpy(channels, &first->audio_channel, sizeof *channels);
  return true;
}

void QVPlayerViewController::speakButnDownAction() {
  talkOpenTimer_.reset();
  // The open of an earlier press is still waiting for the device: this
  // press opens nothing.
  if (talkOpening_) return;
  pu_open_talk_param param{};
  param.channel = kTalkChannel;
  param.audio_type = kTalkAudioType;
  if (!talkParameters(&param.sample_rate, &param.audio_channel)) return;
  const uint64_t closes = talkCloses_.load();
  // A device that does not answer holds the open until its link is given
  // up: the main loop does not wait for it.
  talkOpening_ = true;
  background("talk open",
             [param, closes](QVPlayerViewController& p) { p.openTalk(param, closes); });
}

void QVPlayerViewController::openTalk(const pu_open_talk_param& param, uint64_t closes) {
  void* talk = nullptr;
  if (port().pu_open_talk(myID_.load(), &param, &talk) != 0 || !talk) {
    onMain([](QVPlayerViewController& p) {
      p.talkOpening_ = false;
      if (auto d = QVAppDelegate::sharedAppDelegate())
        d->ShowPostAlertMessage(kTalkOpenFailed, p.view());
    });
    return;
  }
  // A release or a close since the open found no handle to close: what was
  // opened is closed here instead.
  const auto overtaken = [&](bool store) {
    std::lock_guard<std::mutex> l(talkLock_);
    if (talkCloses_ != closes) {
      port().pu_close_talk(talk);
      talk = nullptr;
      return true;
    }
    if (store) talk_h_ = talk;
    return false;
  };
  bool started = false;
  if (!overtaken(false)) {
    started = port().pu_start_talk(talk) == 0;
    overtaken(true);
  }
  onMain(
      [talk, started, closes](QVPlayerViewController& p) { p.talkOpened(talk, started, closes); });
}

void QVPlayerViewController::talkOpened(void* talk, bool started, uint64_t closes) {
  talkOpening_ = false;
  if (!talk || !started) return;
  // Released or closed since it was stored: no microphone for a handle on
  // its way out. Read without talkLock_, which a close holds across device
  // calls: a close counts before it stops the microphone, so one that
  // comes while the microphone starts is either seen below or stops it.
  const auto current = [&] { return talkCloses_.load() == closes && talk_h_.load() == talk; };
  if (!current()) return;
  listenBeforeTalk_ = isListening_.load();
  if (isListening_) {
    isListening_ = false;
    background("listen", [](QVPlayerViewController& p) { p.HandListenBtn(); });
  }
  if (beforeMicrophoneStartForTests) beforeMicrophoneStartForTests();
  startTalk();
  if (!current()) {
    stopTalk();
    return;
  }
  StartSpeakAnimation();
}

void QVPlayerViewController::startTalk() {
  std::lock_guard<std::mutex> l(audioLock_);
  audioRecorder_ = std::make_shared<QVAudioRecorder>();
  audioRecorder_->setAudioRecorderDelegate(mic_);
  audioRecorder_->start();
}

void QVPlayerViewController::stopTalk() {
  std::lock_guard<std::mutex> l(audioLock_);
  if (!audioRecorder_) return;
  // Returns after a microphone callback in progress, which takes no lock.
  audioRecorder_->stop();
  audioRecorder_.reset();
}

void QVPlayerViewController::QVAudioQueueInputBufferingCallack(AudioQueueRef, const void* buffer,
                                                               const AudioTimeStamp*,
                                                               uint32_t numberPackets) {
  if (!buffer || numberPackets < 1) return;
  std::vector<uint8_t> out(kTalkFrameBytes, 0);
  int len = kTalkFrameBytes;
  if (port().audio_codec_encode(localAudioRecordHandle_.load(), out.data(), &len, buffer,
                                static_cast<int>(numberPackets), kCodecRate) != 0)
    return;
  _FRAME_DATA frame{};
  frame.info.frame_type = kTalkFrameType;
  frame.info.timestamp = 0;
  frame.len = static_cast<uint32_t>(len);
  frame.data = out.data();
  port().pu_send_talk_data(talk_h_.load(), &frame);
}

void QVPlayerViewController::speakButnUpAction() {
  talkStopping_ = true;
  StopSpeakAnimation();
  void* talk = talk_h_.load();
  if (!talk) {
    talkStopping_ = false;
    return;
  }
  const bool stopped = port().pu_stop_talk(talk) == 0;
  {
    // The microphone is silenced whatever the device answered, and before
    // the handle it sends on is closed.
    std::lock_guard<std::mutex> l(talkLock_);
    stopTalk();
  }
  if (stopped)
    onMain([](QVPlayerViewController& p) {
      if (p.btnSpeak) p.btnSpeak->setEnabled(true);
    });
  {
    std::lock_guard<std::mutex> l(talkLock_);
    ++talkCloses_;
    if (void* t = talk_h_.exchange(nullptr)) port().pu_close_talk(t);
  }
  talkStopping_ = false;
  if (listenBeforeTalk_) {
    isListening_ = true;
    HandListenBtn();
    listenBeforeTalk_ = false;
  }
}

// ---- talk hint

void QVPlayerViewController::StartSpeakAnimation() {
  onMain([](QVPlayerViewController& p) {
    if (p.mySpeakImageView) p.mySpeakImageView->setHidden(false);
    if (p.speakTimer_) return;
    std::weak_ptr<QVPlayerViewController> weak = p.self();
    p.speakTimer_ = NSTimer::scheduledTimerWithTimeInterval(
        kHintTickSeconds,
        [weak] {
          auto page = weak.lock();
          if (!page) return;
          if (page->mySpeakImageView)
            page->mySpeakImageView->setImage(
                UIImage::imageNamed(page->speakHintFrame_ % 2 == 0 ? kSpeakHint0 : kSpeakHint1));
          ++page->speakHintFrame_;
        },
        true);
  });
}

void QVPlayerViewController::StopSpeakAnimation() {
  onMain([](QVPlayerViewController& p) {
    if (!p.speakTimer_) return;
    p.speakTimer_->invalidate();
    p.speakTimer_.reset();
    p.speakHintFrame_ = 0;
    if (p.mySpeakImageView) p.mySpeakImageView->setHidden(true);
  });
}

// ---- the close's part

void QVPlayerViewController::closeSound() {
  SdkPort& port = this->port();
  if (void* audio = audio_h_.exchange(nullptr)) {
    port.pu_stop_audio(audio);
    port.pu_close_audio(audio, 0);
  }
  stopTalk();
  if (isListening_) {
    if (auto player = audioPlayer()) {
      player->stop();
      player->resetAudioData();
    }
    onMain([](QVPlayerViewController& p) {
      if (p.btnListen)
        p.btnListen->setImage(UIImage::imageNamed(kListenOffImage), UIControlStateNormal);
    });
    isListening_ = false;
    setListeningAudio(std::nullopt);
  }
  std::lock_guard<std::mutex> l(talkLock_);
  ++talkCloses_;
  // A press's open may have started the microphone since the stop above;
  // it is silenced before the handle it sends on is closed.
  stopTalk();
  if (void* t = talk_h_.exchange(nullptr)) port.pu_close_talk(t);
}

void QVPlayerViewController::releaseCodecs() {
  if (void* c = localAudioListenHandle_.exchange(nullptr)) port().audio_codec_destroy(c);
  if (void* c = localAudioRecordHandle_.exchange(nullptr)) port().audio_codec_destroy(c);
}
