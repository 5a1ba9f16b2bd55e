// The local statistics database "QVdatabase.rdb": one row of traffic totals
// per day in the table "QVNetStatisticsInfo".
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Opened in write-ahead-log mode: statements on the main thread never wait
// for the disk (the app's connection never syncs). The log is moved into
// the database file itself, synced, at the end of a session, after the
// daily update and when the log has grown long (all off the main thread)
// and when the app ends, so that a copy of the file alone holds the
// statistics.
//
// The open runs on a thread of its own: creating the file and switching it
// to the log wait for the disk. Until it has ended, statements fail and
// reads give zeros, as on a database that could not be opened; the app's
// statistics wait for it through whenOpenEnded.
class QVDBManager : public std::enable_shared_from_this<QVDBManager> {
 public:
  // The shared instance; the first call starts its open.
  static std::shared_ptr<QVDBManager> shareDBManager();
  // When the app ends: the log into the file, the shared instance closed
  // and dropped (a later shareDBManager opens the file again).
  static void closeShared();
  ~QVDBManager();

  std::string databasePath();
  // Opens the database at `path` (made when missing). A file SQLite refuses
  // as not a database is moved aside to ".damaged" (".damaged.1", ...),
  // with its log files, and a new one is made; a file that cannot be opened
  // for another reason is left as it is. Both are logged.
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
  // Whether the open has ended, the database opened or not.
  bool openEnded() const;
  // Runs `fn` once the open has ended: at once when it has, else on the
  // main thread as it ends.
  void whenOpenEnded(std::function<void()> fn);
  // Waits at most `seconds` for the open to end; whether it has.
  bool waitOpenEnded(double seconds);
  // Tests: `hook` runs on the opening thread with the path just before the
  // database is opened; empty for none.
  static void setOpenHook(std::function<void(const std::string& path)> hook);

  // Copies the log into the database file on a thread of its own, through
  // a connection of its own: statements of the main thread go on meanwhile.
  void checkpointInBackground();
  // Waits for the checkpoints under way, moves the log into the file and
  // closes the connection (the log file goes with it). An open still under
  // way closes what it opens.
  void close();

 private:
  QVDBManager();
  void openInBackground();
  void createUserInfoTable() {}
  void createNetStatisticsTable();
  void createAlertInfoTable() {}
  bool exec_locked(const std::string& statement);
  int64_t sum_locked(const std::string& query);

  mutable std::mutex m_;
  std::condition_variable idle_;  // a background checkpoint ended
  int checkpoints_ = 0;           // background checkpoints asked, their thread not begun
  int checkpointsRunning_ = 0;    // background checkpoints copying the log now
  std::atomic<bool> checkpointWanted_{false};  // the log has grown long
  std::condition_variable opened_;  // the open ended
  bool openEnded_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> whenOpen_;  // to run on the main thread then
  sqlite3* db = nullptr;
  std::string path_;
};

constexpr const char* kStatisticsTable = "QVNetStatisticsInfo";
constexpr const char* kDatabaseFile = "QVdatabase.rdb";
