// The Events window's queries on a history file of many events: fills a fresh file through
// the store's own schema with N events (2,000,000 by default) of D devices (1,000), then times
// each filter the window offers, and one whole refresh (the filtered events, the devices and
// the states to choose from), beside the single query for every filter that it replaces.
//   bench_history_events [--events N] [--devices D] [--runs R] [--folder DIR]
// Target: a device filter under 50 ms. The file goes into a fresh folder under DIR (/tmp).
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "uHistoryReader.h"
#include "uHistoryStore.h"
#include "uSqlite.h"

namespace {

using TSteady = std::chrono::steady_clock;
constexpr std::int32_t kLimit = 10'001;  // the window's 10,000 and one to tell there are more
constexpr double kTargetMs = 50;

struct TOptions {
  std::int64_t Events = 2'000'000;
  int Devices = 1000;
  int Runs = 7;
  QString Folder = QStringLiteral("/tmp");
};

TOptions Parse(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--events") options.Events = std::atoll(argv[i + 1]);
    else if (name == "--devices") options.Devices = std::atoi(argv[i + 1]);
    else if (name == "--runs") options.Runs = std::atoi(argv[i + 1]);
    else if (name == "--folder") options.Folder = QString::fromLocal8Bit(argv[i + 1]);
    else options.Events = 0;
  }
  if (options.Events <= 0 || options.Devices < 1 || options.Runs < 1) {
    std::fprintf(stderr, "usage: bench_history_events [--events N] [--devices D] [--runs R] [--folder DIR]\n");
    std::exit(2);
  }
  return options;
}

QString Address(int ADevice) { return QStringLiteral("10.82.%1.%2").arg(ADevice / 250).arg(1 + ADevice % 250); }

// Every device goes down and up in turn, a few seconds apart; one in fifty is slow now and then.
void Fill(const QString& APath, const TOptions& AOptions) {
  {
    THistoryStore store(APath, SystemHistoryTime, THistoryRetention{});  // the schema, as the program makes it
    store.RecordEvent({SystemHistoryTime(), Address(0), QStringLiteral("device 0"), "unknown", "up", 0});
    store.Flush();
  }
  TSqliteConnection db(APath, SQLITE_OPEN_READWRITE);
  TSqliteStatement target(db, "INSERT OR IGNORE INTO targets(id, address) VALUES (?1, ?2)");
  TSqliteStatement event(db,
                         "INSERT INTO events(at, target, name, old_state, new_state, outage_ms)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  TSqliteTransaction transaction(db);
  for (int d = 1; d < AOptions.Devices; ++d) {
    target.Bind(1, std::int64_t{d + 1});
    target.Bind(2, Address(d));
    target.Run();
  }
  const THistoryTime start = SystemHistoryTime() - AOptions.Events * 1000;
  const QString states[] = {"up", "down", "slow"};
  for (std::int64_t i = 0; i < AOptions.Events; ++i) {
    const int device = static_cast<int>(i % AOptions.Devices);
    const std::int64_t turn = i / AOptions.Devices;
    const int state = device % 50 == 7 && turn % 10 == 3 ? 2 : static_cast<int>(turn % 2);
    event.Bind(1, start + i * 1000);
    event.Bind(2, std::int64_t{device + 1});
    event.Bind(3, QStringLiteral("device %1").arg(device));
    event.Bind(4, states[state == 0 ? 1 : 0]);
    event.Bind(5, states[state]);
    event.Bind(6, std::int64_t{state == 0 ? 30'000 : 0});
    event.Run();
  }
  transaction.Commit();
}

// The median of ARuns timings of AWork, in milliseconds.
double MedianMs(int ARuns, const std::function<std::size_t()>& AWork, std::size_t& ARows) {
  std::vector<double> times;
  for (int i = 0; i < ARuns; ++i) {
    const auto began = TSteady::now();
    ARows = AWork();
    times.push_back(std::chrono::duration<double, std::milli>(TSteady::now() - began).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The single query the window used for every filter before the filters had their own shapes.
std::size_t OneQueryForAll(const QString& APath, const QString& ATarget, const QString& AState) {
  TSqliteConnection db(APath, SQLITE_OPEN_READONLY);
  TSqliteStatement query(db,
                         "SELECT e.at, t.address, e.name, e.old_state, e.new_state, e.outage_ms"
                         " FROM events e JOIN targets t ON t.id = e.target"
                         " WHERE (?1 = '' OR t.address = ?1) AND (?2 = '' OR e.new_state = ?2)"
                         " ORDER BY e.at DESC, e.id DESC LIMIT ?3");
  query.Bind(1, ATarget);
  query.Bind(2, AState);
  query.Bind(3, std::int64_t{kLimit});
  std::size_t rows = 0;
  while (query.Step()) ++rows;
  TSqliteStatement states(db, "SELECT DISTINCT new_state FROM events ORDER BY new_state");
  while (states.Step()) {
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);
  QTemporaryDir dir(QDir(options.Folder).filePath(QStringLiteral("bench_history_events-XXXXXX")));
  if (!dir.isValid()) return 1;
  const QString path = dir.filePath(QStringLiteral("History.sqlite"));
  const auto began = TSteady::now();
  Fill(path, options);
  std::printf("%lld events of %d devices written in %.1f s\n", static_cast<long long>(options.Events), options.Devices,
              std::chrono::duration<double>(TSteady::now() - began).count());

  const QString device = Address(options.Devices / 2);
  struct TCase {
    const char* Title;
    QString Target, State;
  };
  const TCase cases[] = {{"every event", "", ""},
                         {"one device", device, ""},
                         {"one state (slow)", "", "slow"},
                         {"one device and state", device, "down"}};
  const THistoryReader reader(path);
  bool met = true;
  std::printf("%-26s %12s %14s %10s\n", "filter", "query ms", "refresh ms", "before ms");
  for (const TCase& c : cases) {
    std::size_t rows = 0, refreshRows = 0, beforeRows = 0;
    const double query = MedianMs(options.Runs, [&] { return reader.NewestEvents(c.Target, c.State, kLimit).size(); }, rows);
    // What the window reads on each refresh, on a connection of its own as it does.
    const double refresh = MedianMs(
        options.Runs,
        [&] {
          const THistoryReader fresh(path);
          const std::size_t events = fresh.NewestEvents(c.Target, c.State, kLimit).size();
          fresh.EventTargets();
          fresh.EventStates();
          return events;
        },
        refreshRows);
    const double before = MedianMs(std::min(options.Runs, 3), [&] { return OneQueryForAll(path, c.Target, c.State); }, beforeRows);
    std::printf("%-26s %12.2f %14.2f %10.2f   (%zu rows%s)\n", c.Title, query, refresh, before, rows,
                rows == beforeRows ? "" : ", DIFFERENT from before");
    if (c.Target == device && c.State.isEmpty()) met = query < kTargetMs;
  }
  std::printf("device filter target < %.0f ms: %s\n", kTargetMs, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
