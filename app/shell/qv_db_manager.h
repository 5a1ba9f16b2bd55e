// The local statistics database "QVdatabase.rdb": one row of traffic totals
// per day in the table "QVNetStatisticsInfo".
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

// One row in memory.
struct QVNetStatisticsInfo {
  int64_t net_id = 0;
  int64_t mobile_flow = 0;
  int64_t wifi_flow = 0;
  int64_t year = 0;
  int64_t month = 0;
  int64_t week = 0;
  int64_t weekday = 0;
  int64_t reserve = 0;
};

// Mobile total, Wi-Fi total, year, month, week of the year, weekday.
struct NetStatisticsRow {
  uint64_t mobile = 0;
  uint64_t wifi = 0;
  int year = 0, month = 0, week = 0, weekday = 0;
};

// Opened in write-ahead-log mode: commits on the main thread do not wait
// for the disk. The log is moved into the database file itself at the end
// of a session, after the daily update (both off the main thread) and when
// the app ends, so that a copy of the file alone holds the statistics.
class QVDBManager : public std::enable_shared_from_this<QVDBManager> {
 public:
  static std::shared_ptr<QVDBManager> shareDBManager();
  // When the app ends: the log into the file, the shared instance closed
  // and dropped (a later shareDBManager opens the file again).
  static void closeShared();
  ~QVDBManager();

  std::string databasePath();
  bool openDB(const std::string& path);
  void createTable();
  bool excuteSQLWithString(const std::string& statement);
  bool beginTransaction();
  bool commit();
  bool rollback();

  bool insertNetStatisticsInfo(const NetStatisticsRow& row);
  bool updateNetStatisticsInfo(const NetStatisticsRow& row);
  QVNetStatisticsInfo lastNetStatistics();
  int64_t SumFlowOf3Gmonth(int64_t year, int64_t month);
  int64_t SumFlowOfWifimonth(int64_t year, int64_t month);
  int64_t SumFlowOf3Gweek(int64_t year, int64_t month, int64_t week);
  int64_t SumFlowOfWifiweek(int64_t year, int64_t month, int64_t week);
  bool CleanNetStatisticsInfo(int64_t year, int64_t month);

  bool isOpen() const;

  // Copies the log into the database file on a thread of its own, through
  // a connection of its own: statements of the main thread go on meanwhile.
  void checkpointInBackground();
  // Waits for the checkpoints under way, moves the log into the file and
  // closes the connection (the log file goes with it).
  void close();

 private:
  QVDBManager();
  void createUserInfoTable() {}
  void createNetStatisticsTable();
  void createAlertInfoTable() {}
  bool exec_locked(const std::string& statement);
  int64_t sum_locked(const std::string& query);

  mutable std::mutex m_;
  std::condition_variable idle_;  // a background checkpoint ended
  int checkpoints_ = 0;           // background checkpoints under way
  sqlite3* db = nullptr;
  std::string path_;
};

constexpr const char* kStatisticsTable = "QVNetStatisticsInfo";
constexpr const char* kDatabaseFile = "QVdatabase.rdb";
