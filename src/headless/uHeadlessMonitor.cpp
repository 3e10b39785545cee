#include "uHeadlessMonitor.h"

#include <QDateTime>

#include "uHistoryStore.h"
#include "uLogLine.h"
#include "uSettings.h"

namespace {

// One line on the error stream, at once: the monitor may run for months under a log collector.
// Texts of several lines (a parse error and its place) are joined, names in them escaped.
void Tell(std::FILE* AErr, const QString& AText) {
  std::fprintf(AErr, "ostavel: %s\n", LogJoined(AText).toLocal8Bit().constData());
  std::fflush(AErr);
}

QString UtcStamp(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

THeadlessMonitor::THeadlessMonitor(QString ASettingsFile, TListenAddress AListen, std::FILE* AOut, std::FILE* AErr,
                                   QObject* AParent)
    : QObject(AParent), fSettingsFile(std::move(ASettingsFile)), fOut(AOut), fErr(AErr) {
  fMonitor.ServeMetricsAt(AListen);
  fMonitor.Alerts().SetDesktopAllowed(false);
  connect(&fMonitor, &TMonitor::StateChanged, this, &THeadlessMonitor::TellChange);
  connect(&fMonitor, &TMonitor::Problem, this, [this](const QString& AText) { Tell(fErr, AText); });
  connect(&fMonitor, &TMonitor::LocalFailure, this, [this](const QString& AText) {
    if (!AText.isEmpty()) Tell(fErr, AText);
  });
  // On the writer's thread, so that the end of the run loses none of it: stdio locks the stream.
  connect(
      &fMonitor, &TMonitor::HistoryReported, this,
      [err = fErr](const THistoryState& AState) {
        const QString tell = !AState.Problem.isEmpty() ? AState.Problem : AState.Note;
        if (!tell.isEmpty()) Tell(err, tell);
      },
      Qt::DirectConnection);
}

THeadlessMonitor::~THeadlessMonitor() = default;

std::unique_ptr<TSettings> THeadlessMonitor::LoadSettings() {
  auto settings = std::make_unique<TSettings>();
  settings->FileName = fSettingsFile;
  try {
    settings->LoadReadOnly();
  } catch (const std::exception& error) {
    Tell(fErr, QStringLiteral("cannot load %1: %2").arg(fSettingsFile, QString::fromLocal8Bit(error.what())));
    return nullptr;
  }
  return settings;
}

bool THeadlessMonitor::Start() {
  std::unique_ptr<TSettings> settings = LoadSettings();
  if (!settings) return false;
  fMonitor.Start(std::move(settings));
  if (!fMonitor.Exporter()) return false;  // told as a problem
  fMonitor.Scan().SetPingStatus(psRunning);
  return true;
}

bool THeadlessMonitor::Reload() {
  std::unique_ptr<TSettings> settings = LoadSettings();
  if (!settings) return false;
  fMonitor.Reload(std::move(settings));
  fMonitor.Scan().SetPingStatus(psRunning);
  return true;
}

void THeadlessMonitor::Stop() {
  fMonitor.Scan().SetPingStatus(psStopped);
  fMonitor.FlushHistory();
}

void THeadlessMonitor::TellChange(const TAlert& AAlert) {
  const QString line = QStringLiteral("%1\t%2\t%3\t%4 → %5\n")
                           .arg(UtcStamp(AAlert.Since), LogEscaped(AAlert.Name), LogEscaped(AAlert.Address),
                                AlertStateName(AAlert.Old), AlertStateName(AAlert.New));
  std::fputs(line.toLocal8Bit().constData(), fOut);
  std::fflush(fOut);
}
