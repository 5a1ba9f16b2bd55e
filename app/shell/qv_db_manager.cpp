#include "app/shell/qv_db_manager.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"

namespace {

// SQLite's own automatic checkpoint length, in frames.
constexpr int kCheckpointFrames = 1000;
constexpr int kEmptyLogAttempts = 5;
constexpr int kEmptyLogRetryMs = 20;

std::mutex& shared_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<QVDBManager>& shared() {
  static auto* p = new std::shared_ptr<QVDBManager>;
  return *p;
}
std::mutex& open_hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(const std::string&)>& open_hook() {
  static auto* f = new std::function<void(const std::string&)>;
  return *f;
}

// Statements are built from numbers only.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void logFailure(const char* what, int rc, const char* message) {
  NSLog("statistics database: %s failed: %s", what,
        message != nullptr ? message : sqlite3_errstr(rc));
}

// Moves what the log holds into the database file through a connection of
// its own, as far as no statement of the app's connection is writing it
// right now. A connection that opens an empty file with a log beside it
// takes it for an empty database and deletes the log: an empty file (none
// of the database written yet) is left to the app's own connection.
//
// The app's connection never syncs (see openLogged); this one does, at full
// strength: the log is on the disk before it is copied, and the file after.
// Once the whole log is in the file, the log is emptied and that made
// durable too, so the app's next commit, which starts the log afresh
// without a sync, never writes over frames a power loss could bring back.
void checkpointFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 || ec) return;
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  char* err = nullptr;
  // A statement, not the bare call: a connection finds the log only once
  // it reads the database.
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(h, "PRAGMA synchronous=FULL; PRAGMA wal_checkpoint(PASSIVE);", nullptr,
                      nullptr, &err);
  if (rc != SQLITE_OK) {
    logFailure("checkpoint", rc, err != nullptr ? err : h != nullptr ? sqlite3_errmsg(h) : nullptr);
    sqlite3_free(err);
    sqlite3_close(h);
    return;
  }
  // Without waiting for the app's connection: a statement of it under way
  // makes this busy for a moment, and it is tried again.
  for (int attempt = 0; attempt < kEmptyLogAttempts; ++attempt) {
    int log = -1, copied = -1;
    rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc != SQLITE_OK || log != copied) break;  // the app wrote meanwhile: its next turn
    rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kEmptyLogRetryMs));
  }
  sqlite3_close(h);
  // The log as it stands (emptied, or restarted by the app meanwhile) on the
  // disk before anything else.
  const int fd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
}

// Opens `path` (made when missing) and switches it to the write-ahead log.
// SQLITE_NOTADB: a file that is not a database (closed again); another
// failure of the switch is logged and the connection kept, as it still
// reads and writes.
int openLogged(const std::string& path, sqlite3** out) {
  *out = nullptr;
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(h);
    return rc;
  }
  // Commits are made on the main thread, which never waits for the disk.
  // With a write-ahead log this connection need not sync at all: even at
  // normal strength it would sync the log's new header each time a commit
  // starts the log afresh after a checkpoint. Its syncs are made by the
  // checkpoints instead, on a thread and a connection of their own (see
  // checkpointFile), and its own automatic checkpoints are replaced by
  // those. A crash of the app loses nothing; a power loss may lose the
  // commits since the last checkpoint and still leaves the database whole.
  // The switch is the first read of the file: it is where a file that is no
  // database shows. A log beside the file is opened with it, and would be
  // deleted as the connection closes: until the file has been read as a
  // database, the log is kept.
  int keep_log = 1;
  sqlite3_file_control(h, "main", SQLITE_FCNTL_PERSIST_WAL, &keep_log);
  char* err = nullptr;
  rc = sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, &err);
  if (rc == SQLITE_NOTADB) {
    sqlite3_free(err);
    sqlite3_close(h);
    return rc;
  }
  keep_log = 0;
  sqlite3_file_control(h, "main", SQLITE_FCNTL_PERSIST_WAL, &keep_log);
  if (rc != SQLITE_OK) logFailure("journal mode", rc, err);
  sqlite3_wal_autocheckpoint(h, 0);
  sqlite3_free(err);
  *out = h;
  return SQLITE_OK;
}

// A log this long asks for a checkpoint in the background (SQLite's own
// automatic checkpoint would run on the committing thread).
int on_commit(void* self, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointFrames)
    static_cast<std::atomic<bool>*>(self)->store(true, std::memory_order_relaxed);
  return SQLITE_OK;
}

unsigned long long u(uint64_t v) { return static_cast<unsigned long long>(v); }
unsigned long long ull(int64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

std::shared_ptr<QVDBManager> QVDBManager::shareDBManager() {
  std::lock_guard<std::mutex> l(shared_mutex());
  if (!shared()) {
    shared().reset(new QVDBManager);
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(shared_mutex());
      shared().reset();
    });
    auto self = shared();
    performReservedInBackground("statistics database open", [self] { self->openInBackground(); });
  }
  return shared();
}

