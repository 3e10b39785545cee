/*
 * Ties the scan, recorder, alerts, history store and metrics exporter to one TSettings. Start and
 * Reload both end in Adopt, which points the scan at the new settings, frees the old ones, forgets
 * devices no longer listed and applies each option group. Scan results flow by signal to the
 * recorder, and the history store is plugged in as the sink of both recorder and alerts while
 * recording is on. The store reports from its own thread, and a generation number sorts out
 * reports of stores already stopped.
 */
#include "uMonitor.h"

#include <QFileInfo>

#include <deque>
#include <string>
#include <unordered_map>

#include "uHistoryStore.h"
#include "uMetricsEndpoint.h"
#include "uMetricsExporter.h"
#include "uProberPingService.h"
#include "uSettings.h"

namespace {

// The null byte keeps the two parts apart: without it, name "a1" with address "2" and name "a"
// with address "12" would share a key.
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

// ANew's devices equal by name and address to one of AOld are replaced by that device, so its
// verdict, stats and series go on.
void KeepKnownDevices(TSettings& AOld, TSettings& ANew) {
  // A queue per key, because a list may hold the same name and address twice. Equal devices are
  // paired in list order: with two old and three new ones, the first two new places get the old
  // objects and the third keeps its new one.
  std::unordered_map<std::string, std::deque<std::unique_ptr<TPingItem>>> old;
  for (auto& item : TakeAll(AOld.PingList)) old[DeviceKey(*item)].push_back(std::move(item));
  for (auto& item : TakeAll(ANew.PingList)) {
    auto it = old.find(DeviceKey(*item));
    if (it != old.end() && !it->second.empty()) {
      // The object itself moves over, and with it its Id, by which the recorder and alerts keep
      // their state. The freshly loaded twin is destroyed.
      item = std::move(it->second.front());
      it->second.pop_front();
    }
    ANew.PingList.Add(std::move(item));
  }
}

THistoryRetention RetentionOf(const TOptions& AOptions) {
  return {AOptions.KeepRawHours(), AOptions.KeepMinuteDays(), AOptions.KeepHourYears()};
}

}  // namespace

std::vector<std::uint64_t> ListedIds(const TSettings& ASettings) {
  const TPingList& list = ASettings.PingList;
  std::vector<std::uint64_t> listed;
  listed.reserve(static_cast<std::size_t>(list.Count()));
  for (std::int32_t i = 0; i < list.Count(); ++i) listed.push_back(list.GetItem(i)->Id());
  return listed;
}

