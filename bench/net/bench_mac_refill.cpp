// One refill of the lab's 254 LAN addresses (10.77.0.1 to .254: the monitor itself, the hosts
// that answer, the router, and some 250 addresses nobody holds): the wall time from
// UpdateMACs until every completion has run on the window thread, and the most threads seen.
// Also the cost of one lookup answered from the neighbour table, and of one that the kernel
// resolves (10.77.0.11 with its entry removed first).
//
//   scripts/lab exec bench_mac_refill [--runs N] [--flush]
//
// --flush empties the monitor's neighbour table before each refill, so every address is
// resolved afresh (needs CAP_NET_ADMIN, which root keeps in the lab).
#include <QCoreApplication>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "uNetworkHelpers.h"
#include "uPingList.h"

namespace {

using Clock = std::chrono::steady_clock;

int ProcessThreads() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

struct Refill {
  double Milliseconds = 0;
  int Completions = 0;
  int Found = 0;
  int MostLookupThreads = 0;
  int MostProcessThreads = 0;
};

Refill RunRefill(bool Flush) {
  if (Flush && std::system("ip -4 neigh flush dev eth0 >/dev/null 2>&1") != 0) std::fprintf(stderr, "flush failed\n");
  Refill refill;
  TPingList list;
  for (int host = 1; host <= 254; ++host) {
    auto item = std::make_unique<TPingItem>();
    item->IP = QString("10.77.0.%1").arg(host);
    item->OnMacUpdate = [&refill](const QString&, const QString& AMAC) {
      ++refill.Completions;
      refill.Found += !AMAC.isEmpty();
    };
    list.Add(std::move(item));
  }
  const auto start = Clock::now();
  list.UpdateMACs();
  while (refill.Completions < list.Count() && Clock::now() - start < std::chrono::seconds(30)) {
    refill.MostLookupThreads = std::max(refill.MostLookupThreads, TMacThread::ThreadCount());
    refill.MostProcessThreads = std::max(refill.MostProcessThreads, ProcessThreads());
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  refill.Milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return refill;
}

// Median time of one lookup of an answering host whose entry was removed first, so that the
// kernel resolves it (the counterpart of one arping).
double MicrosecondsPerResolution() {
  constexpr int Resolutions = 21;
  std::vector<double> times;
  for (int i = 0; i < Resolutions; ++i) {
    if (std::system("ip neigh del 10.77.0.11 dev eth0 >/dev/null 2>&1") != 0) return -1;
    const auto start = Clock::now();
    if (GetMACAddress("10.77.0.11").empty()) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double MicrosecondsPerTableLookup() {
  constexpr int Lookups = 2000;
  GetMACAddress("10.77.0.11");  // makes sure the entry is there
  const auto start = Clock::now();
  for (int i = 0; i < Lookups; ++i) GetMACAddress("10.77.0.11");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / Lookups;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool flush = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--flush") == 0)
      flush = true;
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
  }
  QCoreApplication app(argc, argv);
  std::printf("threads before: %d\n", ProcessThreads());
  for (int run = 1; run <= runs; ++run) {
    const Refill r = RunRefill(flush);
    std::printf("refill %d%s: %.0f ms until all %d completions ran, %d MACs found, most lookup threads %d, "
                "most threads in the process %d\n",
                run, flush ? " (table flushed)" : "", r.Milliseconds, r.Completions, r.Found, r.MostLookupThreads,
                r.MostProcessThreads);
    // The next refill starts with no lookup left over.
    while (TMacThread::ThreadCount() > 0) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::printf("one lookup answered from the table: %.1f us\n", MicrosecondsPerTableLookup());
  std::printf("one lookup resolved by the kernel (median of 21): %.1f us\n", MicrosecondsPerResolution());
  return 0;
}
