// The monitor without a face, which the window and the headless front end each own one of:
// the scan, the recorder, the alert center, the history store (and what it gives back at the
// start) and the metrics exporter, set up from one TSettings. Every option group is applied
// here and nowhere else; what a person should hear comes out as signals, and each front end
// says it its own way. No widgets: it runs under a QCoreApplication.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "uAlertCenter.h"
#include "uHeadlessScanWindow.h"
#include "uHistoryRecorder.h"
#include "uHistoryTypes.h"
#include "uListenAddress.h"
#include "uMonitorScanWindow.h"
#include "uScanCycle.h"

class THistorySink;
class THistoryStore;
class TMetricsExporter;
class TSettings;

class TMonitor : public QObject {
  Q_OBJECT
 public:
  // AGrid: the window's grid, which the scan shows its rounds in and whose ping timer drives
  // it; it stays the caller's. Null: no grid, the monitor's own timer drives the scan.
  explicit TMonitor(TScanWindow* AGrid, QObject* AParent = nullptr);
  ~TMonitor() override;

  TScanCycle& Scan() { return fScan; }
  const TScanCycle& Scan() const { return fScan; }
  // What this run has seen of each device: verdicts and the optional columns' stats.
  THistoryRecorder& Recorder() { return fRecorder; }
  const THistoryRecorder& Recorder() const { return fRecorder; }
  TAlertCenter& Alerts() { return fAlerts; }
  const TAlertCenter& Alerts() const { return fAlerts; }
  // Null until Start.
  TSettings* Settings() const { return fSettings.get(); }
  // Null while metrics are not served.
  TMetricsExporter* Exporter() const { return fExporter.get(); }

  // Metrics are served at AAddress whatever MetricsListen says (the headless front end's
  // --listen). Before Start.
  void ServeMetricsAt(const TListenAddress& AAddress) { fListen = AAddress; }

  // Takes the first settings and applies every option; then each device goes on from what the
  // history knew when the monitor last stopped, read in the background.
  void Start(std::unique_ptr<TSettings> ASettings);
  // Takes a reload of the settings file: devices of equal name and address stay as they were
  // (their verdicts and series), the rest come and go; every option is applied again.
  void Reload(std::unique_ptr<TSettings> ASettings);

  // The devices listed now: what keeps devices by id forgets the gone ones.
  void ListChanged();
  // Each option group as the settings now say; after a change of that group.
  void ApplyRecorderOptions();
  // Starts, retunes or stops the history store: after RecordHistory or a retention changed.
  void ApplyHistoryOptions();
  void ApplyAlertOptions();
  // Serves the metrics where they are asked for, or stops serving them. False (the reason
  // told as a Problem) when they are asked for and cannot be served.
  bool ApplyMetricsOptions();

  // Where the recorder hands results and verdict changes; null while history is not recorded.
  THistorySink* HistorySink() const;
  // Whether history is recorded, and if not, why; as the store last told it.
  const THistoryState& HistoryState() const { return fHistoryState; }
  // The history file: the store's, or where it would be.
  QString HistoryPath() const;
  THistoryRetention HistoryRetention() const;
  // Commits what was handed over and stops recording (until ApplyHistoryOptions).
  void StopHistory();
  // Blocks until what was handed over is committed; never from a window's thread.
  void FlushHistory();

 signals:
  // A device's state changed, as the alerts judge it (up, down, slow, flapping).
  void StateChanged(const TAlert& AAlert);
  // Something is wrong that a person should read (a hook that failed, metrics not served).
  void Problem(const QString& AText);
  // Why pings fail on this machine; empty once they no longer do.
  void LocalFailure(const QString& AText);
  // The history's state, on the monitor's thread; a store that is gone is not heard.
  void HistoryStateChanged(const THistoryState& AState);
  // The same as the store tells it, on the history writer's thread and at once (connect
  // directly, and thread-safe): an ending front end loses nothing of it.
  void HistoryReported(const THistoryState& AState);

 private:
  void Adopt(std::unique_ptr<TSettings> ASettings);
  void ApplyOptions();
  void StartHistoryStore();
  void TakeHistoryState(std::uint64_t AGeneration, const THistoryState& AState);

  QTimer fPingTimer;
  THeadlessScanWindow fNoGrid{&fPingTimer};
  TMonitorScanWindow fScanWindow;
  TScanCycle fScan;
  THistoryRecorder fRecorder;
  TAlertCenter fAlerts;
  std::optional<TListenAddress> fListen;
  std::unique_ptr<TSettings> fSettings;
  // One per run of RecordHistory; state reports of a store that is gone are told apart by
  // its generation.
  std::unique_ptr<THistoryStore> fHistory;
  std::uint64_t fHistoryGeneration = 0;
  THistoryState fHistoryState;
  // Last: it reads the scan and the recorder until it is gone.
  std::unique_ptr<TMetricsExporter> fExporter;
};

// Ids of the devices of ASettings, in list order.
std::vector<std::uint64_t> ListedIds(const TSettings& ASettings);
