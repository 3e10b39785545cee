// A process that records history for the tests that need one of their own: under a private
// mount namespace (a full or read-only folder) or to be killed with SIGKILL mid-write.
//   history_helper open FOLDER     record a few results, print "recording" or the problem
//   history_helper fill FOLDER     record until recording stops, print the problem
//   history_helper record FOLDER   record batches for ever, print each batch's number once
//                                  it is committed
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

#include "uHistoryStore.h"

namespace {

constexpr THistoryTime kStart = 1'700'000'000'000;

std::vector<THistoryResult> Batch(std::int64_t ANumber, int ASize) {
  std::vector<THistoryResult> results;
  for (int i = 0; i < ASize; ++i)
    results.push_back({kStart + ANumber * ASize + i, QStringLiteral("10.1.%1.%2").arg(i % 7).arg(ANumber % 250), 0,
                       1000 + i, QStringLiteral("10.1.%1.%2").arg(i % 7).arg(ANumber % 250)});
  return results;
}

int Report(const THistoryStore& AStore) {
  const THistoryState state = AStore.State();
  std::printf("%s\n", state.Recording ? "recording" : state.Problem.toUtf8().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: history_helper open|fill|record FOLDER\n");
    return 2;
  }
  const std::string mode = argv[1];
  const QString path = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/History.sqlite");
  THistoryStore store(path, [] { return kStart; }, THistoryRetention{});
  if (mode == "open") {
    store.Record(Batch(0, 10));
    store.Flush();
    return Report(store);
  }
  if (mode == "fill") {
    for (std::int64_t n = 0; n < 100'000 && store.State().Recording; ++n) {
      store.Record(Batch(n, 1000));
      store.Flush();
    }
    store.Record(Batch(0, 10));  // dropped at once
    store.Flush();
    return Report(store);
  }
  if (mode == "record") {
    for (std::int64_t n = 0; n < 1'000'000 && store.State().Recording; ++n) {
      store.Record(Batch(n, 500));
      if (n % 3 == 0) continue;  // some batches ride along with the next Flush
      store.Flush();
      std::printf("%lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    }
    return Report(store);
  }
  return 2;
}
