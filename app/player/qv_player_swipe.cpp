/*
 * Decides where a horizontal swipe on the live page moves, and carries the move out.
 * QVLanSwipeStep steps through the LAN record's channels and then the LAN list. QVCloudSwipeSearch
 * walks the account's devices through a callback that reports each device's type, online state and
 * channels, and passes over offline ones for about one pass. The page's part ends any recording,
 * shows the cover and runs the search in the background, reading and writing channelID_ through
 * blocking hops to the main thread. It then closes the current stream and connects to the answer,
 * or restores the page when there is no answer.
 */
#include "app/player/qv_player_swipe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/core/runloop.h"
#include "platform/foundation/strings.h"
#include "platform/ui/gesture.h"

namespace {

// The channel count may be stored as a number or as text; either one gives an integer.
int64_t lanCount(const PlistValue& record) {
  const PlistValue& v = record.at(kLanChannels);
  return v.type() == PlistValue::Type::Integer ? v.asInteger() : integerValue(v.asString());
}

std::optional<int64_t> firstOnline(const std::vector<QVSwipeChannel>& list, int64_t from,
                                   int64_t to) {
  // The walk runs from `from` to `to` inclusive in either direction and skips out-of-range
  // positions, so an empty list or a span such as 0..-1 finds nothing.
  const int64_t step = from <= to ? 1 : -1;
  // The result is the channel's own index, not its position in the list.
  for (int64_t p = from; p != to + step; p += step)
    if (p >= 0 && p < static_cast<int64_t>(list.size()) && list[static_cast<size_t>(p)].online)
      return list[static_cast<size_t>(p)].index;
  return std::nullopt;
}

}  // namespace

