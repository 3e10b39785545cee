// How soon the History window shows a range of one device that has 7 days of results, one a
// second, written through the real store under a simulated clock (which aggregates and drops
// them by the default retention as it goes). Measured: from asking for the range to the view
// read and the window drawn once (QWidget::grab), for each range, the median of several runs,
// in wall time and in CPU time of the window thread.
//
//   build-x/bench/ui/bench_history_window [DAYS] [RUNS]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. The file lives in a
// temporary XDG_DATA_HOME that is removed at the end. Target: 7 days shown within 300 ms.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

#include "IdIcmpClient.h"
#include "uHistoryStore.h"
#include "uHistoryWindow.h"

namespace {

constexpr THistoryTime Second = 1000;
constexpr THistoryTime Hour = 3600 * Second;
constexpr THistoryTime Day = 24 * Hour;
const QString Target = QStringLiteral("10.77.0.11");

// One result a second for ADays up to ANow, every 50th lost; the clock moves with the batches.
void WriteDays(int ADays, THistoryTime ANow) {
  std::atomic<THistoryTime> clock{ANow - ADays * Day};
  QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
  THistoryStore store(DefaultHistoryPath(), [&clock] { return clock.load(); }, THistoryRetention{});
  std::int64_t index = 0;
  for (THistoryTime hourStart = ANow - ADays * Day; hourStart < ANow; hourStart += Hour) {
    std::vector<THistoryResult> batch;
    batch.reserve(3600);
    for (THistoryTime at = hourStart; at < hourStart + Hour; at += Second, ++index) {
      const bool lost = index % 50 == 7;
      batch.push_back({at, Target, static_cast<std::int32_t>(lost ? rsTimeOut : rsEcho),
                       lost ? -1 : 800 + (index * 7919) % 2500, lost ? QString() : Target});
    }
    store.Record(std::move(batch));
    store.Flush();
    clock = hourStart + Hour;
    store.CatchUp();
  }
  std::fprintf(stderr, "bench_history_window: file %lld KiB\n",
               static_cast<long long>(QFileInfo(DefaultHistoryPath()).size() / 1024));
}

struct TTimes {
  double WallMs = -1;
  double WindowCpuMs = -1;  // of the window thread: what a loaded machine does not inflate
};

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// From choosing the range to the view read and the window drawn.
TTimes ShowRange(TfmHistory& AWindow, int ARange) {
  // From another range, so that choosing this one starts a read.
  const int other = ARange == 0 ? 1 : 0;
  if (AWindow.cbRange->currentIndex() != other) {
    QSignalSpy settled(&AWindow, &TfmHistory::ViewShown);
    AWindow.cbRange->setCurrentIndex(other);
    if (!settled.wait(60000)) return {};
  }
  QSignalSpy shown(&AWindow, &TfmHistory::ViewShown);
  QElapsedTimer timer;
  const double cpuStart = ThreadCpuMs();
  timer.start();
  AWindow.cbRange->setCurrentIndex(ARange);
  if (!shown.wait(60000)) return {};
  (void)AWindow.grab();
  return {static_cast<double>(timer.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpuStart};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  QTemporaryDir dataHome;
  if (!dataHome.isValid()) return 1;
  qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
  QApplication application(argc, argv);

  const THistoryTime now = SystemHistoryTime();
  QElapsedTimer writing;
  writing.start();
  WriteDays(days, now);
  std::fprintf(stderr, "bench_history_window: %d days written in %.1f s\n", days, writing.elapsed() / 1000.0);

  TfmHistory window(QStringLiteral("File server"), Target,
                    TfmHistory::TSource{DefaultHistoryPath(), [now] { return now; }, THistoryRetention{}});
  window.setAttribute(Qt::WA_DeleteOnClose, false);  // it lives on the stack here
  window.resize(760, 540);
  window.show();
  std::printf("range\tpoints\twall_ms\twindow_cpu_ms\n");
  for (int range = 0; range < static_cast<int>(HistoryRanges().size()); ++range) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
      const TTimes times = ShowRange(window, range);
      wall.push_back(times.WallMs);
      cpu.push_back(times.WindowCpuMs);
    }
    std::printf("%s\t%zu\t%.1f\t%.1f\n", HistoryRanges()[static_cast<std::size_t>(range)].Caption,
                window.View().Points.size(), Median(wall), Median(cpu));
  }
  return 0;
}