void QVDBManager::setOpenHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> l(open_hook_mutex());
  open_hook() = std::move(hook);
}

void QVDBManager::closeShared() {
  std::shared_ptr<QVDBManager> last;
  {
    std::lock_guard<std::mutex> l(shared_mutex());
    last.swap(shared());
  }
  if (last) last->close();
}

QVDBManager::QVDBManager() = default;

void QVDBManager::openInBackground() {
  const std::string path = databasePath();
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(open_hook_mutex());
    hook = open_hook();
  }
  if (hook) hook(path);
  if (openDB(path)) createTable();
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> l(m_);
    openEnded_ = true;
    waiting.swap(whenOpen_);
  }
  opened_.notify_all();
  for (auto& fn : waiting) performSelectorOnMainThread(std::move(fn), false);
}

bool QVDBManager::openEnded() const {
  std::lock_guard<std::mutex> l(m_);
  return openEnded_;
}

void QVDBManager::whenOpenEnded(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (!openEnded_) {
      whenOpen_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

bool QVDBManager::waitOpenEnded(double seconds) {
  std::unique_lock<std::mutex> l(m_);
  return opened_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return openEnded_; });
}

QVDBManager::~QVDBManager() {
  if (db) sqlite3_close(db);
}

void QVDBManager::checkpointInBackground() {
  std::string path;
  {
    std::lock_guard<std::mutex> l(m_);
    if (!db || closed_) return;
    path = path_;
    ++checkpoints_;
  }
  auto self = shared_from_this();
  performReservedInBackground("statistics checkpoint", [self, path] {
    {
      std::lock_guard<std::mutex> l(self->m_);
      --self->checkpoints_;
      // The close's own checkpoint folds the log in.
      if (self->closed_) return;
      ++self->checkpointsRunning_;
    }
    checkpointFile(path);  // the app's statements go on meanwhile
    {
      std::lock_guard<std::mutex> l(self->m_);
      --self->checkpointsRunning_;
    }
    self->idle_.notify_all();
  });
}

void QVDBManager::close() {
  std::unique_lock<std::mutex> l(m_);
  // Only a checkpoint already copying is waited for: one whose thread has
  // not begun may wait for the loader (a GL driver loading) for as long as
  // that takes, and finds the database closed when it begins.
  closed_ = true;
  idle_.wait(l, [this] { return checkpointsRunning_ == 0; });
  if (!db) return;
  // The end's checkpoint syncs, as those in the background do.
  exec_locked("PRAGMA synchronous=FULL;");
  int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) logFailure("checkpoint", rc, sqlite3_errmsg(db));
  rc = sqlite3_close_v2(db);
  if (rc != SQLITE_OK) logFailure("close", rc, nullptr);
  db = nullptr;
}

std::string QVDBManager::databasePath() {
  const auto dirs =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  const std::string path = dirs.back() + "/" + kDatabaseFile;
  auto& fm = NSFileManager::defaultManager();
  if (!fm.fileExistsAtPath(path)) {
    const std::string seed = NSBundle::mainBundle().pathForResource("QVdatabase", "rdb");
    if (!seed.empty()) fm.copyItemAtPath(seed, path);  // failure: opening creates it empty
  }
  return path;
}

bool QVDBManager::openDB(const std::string& path) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (db) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  // Unlocked: the disk's waits hold no statement of another thread.
  sqlite3* h = nullptr;
  int rc = openLogged(path, &h);
  if (rc == SQLITE_NOTADB) {
    // Its log files go with it: a log left beside the new file would be
    // taken for the new file's.
    const std::string moved = moveFileAside(path, ".damaged", {"-wal", "-shm"});
    if (moved.empty()) {
      NSLog("%s: not a database, and cannot be moved aside (%s); left as it is", path.c_str(),
            std::strerror(errno));
      return false;
    }
    NSLog("%s: not a database; moved to %s", path.c_str(), moved.c_str());
    rc = openLogged(path, &h);
  }
  if (rc != SQLITE_OK) {
    // Not opened for another reason (a folder, no permission, ...): the
    // file is kept for a later run.
    NSLog("statistics database not opened: %s: %s; left as it is", path.c_str(),
          sqlite3_errstr(rc));
    return false;
  }
  std::lock_guard<std::mutex> l(m_);
  if (closed_) {
    sqlite3_close(h);  // the app has ended meanwhile
    return false;
  }
  sqlite3_wal_hook(h, on_commit, &checkpointWanted_);
  db = h;
  path_ = path;
  return true;
}

bool QVDBManager::isOpen() const {
  std::lock_guard<std::mutex> l(m_);
  return db != nullptr;
}

void QVDBManager::createTable() {
  createUserInfoTable();
  createNetStatisticsTable();
  createAlertInfoTable();
}

void QVDBManager::createNetStatisticsTable() {
  excuteSQLWithString(format(
      "create table if not exists %s (id integer primary key autoincrement, Mobile_flow integer, "
      "Wifi_flow integer, Year integer, Month integer,Week integer, Weekday integer,Reserve "
      "integer)",
      kStatisticsTable));
}