std::atomic<bool>& QVPrevSwipeContinues() {
  // Function-local statics give one flag per direction, made once and shared by every page.
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& QVNextSwipeContinues() {
  static std::atomic<bool> flag{false};
  return flag;
}

QVCloudSwipe QVCloudSwipeSearch(int64_t n, int64_t d, int64_t channel, bool forward,
                                bool& continues,
                                const std::function<QVSwipeDevice(int64_t)>& device) {
  // The start is kept so that a search which finds nothing reports the device it began on.
  const int64_t start = d;
  QVCloudSwipe out;
  if (n <= 0) return out;
  const int64_t dir = forward ? 1 : -1;
  // Moves to another device; more than one pass means nothing is online.
  int64_t moves = 0;
  // Each move advances d by one step, marks the search as continuing, and returns false once more
  // than n moves were made; with n = 3 the fourth move ends the search.
  auto moveOn = [&] {
    d += dir;
    continues = true;
    return ++moves <= n;
  };
  // Every answer clears continues, so a successful search leaves the flag false.
  auto show = [&](int64_t ch) {
    continues = false;
    out.outcome = QVCloudSwipe::kShow;
    out.device = d;
    out.channel = ch;
    return out;
  };
  for (;;) {
    // Wrapping happens at the top of each pass: going forward past the end lands on 0, going back
    // past the start lands on n - 1.
    if (forward && (d >= n || d < 0)) d = 0;
    if (!forward && (d < 0 || d >= n)) d = n - 1;
    const QVSwipeDevice dev = device(d);
    const auto& list = dev.channels;
    const int64_t last = static_cast<int64_t>(list.size()) - 1;
    if (dev.multi) {
      if (continues) {
        // Entering a device: its first (or, going back, last) online
        // channel. One without any counts as offline.
        if (dev.online) {
          // Entering forward takes the online channel with the lowest position, backward the one
          // with the highest. With channels online at positions 1 and 3, forward gives position
          // 1's index and backward position 3's.
          auto ch = forward ? firstOnline(list, 0, last) : firstOnline(list, last, 0);
          if (ch) return show(*ch);
        }
        if (!moveOn()) break;
        continue;
      }
      // The swipe starts on this device: step from the channel watched.
      int64_t p = -1;
      // The watched channel is found by its index, not by its position.
      for (int64_t i = 0; i <= last; ++i)
        if (list[static_cast<size_t>(i)].index == channel) {
          p = i;
          break;
        }
      std::optional<int64_t> ch;
      if (forward) {
        // A watched channel that is not in the list counts as position 0, so the forward search
        // starts at position 1.
        if (p < 0) p = 0;
        // From position p the search tries p + 1 to the end, and from the last channel it tries
        // nothing. Example: indexes 0..3, online at 0 and 3, watching 1: positions 2 and 3 are
        // tried and channel 3 is shown on the same device.
        if (!list.empty() && p != last) ch = firstOnline(list, p + 1, last);
      } else if (p > 0) {
        // Going back from position p tries p - 1 down to 0; from position 0, or from a channel not
        // found, the swipe leaves the device.
        ch = firstOnline(list, p - 1, 0);
      }
      if (ch) return show(*ch);
      if (!moveOn()) break;
      continue;
    }
    // When the swipe starts on a single-channel device it first steps to the wrapped neighbour,
    // and that step counts as a move.
    if (!continues) {
      d += dir;
      if (d >= n) d = 0;
      if (d < 0) d = n - 1;
      if (++moves > n) break;
      // A multi-channel device reached this way is entered like any other:
      // by its first or last online channel, not by channel 0.
      if (device(d).multi) {
        continues = true;
        continue;
      }
    }
    // A single-channel device is shown on channel 0 when online. Example: three devices, start at
    // 0 going forward, device 1 offline and device 2 online: d becomes 1, one move takes it to 2,
    // and device 2 on channel 0 is shown.
    if (device(d).online) return show(0);
    if (!moveOn()) break;
  }
  // No device was online within the allowed moves, so the answer keeps the start device and clears
  // the flag.
  continues = false;
  out.outcome = QVCloudSwipe::kNoneOnline;
  out.device = start;
  return out;
}

std::optional<QVLanSwipe> QVLanSwipeStep(const PlistValue& record, int64_t channel,
                                         const PlistValue& list, bool forward) {
  // An empty LAN list gives no answer, and the page restores itself.
  const size_t n = list.count();
  if (n == 0) return std::nullopt;
  const int64_t c = lanCount(record);
  QVLanSwipe out;
  // A swipe within a multi-channel record stays on the device: forward from channel 1 of 4 goes to
  // channel 2, but from channel 3 it moves to the next device.
  if (c > 1 && forward && channel >= 0 && channel < c - 1) {
    out.channel = channel + 1;
    return out;
  }
  if (c > 1 && !forward && channel > 0) {
    out.channel = channel - 1;
    return out;
  }
  std::optional<size_t> i;
  const std::string sn = record.at(kLanSerial).asString();
  // The current record is found in the list by its serial text.
  for (size_t k = 0; k < n; ++k)
    if (list.at(k).at(kLanSerial).asString() == sn) {
      i = k;
      break;
    }
  // Forward goes to the next record, wrapping to 0, and a record not in the list also goes to 0;
  // backward goes to the previous record, wrapping to n - 1. Example: three records with the
  // current one at 2, going forward gives record 0.
  if (forward)
    out.device = (!i || *i + 1 >= n) ? 0 : *i + 1;
  else
    out.device = (!i || *i == 0) ? n - 1 : *i - 1;
  // A new device starts on channel 0, also when the swipe goes backward.
  out.channel = 0;
  return out;
}

// ---- the page's part

void QVPlayerViewController::initSwipeGestures() {
  std::weak_ptr<QVPlayerViewController> weak = self();
  auto action = [weak](UIGestureRecognizer& g) {
    if (auto p = weak.lock()) p->handSwipeFrom(static_cast<UISwipeGestureRecognizer&>(g));
  };
  // There is one recogniser per direction, and both share the action; the direction is read from
  // the recogniser that fired.
  for (unsigned direction : {kSwipeLeft, kSwipeRight}) {
    auto swipe = std::make_shared<UISwipeGestureRecognizer>(action);
    swipe->setDirection(direction);
    view()->addGestureRecognizer(swipe);
    // The recognisers are kept so that the zoom callback can switch them on and off.
    swipeRecognizers_.push_back(swipe);
  }
  if (!myscrollView) return;
  // Swipes move between channels only while the video is not zoomed.
  auto before = myscrollView->didEndZooming;
  // The new callback is chained after the one set before, and that earlier one still runs first.
  myscrollView->didEndZooming = [weak, before](UIScrollView& scroll) {
    if (before) before(scroll);
    if (auto p = weak.lock())
      for (auto& g : p->swipeRecognizers_) g->setEnabled(scroll.zoomScale() == 1);
  };
}

void QVPlayerViewController::handSwipeFrom(UISwipeGestureRecognizer& recognizer) {
  // A running local recording ends before anything else, even when the
  // swipe then goes nowhere: the file never spans two sessions.
  stopRecordingIfOn();
  // Recording is stopped before this check, so a swipe while zoomed in still ends it.
  if (myscrollView && myscrollView->zoomScale() != 1) return;
  // Without video there is nothing to move from: no cover, back stays.
  if (!display_ || !display_->IsRunning.load()) return;
  // With nothing to move among, the page is left as it is.
  if (isLanPage() ? lanTotalArray().count() == 0 : swipeDeviceCount() == 0) return;
  // Back is disabled while the swipe runs; swipeEndedWithoutMove, the offline path and a new
  // connect attempt enable it again.
  if (btnGoBack) btnGoBack->setEnabled(false);
  showCoverView();
  setLabelInfo(kSwipeProgress);
  const unsigned direction = recognizer.direction();
  background("swipe",
             [direction](QVPlayerViewController& p) { p.handSwipeFromInBackground(direction); });
}

void QVPlayerViewController::handSwipeFromInBackground(unsigned direction) {
  // The display may have stopped between the tap and this thread; in that case the page is
  // restored without a move.
  if (!display_->IsRunning.load() || (direction != kSwipeLeft && direction != kSwipeRight)) {
    onMain([](QVPlayerViewController& p) { p.swipeEndedWithoutMove(false); });
    return;
  }
  // A left swipe moves forward.
  const bool forward = direction == kSwipeLeft;
  if (!isLanPage()) {
    forward ? nextSwipe() : previousSwipe();
    return;
  }
  PlistValue record, list;
  int64_t channel = 0;
  // channelID_ is read on the main thread, so the blocking hop fetches it before the step is
  // computed.
  performSelectorOnMainThread([&] { channel = channelID_; }, true);
  record = videoByLanArray();
  list = lanTotalArray();
  auto step = QVLanSwipeStep(record, channel, list, forward);
  if (!step) {
    onMain([](QVPlayerViewController& p) { p.swipeEndedWithoutMove(false); });
    return;
  }
  // The old stream and logins are closed before the record changes, so the next attempt reads the
  // new record.
  CloseAllForLogOutDev();
  // No device in the answer means the same record on another channel.
  if (step->device) setVideoByLanArray(list.at(*step->device));
  performSelectorOnMainThread([&] { channelID_ = step->channel; }, true);
  ConnectVideo(nullptr, std::to_string(step->channel));
}

// The app delegate's device list is counted on each call; without a delegate there are no devices.
int64_t QVPlayerViewController::swipeDeviceCount() const {
  auto d = QVAppDelegate::sharedAppDelegate();
  return d ? static_cast<int64_t>(d->AllDevice().size()) : 0;
}

std::shared_ptr<QVObjNode> QVPlayerViewController::swipeDeviceAt(int64_t index) const {
  auto d = QVAppDelegate::sharedAppDelegate();
  if (!d) return nullptr;
  const auto all = d->AllDevice();
  // Out-of-range positions give nullptr, which the callers here treat as no device.
  if (index < 0 || index >= static_cast<int64_t>(all.size())) return nullptr;
  return all[static_cast<size_t>(index)];
}

bool QVPlayerViewController::deviceIsDVS(int64_t index) {
  auto node = swipeDeviceAt(index);
  return node && nodeType(node->getNodeHandel()) == kNodeMultiChannelDevice;
}

bool QVPlayerViewController::deviceIsOnline(int64_t index) {
  auto node = swipeDeviceAt(index);
  bool online = false;
  // An SDK failure counts as offline.
  if (!node || port().node_is_online(node->getNodeHandel(), &online) != 0) return false;
  return online;
}

std::vector<QVSwipeChannel> QVPlayerViewController::dvsChannelInfoList(int64_t index) {
  std::vector<QVSwipeChannel> out;
  auto node = swipeDeviceAt(index);
  if (!node) return out;
  void* handle = node->getNodeHandel();
  int count = 0;
  if (port().node_get_children_count(handle, &count) != 0) return out;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    void* detail = nullptr;
    // Children whose node or channel detail cannot be read are left out, and an online query that
    // fails leaves the channel offline.
    if (port().node_get_child_at(handle, i, &child) != 0 || !child) continue;
    if (port().node_get_channel_detail(child, &detail) != 0 || !detail) continue;
    QVChannelDetail d;
    std::memcpy(&d, detail, sizeof d);
    bool online = false;
    port().node_is_online(child, &online);
    // The channel's number becomes its index, which the search compares with channelID_.
    out.push_back({d.name ? d.name : "", d.number, online});
  }
  return out;
}

