// Counting the interfaces' traffic into daily rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/shell/main_job.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/slow_load_run.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

// Wifi_flow of every row of a copy of the database file made without its
// log, in id order; none when the copy has no table (or was caught in the
// middle of a write).
std::optional<std::vector<int64_t>> rowsOfTheFileAlone(const std::string& db_path) {
  const fs::path dir = fs::path(db_path).parent_path().parent_path() / "copy";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string copy = (dir / "QVdatabase.rdb").string();
  std::error_code ec;
  fs::copy_file(db_path, copy, ec);
  if (ec) return std::nullopt;
  sqlite3* db = nullptr;
  std::optional<std::vector<int64_t>> rows;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select Wifi_flow from QVNetStatisticsInfo order by id", -1, &st,
                           nullptr) == SQLITE_OK) {
      rows.emplace();
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows->push_back(sqlite3_column_int64(st, 0));
      if (rc != SQLITE_DONE) rows.reset();
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Checkpoints run on a thread of their own: waits, bounded, until the file
// alone holds `want`.
::testing::AssertionResult fileAloneComesToHold(const std::string& db_path,
                                                const std::vector<int64_t>& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<std::vector<int64_t>> rows;
  for (;;) {
    // Read before the look, so that a deadline passed still gets one.
    const bool over = std::chrono::steady_clock::now() >= deadline;
    rows = rowsOfTheFileAlone(db_path);
    if (rows == want) return ::testing::AssertionSuccess();
    if (over) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto failure = ::testing::AssertionFailure()
                 << "the database file alone never came to hold the rows; it holds ";
  if (!rows) return failure << "no table";
  for (int64_t v : *rows) failure << v << " ";
  return failure;
}

// Counts the syncs SQLite makes, by whether the main thread made them: a
// file system over the default one, made the default while it lives.
// Connections opened meanwhile go through it; it stays usable after.
class SyncSpy {
 public:
  SyncSpy() {
    static const bool made = [] {
      real() = sqlite3_vfs_find(nullptr);
      vfs() = *real();
      vfs().zName = "syncspy";
      vfs().szOsFile = static_cast<int>(sizeof(file_t)) + real()->szOsFile;
      vfs().xOpen = open;
      auto& m = methods();
      m.iVersion = 3;
      m.xClose = [](sqlite3_file* f) {
        const int rc = in(f)->pMethods->xClose(in(f));
        f->pMethods = nullptr;
        return rc;
      };
      m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return in(f)->pMethods->xRead(in(f), b, n, o);
      };
      m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return in(f)->pMethods->xWrite(in(f), b, n, o);
      };
      m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
        return in(f)->pMethods->xTruncate(in(f), n);
      };
      m.xSync = [](sqlite3_file* f, int flags) {
        ++(NSThread::isMainThread() ? onMain() : offMain());
        return in(f)->pMethods->xSync(in(f), flags);
      };
      m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
        return in(f)->pMethods->xFileSize(in(f), n);
      };
      m.xLock = [](sqlite3_file* f, int l) { return in(f)->pMethods->xLock(in(f), l); };
      m.xUnlock = [](sqlite3_file* f, int l) { return in(f)->pMethods->xUnlock(in(f), l); };
      m.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return in(f)->pMethods->xCheckReservedLock(in(f), r);
      };
      m.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return in(f)->pMethods->xFileControl(in(f), op, a);
      };
      m.xSectorSize = [](sqlite3_file* f) { return in(f)->pMethods->xSectorSize(in(f)); };
      m.xDeviceCharacteristics = [](sqlite3_file* f) {
        return in(f)->pMethods->xDeviceCharacteristics(in(f));
      };
      m.xShmMap = [](sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
        return in(f)->pMethods->xShmMap(in(f), pg, sz, ext, p);
      };
      m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
        return in(f)->pMethods->xShmLock(in(f), o, n, fl);
      };
      m.xShmBarrier = [](sqlite3_file* f) { in(f)->pMethods->xShmBarrier(in(f)); };
      m.xShmUnmap = [](sqlite3_file* f, int d) { return in(f)->pMethods->xShmUnmap(in(f), d); };
      m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return in(f)->pMethods->xFetch(in(f), o, n, p);
      };
      m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return in(f)->pMethods->xUnfetch(in(f), o, p);
      };
      return true;
    }();
    (void)made;
    onMain() = 0;
    offMain() = 0;
    sqlite3_vfs_register(&vfs(), 1);
  }
  ~SyncSpy() { sqlite3_vfs_register(real(), 1); }
  static std::atomic<int>& onMain() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& offMain() {
    static std::atomic<int> n{0};
    return n;
  }

 private:
  struct file_t {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_vfs*& real() {
    static sqlite3_vfs* v = nullptr;
    return v;
  }
  static sqlite3_vfs& vfs() {
    static sqlite3_vfs v{};
    return v;
  }
  static sqlite3_io_methods& methods() {
    static sqlite3_io_methods m{};
    return m;
  }
  static sqlite3_file* in(sqlite3_file* f) { return reinterpret_cast<file_t*>(f)->real; }
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* sf = reinterpret_cast<file_t*>(f);
    sf->real = reinterpret_cast<sqlite3_file*>(sf + 1);
    const int rc = real()->xOpen(real(), name, sf->real, flags, out);
    f->pMethods = sf->real->pMethods ? &methods() : nullptr;
    return rc;
  }
};

