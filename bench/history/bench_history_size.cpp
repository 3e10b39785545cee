// Fills a fresh History.sqlite as 30 days of 100 devices pinged once a second leave it, then
// prints the file's size (main file and -wal after a checkpoint), the bytes and rows of each
// table and index, and whether it is within 500 MB.
//   bench_history_size FOLDER [--devices N] [--days N]
// XDG_DATA_HOME is pointed at FOLDER, so the file is FOLDER/Kelvaro/Ostavel/History.sqlite, as
// the program would find it (bench_ui_start --history FOLDER starts the window on it). The file
// is left there; an earlier one is replaced.
//
// How the tiers are made, so that the run takes minutes rather than 30 days:
// - the last KeepRawHours (24 h) of results go through the real store as fast as its writer
//   takes them, the simulated clock moving with them, and the store aggregates their minutes
//   itself as the clock passes them;
// - the minutes and hours before that (29 days of them: aggregating them from raw results
//   would mean feeding 250 M results) are inserted directly into the store's tables, each made
//   by the store's own AggregateResults from its 60 or 3600 round trips, and the file marked
//   as holding raw results from where they start;
// - the hours of the last day are made by the store's own aggregation;
// - one outage a day per device: the older ones inserted directly (events and outages), the
//   last day's through the store's RecordEvent, with their pings lost.
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "uHistoryMaintenance.h"
#include "uHistoryStore.h"
#include "uSqlite.h"

namespace {

using TSteady = std::chrono::steady_clock;
constexpr THistoryTime kSecondMs = 1000;
constexpr THistoryTime kOutageMs = 30 * kSecondMs;
constexpr double kTargetMB = 500;

struct TOptions {
  QString Folder;
  int Devices = 100;
  int Days = 30;
};

TOptions Parse(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--devices" && i + 1 < argc) options.Devices = std::atoi(argv[++i]);
    else if (arg == "--days" && i + 1 < argc) options.Days = std::atoi(argv[++i]);
    else if (options.Folder.isEmpty() && !arg.starts_with("--")) options.Folder = QString::fromLocal8Bit(argv[i]);
    else options.Folder.clear(), i = argc;
  }
  if (options.Folder.isEmpty() || options.Devices < 1 || options.Days < 2) {
    std::fprintf(stderr, "usage: bench_history_size FOLDER [--devices N] [--days N (>= 2)]\n");
    std::exit(2);
  }
  return options;
}

QString Address(int ADevice) { return QStringLiteral("10.81.%1.%2").arg(ADevice / 250).arg(1 + ADevice % 250); }

// A device's round trips wander around its own base, as a LAN's do.
struct TPings {
  std::mt19937 Random{11};
  std::uniform_int_distribution<int> Percent{0, 99};
  std::uniform_int_distribution<std::int64_t> Jitter{0, 400};
  std::int64_t RoundTrip(int ADevice) { return 250 + 37 * (ADevice % 20) + Jitter(Random); }
  bool Lost() { return Percent(Random) < 2; }
};

