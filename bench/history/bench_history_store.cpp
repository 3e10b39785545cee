// Feeds the real history store with results at a steady rate (16,382 a second by default: a
// /18 pinged once a second) for a number of seconds, in bursts every 10 ms as the scan hands
// them over, then prints what was fed, committed and lost, the writer thread's CPU as a share
// of one core, the longest Record() call and the file's size.
//   bench_history_store [--seconds N] [--rate PER_SECOND] [--folder DIR]
// The file goes into a fresh folder under DIR (default /tmp), removed at the end.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "uHistoryStore.h"

namespace {

using TSteady = std::chrono::steady_clock;

struct TOptions {
  int Seconds = 600;
  std::int64_t Rate = 16'382;
  QString Folder = QStringLiteral("/tmp");
};

TOptions Parse(int argc, char** argv) {
  TOptions options;
  // Arguments are read as name and value pairs, which is why the index moves by two. A name that
  // is not one of the three ends the program with status 2 before anything is created.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") options.Seconds = std::atoi(argv[i + 1]);
    else if (name == "--rate") options.Rate = std::atoll(argv[i + 1]);
    else if (name == "--folder") options.Folder = QString::fromLocal8Bit(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: bench_history_store [--seconds N] [--rate PER_SECOND] [--folder DIR]\n");
      std::exit(2);
    }
  }
  return options;
}

// Counts through a read-only connection of its own instead of asking the store, so the figure is
// what the file really holds. The -1 survives a failed open, prepare or step, and since it can't
// equal the number fed, main then exits with 1.
std::int64_t CountResults(const QString& APath) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM results", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
      count = sqlite3_column_int64(query, 0);
    // The statement goes before the connection, because sqlite3_close refuses while a statement is
    // still open. Both calls accept null, so the failure paths need no branch of their own.
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

// Sums whatever files lie in the folder, so a -wal or -shm beside the database counts towards the
// size.
std::int64_t FolderBytes(const QString& AFolder) {
  std::int64_t bytes = 0;
  for (const QFileInfo& info : QDir(AFolder).entryInfoList(QDir::Files)) bytes += info.size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);
  QTemporaryDir folder(options.Folder + QStringLiteral("/bench_history-XXXXXX"));
  if (!folder.isValid()) {
    std::fprintf(stderr, "bench_history_store: cannot make a folder under %s\n", qPrintable(options.Folder));
    return 1;
  }
  const QString path = folder.filePath(QStringLiteral("History.sqlite"));
  // There are as many targets as results per second, so going round the list gives each target
  // about one result a second. Index 300, for example, ends in 1 and 44.
  std::vector<QString> targets;
  for (std::int64_t i = 0; i < options.Rate; ++i)
    targets.push_back(QStringLiteral("10.80.%1.%2").arg(i / 256).arg(i % 256));

  // The fixed seed makes each run draw the same losses and round trips; only how they are cut into
  // bursts depends on timing.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::int64_t> roundTrip(80, 5000);
  std::int64_t fed = 0;
  std::size_t next = 0;
  // The writer's share of one core over each minute, to show whether its cost grows with the file.
  auto minuteStart = TSteady::now();
  double minuteCpu = 0;
  TSteady::duration longestRecord{};
  const auto start = TSteady::now();
  const auto end = start + std::chrono::seconds(options.Seconds);
  auto store = std::make_unique<THistoryStore>(path, SystemHistoryTime, THistoryRetention{});
  // Ticks are absolute times counted from the start, so a late round does not push back those
  // after it: sleep_until returns at once until the loop has caught up.
  for (auto tick = start; tick < end; tick += std::chrono::milliseconds(10)) {
    std::this_thread::sleep_until(tick);
    const double elapsed = std::chrono::duration<double>(TSteady::now() - start).count();
    // The burst size comes from the time elapsed, not from a fixed share per tick, so lateness is
    // made up. At the default rate 163 results are due after 10 ms and 327 after 20 ms, which
    // makes the second burst 164.
    const auto due = static_cast<std::int64_t>(elapsed * static_cast<double>(options.Rate));
    std::vector<THistoryResult> burst;
    burst.reserve(static_cast<std::size_t>(due - fed));
    const THistoryTime now = SystemHistoryTime();
    for (; fed < due; ++fed, next = (next + 1) % targets.size()) {
      const bool answered = percent(random) < 95;
      burst.push_back({now, targets[next], answered ? 0 : 2, answered ? roundTrip(random) : -1,
                       answered ? targets[next] : QString()});
    }
    // Only the hand-over is timed, without the making of the burst: this is how long Record()
    // holds up its caller.
    const auto before = TSteady::now();
    store->Record(std::move(burst));
    longestRecord = std::max(longestRecord, TSteady::now() - before);
    if (TSteady::now() - minuteStart >= std::chrono::minutes(1)) {
      // The CPU time is a running total, so the last minute's figure is subtracted: from 3.0 s to
      // 4.2 s over 60 s prints 2.0%.
      const double cpuNow = std::chrono::duration<double>(store->WriterCpuTime()).count();
      const double span = std::chrono::duration<double>(TSteady::now() - minuteStart).count();
      std::printf("  minute %lld: writer %.1f%%\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(TSteady::now() - start).count()),
                  100.0 * (cpuNow - minuteCpu) / span);
      std::fflush(stdout);
      minuteCpu = cpuNow;
      minuteStart = TSteady::now();
    }
  }
  const auto fedEnd = TSteady::now();
  // Flushed before the CPU time is read, so the work on the last bursts is part of the figure, and
  // the wall time below runs to the same point.
  store->Flush();
  const auto flushed = TSteady::now();
  const double cpu = std::chrono::duration<double>(store->WriterCpuTime()).count();
  const bool recording = store->State().Recording;
  const QString problem = store->State().Problem;
  // The store must be gone before the file is counted, and its CPU time and state have to be read
  // before this.
  store.reset();
  const double wall = std::chrono::duration<double>(flushed - start).count();
  const std::int64_t committed = CountResults(path);
  std::printf("seconds %d, rate %lld/s\n", options.Seconds, static_cast<long long>(options.Rate));
  std::printf("results fed %lld, committed %lld, lost %lld\n", static_cast<long long>(fed),
              static_cast<long long>(committed), static_cast<long long>(fed - committed));
  std::printf("writer CPU %.2f s over %.1f s: %.1f%% of one core\n", cpu, wall, 100.0 * cpu / wall);
  std::printf("final flush %.0f ms, longest Record() %.3f ms\n",
              std::chrono::duration<double, std::milli>(flushed - fedEnd).count(),
              std::chrono::duration<double, std::milli>(longestRecord).count());
  std::printf("file: %.1f MB; %s\n", static_cast<double>(FolderBytes(folder.path())) / 1e6,
              recording ? "recording" : qPrintable(problem));
  return fed == committed ? 0 : 1;
}