class TrafficTest : public ShellTest {
 protected:
  explicit TrafficTest(double start = 1420077600.0) : ShellTest(start) {}
  std::shared_ptr<QVAppDelegate> signedIn() {
    auto d = launch();
    d->Setmyserverid(d.get());
    d->StartnetstatisticsTimer();
    h.settle();
    return d;
  }
  void tick() { h.advance(kNetStatisticsInterval); }
  std::string dbPath() const { return h.root() + "/Documents/QVdatabase.rdb"; }
};

TEST_F(TrafficTest, TicksAddToTodayAndTheSums) {
  auto d = signedIn();
  counters->add(1000, 500);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1000u);
  EXPECT_EQ(d->GetmyCurDayFlow3G(), 500u);
  counters->add(24, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1024u);
  auto row = d->dbManager()->lastNetStatistics();
  EXPECT_EQ(row.wifi_flow, 1024);
  EXPECT_EQ(row.mobile_flow, 500);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 1024u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 1024u);
  EXPECT_EQ(d->GetmymonthNetFlow3G(), 500u);
  d->StopnetstatisticsTimer();
  counters->add(1, 1);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1024u);
}

TEST_F(TrafficTest, CountersThatWrapOrCrossTheSignBit) {
  counters->set(0xFFFFFF00u, 0x7FFFFF00u);
  auto d = signedIn();
  counters->set(0x100u, 0x80000100u);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0x200u);
  EXPECT_EQ(d->GetmyCurDayFlow3G(), 0x200u);
}

TEST_F(TrafficTest, AnUnreadableListAddsNothing) {
  auto d = signedIn();
  counters->add(100, 0);
  {
    std::lock_guard<std::mutex> l(counters->m);
    counters->readable = false;
  }
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  {
    std::lock_guard<std::mutex> l(counters->m);
    counters->readable = true;
  }
  counters->add(50, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 150u);  // the gap's traffic counts once
}

TEST_F(TrafficTest, ClearZeroesTheMonthButKeepsItsRows) {
  auto d = signedIn();
  counters->add(4000, 2000);
  tick();
  d->CleanNetStatisticsInfo();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 4000u);  // until the next tick
  auto row = d->dbManager()->lastNetStatistics();
  EXPECT_EQ(row.wifi_flow, 0);
  EXPECT_EQ(row.year, 2015);
  counters->add(10, 0);
  tick();
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 10u);
  EXPECT_EQ(d->GetmymonthNetFlow3G(), 0u);
}

TEST_F(TrafficTest, TotalsPast32BitsComeBackWhole) {
  auto d = signedIn();
  auto db = d->dbManager();
  ASSERT_TRUE(db->insertNetStatisticsInfo({5000000000ULL, 3000000000ULL, 2015, 2, 6, 2}));
  ASSERT_TRUE(db->insertNetStatisticsInfo({5000000000ULL, 1, 2015, 2, 6, 3}));
  auto last = db->lastNetStatistics();
  EXPECT_EQ(last.mobile_flow, 5000000000LL);
  EXPECT_EQ(db->SumFlowOf3Gmonth(2015, 2), 10000000000LL);
  EXPECT_EQ(db->SumFlowOfWifimonth(2015, 2), 3000000001LL);
  EXPECT_EQ(db->SumFlowOf3Gweek(2015, 2, 6), 10000000000LL);
  EXPECT_EQ(db->SumFlowOfWifiweek(2015, 2, 7), 0);
  EXPECT_TRUE(db->beginTransaction());
  EXPECT_TRUE(db->rollback());
  EXPECT_FALSE(db->excuteSQLWithString("not sql"));
}

// 2014-12-31 23:59:52 in Shanghai.
class NewDayTest : public TrafficTest {
 protected:
  NewDayTest() : TrafficTest(1420041592.0) {}
};

