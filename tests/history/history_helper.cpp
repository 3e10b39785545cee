// A process that records history for the tests that need one of their own: under a private
// mount namespace (a full or read-only folder) or to be killed with SIGKILL mid-write.
//   history_helper open FOLDER     record a few results, print "recording" or the problem
//   history_helper fill FOLDER     record until recording stops, print the problem
//   history_helper record FOLDER   record batches for ever, print each batch's number once
//                                  it is committed
//   history_helper refill FOLDER   record until recording stops, print the problem; remove
//                                  FOLDER/filler, record on, print the note once recording
//                                  resumed, then "lost N" (handed over but not in the file)
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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

std::int64_t CountResults(const QString& APath) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM results", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
      count = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

int Refill(THistoryStore& AStore, const QString& APath) {
  std::int64_t n = 0;
  for (; n < 100'000 && AStore.State().Recording; ++n) {
    AStore.Record(Batch(n, 1000));
    AStore.Flush();
  }
  std::printf("%s\n", AStore.State().Problem.toUtf8().constData());
  std::fflush(stdout);
  std::remove((QFileInfo(APath).absolutePath() + QStringLiteral("/filler")).toLocal8Bit().constData());
  const std::int64_t handed = (n + 3) * 1000;
  for (const std::int64_t end = n + 3; n < end; ++n) AStore.Record(Batch(n, 1000));
  // Tried again within a few seconds; a minute is the most this waits.
  for (int i = 0; i < 1200 && !AStore.State().Recording; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("%s\n", AStore.State().Recording ? AStore.State().Note.toUtf8().constData() : "still not recording");
  AStore.Flush();
  std::printf("lost %lld\n", static_cast<long long>(handed - CountResults(APath)));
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
    store.Record(Batch(0, 10));  // held with the rest, and given up at the end
    store.Flush();
    return Report(store);
  }
  if (mode == "refill") return Refill(store, path);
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