void QVPlayerViewController::cloudSwipe(bool forward) {
  const int64_t n = swipeDeviceCount();
  int64_t channel = 0;
  performSelectorOnMainThread([&] { channel = channelID_; }, true);
  // Each direction has its own flag; it is read before the search and written back after it.
  std::atomic<bool>& shared = forward ? QVNextSwipeContinues() : QVPrevSwipeContinues();
  bool flag = shared.load();
  const QVCloudSwipe found =
      QVCloudSwipeSearch(n, currentDeviceIndex(), channel, forward, flag, [this](int64_t i) {
        QVSwipeDevice dev;
        dev.multi = deviceIsDVS(i);
        dev.online = deviceIsOnline(i);
        if (dev.multi) dev.channels = dvsChannelInfoList(i);
        return dev;
      });
  shared = flag;
  // The index is set even when nothing is online; in that case the search returns the start
  // device.
  setDevCurindex(found.device);
  if (found.outcome == QVCloudSwipe::kNoneOnline) {
    onMain([](QVPlayerViewController& p) { p.swipeEndedWithoutMove(true); });
    return;
  }
  // The blocking hop sets the channel before RefreshDeviceVideo reads it on the main thread.
  performSelectorOnMainThread([&] { channelID_ = found.channel; }, true);
  RefreshDeviceVideo();
}

