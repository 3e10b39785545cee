// The device grid with 65,536 devices: a header click's sort, a keystroke in the filter bar,
// one device deleted and 10,000 deleted at once, and beside them today's way of deleting one
// (the list refilled into the grid, every MAC lookup started again).
//   build-x/bench/ui/bench_grid_many
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Devices use loopback
// addresses, so neither pings nor MAC lookups send anything.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include "bench_settings.h"
#include "main.h"
#include "uAdvStringGrid.h"
#include "uGridFilterBar.h"
#include "uMacThread.h"
#include "uSettings.h"
#include "bench_events.h"

namespace {

constexpr int Devices = 65536;

// One window of 65,536 devices for all the benchmarks: its start takes longer than they do.
class TWindowFixture {
 public:
  TWindowFixture() {
    qputenv("XDG_CONFIG_HOME", fHome.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
    WriteBenchSettings(fHome.path(), Devices);
    fWindow = std::make_unique<TfmMain>();
    fWindow->resize(800, 600);
    fWindow->show();
    DrainLookups(120000);
  }
  TfmMain& Window() { return *fWindow; }
  // Back to 65,536 devices after deletes, the lookups of the new ones drained.
  void Refill() {
    TPingList& list = fWindow->Settings()->PingList;
    if (list.Count() == Devices) return;
    for (int i = list.Count(); i < Devices; ++i) {
      auto item = std::make_unique<TPingItem>();
      item->SetName(QStringLiteral("Added %1").arg(i));
      item->IP = QStringLiteral("127.200.%1.%2").arg(i / 250 % 250).arg(i % 250 + 1);
      list.Add(std::move(item));
    }
    fWindow->UpdateList();
    DrainLookups(120000);
  }

 private:
  QTemporaryDir fHome;
  std::unique_ptr<TfmMain> fWindow;
};

TWindowFixture& Fixture() {
  static TWindowFixture fixture;
  return fixture;
}

bool Loaded(benchmark::State& AState) {
  if (Fixture().Window().Settings()->PingList.Count() >= Devices - 10000) return true;
  AState.SkipWithError("settings not loaded");
  return false;
}

// A header click: by address (as numbers), by name, back to list order; each with its repaint.
void BM_Sort(benchmark::State& AState) {
  if (!Loaded(AState)) return;
  TAdvStringGrid& grid = *Fixture().Window().grAddresses;
  const int column = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    grid.SortByColumn(column, Qt::DescendingOrder);
    QCoreApplication::processEvents();
    AState.PauseTiming();
    grid.SortByColumn(-1, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    AState.ResumeTiming();
  }
}
BENCHMARK(BM_Sort)->Arg(ColIP)->Arg(ColName)->Arg(ColResult)->Unit(benchmark::kMillisecond)->Iterations(10);

// One keystroke in the filter bar: "127.0.1" typed a character at a time, each a measurement.
void BM_FilterKeystroke(benchmark::State& AState) {
  if (!Loaded(AState)) return;
  TfmMain& window = Fixture().Window();
  window.pnFilter->Open();
  const QString typed = QStringLiteral("127.0.1");
  int at = 0;
  for (auto _ : AState) {
    at = at % typed.size() + 1;
    window.pnFilter->edText->setText(typed.left(at));
    QCoreApplication::processEvents();
  }
  window.pnFilter->Close();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(21);

// Deleting: Arg 1 deletes the device in the middle, Arg 10000 every sixth device from the
// top (10,000 rows apart from each other: the most runs there can be).
void BM_Delete(benchmark::State& AState) {
  if (!Loaded(AState)) return;
  TfmMain& window = Fixture().Window();
  const int count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    Fixture().Refill();
    std::vector<int> rows;
    if (count == 1) rows.push_back(Devices / 2);
    for (int i = 0; count > 1 && i < count; ++i) rows.push_back(1 + i * 6);
    window.grAddresses->SelectRows(rows);
    AState.ResumeTiming();
    window.DeleteRows(rows);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_Delete)->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Today's way of deleting one: the device out of the list, the list refilled into the grid.
void BM_DeleteByRefill(benchmark::State& AState) {
  if (!Loaded(AState)) return;
  TfmMain& window = Fixture().Window();
  for (auto _ : AState) {
    AState.PauseTiming();
    Fixture().Refill();
    AState.ResumeTiming();
    window.Settings()->PingList.Delete(Devices / 2);
    window.UpdateList();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_DeleteByRefill)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
