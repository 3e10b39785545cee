// The history writer when the disk or another program gets in its way, fed as a scan feeds it
// (bursts every 10 ms at a steady rate). Each scenario prints what was fed, committed and
// dropped, and every state the store told, with the second it was told at.
//   bench_history_recovery full-disk [--rate N]        root: the data folder on a 2 MB tmpfs
//       (in a private mount namespace) that a 1 MB file fills; the file is removed 3 s after
//       the store says the disk is full; prints how long after that recording resumed.
//   bench_history_recovery reader-lock [--rate N] [--seconds N]   sqlite3-like reader open on
//       the file before the store starts, and another process holding the write lock for 7 s
//       from the 5th second on.
//   bench_history_recovery stuck [--rate N] [--seconds N]   every write hangs from the 2nd
//       second on (a VFS in front of the system's); prints the process's resident memory each
//       10 s, its peak, and how long the close took.
//   bench_history_recovery open [--megabytes N]        makes a history file of N MB (500) of
//       raw results and times PRAGMA quick_check and the store's whole open on it, with the
//       file out of the page cache and in it.
// Files go into a fresh folder under --folder (default /tmp), removed at the end.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryFaultyVfs.h"
#include "uHistoryStore.h"

namespace {

using TSteady = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TOptions {
  std::string Scenario;
  std::int64_t Rate = 16'382;
  int Seconds = 20;
  std::int64_t Megabytes = 500;
  QString Folder = QStringLiteral("/tmp");
};

TOptions Parse(int argc, char** argv) {
  TOptions options;
  if (argc >= 2) options.Scenario = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rate") options.Rate = std::atoll(argv[i + 1]);
    else if (name == "--seconds") options.Seconds = std::atoi(argv[i + 1]);
    else if (name == "--megabytes") options.Megabytes = std::atoll(argv[i + 1]);
    else if (name == "--folder") options.Folder = QString::fromLocal8Bit(argv[i + 1]);
    else options.Scenario.clear();
  }
  return options;
}

double Since(TSteady::time_point AStart) { return std::chrono::duration<double>(TSteady::now() - AStart).count(); }

std::int64_t CountResults(const QString& APath) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM results", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
      count = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The states the store told, each with its second.
class TTold {
 public:
  explicit TTold(TSteady::time_point AStart) : fStart(AStart) {}
  std::function<void(const THistoryState&)> Sink() {
    return [this](const THistoryState& AState) {
      std::lock_guard lock(fMutex);
      fTold.push_back({Since(fStart), AState});
    };
  }
  // The second the first state matching APredicate was told at, or -1.
  double When(const std::function<bool(const THistoryState&)>& APredicate) {
    std::lock_guard lock(fMutex);
    for (const auto& [at, state] : fTold)
      if (APredicate(state)) return at;
    return -1;
  }
  void Print() {
    std::lock_guard lock(fMutex);
    for (const auto& [at, state] : fTold)
      std::printf("  told at %6.2f s: %s\n", at,
                  qPrintable(!state.Problem.isEmpty() ? state.Problem : state.Note));
  }

 private:
  TSteady::time_point fStart;
  std::mutex fMutex;
  std::vector<std::pair<double, THistoryState>> fTold;
};

// Feeds AStore at ARate results a second in 10 ms bursts until AUntil answers true (checked
// every burst); answers how many were fed.
std::int64_t Feed(THistoryStore& AStore, std::int64_t ARate, const std::function<bool(double)>& AUntil) {
  std::vector<QString> targets;
  for (std::int64_t i = 0; i < ARate; ++i) targets.push_back(QStringLiteral("10.80.%1.%2").arg(i / 256).arg(i % 256));
  const TSteady::time_point start = TSteady::now();
  std::int64_t fed = 0;
  std::size_t next = 0;
  for (auto tick = start;; tick += 10ms) {
    std::this_thread::sleep_until(tick);
    const double elapsed = Since(start);
    if (AUntil(elapsed)) break;
    const auto due = static_cast<std::int64_t>(elapsed * static_cast<double>(ARate));
    std::vector<THistoryResult> burst;
    const THistoryTime now = SystemHistoryTime();
    for (; fed < due; ++fed, next = (next + 1) % targets.size())
      burst.push_back({now, targets[next], 0, 100 + fed % 900, targets[next]});
    AStore.Record(std::move(burst));
  }
  return fed;
}