void QVPlayerViewController::previousSwipe() { cloudSwipe(false); }
void QVPlayerViewController::nextSwipe() { cloudSwipe(true); }

void QVPlayerViewController::RefreshDeviceVideo() {
  auto node = swipeDeviceAt(currentDeviceIndex());
  if (!node) {
    onMain([](QVPlayerViewController& p) { p.swipeEndedWithoutMove(false); });
    return;
  }
  // For an online device the old stream is closed, then stream type, node and channel are set
  // together on the main thread before connecting.
  if (deviceIsOnline(currentDeviceIndex())) {
    // The network status is read off the main thread and applied on it.
    const int status = checkNetworkStatus();
    CloseAllForLogOutDev();
    int64_t channel = 0;
    performSelectorOnMainThread(
        [&] {
          setCodeStream(status);
          setMynode(node);
          channel = channelID_;
        },
        true);
    ConnectVideo(nullptr, std::to_string(channel));
    return;
  }
  // For an offline device the old stream is still closed, and the page shows the device's name
  // with its controls disabled and an offline alert.
  CloseAllForLogOutDev();
  const std::string name = nodeName(node->getNodeHandel());
  onMain([name](QVPlayerViewController& p) {
    if (p.btnGoBack) p.btnGoBack->setEnabled(true);
    if (p.labelTitel) p.labelTitel->setText(name);
    p.SetButEnable(false);
    p.hideCoverView();
    if (auto d = QVAppDelegate::sharedAppDelegate())
      d->ShowPostAlertMessage(kDeviceOffline, p.view());
  });
}

void QVPlayerViewController::swipeEndedWithoutMove(bool noneOnline) {
  // The video watched goes on; the page is usable again.
  hideCoverView();
  if (btnGoBack) btnGoBack->setEnabled(true);
  // Only the case where nothing was online gets an alert.
  if (!noneOnline) return;
  if (auto d = QVAppDelegate::sharedAppDelegate()) d->ShowPostAlertMessage(kDeviceOffline, view());
}
