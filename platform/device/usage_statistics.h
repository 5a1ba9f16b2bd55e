// The usage-statistics reporter: records how it was started.
#pragma once
#include <string>
#include <vector>

struct UsageStatisticsStart {
  std::string appKey;
  std::string version;
  bool debug = false;
};

class UsageStatistics {
 public:
  static void setAppVersion(const std::string& version);
  static void setLogEnabled(bool on);
  static void startWithAppkey(const std::string& key);
  // Every start so far.
  static std::vector<UsageStatisticsStart> starts();
};
