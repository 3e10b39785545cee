#include "uHeadlessMonitor.h"

#include <QDateTime>

#include <deque>
#include <string>
#include <unordered_map>

#include "uHistoryStore.h"
#include "uLogLine.h"
#include "uMetricsEndpoint.h"
#include "uMetricsExporter.h"
#include "uProberPingService.h"
#include "uSettings.h"

namespace {

std::string DeviceKey(const TPingItem& AItem) {
  std::string key = AItem.Name().toStdString();
  key.push_back('\0');
  key += AItem.IP.toStdString();
  return key;
}

// The items in list order, the list left empty (taken from the end: no item moves).
std::vector<std::unique_ptr<TPingItem>> TakeAll(TPingList& AList) {
  std::vector<std::unique_ptr<TPingItem>> items(static_cast<std::size_t>(AList.Count()));
  for (std::int32_t i = AList.Count() - 1; i >= 0; --i) items[static_cast<std::size_t>(i)] = AList.Take(i);
  return items;
}

THistoryRetention RetentionOf(const TOptions& AOptions) {
  return {AOptions.KeepRawHours(), AOptions.KeepMinuteDays(), AOptions.KeepHourYears()};
}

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

void TConsoleScanWindow::ShowStatus(const QString& AText) {
  if (AText.isEmpty()) return;
  Tell(fErr, AText);
}

THeadlessMonitor::THeadlessMonitor(QString ASettingsFile, TListenAddress AListen, std::FILE* AOut, std::FILE* AErr,
                                   QObject* AParent)
    : QObject(AParent),
      fSettingsFile(std::move(ASettingsFile)),
      fListen(std::move(AListen)),
      fOut(AOut),
      fErr(AErr),
      fScan(fWindow, std::make_unique<TProberPingService>()),
      fRecorder(SystemHistoryTime, nullptr),
      fAlerts(SystemHistoryTime, fScan.Events(), fRecorder) {
  fAlerts.SetDesktopAllowed(false);
  connect(&fPingTimer, &QTimer::timeout, this, [this] { fScan.PingTimerTimer(); });
  connect(&fScan.Events(), &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  connect(&fAlerts, &TAlertCenter::Alert, this, &THeadlessMonitor::TellChange);
  connect(&fAlerts, &TAlertCenter::Problem, this, [this](const QString& AText) { Tell(fErr, AText); });
}

THeadlessMonitor::~THeadlessMonitor() {
  fExporter.reset();
  fScan.SetSettings(nullptr);
  fRecorder.SetSink(nullptr);
  fAlerts.SetSink(nullptr);
  fHistory.reset();  // commits what was handed over
}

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
  Adopt(std::move(settings));
  // Each device goes on from what the history knew of it when the last run stopped.
  if (fHistory) fAlerts.RestoreFrom(fHistory->Path(), RestoreDevicesOf(fSettings->PingList));
  try {
    fExporter = std::make_unique<TMetricsExporter>(fScan, fRecorder, fListen);
  } catch (const EMetricsError& error) {
    Tell(fErr, MetricsNotServed(QString::fromUtf8(error.what())));
    return false;
  }
  fScan.SetPingStatus(psRunning);
  return true;
}

bool THeadlessMonitor::Reload() {
  std::unique_ptr<TSettings> settings = LoadSettings();
  if (!settings) return false;
  Adopt(std::move(settings));
  if (fExporter) fExporter->SyncDevices();
  fScan.SetPingStatus(psRunning);
  return true;
}

// Takes ASettings, whose devices equal by name and address to one listed now are replaced by
// that device, so its verdict, stats and series go on.
void THeadlessMonitor::Adopt(std::unique_ptr<TSettings> ASettings) {
  if (fSettings) {
    std::unordered_map<std::string, std::deque<std::unique_ptr<TPingItem>>> old;
    for (auto& item : TakeAll(fSettings->PingList)) old[DeviceKey(*item)].push_back(std::move(item));
    for (auto& item : TakeAll(ASettings->PingList)) {
      auto it = old.find(DeviceKey(*item));
      if (it != old.end() && !it->second.empty()) {
        item = std::move(it->second.front());
        it->second.pop_front();
      }
      ASettings->PingList.Add(std::move(item));
    }
  }
  fScan.SetSettings(ASettings.get());  // drops the pings out for the old list
  fSettings = std::move(ASettings);
  std::vector<std::uint64_t> listed;
  for (std::int32_t i = 0; i < fSettings->PingList.Count(); ++i) listed.push_back(fSettings->PingList.GetItem(i)->Id());
  fRecorder.KeepOnly(listed);
  fRecorder.SetThresholds(fSettings->Options.DownAfter(), fSettings->Options.UpAfter());
  fAlerts.KeepOnly(listed);
  fAlerts.ApplyOptions(fSettings->Options);
  ApplyHistoryOptions();
}

void THeadlessMonitor::ApplyHistoryOptions() {
  const TOptions& options = fSettings->Options;
  if (!options.RecordHistory()) {
    fRecorder.SetSink(nullptr);
    fAlerts.SetSink(nullptr);
    fHistory.reset();
    return;
  }
  if (fHistory) {
    fHistory->SetRetention(RetentionOf(options));
    return;
  }
  // Called on the writer's thread: stdio locks the stream itself.
  auto report = [err = fErr](const THistoryState& AState) {
    const QString tell = !AState.Problem.isEmpty() ? AState.Problem : AState.Note;
    if (tell.isEmpty()) return;
    Tell(err, tell);
  };
  fHistory = std::make_unique<THistoryStore>(DefaultHistoryPath(), SystemHistoryTime, RetentionOf(options), report);
  fRecorder.SetSink(fHistory.get());
  fAlerts.SetSink(fHistory.get());
}

void THeadlessMonitor::Stop() {
  fPingTimer.stop();
  fScan.SetPingStatus(psStopped);
  fAlerts.AbandonRestore();  // the results held meanwhile are recorded
  if (fHistory) fHistory->Flush();
}

void THeadlessMonitor::TellChange(const TAlert& AAlert) {
  const QString line = QStringLiteral("%1\t%2\t%3\t%4 → %5\n")
                           .arg(UtcStamp(AAlert.Since), LogEscaped(AAlert.Name), LogEscaped(AAlert.Address),
                                AlertStateName(AAlert.Old),
                                AlertStateName(AAlert.New));
  std::fputs(line.toLocal8Bit().constData(), fOut);
  std::fflush(fOut);
}
