// One alarm of the account's history and one system message of the
// platform, as the messages tab lists them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"

// What the page writes into `is_read` when it marks an alarm read.
constexpr int64_t kAlarmMarkedRead = 2;

struct QVAlarmInfo {
  std::string alert_id;  // the alarm's ID
  std::string sn;        // device serial number
  std::string name;      // device name
  std::string content;
  std::string alarmImageUrl;
  std::string time;     // display text of the alarm time
  int64_t is_read = 0;  // 0 unread
  // Kept empty.
  std::string channel;
  PlistValue alertInfo;
  std::string infoText, reserve;
};
using QVAlarmInfoList = std::vector<std::shared_ptr<QVAlarmInfo>>;

struct QVSystemInfo {
  std::string guid;  // the message's id
  std::string content;
  std::string date;  // display text of its time
};
using QVSystemInfoList = std::vector<std::shared_ptr<QVSystemInfo>>;