bool QVDBManager::exec_locked(const std::string& statement) {
  if (!db) return false;
  char* err = nullptr;
  const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
  // Statements hold numbers only: the whole of it goes into the log.
  if (rc != SQLITE_OK)
    NSLog("statistics database: \"%s\" failed: %s", statement.c_str(),
          err != nullptr ? err : sqlite3_errstr(rc));
  sqlite3_free(err);
  return rc == SQLITE_OK;
}

bool QVDBManager::excuteSQLWithString(const std::string& statement) {
  bool ok;
  {
    std::lock_guard<std::mutex> l(m_);
    ok = exec_locked(statement);
  }
  if (checkpointWanted_.exchange(false, std::memory_order_relaxed)) {
    bool idle;
    {
      std::lock_guard<std::mutex> l(m_);
      idle = checkpoints_ == 0 && checkpointsRunning_ == 0;
    }
    if (idle) checkpointInBackground();
  }
  return ok;
}

bool QVDBManager::beginTransaction() { return excuteSQLWithString("BEGIN EXCLUSIVE TRANSACTION;"); }
bool QVDBManager::commit() { return excuteSQLWithString("COMMIT TRANSACTION;"); }
bool QVDBManager::rollback() { return excuteSQLWithString("ROLLBACK TRANSACTION;"); }

bool QVDBManager::insertNetStatisticsInfo(const NetStatisticsRow& r) {
  return excuteSQLWithString(format(
      "insert into QVNetStatisticsInfo (Mobile_flow,Wifi_flow,Year,Month,Week,Weekday,Reserve) "
      "values (%llu,%llu,%d,%d, %d, %d,%d)",
      u(r.mobile), u(r.wifi), r.year, r.month, r.week, r.weekday, 0));
}

bool QVDBManager::updateNetStatisticsInfo(const NetStatisticsRow& r) {
  return excuteSQLWithString(
      format("update QVNetStatisticsInfo set Mobile_flow=%llu,Wifi_flow=%llu where year=%d and "
             "month=%d and week=%d and weekday=%d",
             u(r.mobile), u(r.wifi), r.year, r.month, r.week, r.weekday));
}

QVNetStatisticsInfo QVDBManager::lastNetStatistics() {
  QVNetStatisticsInfo info;
  std::lock_guard<std::mutex> l(m_);
  if (!db) return info;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "select * from QVNetStatisticsInfo where id = (select max(id) from "
                         "QVNetStatisticsInfo)",
                         -1, &st, nullptr) != SQLITE_OK)
    return info;
  if (sqlite3_step(st) == SQLITE_ROW) {
    // 64-bit reads: a day of 2 GiB or more comes back whole.
    info.mobile_flow = sqlite3_column_int64(st, 1);
    info.wifi_flow = sqlite3_column_int64(st, 2);
    info.year = sqlite3_column_int64(st, 3);
    info.month = sqlite3_column_int64(st, 4);
    info.week = sqlite3_column_int64(st, 5);
    info.weekday = sqlite3_column_int64(st, 6);
  }
  sqlite3_finalize(st);
  return info;
}

int64_t QVDBManager::sum_locked(const std::string& query) {
  if (!db) return 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
  int64_t v = 0;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

int64_t QVDBManager::SumFlowOf3Gmonth(int64_t year, int64_t month) {
  std::lock_guard<std::mutex> l(m_);
  return sum_locked(
      format("select sum(Mobile_flow) from QVNetStatisticsInfo where year=%d and month=%d",
             static_cast<int>(year), static_cast<int>(month)));
}

int64_t QVDBManager::SumFlowOfWifimonth(int64_t year, int64_t month) {
  std::lock_guard<std::mutex> l(m_);
  return sum_locked(
      format("select sum(Wifi_flow) from QVNetStatisticsInfo where year=%d and month=%d",
             static_cast<int>(year), static_cast<int>(month)));
}

int64_t QVDBManager::SumFlowOf3Gweek(int64_t year, int64_t month, int64_t week) {
  std::lock_guard<std::mutex> l(m_);
  return sum_locked(
      format("select sum(Mobile_flow) from QVNetStatisticsInfo where year=%llu and month=%llu and "
             "week=%llu ",
             ull(year), ull(month), ull(week)));
}

int64_t QVDBManager::SumFlowOfWifiweek(int64_t year, int64_t month, int64_t week) {
  std::lock_guard<std::mutex> l(m_);
  return sum_locked(
      format("select sum(Wifi_flow) from QVNetStatisticsInfo where year=%llu and month=%llu and "
             "week=%llu ",
             ull(year), ull(month), ull(week)));
}

bool QVDBManager::CleanNetStatisticsInfo(int64_t year, int64_t month) {
  return excuteSQLWithString(format(
      "update QVNetStatisticsInfo set Mobile_flow=0,Wifi_flow=0 where year=%llu and month=%llu",
      ull(year), ull(month)));
}
