// UpdateList of the real main window with 10,000 devices: the grid refilled, every device's
// events hooked and its MAC lookup started. The lookups' completions are drained outside
// the timed part.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_settings.h"
#include "main.h"
#include "uSettings.h"

namespace {

void DrainEvents(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_UpdateList(benchmark::State& AState) {
  const int devices = static_cast<int>(AState.range(0));
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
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
BENCHMARK(BM_UpdateList)->Arg(254)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