// Outage of ADevice on day ADay: starts at a time of day of its own.
THistoryTime OutageStart(THistoryTime ADayStart, int ADevice) {
  return ADayStart + (ADevice * 7919 % 86'000) * kSecondMs;
}

double Seconds(TSteady::time_point AFrom) { return std::chrono::duration<double>(TSteady::now() - AFrom).count(); }

// The history before the raw results: targets, minutes, events and outages, as the store keeps
// them, written in one transaction per day.
void InsertOlderTiers(const QString& APath, const TOptions& AOptions, THistoryTime AStart, THistoryTime ARawStart) {
  TSqliteConnection db(APath, SQLITE_OPEN_READWRITE);
  db.Execute("PRAGMA busy_timeout = 5000");
  TSqliteStatement target(db, "INSERT INTO targets(id, address) VALUES (?1, ?2)");
  TSqliteStatement minute(db,
                          "INSERT INTO minutes(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  TSqliteStatement event(db,
                         "INSERT INTO events(at, target, name, old_state, new_state, outage_ms)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  TSqliteStatement outage(db, "INSERT INTO outages(target, started_at, ended_at) VALUES (?1, ?2, ?3)");
  TSqliteStatement hour(db,
                        "INSERT INTO hours(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  TSqliteStatement rawSince(db, "UPDATE raw_since SET at = ?1");
  {
    TSqliteTransaction transaction(db);
    for (int d = 0; d < AOptions.Devices; ++d) {
      target.Bind(1, std::int64_t{d + 1});
      target.Bind(2, Address(d));
      target.Run();
    }
    transaction.Commit();
  }
  TPings pings;
  auto optionalMicros = [](std::int64_t AMicros) {
    return AMicros < 0 ? std::nullopt : std::optional<std::int64_t>(AMicros);
  };
  auto insert = [&](TSqliteStatement& AInsert, int ADevice, const THistoryPoint& APoint) {
    AInsert.Bind(1, std::int64_t{ADevice + 1});
    AInsert.Bind(2, APoint.At);
    AInsert.Bind(3, std::int64_t{APoint.Sent});
    AInsert.Bind(4, std::int64_t{APoint.Lost});
    AInsert.Bind(5, optionalMicros(APoint.MinMicros));
    AInsert.Bind(6, optionalMicros(APoint.MedianMicros));
    AInsert.Bind(7, optionalMicros(APoint.MaxMicros));
    AInsert.Bind(8, APoint.MeanMicros < 0 ? std::nullopt : std::optional<double>(APoint.MeanMicros));
    AInsert.Run();
  };
  for (THistoryTime day = AStart; day < ARawStart; day += kDayMs) {
    TSqliteTransaction transaction(db);
    // Hours as the store makes them: from the hour's round trips, not from its minutes.
    std::vector<std::vector<std::int64_t>> hourTrips(static_cast<std::size_t>(AOptions.Devices));
    for (THistoryTime at = day; at < day + kDayMs; at += kMinuteMs) {
      for (int d = 0; d < AOptions.Devices; ++d) {
        const THistoryTime down = OutageStart(day, d);
        std::vector<std::int64_t> roundTrips;
        for (THistoryTime s = at; s < at + kMinuteMs; s += kSecondMs)
          if (!pings.Lost() && (s < down || s >= down + kOutageMs)) roundTrips.push_back(pings.RoundTrip(d));
        auto& trips = hourTrips[static_cast<std::size_t>(d)];
        trips.insert(trips.end(), roundTrips.begin(), roundTrips.end());
        insert(minute, d, AggregateResults(at, 60, std::move(roundTrips)));
      }
      if ((at + kMinuteMs - day) % kHourMs != 0) continue;  // 60 minutes from the day's start
      for (int d = 0; d < AOptions.Devices; ++d)
        insert(hour, d, AggregateResults(at + kMinuteMs - kHourMs, 3600, std::exchange(hourTrips[static_cast<std::size_t>(d)], {})));
    }
    for (int d = 0; d < AOptions.Devices; ++d) {
      const THistoryTime down = OutageStart(day, d) + 3 * kSecondMs;  // the third lost ping
      const THistoryTime up = OutageStart(day, d) + kOutageMs;
      for (const auto& [at, from, to, length] : {std::tuple{down, "up", "down", THistoryTime{0}},
                                                  std::tuple{up, "down", "up", up - down}}) {
        event.Bind(1, at);
        event.Bind(2, std::int64_t{d + 1});
        event.Bind(3, QStringLiteral("device %1").arg(d + 1));
        event.Bind(4, QString::fromLatin1(from));
        event.Bind(5, QString::fromLatin1(to));
        event.Bind(6, length);
        event.Run();
      }
      outage.Bind(1, std::int64_t{d + 1});
      outage.Bind(2, down);
      outage.Bind(3, up);
      outage.Run();
    }
    transaction.Commit();
  }
  rawSince.Bind(1, ARawStart);  // as retention leaves it: raw results from here on
  rawSince.Run();
}

// The last day through the store, one simulated second after another, as fast as it commits.
void FeedRawResults(THistoryStore& AStore, std::atomic<THistoryTime>& AClock, const TOptions& AOptions,
                    THistoryTime ARawStart, THistoryTime AEnd) {
  TPings pings;
  std::vector<THistoryResult> burst;
  for (THistoryTime second = ARawStart; second < AEnd; second += kSecondMs) {
    AClock = second;
    for (int d = 0; d < AOptions.Devices; ++d) {
      const THistoryTime at = second + d * 10 % kSecondMs;  // the scan spreads its pings
      const THistoryTime down = OutageStart(second - (second - ARawStart) % kDayMs, d);
      const bool outage = at >= down && at < down + kOutageMs;
      const QString target = Address(d);
      if (outage || pings.Lost()) burst.push_back({at, target, 2, -1, QString()});
      else burst.push_back({at, target, 0, pings.RoundTrip(d), target});
      if (at == down + 2 * kSecondMs) AStore.RecordEvent({at, target, QStringLiteral("device %1").arg(d + 1), "up", "down", 0});
      if (at == down + kOutageMs) AStore.RecordEvent({at, target, QStringLiteral("device %1").arg(d + 1), "down", "up", kOutageMs - 2 * kSecondMs});
    }
    if ((second / kSecondMs) % 10 == 9) AStore.Record(std::exchange(burst, {}));
    if ((second / kSecondMs) % 600 == 599) AStore.Flush();  // keeps what waits in memory small
  }
  AStore.Record(std::move(burst));
  AStore.Flush();
}

std::int64_t FileBytes(const QString& APath) { return QFileInfo(APath).size(); }

void PrintTables(const QString& APath) {
  TSqliteConnection db(APath, SQLITE_OPEN_READONLY);
  try {
    TSqliteStatement sizes(db,
                           "SELECT s.name, sum(s.pgsize), m.type, m.tbl_name FROM dbstat s"
                           " JOIN sqlite_schema m ON m.name = s.name GROUP BY s.name ORDER BY m.tbl_name, m.type DESC");
    std::printf("%-24s %12s %12s\n", "table / index", "MB", "rows");
    while (sizes.Step()) {
      const QString name = sizes.Text(0);
      const bool table = sizes.Text(2) == QLatin1String("table");
      std::int64_t rows = -1;
      if (table) rows = db.QueryInteger(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(name).toUtf8().constData());
      std::printf("%-24s %12.1f %12s\n", qPrintable(table ? name : QStringLiteral("  ") + name),
                  static_cast<double>(sizes.Integer(1)) / 1e6,
                  rows < 0 ? "" : std::to_string(rows).c_str());
    }
  } catch (const ESqlite& e) {
    std::printf("no per-table sizes (%s)\n", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);
  if (!QDir().mkpath(options.Folder)) return 1;
  qputenv("XDG_DATA_HOME", QFileInfo(options.Folder).absoluteFilePath().toLocal8Bit());
  const QString path = DefaultHistoryPath();
  for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));

  const THistoryTime end = SystemHistoryTime() / kSecondMs * kSecondMs;
  const THistoryTime rawStart = end - kDayMs;
  const THistoryTime start = end - options.Days * kDayMs;
  std::atomic<THistoryTime> clock{start};
  auto simulated = [&clock] { return clock.load(); };
  const auto began = TSteady::now();
  {
    THistoryStore store(path, simulated, THistoryRetention{});  // makes the file and its tables
    store.Flush();
  }
  InsertOlderTiers(path, options, start, rawStart);
  const double olderSeconds = Seconds(began);
  const auto fed = TSteady::now();
  double cpu = 0;
  {
    THistoryStore store(path, simulated, THistoryRetention{});
    FeedRawResults(store, clock, options, rawStart, end);
    const double feedSeconds = Seconds(fed);
    clock = end;
    store.CatchUp();
    cpu = std::chrono::duration<double>(store.WriterCpuTime()).count();
    std::printf("older tiers inserted in %.1f s; %lld raw results fed in %.1f s (%.0f a second), caught up in %.1f s\n",
                olderSeconds, static_cast<long long>(options.Devices) * kDayMs / kSecondMs, feedSeconds,
                static_cast<double>(options.Devices) * kDayMs / kSecondMs / feedSeconds, Seconds(fed) - feedSeconds);
    if (!store.State().Recording) {
      std::fprintf(stderr, "bench_history_size: %s\n", qPrintable(store.State().Problem));
      return 1;
    }
  }
  std::printf("writer CPU %.1f s\n", cpu);
  {
    TSqliteConnection db(path, SQLITE_OPEN_READWRITE);
    db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const double bytes = static_cast<double>(FileBytes(path) + FileBytes(path + QStringLiteral("-wal")));
  std::printf("%s\n", qPrintable(path));
  std::printf("%d devices x 1 result a second, %d days: file %.1f MB (main %.1f MB + wal %.1f MB), target <= %.0f MB: %s\n",
              options.Devices, options.Days, bytes / 1e6, static_cast<double>(FileBytes(path)) / 1e6,
              static_cast<double>(FileBytes(path + QStringLiteral("-wal"))) / 1e6, kTargetMB,
              bytes / 1e6 <= kTargetMB ? "met" : "MISSED");
  PrintTables(path);
  return 0;
}
