// A restart with many devices and a day of history: fills a fresh file through the store's own
// schema with D devices (4,096 by default) and a day of results (a round every 12 s over the
// last hour, every 5 min before) and events, one device in sixteen down when Ostavel stopped
// (its outage closed by the stop), then starts as the window does: the history is read back in
// the background while the first round of results comes in and is held, and the verdicts are
// restored. Prints how long the read and the whole restore took, and what the first round
// after the start told: notifications and events (targets: restored within 1 s; none of either).
//   bench_restart [--devices D] [--runs R] [--folder DIR]
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uAlertCenter.h"
#include "uHistoryRecorder.h"
#include "uHistoryRestore.h"
#include "uHistoryStore.h"
#include "uOptions.h"
#include "uScanEvents.h"
#include "uSqlite.h"

namespace {

using TSteady = std::chrono::steady_clock;
constexpr THistoryTime kSecond = 1000;
constexpr THistoryTime kHour = 3600 * kSecond;
constexpr THistoryTime kLastHourRound = 12 * kSecond;
constexpr THistoryTime kEarlierRound = 300 * kSecond;
constexpr THistoryTime kOffFor = 2 * 60 * kSecond;  // Ostavel was off this long
constexpr int kDownEvery = 16;

struct TBenchOptions {
  int Devices = 4096;
  int Runs = 5;
  QString Folder = QStringLiteral("/tmp");
};

TBenchOptions Parse(int argc, char** argv) {
  TBenchOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--devices") options.Devices = std::atoi(argv[i + 1]);
    else if (name == "--runs") options.Runs = std::atoi(argv[i + 1]);
    else if (name == "--folder") options.Folder = QString::fromLocal8Bit(argv[i + 1]);
    else options.Devices = 0;
  }
  if (options.Devices < 1 || options.Runs < 1) {
    std::fprintf(stderr, "usage: bench_restart [--devices D] [--runs R] [--folder DIR]\n");
    std::exit(2);
  }
  return options;
}

QString Address(int ADevice) { return QStringLiteral("10.84.%1.%2").arg(ADevice / 250).arg(1 + ADevice % 250); }
bool DownAtStop(int ADevice) { return ADevice % kDownEvery == 3; }

