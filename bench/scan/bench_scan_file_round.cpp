// One scan round from a settings file, with no window: the file's devices, ping time-out and
// options (SimultaneousPings, RequestSpacing), pinged through the prober by the scan cycle.
// Ends when every device has its result; prints what it measured. bench/scan/compare.sh times
// it beside fping in the lab.
//
//   bench_scan_file_round SETTINGS_FILE [--quiet]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "uHeadlessScanWindow.h"
#include "uProberPingService.h"
#include "uScanCycle.h"
#include "uSettings.h"

namespace {

long ProcStatusKiB(const char* AField) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(AField)) return line.mid(static_cast<qsizetype>(std::strlen(AField))).trimmed().split(' ').first().toLong();
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SETTINGS_FILE [--quiet]\n", argv[0]);
    return 2;
  }
  const bool quiet = argc > 2 && std::strcmp(argv[2], "--quiet") == 0;
  TPingStatus status = psStopped;
  TSettings settings(&status);
  settings.FileName = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
  try {
    settings.Load();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  const int devices = settings.PingList.Count();

  QTimer timer;
  THeadlessScanWindow window(&timer);
  TScanCycle cycle(window, std::make_unique<TProberPingService>());
  QObject::connect(&timer, &QTimer::timeout, [&] { cycle.PingTimerTimer(); });
  cycle.SetSettings(&settings);
  cycle.ListChanged();

  int results = 0;
  int answered = 0;
  QObject::connect(&cycle.Events(), &TScanEvents::PingResults, [&](const TPingOutcomes& AOutcomes) {
    results += static_cast<int>(AOutcomes.size());
    for (const TPingOutcome& outcome : AOutcomes) answered += outcome.Online ? 1 : 0;
    if (results >= devices) QCoreApplication::quit();
  });

  QElapsedTimer clock;
  clock.start();
  if (devices > 0) {
    cycle.SetPingStatus(psRunning);
    QCoreApplication::exec();
  }
  const qint64 elapsed = clock.elapsed();
  const long threads = ProcStatusKiB("Threads:");
  cycle.SetPingStatus(psStopped);
  if (!quiet)
    std::printf("%d devices (%d at once, spacing %d us): %d answered in %lld ms; peak RSS %ld KiB, %ld threads\n",
                devices, settings.Options.SimultaneousPings(), settings.Options.RequestSpacing(), answered,
                static_cast<long long>(elapsed), ProcStatusKiB("VmHWM:"), threads);
  return 0;
}