TEST_F(NewDayTest, ANewDayStartsARowAndWeeksStayInTheirMonth) {
  auto d = signedIn();
  EXPECT_EQ(d->statisticsDay(), (StatisticsDay{2014, 12, 1, 4}));
  counters->add(100, 0);
  tick();  // 23:59:57
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 100u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 100u);
  counters->add(7, 0);
  tick();  // 00:00:02: a new day
  EXPECT_EQ(d->statisticsDay(), (StatisticsDay{2015, 1, 1, 5}));
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 0u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 0u);  // week 1 spans both months
  counters->add(50, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 50u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 50u);
  EXPECT_EQ(d->dbManager()->SumFlowOfWifiweek(2014, 12, 1), 100);
}

TEST_F(TrafficTest, TheLaunchesRowAndASessionsTotalsReachTheFile) {
  auto d = signedIn();
  // The launch's row of the day.
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {0}));
  counters->add(1000, 300);
  tick();
  counters->add(24, 0);
  tick();
  EXPECT_TRUE(fs::exists(dbPath() + "-wal")) << "the log is in use";
  EXPECT_EQ(rowsOfTheFileAlone(dbPath()), (std::vector<int64_t>{0})) << "the ticks are in the log";
  d->StopnetstatisticsTimer();  // the session's end
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {1024}));
}

// The launch's row, the ticks after a checkpoint (which start the log
// afresh) and a new session's: none syncs on the main thread; the
// checkpoints, which do, run elsewhere.
TEST_F(TrafficTest, NoStatementOnTheMainThreadSyncs) {
  SyncSpy spy;
  auto d = signedIn();
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {0}));
  counters->add(1000, 0);
  tick();
  counters->add(24, 0);
  tick();
  d->StopnetstatisticsTimer();
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {1024}));
  d->StartnetstatisticsTimer();
  h.settle();
  counters->add(1, 0);
  tick();
  EXPECT_EQ(d->dbManager()->lastNetStatistics().wifi_flow, 1025);
  EXPECT_EQ(SyncSpy::onMain(), 0);
  EXPECT_GT(SyncSpy::offMain(), 0) << "the spy saw no sync at all";
}

TEST_F(TrafficTest, TheAppsEndClosesTheDatabaseWithItsLogInTheFile) {
  auto d = signedIn();
  counters->add(5000, 0);
  tick();
  d->Setmyserverid(nullptr);  // no session of the platform's to end
  endMainJobSession(*d);
  EXPECT_FALSE(d->dbManager()->isOpen());
  struct stat st {};
  EXPECT_TRUE(stat((dbPath() + "-wal").c_str(), &st) != 0 || st.st_size == 0)
      << "a log of " << st.st_size << " bytes is left";
  EXPECT_EQ(rowsOfTheFileAlone(dbPath()), (std::vector<int64_t>{5000}));

  // The next start opens the file again and goes on from its totals.
  auto d2 = launch();
  EXPECT_TRUE(d2->dbManager()->isOpen());
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 5000u);
}

// A checkpoint asked while the GL driver loads has its thread's start
// waiting for the loader: the close does not wait for it (it folds the log
// in itself), and the checkpoint, once it begins, finds the database closed.
TEST_F(TrafficTest, TheCloseDoesNotWaitForACheckpointWhoseThreadHasNotBegun) {
  auto d = signedIn();
  counters->add(5000, 0);
  tick();
  platform_detail::loaderBusyBegins();
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "5000");
  if (!load.waitHolds()) {
    platform_detail::loaderBusyEnds();
    GTEST_SKIP() << "the stand-in did not load";
  }
  d->dbManager()->checkpointInBackground();
  d->dbManager()->close();
  const bool load_ended = load.ended();
  platform_detail::loaderBusyEnds();
  load.join();
  h.settle();
  EXPECT_FALSE(load_ended) << "the close waited for the checkpoint's thread to begin";
  EXPECT_FALSE(d->dbManager()->isOpen());
  EXPECT_EQ(rowsOfTheFileAlone(dbPath()), (std::vector<int64_t>{5000}));
}

TEST_F(TrafficTest, AFailedStatementIsLogged) {
  auto d = launch();
  std::vector<std::string> log;
  std::mutex m;
  auto previous = platform_test::setLogSink([&](const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    log.push_back(s);
  });
  EXPECT_FALSE(d->dbManager()->excuteSQLWithString("update NoSuchTable set x=1"));
  platform_test::setLogSink(previous);
  std::lock_guard<std::mutex> l(m);
  std::vector<std::string> mine;
  for (const std::string& s : log)
    if (s.find("statistics database") != std::string::npos) mine.push_back(s);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_NE(mine[0].find("update NoSuchTable set x=1"), std::string::npos) << mine[0];
  EXPECT_NE(mine[0].find("no such table"), std::string::npos) << mine[0];
}

