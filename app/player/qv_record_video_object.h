// One recording found on a device: what the record list shows and what the
// playback page opens.
#pragma once
#include <cstdint>
#include <string>

struct QVRecordVideoObject {
  std::string startTime;
  std::string endTime;
  std::string fileName;  // the name the device plays it back by
  std::string channelId;
  void* userId = nullptr;         // the device session the search ran on
  uint64_t deviceRecordType = 0;  // 1 for a recorder's "/nvs/" file
  uint64_t fileRecordType = 0;
  uint64_t fileRecordFlag = 0;
  void* nodeHandle = nullptr;
};
