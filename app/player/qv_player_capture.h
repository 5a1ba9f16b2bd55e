// What the live page's snapshots and local recordings compute: the
// recording's file path and description, the snapshot's pixel shift and
// the album's message keys.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "sdk/interface/qvsdk.h"

// A recording's path as the record list finds it: "<dir>/<time>_<name>.qvv"
// with the local time as "yyyy-MM-dd_HH:mm:ss". '/' and control characters
// in the name become '_'; a path longer than the recorder takes is cut in
// the name, on a character boundary, so it still ends in ".qvv".
std::string QVLocalRecordPath(const std::string& dir, const NSDate& when, const std::string& name);
// The longest path, in bytes, the recording's file name field carries.
constexpr size_t kRecordPathMaxBytes = 255;

// The description of a new recording of the live stream. The audio fields
// stay 0 unless `audio` (the listened stream) is given.
_LOCAL_RECORD_PARAM QVLocalRecordParam(const std::string& path, const _OPEN_VIDEO_RES& video,
                                       const std::optional<_OPEN_AUDIO_RES>& audio,
                                       const std::string& sn, const std::string& deviceName);

// The snapshot's pixel rows moved up by one byte: a 0 first, the last byte
// dropped, so 0x00RRGGBB words become bytes X, B, G, R.
std::vector<uint8_t> QVShiftImageBytes(const uint8_t* data, size_t size);

// The localised-text key the album's answer shows.
std::string QVAlbumMessageKey(int error);
