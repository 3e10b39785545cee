// One round of 16,382 devices through the scan cycle, SimultaneousPings 1024, every request
// answered at once by a substitute service in bursts of all that is out; beside it, what
// finding each result's row by address (IndexOfIP) would cost for one burst.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "uHeadlessScanWindow.h"
#include "uScanCycle.h"
#include "uScanGridView.h"
#include "uSettings.h"

namespace {

constexpr int Devices = 16382;

// Answers everything out, as one burst, whenever asked.
class EchoService : public TPingService {
 public:
  void SetOnResults(TOnResults AOnResults) override { fOnResults = std::move(AOnResults); }
  void Submit(std::vector<TProbeRequest> ARequests) override {
    for (const TProbeRequest& request : ARequests) fOut.push_back(request.Tag);
  }
  void Cancel(std::uint64_t) override {}
  void CancelAll() override { fOut.clear(); }
  void WithdrawUnsent() override {}  // answers at once: nothing waits unsent
  void SetRequestSpacing(std::int32_t) override {}
  bool AnswerAll() {
    if (fOut.empty()) return false;
    std::vector<TProbeResult> burst(fOut.size());
    for (std::size_t i = 0; i < fOut.size(); ++i) burst[i].Tag = fOut[i];
    fOut.clear();
    fOnResults(std::move(burst));
    return true;
  }

 private:
  TOnResults fOnResults;
  std::vector<std::uint64_t> fOut;
};

QString AddressOf(int AIndex) { return QStringLiteral("10.80.%1.%2").arg(AIndex / 256).arg(AIndex % 256); }

void FillList(TSettings& ASettings) {
  for (int i = 0; i < Devices; ++i) {
    auto item = std::make_unique<TPingItem>();
    item->IP = AddressOf(i);
    ASettings.PingList.Add(std::move(item));
  }
}

void BM_RoundOf16382(benchmark::State& AState) {
  THeadlessScanWindow window;
  TSettings settings;
  auto service = std::make_unique<EchoService>();
  EchoService* echo = service.get();
  TScanCycle cycle(window, std::move(service));
  cycle.SetSettings(&settings);
  FillList(settings);
  cycle.ListChanged();
  settings.Options.SetSimultaneousPings(1024);
  TScanGridView view(window, cycle.Rows());
  QObject::connect(&cycle.Events(), &TScanEvents::PingResults, [&](const TPingOutcomes& AOutcomes) { view.Show(AOutcomes); });
  for (auto _ : AState) {
    cycle.btPingRunClick();
    while (echo->AnswerAll()) {
    }
    cycle.btPingStopClick();
  }
  AState.SetItemsProcessed(AState.iterations() * Devices);
}
BENCHMARK(BM_RoundOf16382)->Unit(benchmark::kMillisecond);

// The old way, for scale: each result of one burst of 1024 looks its row up by address.
void BM_IndexOfIPForABurstOf1024(benchmark::State& AState) {
  TSettings settings;
  FillList(settings);
  for (auto _ : AState)
    for (int i = Devices - 1024; i < Devices; ++i) benchmark::DoNotOptimize(settings.PingList.IndexOfIP(AddressOf(i)));
  AState.SetItemsProcessed(AState.iterations() * 1024);
}
BENCHMARK(BM_IndexOfIPForABurstOf1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
