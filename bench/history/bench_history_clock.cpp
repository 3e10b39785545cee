// The 7-day chart across steps of the clock: feeds the real store 8 simulated days of D
// devices (100) pinged every S seconds (10), the clock stepped back 2 h on the sixth day and a
// year ahead for one minute (then back) on the seventh, maintenance catching up as it goes;
// then reads each device's 7-day chart (the hour tier) and counts the hours with results that
// it lacks or counts wrongly.
//   bench_history_clock [--devices D] [--every S] [--folder DIR]
// Target: no hour lost. The file goes into a fresh folder under DIR (/tmp).
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "uHistoryMaintenance.h"
#include "uHistoryReader.h"
#include "uHistoryStore.h"

namespace {

using TSteady = std::chrono::steady_clock;

struct TOptions {
  int Devices = 100;
  int Every = 10;
  QString Folder = QStringLiteral("/tmp");
};

TOptions Parse(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--devices") options.Devices = std::atoi(argv[i + 1]);
    else if (name == "--every") options.Every = std::atoi(argv[i + 1]);
    else if (name == "--folder") options.Folder = QString::fromLocal8Bit(argv[i + 1]);
    else options.Devices = 0;
  }
  if (options.Devices < 1 || options.Every < 1) {
    std::fprintf(stderr, "usage: bench_history_clock [--devices D] [--every S] [--folder DIR]\n");
    std::exit(2);
  }
  return options;
}

// The system's clock as a test drives it: time passing moves both, a step only the time.
struct TClock {
  std::atomic<THistoryTime> Time;
  std::atomic<THistoryTime> Elapsed{0};
  THistoryClock Clock() {
    return THistoryClock([this] { return Time.load(); }, [this] { return Elapsed.load(); });
  }
  void Pass(THistoryTime AMs) {
    Time += AMs;
    Elapsed += AMs;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);
  QTemporaryDir dir(QDir(options.Folder).filePath(QStringLiteral("bench_history_clock-XXXXXX")));
  if (!dir.isValid()) return 1;
  const THistoryTime start = SystemHistoryTime() / kHourMs * kHourMs - 8 * kDayMs;
  TClock clock;
  clock.Time = start;
  const THistoryTime every = options.Every * 1000;
  // (when, by how much) in real time from the start
  const std::vector<std::pair<THistoryTime, THistoryTime>> steps = {
      {5 * kDayMs + 7 * kHourMs, -2 * kHourMs}, {6 * kDayMs + 3 * kHourMs, kYearMs}, {6 * kDayMs + 3 * kHourMs + kMinuteMs, -kYearMs}};
  std::map<THistoryTime, std::int64_t> recorded;  // hour -> results of one device
  const auto began = TSteady::now();
  std::int64_t fed = 0;
  {
    THistoryStore store(dir.filePath(QStringLiteral("History.sqlite")), clock.Clock(), THistoryRetention{});
    std::size_t nextStep = 0;
    for (THistoryTime real = 0; real < 8 * kDayMs; real += every) {
      while (nextStep < steps.size() && real >= steps[nextStep].first) clock.Time += steps[nextStep++].second;
      const THistoryTime at = clock.Time;
      std::vector<THistoryResult> results;
      for (int d = 0; d < options.Devices; ++d)
        results.push_back({at + d, QStringLiteral("10.83.0.%1").arg(d + 1), 0, 300 + d, QString()});
      fed += options.Devices;
      ++recorded[at / kHourMs * kHourMs];
      store.Record(std::move(results));
      clock.Pass(every);
      if (real % (10 * kMinuteMs) == 0) store.CatchUp();
    }
    store.CatchUp();
    if (!store.State().Recording) {
      std::fprintf(stderr, "bench_history_clock: %s\n", qPrintable(store.State().Problem));
      return 1;
    }
  }
  const THistoryTime now = clock.Time;
  const THistoryReader reader(dir.filePath(QStringLiteral("History.sqlite")));
  std::int64_t expected = 0, missing = 0, wrong = 0;
  for (int d = 0; d < options.Devices; ++d) {
    std::map<THistoryTime, std::int32_t> found;
    for (const THistoryPoint& point :
         reader.Series(QStringLiteral("10.83.0.%1").arg(d + 1), now - 7 * kDayMs, now, THistoryTier::Hour))
      found[point.At] = point.Sent;
    for (const auto& [hour, count] : recorded) {
      if (hour < now - 7 * kDayMs || hour + kHourMs + kAggregateGraceMs > now) continue;
      ++expected;
      const auto it = found.find(hour);
      if (it == found.end()) ++missing;
      else if (it->second != count) ++wrong;
    }
  }
  std::printf("%lld results of %d devices over 8 days fed in %.1f s; steps -2 h, +1 year for a minute and back\n",
              static_cast<long long>(fed), options.Devices,
              std::chrono::duration<double>(TSteady::now() - began).count());
  std::printf("7-day chart: %lld device-hours with results, %lld missing, %lld with a wrong count: %s\n",
              static_cast<long long>(expected), static_cast<long long>(missing), static_cast<long long>(wrong),
              missing == 0 && wrong == 0 ? "met" : "MISSED");
  return missing == 0 && wrong == 0 ? 0 : 1;
}