TMonitor::TMonitor(TScanWindow* AGrid, QObject* AParent)
    : QObject(AParent),
      fScanWindow(AGrid ? *AGrid : fNoGrid, [this](const QString& AText) { emit LocalFailure(AText); }),
      fScan(fScanWindow, std::make_unique<TProberPingService>()),
      fRecorder(SystemHistoryTime, nullptr),
      fAlerts(SystemHistoryTime, fScan.Events(), fRecorder) {
  connect(&fPingTimer, &QTimer::timeout, this, [this] { fScan.PingTimerTimer(); });
  connect(&fScan.Events(), &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  connect(&fAlerts, &TAlertCenter::Alert, this, &TMonitor::StateChanged);
  connect(&fAlerts, &TAlertCenter::Problem, this, &TMonitor::Problem);
}

// Users go before what they use. The exporter reads the scan and recorder; the scan must let go of
// the settings, since fSettings is destroyed before fScan; and both sinks are cleared before the
// store they point to is freed.
TMonitor::~TMonitor() {
  fExporter.reset();
  fScan.SetSettings(nullptr);
  fRecorder.SetSink(nullptr);
  fAlerts.SetSink(nullptr);
  fHistory.reset();  // commits what was handed over
}

void TMonitor::Start(std::unique_ptr<TSettings> ASettings) {
  // Asked before the store opens (and makes) the file: a file made now has nothing to give back.
  const QFileInfo historyFile(DefaultHistoryPath());
  const bool historyKept = historyFile.isFile() && historyFile.size() > 0;
  Adopt(std::move(ASettings));
  // Comes after Adopt, which opens the store and lists the devices; with recording off fHistory is
  // null and nothing is restored.
  if (fHistory && historyKept) fAlerts.RestoreFrom(fHistory->Path(), RestoreDevicesOf(fSettings->PingList));
}

void TMonitor::Reload(std::unique_ptr<TSettings> ASettings) {
  // Must run before Adopt, which frees the old settings; it leaves the old list empty.
  if (fSettings) KeepKnownDevices(*fSettings, *ASettings);
  Adopt(std::move(ASettings));
  // With a ServeMetricsAt address the exporter survives Adopt, so its series still have to be
  // matched to the new list.
  if (fExporter) fExporter->SyncDevices();
}

void TMonitor::Adopt(std::unique_ptr<TSettings> ASettings) {
  // The scan is switched over first, because the next line destroys the settings it was using.
  fScan.SetSettings(ASettings.get());  // drops the pings out for the old list
  fSettings = std::move(ASettings);
  ListChanged();
  ApplyOptions();
}

void TMonitor::ApplyOptions() {
  ApplyRecorderOptions();
  ApplyHistoryOptions();
  ApplyAlertOptions();
  ApplyMetricsOptions();
}

void TMonitor::ListChanged() {
  if (!fSettings) return;
  const std::vector<std::uint64_t> listed = ListedIds(*fSettings);
  fRecorder.KeepOnly(listed);
  fAlerts.KeepOnly(listed);
}

void TMonitor::ApplyRecorderOptions() {
  if (fSettings) fRecorder.SetThresholds(fSettings->Options.DownAfter(), fSettings->Options.UpAfter());
}

void TMonitor::ApplyAlertOptions() {
  if (fSettings) fAlerts.ApplyOptions(fSettings->Options);
}

bool TMonitor::ApplyMetricsOptions() {
  QString error;
  if (fListen) {
    // The address is fixed for the run, so a serving exporter is kept. One that failed to listen
    // is tried again at each call.
    if (fExporter) return true;
    try {
      fExporter = std::make_unique<TMetricsExporter>(fScan, fRecorder, *fListen);
    } catch (const EMetricsError& failure) {
      error = MetricsNotServed(QString::fromUtf8(failure.what()));
    }
  } else {
    fExporter.reset();  // before a new one binds the same address
    if (fSettings) fExporter = ExporterForOption(fScan, fRecorder, fSettings->Options.MetricsListen(), error);
  }
  // No error covers both serving and not being asked to serve; either counts as success.
  if (error.isEmpty()) return true;
  emit Problem(error);
  return false;
}

// ---- History ----

THistorySink* TMonitor::HistorySink() const { return fHistory.get(); }

QString TMonitor::HistoryPath() const { return fHistory ? fHistory->Path() : DefaultHistoryPath(); }

THistoryRetention TMonitor::HistoryRetention() const {
  return fSettings ? RetentionOf(fSettings->Options) : RetentionOf(TOptions());
}

void TMonitor::ApplyHistoryOptions() {
  if (!fSettings) return;
  const TOptions& options = fSettings->Options;
  if (!options.RecordHistory())
    StopHistory();
  else if (fHistory)
    fHistory->SetRetention(RetentionOf(options));
  else
    StartHistoryStore();
}

void TMonitor::StartHistoryStore() {
  // Each store's reports carry the number it was started with. If store 1 is stopped, the count
  // goes to 2, and a report of store 1 still waiting in the event queue is dropped by
  // TakeHistoryState.
  const std::uint64_t generation = ++fHistoryGeneration;
  // The store reports on its writer's thread; the monitor takes it on its own.
  auto report = [this, generation](const THistoryState& AState) {
    emit HistoryReported(AState);
    // Queued, so even a report made while the store is being constructed is taken after the
    // provisional state set at the end of this method.
    QMetaObject::invokeMethod(this, [this, generation, AState] { TakeHistoryState(generation, AState); },
                              Qt::QueuedConnection);
  };
  fHistory = std::make_unique<THistoryStore>(DefaultHistoryPath(), SystemHistoryTime,
                                             RetentionOf(fSettings->Options), report);
  fRecorder.SetSink(fHistory.get());
  fAlerts.SetSink(fHistory.get());
  // Taken as recording until the writer, having opened the file, says otherwise.
  TakeHistoryState(generation, THistoryState{true, QString(), QString()});
}

void TMonitor::StopHistory() {
  if (!fHistory) return;
  ++fHistoryGeneration;  // what the old store still reports is stale
  // Both sinks are cleared before the reset, so neither recorder nor alerts can hand anything to a
  // freed store.
  fRecorder.SetSink(nullptr);
  fAlerts.SetSink(nullptr);
  fHistory.reset();
  TakeHistoryState(fHistoryGeneration, THistoryState{false, QString(), QString()});
}

void TMonitor::FlushHistory() {
  if (fHistory) fHistory->Flush();
}

void TMonitor::TakeHistoryState(std::uint64_t AGeneration, const THistoryState& AState) {
  if (AGeneration != fHistoryGeneration) return;
  fHistoryState = AState;
  emit HistoryStateChanged(AState);
}
