/*
 * Carries out a parsed command line that needs no window. Help, version and errors are printed
 * through stdio without creating an application object; only HeadlessMain creates one, then the
 * signal pipe, then the monitor, and stays in the event loop until a signal ends it.
 */
#include "uHeadlessMain.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include "uHeadlessMonitor.h"
#include "uMetricsExporter.h"
#include "uSettings.h"
#include "uSignalPipe.h"

QStringList ArgumentsOf(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

int RunWithoutWindow(int argc, char* argv[], const TCommandLine& ALine) {
  // argc may be 0, and then there is no name to read in argv.
  const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "ostavel");
  switch (ALine.Mode) {
    case TRunMode::Help:
      std::fputs(UsageText(program).toLocal8Bit().constData(), stdout);
      return 0;
    case TRunMode::Version:
      std::fputs(VersionText().toLocal8Bit().constData(), stdout);
      return 0;
    case TRunMode::Headless:
      return HeadlessMain(argc, argv, ALine);
    // Window is not expected here; it ends like an error, with the usage and an empty reason.
    case TRunMode::Error:
    case TRunMode::Window:
      break;
  }
  std::fprintf(stderr, "ostavel: %s\n\n%s", ALine.Error.toLocal8Bit().constData(),
               UsageText(program).toLocal8Bit().constData());
  return ExitUsage;
}

int HeadlessMain(int argc, char* argv[], const TCommandLine& ALine) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral(OSTAVEL_PRODUCT));
  QCoreApplication::setApplicationVersion(QStringLiteral(OSTAVEL_VERSION));
  const QString settingsFile =
      ALine.SettingsFile.isEmpty() ? SettingsFolder() + QString::fromLatin1(SettingsFileName) : ALine.SettingsFile;

  // Before anything starts a thread, so that no signal lands where nobody reads it.
  TSignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP});
  THeadlessMonitor monitor(settingsFile, ALine.Listen, stdout, stderr);
  QObject::connect(&signalPipe, &TSignalPipe::Received, &monitor, [&monitor](int ASignal) {
    // SIGHUP must return before the lines that end the run. If the file fails to load, the monitor
    // has told why and goes on with the old settings.
    if (ASignal == SIGHUP) {
      if (monitor.Reload()) std::fprintf(stderr, "ostavel: settings read again\n");
      return;
    }
    // Stop blocks until the history is committed, so quit comes after it; exec then returns 0.
    monitor.Stop();
    QCoreApplication::quit();
  });
  if (!monitor.Start()) return ExitFailure;
  TListenAddress listening = ALine.Listen;
  listening.Port = monitor.Exporter()->Port();  // the one chosen, when asked for any
  std::fprintf(stderr, "ostavel: scanning; metrics on http://%s/metrics\n",
               listening.ToString().toLocal8Bit().constData());
  std::fflush(stderr);
  return QCoreApplication::exec();
}
