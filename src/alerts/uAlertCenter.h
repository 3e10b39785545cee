// Everything alerts need, put together for one owner (the window, or a monitor without one):
// the monitor that judges slow and flapping on top of the history's verdicts, the desktop
// notifier and the command hook, both fed by the monitor and switched by the options.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "uAlertCommand.h"
#include "uAlertMonitor.h"
#include "uAlertTypes.h"
#include "uHistoryRecorder.h"
#include "uHistoryRestore.h"
#include "uHistoryTypes.h"

class TDesktopNotifier;
class TPingList;
class THistoryRestoreJob;
class THistorySink;
class TOptions;
class TScanEvents;

// The command hook's view of an alert: the new and old states by name, and the outage's
// length only on the way up from down.
TAlertCommandEvent CommandEventOf(const TAlert& AAlert);

// The devices of AList, for RestoreFrom.
std::vector<THistoryRecorder::TRestoreDevice> RestoreDevicesOf(const TPingList& AList);

class TAlertCenter : public QObject {
  Q_OBJECT
 public:
  // Follows ARecorder's verdicts and AScan's results from now on.
  TAlertCenter(THistoryClock AClock, TScanEvents& AScan, THistoryRecorder& ARecorder, QObject* AParent = nullptr);
  ~TAlertCenter() override;

  // Thresholds, FlapChanges, SlowAboveMs; Notify starts or ends the desktop notifier (no
  // session bus is touched while it is off); AlertCommand sets the hook.
  void ApplyOptions(const TOptions& AOptions);
  // A monitor without a desktop (the headless one) keeps the notifier off whatever Notify says.
  void SetDesktopAllowed(bool AAllowed) { fDesktopAllowed = AAllowed; }
  void SetSink(THistorySink* ASink) { fMonitor.SetSink(ASink); }
  void KeepOnly(const std::vector<std::uint64_t>& AListed) { fMonitor.KeepOnly(AListed); }
  // Reads back from the history file at APath, in the background, what it knew of ADevices
  // when Ostavel last stopped; meanwhile the recorder holds the scan's results. A device that
  // was down and still is goes on down, with no notification and no new event.
  void RestoreFrom(const QString& APath, std::vector<THistoryRecorder::TRestoreDevice> ADevices);
  bool Restoring() const { return fRestoreJob != nullptr; }
  // Gives a restore under way up: the held results are judged now, restoring nothing (the end
  // of a run that must not lose them).
  void AbandonRestore();
  const TAlertMonitor& Monitor() const { return fMonitor; }
  TAlertCommand& Command() { return fCommand; }

 signals:
  // Every change, whether the user is told or not (the tray follows them all).
  void Alert(const TAlert& AAlert);
  // Something the user should hear of once (the command hook failing, its queue full).
  void Problem(const QString& AText);
  // The verdicts are restored (or cannot be): the results held meanwhile are judged.
  void Restored();
  // The last hour's results are restored too (the loss and the History bars): the restore is over.
  void ResultsRestored();

 private:
  THistoryRecorder& fRecorder;
  TAlertMonitor fMonitor;
  TAlertCommand fCommand;
  std::unique_ptr<TDesktopNotifier> fNotifier;  // while the option Notify is on
  bool fDesktopAllowed = true;
  // A part of the history read back, left by the job's thread for this one.
  struct TRestoreAnswer {
    std::uint64_t Generation;
    THistoryRestorePart Part;
    std::vector<THistoryRestored> Restored;
    QString Problem;
  };
  std::mutex fAnswersLock;
  std::vector<TRestoreAnswer> fAnswers;  // under fAnswersLock
  std::vector<THistoryRecorder::TRestoreDevice> fRestoreDevices;
  std::unique_ptr<THistoryRestoreJob> fRestoreJob;  // while the history is read back; ends before the above
  std::uint64_t fRestoreGeneration = 0;

  void customEvent(QEvent* AEvent) override;
  void TakeRestoreAnswer(const TRestoreAnswer& AAnswer);

  void Dispatch(const TAlert& AAlert);
};