int FullDisk(const TOptions& AOptions, const QString& AFolder) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "full-disk needs root (a tmpfs mounted in a private namespace)\n");
    return 2;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", AFolder.toLocal8Bit().constData(), "tmpfs", 0, "size=2m") != 0) {
    std::perror("mount");
    return 1;
  }
  const QString path = AFolder + QStringLiteral("/History.sqlite");
  const QString filler = AFolder + QStringLiteral("/filler");
  {
    QFile file(filler);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1024 * 1024, '\0')) != 1024 * 1024) return 1;
  }
  const TSteady::time_point start = TSteady::now();
  TTold told(start);
  auto store = std::make_unique<THistoryStore>(path, SystemHistoryTime, THistoryRetention{}, told.Sink());
  double freedAt = -1;
  const auto full = [](const THistoryState& s) { return s.Problem.contains(QLatin1String("the disk is full")); };
  const auto again = [](const THistoryState& s) { return s.Note.startsWith(QLatin1String("History is recorded again")); };
  const std::int64_t fed = Feed(*store, AOptions.Rate, [&](double AElapsed) {
    const double fullAt = told.When(full);
    if (freedAt < 0 && fullAt >= 0 && AElapsed >= fullAt + 3) {
      QFile::remove(filler);
      freedAt = Since(start);
    }
    return (freedAt >= 0 && told.When(again) >= 0) || AElapsed > 120;
  });
  store->Flush();
  const double resumedAt = told.When(again);
  store.reset();
  const std::int64_t committed = CountResults(path);
  std::printf("full-disk: 2 MB tmpfs, 1 MB of it taken until the store said the disk is full, rate %lld/s\n",
              static_cast<long long>(AOptions.Rate));
  told.Print();
  std::printf("  space returned at %.2f s; recording resumed %.2f s later\n", freedAt,
              resumedAt >= 0 ? resumedAt - freedAt : -1.0);
  std::printf("  results fed %lld, in the file %lld (the difference is what the note and the close gave up)\n",
              static_cast<long long>(fed), static_cast<long long>(committed));
  umount2(AFolder.toLocal8Bit().constData(), MNT_DETACH);  // so that the folder beneath is removed
  return resumedAt >= 0 && resumedAt - freedAt <= 10 ? 0 : 1;
}

int ReaderAndLock(const TOptions& AOptions, const QString& AFolder) {
  const QString path = AFolder + QStringLiteral("/History.sqlite");
  {
    THistoryStore made(path, SystemHistoryTime, THistoryRetention{});
    made.Record({{SystemHistoryTime(), QStringLiteral("10.0.0.1"), 0, 5, {}}});
  }
  int toLocker[2];
  if (pipe(toLocker) != 0) return 1;
  // Two other programs, started before any thread of ours: one reading, one writing for 7 s.
  const pid_t reader = fork();
  if (reader == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "SELECT count(*) FROM results", nullptr, nullptr, nullptr);
    sleep(static_cast<unsigned>(AOptions.Seconds + 30));  // killed at the end
    _exit(0);
  }
  const pid_t locker = fork();
  if (locker == 0) {
    char go = 0;
    if (read(toLocker[0], &go, 1) != 1) _exit(1);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10'000);
    const TSteady::time_point asked = TSteady::now();
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::printf("  foreign write lock %s after %.2f s of waiting for it\n",
                rc == SQLITE_OK ? "taken for 7 s" : sqlite3_errmsg(db), Since(asked));
    std::fflush(stdout);
    sleep(7);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  std::this_thread::sleep_for(500ms);  // the reader has the file open
  const TSteady::time_point start = TSteady::now();
  TTold told(start);
  auto store = std::make_unique<THistoryStore>(path, SystemHistoryTime, THistoryRetention{}, told.Sink());
  bool signalled = false;
  const std::int64_t fed = Feed(*store, AOptions.Rate, [&](double AElapsed) {
    if (!signalled && AElapsed >= 5) signalled = write(toLocker[1], "g", 1) == 1;
    return AElapsed >= AOptions.Seconds;
  });
  waitpid(locker, nullptr, 0);
  for (int i = 0; i < 100 && !store->State().Recording; ++i) std::this_thread::sleep_for(100ms);
  store->Flush();
  const bool recording = store->State().Recording;
  store.reset();
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  const std::int64_t committed = CountResults(path) - 1;
  std::printf("reader-lock: a reader open before the start, a 7 s foreign write lock from 5 s, %d s at %lld/s\n",
              AOptions.Seconds, static_cast<long long>(AOptions.Rate));
  told.Print();
  std::printf("  results fed %lld, committed %lld, lost %lld; %s at the end\n", static_cast<long long>(fed),
              static_cast<long long>(committed), static_cast<long long>(fed - committed),
              recording ? "recording" : "not recording");
  return fed == committed ? 0 : 1;
}

