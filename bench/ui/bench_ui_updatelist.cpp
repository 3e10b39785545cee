// UpdateList of the real main window with up to 16,382 devices (a /18): the grid refilled,
// every device's events hooked and its MAC lookup started. The lookups' completions are
// drained outside the timed part. And one round of results on the same window: a tick or a
// cross in every row's Result cell, then the repaint it causes; and the same round through the
// scan's event with and without the history columns.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_settings.h"
#include "main.h"
#include "uAdvStringGrid.h"
#include "uMacThread.h"
#include "uSettings.h"
#include "bench_events.h"

namespace {

void BM_UpdateList(benchmark::State& AState) {
  const int devices = static_cast<int>(AState.range(0));
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  WriteBenchSettings(home.path(), devices);
  TfmMain window;
  window.show();
  DrainEvents(1000);
  if (window.Settings()->PingList.Count() != devices) AState.SkipWithError("settings not loaded");
  for (auto _ : AState) {
    window.UpdateList();
    AState.PauseTiming();
    DrainEvents(300);
    AState.ResumeTiming();
  }
  AState.SetItemsProcessed(AState.iterations() * devices);
}
BENCHMARK(BM_UpdateList)->Arg(254)->Arg(10000)->Arg(16382)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every round flips each row's outcome, so every cell really changes. The round is one batch,
// announced to the view once.
void ApplyRound(TAdvStringGrid& AGrid, int ARound) {
  TAdvStringGrid::TUpdateScope batch(AGrid);
  const int rows = AGrid.RowCount() - 1;
  for (int row = 1; row <= rows; ++row) {
    const bool online = (row + ARound) % 2 == 0;
    AGrid.AddImageIdx(ColResult, row, online ? ImgOnline : ImgOffline, haLeft, vaCenter);
  }
}

void BM_ResultRound(benchmark::State& AState) {
  const int devices = static_cast<int>(AState.range(0));
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  WriteBenchSettings(home.path(), devices);
  TfmMain window;
  window.show();
  DrainEvents(1000);
  if (window.Settings()->PingList.Count() != devices) AState.SkipWithError("settings not loaded");
  window.UpdateList();
  if (!DrainLookups()) AState.SkipWithError("MAC lookups still running");
  TAdvStringGrid& grid = *window.grAddresses;
  int round = 0;
  for (auto _ : AState) {
    ApplyRound(grid, ++round);
    QCoreApplication::processEvents();
  }
  if (grid.CellImageIdx(ColResult, 1) < 0) AState.SkipWithError("no result shown");
  AState.SetItemsProcessed(AState.iterations() * devices);
}
BENCHMARK(BM_ResultRound)->Arg(254)->Arg(16382)->Unit(benchmark::kMillisecond)->Iterations(20);

// One burst of results for every device through the scan's event, as the cycle hands it over
// (the recorder's stats, the Result images, the optional cells marked), then the repaint.
// Arg 0: the five columns; 1: all four history columns as well.
void BM_HistoryRound(benchmark::State& AState) {
  const int devices = 16382;
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  WriteBenchSettings(home.path(), devices);
  TfmMain window;
  window.show();
  DrainEvents(1000);
  if (window.Settings()->PingList.Count() != devices) AState.SkipWithError("settings not loaded");
  if (AState.range(0) != 0)
    for (QAction* item : window.mnColumnItems) item->trigger();
  if (!DrainLookups()) AState.SkipWithError("MAC lookups still running");
  TPingOutcomes burst(devices);
  for (int i = 0; i < devices; ++i) {
    const TPingItem* item = window.Settings()->PingList.GetItem(i);
    burst[i].DeviceId = item->Id();
    burst[i].IP = item->IP;
    burst[i].Name = item->Name();
  }
  int round = 0;
  for (auto _ : AState) {
    ++round;
    for (int i = 0; i < devices; ++i) {
      burst[i].Online = (i + round) % 3 != 0;
      burst[i].RoundTripMicros = 100 + (i % 5000);
    }
    window.BeginUpdate();
    emit window.ScanCycle().Events().PingResults(burst);
    window.EndUpdate();
    QCoreApplication::processEvents();
  }
  AState.SetItemsProcessed(AState.iterations() * devices);
}
BENCHMARK(BM_HistoryRound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
