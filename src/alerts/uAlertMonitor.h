// Watches the history's verdicts and the scan's results, keeps one judge per device, records
// the changes the history does not know (slow, flapping) and tells every change to whoever
// listens: the tray, the command hook, the desktop notifier.
#pragma once

#include <QObject>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "uAlertJudge.h"
#include "uAlertTypes.h"
#include "uHistorySink.h"
#include "uHistoryTypes.h"
#include "uPingOutcome.h"

class THistoryRecorder;
class TOptions;

class TAlertMonitor : public QObject {
  Q_OBJECT
 public:
  // ASink may be null (history not recorded): the alerts work all the same.
  TAlertMonitor(THistoryClock AClock, THistorySink* ASink, QObject* AParent = nullptr);

  // Subscribes to the recorder's verdict changes. The scan's results are connected to
  // PingResults by the owner, as for the recorder.
  void Follow(THistoryRecorder* ARecorder);
  void SetSink(THistorySink* ASink) { fSink = ASink; }
  void SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter);
  void SetFlapChanges(std::int32_t AFlapChanges);
  void SetSlowAboveMs(std::int32_t ASlowAboveMs);
  // Off: every alert goes out with Notify false (the desktop is not told).
  void SetNotify(bool ANotify) { fNotify = ANotify; }
  // All of the above from the options: DownAfter, UpAfter, FlapChanges, SlowAboveMs, Notify.
  void ApplyOptions(const TOptions& AOptions);
  // Forgets the devices that are no longer listed (their ids are not in AListed).
  void KeepOnly(const std::vector<std::uint64_t>& AListed);
  // The state a device shows; Unknown for one not seen.
  TAlertState StateOf(std::uint64_t ADeviceId) const;
  // Since when the device answers slowly; 0 when it does not (or is not seen).
  THistoryTime SlowSince(std::uint64_t ADeviceId) const;
  // Round trips above this are slow; 0: never slow.
  std::int32_t SlowAboveMs() const { return fThresholds.SlowAboveMs; }

 public slots:
  void PingResults(const TPingOutcomes& AOutcomes);
  void VerdictChanged(std::uint64_t ADeviceId, const THistoryEvent& AEvent);
  // A verdict read back at start: the device goes on from it, and nobody is told.
  void VerdictRestored(std::uint64_t ADeviceId, const THistoryEvent& AEvent);

 signals:
  // Every change. Notify: the desktop is to be told (notifications on, and not a change
  // inside a flapping spell).
  void Alert(const TAlert& AAlert);

 private:
  struct TDevice {
    QString Address;
    QString Name;
    TAlertJudge Judge;
  };
  THistoryClock fClock;
  THistorySink* fSink;
  TAlertThresholds fThresholds;
  bool fNotify = false;
  std::unordered_map<std::uint64_t, TDevice> fDevices;

  // The device's entry, afresh when it is new or its address was edited.
  TDevice& DeviceFor(std::uint64_t ADeviceId, const QString& AAddress, const QString& AName);
  void ApplyThresholds();
  void Publish(std::uint64_t ADeviceId, const TDevice& ADevice, const std::vector<TJudgedChange>& AChanges,
               THistoryTime ANow);
};
