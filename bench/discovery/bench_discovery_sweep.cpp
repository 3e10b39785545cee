// One Discover sweep as the dialog runs it: every address of RANGE once at a 1 s time-out, 256
// in flight, the neighbour share of the kernel's table; each answering address's MAC looked
// up as it is listed. Ends when the sweep and the last lookup are done, and prints the
// answering addresses and their MACs (with --quiet only their count). RANGE may be IPv6
// (fd77::1-fd77::ff, fd77::/120, ff02::1%eth0). Outside a named network namespace (the lab's)
// only loopback may be swept (127.0.0.0/8, ::1), so that nothing leaves the machine.
//   scripts/lab exec build/.../bench_discovery_sweep 10.77.0.0/24
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <map>

#include "LabNamespace.h"
#include "uAddressLines.h"
#include "uHostDetails.h"
#include "uIPv4.h"
#include "uSweep.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  const bool quiet = arguments.removeAll(QStringLiteral("--quiet")) > 0;
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: bench_discovery_sweep [--quiet] RANGE\n");
    return 2;
  }
  const TSweepRange range = ReadSweepRange(arguments[0]);
  if (!range.Reason.isEmpty()) {
    std::fprintf(stderr, "bench_discovery_sweep: %s\n", qPrintable(range.Reason));
    return 2;
  }
  const bool loopback = range.IPv6 ? range.Link.isEmpty() && range.First == 1 && range.Last == 1 &&
                                         SweepAddressText(range, 1) == QStringLiteral("::1")
                                   : (range.First >> 24) == 127 && (range.Last >> 24) == 127;
  if (!InNamedNetworkNamespace() && !loopback) {
    std::fprintf(stderr, "bench_discovery_sweep: outside the lab only 127.0.0.0/8 and ::1 may be swept\n");
    return 2;
  }
  TSweep sweep;
  std::map<QString, QString> found;
  int pending = 0;
  auto finishWhenDone = [&] {
    if (!sweep.Running() && pending == 0) app.quit();
  };
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString& AAddress, qint64) {
    ++pending;
    auto* watcher = new QFutureWatcher<QString>(&app);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, [&, watcher, AAddress] {
      found[AAddress] = watcher->result();
      watcher->deleteLater();
      --pending;
      finishWhenDone();
    });
    watcher->setFuture(QtConcurrent::run(&DiscoveryLookupPool(), [AAddress] { return NeighbourMac(AAddress); }));
  });
  QObject::connect(&sweep, &TSweep::Finished, finishWhenDone);
  sweep.Start(range, 1000);
  if (sweep.Running()) app.exec();
  if (quiet) {
    std::printf("%zu answered\n", found.size());
  } else {
    for (const auto& [address, mac] : found) std::printf("%s %s\n", qPrintable(address), qPrintable(mac));
  }
  return 0;
}