int Stuck(const TOptions& AOptions, const QString& AFolder) {
  THistoryFaultyVfs& vfs = THistoryFaultyVfs::Install();
  const QString path = AFolder + QStringLiteral("/History.sqlite");
  const TSteady::time_point start = TSteady::now();
  TTold told(start);
  auto store = std::make_unique<THistoryStore>(path, SystemHistoryTime, THistoryRetention{}, told.Sink());
  const long before = ResidentKilobytes();
  long peak = before;
  double lastPrint = 0;
  std::printf("stuck: every write hangs from 2 s on; %d s at %lld/s; queue bound %zu results\n", AOptions.Seconds,
              static_cast<long long>(AOptions.Rate), THistoryStore::kMaxQueuedResults);
  const std::int64_t fed = Feed(*store, AOptions.Rate, [&](double AElapsed) {
    if (AElapsed >= 2) vfs.Stall(true);
    peak = std::max(peak, ResidentKilobytes());
    if (AElapsed - lastPrint >= 10) {
      lastPrint = AElapsed;
      std::printf("  at %3.0f s: resident %6.1f MB\n", AElapsed, static_cast<double>(ResidentKilobytes()) / 1024);
      std::fflush(stdout);
    }
    return AElapsed >= AOptions.Seconds;
  });
  const TSteady::time_point closing = TSteady::now();
  store.reset();
  const double closeSeconds = Since(closing);
  told.Print();
  std::printf("  fed %lld; resident before %.1f MB, peak %.1f MB (%.1f MB above)\n", static_cast<long long>(fed),
              static_cast<double>(before) / 1024, static_cast<double>(peak) / 1024,
              static_cast<double>(peak - before) / 1024);
  std::printf("  the close took %.2f s with the disk still stuck\n", closeSeconds);
  vfs.Stall(false);
  vfs.WaitForNoOpenFiles();
  return 0;
}

// Raw results straight into the store's table until the file is AMegabytes large.
bool MakeLargeFile(const QString& APath, std::int64_t AMegabytes) {
  {
    THistoryStore made(APath, SystemHistoryTime, THistoryRetention{});
    made.Flush();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(APath.toUtf8().constData(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)"
               " INSERT INTO targets(id, address) SELECT i + 1, '10.90.' || (i / 256) || '.' || (i % 256) FROM n",
               nullptr, nullptr, nullptr);
  const std::int64_t start = 1'700'000'000;
  for (std::int64_t second = start;; second += 1000) {
    // 1000 targets a second, 1000 seconds a transaction.
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)"
        " INSERT INTO results(second, target, at, kind, rtt_us) SELECT " +
        std::to_string(second) + " + i / 1000, i % 1000 + 1, (" + std::to_string(second) +
        " + i / 1000) * 1000 + i % 7, CASE WHEN i % 20 = 0 THEN 2 ELSE 0 END,"
        " CASE WHEN i % 20 = 0 THEN NULL ELSE 200 + i % 3000 END FROM n";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      sqlite3_close(db);
      return false;
    }
    if (QFileInfo(APath).size() + QFileInfo(APath + QStringLiteral("-wal")).size() >= AMegabytes * 1'000'000) break;
  }
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return true;
}

void DropFromPageCache(const QString& APath) {
  const int fd = ::open(APath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double TimeQuickCheck(const QString& APath, std::string& AVerdict) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  const TSteady::time_point start = TSteady::now();
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW)
    AVerdict = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  const double seconds = Since(start);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return seconds;
}

// The store's open as the program's start has it: from the constructor to the first result committed.
double TimeOpen(const QString& APath, bool& ARecording) {
  const TSteady::time_point start = TSteady::now();
  THistoryStore store(APath, SystemHistoryTime, THistoryRetention{});
  store.Record({{SystemHistoryTime(), QStringLiteral("10.0.0.1"), 0, 5, {}}});
  store.Flush();
  const double seconds = Since(start);
  ARecording = store.State().Recording;
  return seconds;
}

int Open(const TOptions& AOptions, const QString& AFolder) {
  const QString path = AFolder + QStringLiteral("/History.sqlite");
  const TSteady::time_point making = TSteady::now();
  if (!MakeLargeFile(path, AOptions.Megabytes)) return 1;
  std::printf("open: a file of %.1f MB (%lld results) made in %.1f s\n", static_cast<double>(QFileInfo(path).size()) / 1e6,
              static_cast<long long>(CountResults(path)), Since(making));
  for (const bool cold : {true, false}) {
    std::string verdict;
    if (cold) DropFromPageCache(path);
    const double check = TimeQuickCheck(path, verdict);
    if (cold) DropFromPageCache(path);
    bool recording = false;
    const double open = TimeOpen(path, recording);
    std::printf("  %s: PRAGMA quick_check %.2f s (%s); the store's open to its first commit %.2f s (%s)\n",
                cold ? "out of the page cache" : "in the page cache", check, verdict.c_str(), open,
                recording ? "recording" : "not recording");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);
  QTemporaryDir folder(options.Folder + QStringLiteral("/bench_history_recovery-XXXXXX"));
  if (!folder.isValid()) return 1;
  if (options.Scenario == "full-disk") return FullDisk(options, folder.path());
  if (options.Scenario == "reader-lock") return ReaderAndLock(options, folder.path());
  if (options.Scenario == "stuck") return Stuck(options, folder.path());
  if (options.Scenario == "open") return Open(options, folder.path());
  std::fprintf(stderr,
               "usage: bench_history_recovery full-disk|reader-lock|stuck|open [--rate N] [--seconds N]"
               " [--megabytes N] [--folder DIR]\n");
  return 2;
}
