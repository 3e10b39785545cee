// Discover of an IPv6 link as the dialog runs it: one echo request to ff02::1 on INTERFACE, the
// answers collected for the 1 s time-out, each answering address's MAC looked up. Prints how
// many of the EXPECTED addresses answered (found/expected), when the last of them did, and how
// long the whole Discover took until its last MAC was in. RUNS repeats it (the median and the
// worst printed). Only inside a named network namespace (the lab's): ff02::1 reaches every
// host on the link.
//   scripts/lab exec [--no-raw] build/.../bench_discovery_link [eth0 [RUNS [EXPECTED,...]]]
// EXPECTED defaults to the lab's fd77::1,fd77::11,fd77::12.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "LabNamespace.h"
#include "uAddressLines.h"
#include "uHostDetails.h"
#include "uSweep.h"

namespace {

struct TRun {
  int Found = 0;          // of the expected
  qint64 LastFoundMs = -1;  // when the last expected address answered
  qint64 TotalMs = 0;     // until the sweep ended and every MAC was in
  int Answered = 0;       // every answering address
  int WithMac = 0;
  QString Failure;
};

TRun RunOnce(QCoreApplication& AApp, const TSweepRange& ARange, const QStringList& AExpected) {
  TRun run;
  TSweep sweep;
  int pending = 0;
  QElapsedTimer clock;
  auto finishWhenDone = [&] {
    if (!sweep.Running() && pending == 0) AApp.quit();
  };
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString& AAddress, qint64) {
    ++run.Answered;
    if (AExpected.contains(AAddress)) {
      ++run.Found;
      run.LastFoundMs = clock.elapsed();
    }
    ++pending;
    auto* watcher = new QFutureWatcher<QString>(&AApp);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, [&, watcher] {
      if (!watcher->result().isEmpty()) ++run.WithMac;
      watcher->deleteLater();
      --pending;
      finishWhenDone();
    });
    watcher->setFuture(QtConcurrent::run(&DiscoveryLookupPool(), [AAddress] { return NeighbourMac(AAddress); }));
  });
  QObject::connect(&sweep, &TSweep::Failed, [&](const QString& AReason) { run.Failure = AReason; });
  QObject::connect(&sweep, &TSweep::Finished, finishWhenDone);
  clock.start();
  sweep.Start(ARange, 1000);
  if (sweep.Running() || pending > 0) AApp.exec();
  run.TotalMs = clock.elapsed();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  const QString interface = arguments.value(0, QStringLiteral("eth0"));
  const int runs = std::max(1, arguments.value(1, QStringLiteral("5")).toInt());
  const QStringList expected =
      arguments.value(2, QStringLiteral("fd77::1,fd77::11,fd77::12")).split(u',', Qt::SkipEmptyParts);
  if (!InNamedNetworkNamespace()) {
    std::fprintf(stderr, "bench_discovery_link: runs only inside a named network namespace (scripts/lab exec)\n");
    return 2;
  }
  const TSweepRange range = ReadSweepRange(QStringLiteral("ff02::1%") + interface);
  if (!range.Reason.isEmpty()) {
    std::fprintf(stderr, "bench_discovery_link: %s\n", qPrintable(range.Reason));
    return 2;
  }
  std::vector<qint64> lastFound;
  std::vector<qint64> totals;
  int complete = 0;
  for (int i = 0; i < runs; ++i) {
    const TRun run = RunOnce(app, range, expected);
    if (!run.Failure.isEmpty()) {
      std::fprintf(stderr, "bench_discovery_link: %s\n", qPrintable(run.Failure));
      return 1;
    }
    std::printf("run %d: found %d/%lld expected (%d answered, %d with a MAC); last expected at %lld ms; "
                "done in %lld ms\n",
                i + 1, run.Found, static_cast<long long>(expected.size()), run.Answered, run.WithMac,
                static_cast<long long>(run.LastFoundMs), static_cast<long long>(run.TotalMs));
    if (run.Found == expected.size()) ++complete;
    lastFound.push_back(run.LastFoundMs);
    totals.push_back(run.TotalMs);
  }
  std::sort(lastFound.begin(), lastFound.end());
  std::sort(totals.begin(), totals.end());
  std::printf("every expected host found in %d/%d runs; last expected answer: median %lld ms, worst %lld ms; "
              "Discover done: median %lld ms, worst %lld ms (time-out 1000 ms)\n",
              complete, runs, static_cast<long long>(lastFound[lastFound.size() / 2]),
              static_cast<long long>(lastFound.back()), static_cast<long long>(totals[totals.size() / 2]),
              static_cast<long long>(totals.back()));
  return complete == runs ? 0 : 1;
}
