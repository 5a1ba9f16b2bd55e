// Where a swipe on the live page goes: the neighbouring channel or device,
// on a LAN page among the LAN list's devices, on a cloud page among the
// online channels and devices of the account's device list, wrapping at
// both ends. The searches are plain functions over what the page reads of
// the devices, so the page only carries out their answer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"

// The swipe recognisers' directions (UISwipeGestureRecognizerDirection).
constexpr unsigned kSwipeRight = 1;
constexpr unsigned kSwipeLeft = 2;
constexpr const char* kSwipeProgress = "10%";
constexpr const char* kDeviceOffline = "设备不在线";

// One channel of a multi-channel device, in the device's child order.
struct QVSwipeChannel {
  std::string name;
  int64_t index = 0;
  bool online = false;
};

// A device of the account's device list as the search sees it.
struct QVSwipeDevice {
  bool multi = false;  // node type 2
  bool online = false;
  std::vector<QVSwipeChannel> channels;
};

// The process-wide continuation flags: a search that moved on to another
// device continues there by picking an entry channel.
std::atomic<bool>& QVPrevSwipeContinues();
std::atomic<bool>& QVNextSwipeContinues();

struct QVCloudSwipe {
  enum Outcome {
    kShow,        // show `device` on `channel`
    kNoneOnline,  // one pass found nothing online
  };
  Outcome outcome = kNoneOnline;
  int64_t device = 0;
  int64_t channel = 0;
};

// The cloud searches over `count` devices, starting on device `current`
// (its position in the list) watching channel `channel`; `device(i)` reads
// the device at position i. `continues` is the direction's flag, updated.
// At most one pass is made over the list.
QVCloudSwipe QVCloudSwipeSearch(int64_t count, int64_t current, int64_t channel, bool forward,
                                bool& continues,
                                const std::function<QVSwipeDevice(int64_t)>& device);

struct QVLanSwipe {
  std::optional<size_t> device;  // the list's record to switch to; none = same device
  int64_t channel = 0;
};

// The LAN step from `record` on `channel` within `list` (the LAN list's
// records); none when the list is empty.
std::optional<QVLanSwipe> QVLanSwipeStep(const PlistValue& record, int64_t channel,
                                         const PlistValue& list, bool forward);