// Holds the statistics database's open until released: the opening thread
// parks meanwhile, as the harness counts it.
class OpenHold {
 public:
  OpenHold() {
    QVDBManager::setOpenHook([this](const std::string&) {
      if (NSThread::isMainThread()) {
        ADD_FAILURE() << "the database is opened on the main thread";
        return;
      }
      parkThreadUntil([this] { return released_.load(); });
    });
  }
  ~OpenHold() {
    release();
    QVDBManager::setOpenHook(nullptr);
  }
  void release() {
    released_ = true;
    wakeParkedThreads();
  }

 private:
  std::atomic<bool> released_{false};
};

// The launch opens the database off the main thread. Traffic ticked before
// it is open goes into today's row once it is, on top of what the row
// held, counted once.
TEST_F(TrafficTest, ATickBeforeTheDatabaseIsOpenReachesTheFile) {
  auto d = signedIn();
  counters->add(1000, 0);
  tick();
  d->StopnetstatisticsTimer();
  QVDBManager::closeShared();  // the app's end
  ASSERT_EQ(rowsOfTheFileAlone(dbPath()), (std::vector<int64_t>{1000}));

  OpenHold hold;
  auto d2 = launch();
  EXPECT_FALSE(d2->dbManager()->openEnded()) << "the launch did not wait for the open";
  d2->Setmyserverid(d2.get());
  d2->StartnetstatisticsTimer();
  counters->add(500, 30);
  tick();
  EXPECT_FALSE(d2->dbManager()->isOpen());
  hold.release();
  h.settle();
  ASSERT_TRUE(d2->dbManager()->isOpen());
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 1500u);
  EXPECT_EQ(d2->GetmyCurDayFlow3G(), 30u);
  EXPECT_EQ(d2->GetmymonthNetFlowWifi(), 1500u) << "the sums are read as a tick reads them";
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {1500}));
  counters->add(24, 0);
  tick();
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 1524u);
  d2->StopnetstatisticsTimer();
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {1524}));
}

// The app's end waits for an open under way and puts what was ticked before
// it into the file, though no turn of the main loop has taken it yet.
TEST_F(TrafficTest, TheAppsEndKeepsATickMadeBeforeTheOpen) {
  OpenHold hold;
  auto d = signedIn();
  counters->add(900, 0);
  tick();
  d->Setmyserverid(nullptr);  // no session of the platform's to end
  std::thread releaser([&hold] { hold.release(); });
  endMainJobSession(*d);
  releaser.join();
  EXPECT_FALSE(d->dbManager()->isOpen());
  EXPECT_EQ(rowsOfTheFileAlone(dbPath()), (std::vector<int64_t>{900}));
}

// An open that does not end holds the app's end no longer than its bound;
// what it opens late is closed again.
TEST_F(TrafficTest, TheAppsEndWaitsForTheOpenBoundedly) {
  OpenHold hold;
  auto d = signedIn();
  counters->add(900, 0);
  tick();
  d->Setmyserverid(nullptr);
  d->setStatisticsOpenWait(0.01);
  std::atomic<bool> ended{false};
  performSelectorInBackground("app end", [d, &ended] {
    endMainJobSession(*d);
    ended = true;
  });
  h.settle();  // fails, naming the thread, when the end waits on
  EXPECT_TRUE(ended);
  EXPECT_TRUE(h.logContains("statistics database: still opening at the end"));
  hold.release();
  h.settle();
  EXPECT_TRUE(d->dbManager()->openEnded());
  EXPECT_FALSE(d->dbManager()->isOpen());
}

// A clear made before the open clears the stored month once it is open.
TEST_F(TrafficTest, AClearBeforeTheOpenClearsTheStoredMonth) {
  auto d = signedIn();
  counters->add(1000, 0);
  tick();
  d->StopnetstatisticsTimer();
  QVDBManager::closeShared();

  OpenHold hold;
  auto d2 = launch();
  d2->Setmyserverid(d2.get());
  d2->StartnetstatisticsTimer();
  counters->add(5, 0);
  tick();
  d2->CleanNetStatisticsInfo();
  counters->add(40, 0);
  tick();
  hold.release();
  h.settle();
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 40u);
  EXPECT_EQ(d2->dbManager()->lastNetStatistics().wifi_flow, 40);
  EXPECT_EQ(d2->dbManager()->SumFlowOfWifimonth(2015, 1), 40);
}

TEST_F(NewDayTest, ANewDaysRowReachesTheFile) {
  auto d = signedIn();
  counters->add(100, 0);
  tick();  // 23:59:57
  counters->add(7, 0);
  tick();  // 00:00:02: a new day, a new row
  // The old day keeps what its last tick before midnight wrote.
  EXPECT_TRUE(fileAloneComesToHold(dbPath(), {100, 0}));
}

}  // namespace
}  // namespace app_test