// A day up to AStop: every device up from the day's start; those down at the stop went down
// half an hour before it, and their outage was closed at the stop.
void Fill(const QString& APath, int ADevices, THistoryTime AStop) {
  {
    THistoryStore store(APath, SystemHistoryTime, THistoryRetention{});  // the schema, as the program makes it
    store.Flush();
  }
  const THistoryTime dayStart = AStop - 24 * kHour;
  const THistoryTime wentDown = AStop - kHour / 2;
  TSqliteConnection db(APath, SQLITE_OPEN_READWRITE);
  db.Execute("PRAGMA journal_mode = WAL");
  TSqliteStatement target(db, "INSERT INTO targets(id, address) VALUES (?1, ?2)");
  TSqliteStatement event(db,
                         "INSERT INTO events(at, target, name, old_state, new_state, outage_ms)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  TSqliteStatement result(db, "INSERT INTO results(second, target, at, kind, rtt_us) VALUES (?1, ?2, ?3, ?4, ?5)");
  TSqliteTransaction transaction(db);
  auto addEvent = [&](THistoryTime AAt, int ADevice, const char* AOld, const char* ANew, THistoryTime AOutage) {
    event.Bind(1, AAt);
    event.Bind(2, std::int64_t{ADevice + 1});
    event.Bind(3, QStringLiteral("device %1").arg(ADevice));
    event.Bind(4, QString::fromLatin1(AOld));
    event.Bind(5, QString::fromLatin1(ANew));
    event.Bind(6, AOutage);
    event.Run();
  };
  for (int d = 0; d < ADevices; ++d) {
    target.Bind(1, std::int64_t{d + 1});
    target.Bind(2, Address(d));
    target.Run();
    addEvent(dayStart, d, "unknown", "up", 0);
    if (!DownAtStop(d)) continue;
    addEvent(wentDown, d, "up", "down", 0);
    addEvent(AStop, d, "down", "unknown", AStop - wentDown);
  }
  for (THistoryTime round = dayStart; round <= AStop;
       round += round < AStop - kHour ? kEarlierRound : kLastHourRound) {
    for (int d = 0; d < ADevices; ++d) {
      const THistoryTime at = round + d % 1000;
      const bool lost = DownAtStop(d) && at >= wentDown;
      result.Bind(1, at / 1000);
      result.Bind(2, std::int64_t{d + 1});
      result.Bind(3, at);
      result.Bind(4, std::int64_t{lost ? 1 : 0});
      if (lost) result.BindNull(5);
      else result.Bind(5, std::int64_t{800 + d % 400});
      result.Run();
    }
  }
  transaction.Commit();
}

double MsSince(TSteady::time_point ABegan) {
  return std::chrono::duration<double, std::milli>(TSteady::now() - ABegan).count();
}

class TCountingSink : public THistorySink {
 public:
  int Events = 0;
  int Outages = 0;
  void Record(std::vector<THistoryResult>) override {}
  void RecordEvent(const THistoryEvent& AEvent) override { ++(AEvent.OutageOnly ? Outages : Events); }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TBenchOptions options = Parse(argc, argv);
  QTemporaryDir dir(QDir(options.Folder).filePath(QStringLiteral("bench_restart-XXXXXX")));
  if (!dir.isValid()) return 1;
  const QString path = dir.filePath(QStringLiteral("History.sqlite"));
  const THistoryTime stop = SystemHistoryTime() - kOffFor;
  const auto filling = TSteady::now();
  Fill(path, options.Devices, stop);
  const std::int64_t results = [&] {
    TSqliteConnection db(path, SQLITE_OPEN_READONLY);
    return db.QueryInteger("SELECT count(*) FROM results");
  }();
  std::printf("%d devices, %lld results and %d down at the stop, written in %.1f s\n", options.Devices,
              static_cast<long long>(results), (options.Devices + kDownEvery - 4) / kDownEvery,
              MsSince(filling) / 1000.0);

  std::vector<QString> targets;
  for (int d = 0; d < options.Devices; ++d) targets.push_back(Address(d));
  std::vector<double> reads, resultReads;
  for (int run = 0; run < options.Runs; ++run) {
    const std::atomic<bool> cancel{false};
    QString problem;
    const auto began = TSteady::now();
    const std::vector<THistoryRestored> restored = ReadHistoryRestore(
        path, targets, SystemHistoryTime(), TDeviceStats::kRecentCount, THistoryRestorePart::Verdicts, cancel, problem);
    reads.push_back(MsSince(began));
    const auto resultsBegan = TSteady::now();
    ReadHistoryRestore(path, targets, SystemHistoryTime(), TDeviceStats::kRecentCount, THistoryRestorePart::Results,
                       cancel, problem);
    resultReads.push_back(MsSince(resultsBegan));
    if (!problem.isEmpty() || restored.size() != targets.size()) {
      std::fprintf(stderr, "the read failed: %s\n", qPrintable(problem));
      return 1;
    }
  }
  std::sort(reads.begin(), reads.end());
  std::sort(resultReads.begin(), resultReads.end());
  std::printf("read back: verdicts median %.0f ms (slowest %.0f), the last hour's results median %.0f ms (slowest %.0f)"
              " over %d runs\n",
              reads[reads.size() / 2], reads.back(), resultReads[resultReads.size() / 2], resultReads.back(), options.Runs);

  // As the window starts: the restore in the background, the first round held meanwhile.
  TScanEvents scan;
  TCountingSink sink;
  THistoryRecorder recorder(SystemHistoryTime, &sink);
  QObject::connect(&scan, &TScanEvents::PingResults, &recorder, &THistoryRecorder::PingResults);
  TAlertCenter center(SystemHistoryTime, scan, recorder);
  TOptions alertOptions;
  center.SetDesktopAllowed(false);  // the monitor still marks what would be told
  center.ApplyOptions(alertOptions);
  int told = 0;
  QObject::connect(&center, &TAlertCenter::Alert, [&told](const TAlert& AAlert) { told += AAlert.Notify ? 1 : 0; });
  bool done = false;
  bool resultsDone = false;
  double restoredMs = 0;
  QObject::connect(&center, &TAlertCenter::ResultsRestored, [&resultsDone] { resultsDone = true; });
  std::vector<THistoryRecorder::TRestoreDevice> devices;
  for (int d = 0; d < options.Devices; ++d) devices.push_back({static_cast<std::uint64_t>(d + 1), Address(d), QStringLiteral("device %1").arg(d)});
  const auto began = TSteady::now();
  QObject::connect(&center, &TAlertCenter::Restored, [&] {
    done = true;
    restoredMs = MsSince(began);
  });
  center.RestoreFrom(path, devices);
  const double started = MsSince(began);
  for (int round = 0; round < 3; ++round) {  // the down ones stay down
    TPingOutcomes outcomes;
    for (int d = 0; d < options.Devices; ++d) {
      TPingOutcome outcome;
      outcome.DeviceId = static_cast<std::uint64_t>(d + 1);
      outcome.IP = Address(d);
      outcome.Name = QStringLiteral("device %1").arg(d);
      outcome.Online = !DownAtStop(d);
      outcome.Status = outcome.Online ? rsEcho : rsTimeOut;
      outcome.RoundTripMicros = 900;
      outcomes.push_back(outcome);
    }
    emit scan.PingResults(outcomes);
  }
  const QDeadlineTimer deadline(30'000);
  while (!resultsDone && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double allMs = MsSince(began);
  int down = 0;
  for (int d = 0; d < options.Devices; ++d) {
    const TDeviceStats* stats = recorder.StatsOf(static_cast<std::uint64_t>(d + 1));
    if (stats && stats->Verdict() == TVerdict::Down) ++down;
  }
  std::printf("restore: started in %.1f ms (the window thread's share), verdicts restored %.0f ms after "
              "(target 1000 ms), loss and History bars %.0f ms after: %d down; after 3 rounds: %d notifications, "
              "%d events, %d outages going on\n",
              started, restoredMs, allMs, down, told, sink.Events, sink.Outages);
  return done && told == 0 && sink.Events == 0 ? 0 : 1;
}
