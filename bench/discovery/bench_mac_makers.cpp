// The maker registry: reading Debian's ieee-data files (/usr/share/ieee-data) whole, and one
// lookup of a MAC in it (a hit in the MA-L registry, a hit in MA-S, a miss).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "uMacMakers.h"

namespace {

void ReadRegistry(benchmark::State& AState) {
  std::size_t blocks = 0;
  for (auto _ : AState) {
    const auto makers = TMacMakers::Read();
    blocks = makers->Count();
    benchmark::DoNotOptimize(blocks);
  }
  AState.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(ReadRegistry)->Unit(benchmark::kMillisecond);

void LookUp(benchmark::State& AState, std::uint64_t AMAC) {
  static const auto makers = TMacMakers::Read();
  if (makers->Count() == 0) AState.SkipWithError("ieee-data is not installed");
  for (auto _ : AState) benchmark::DoNotOptimize(makers->Maker(AMAC));
}
BENCHMARK_CAPTURE(LookUp, MaL, std::uint64_t{0xF4BD9E123456})->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(LookUp, MaS, std::uint64_t{0x70B3D5F2F123})->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(LookUp, Unknown, std::uint64_t{0x02FFFF000001})->Unit(benchmark::kNanosecond);

void LookUpText(benchmark::State& AState) {
  static const auto makers = TMacMakers::Read();
  const QString mac = QStringLiteral("F4:BD:9E:12:34:56");
  for (auto _ : AState) benchmark::DoNotOptimize(makers->Maker(mac));
}
BENCHMARK(LookUpText)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
