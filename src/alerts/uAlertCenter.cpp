/*
 * Routes scan results through the alert monitor and hands each alert to the notifier, the command
 * hook and whoever listens to the Alert signal. A restore runs beside this: RestoreFrom makes the
 * recorder hold results and starts a background job, whose answers cross to this object's thread
 * through a locked list and a posted event. Each answer carries the generation of its restore, so
 * one that arrives after a newer restore or an abandoned one is dropped. Only the answer list is
 * shared between the threads.
 */
#include "uAlertCenter.h"

#include <QCoreApplication>
#include <QEvent>

#include "uDesktopNotifier.h"
#include "uHistoryRecorder.h"
#include "uHistoryRestore.h"
#include "uOptions.h"
#include "uPingList.h"
#include "uScanEvents.h"

TAlertCommandEvent CommandEventOf(const TAlert& AAlert) {
  TAlertCommandEvent event;
  event.NewState = AlertStateName(AAlert.New);
  event.OldState = AlertStateName(AAlert.Old);
  event.Name = AAlert.Name;
  event.IP = AAlert.Address;
  event.Since = AAlert.Since;
  // The length counts only for the change that leaves Down: Down to another state with OutageMs
  // 90000 passes 90000 on, while a change between two other states gives -1.
  const bool outageEnded = AAlert.Old == TAlertState::Down && AAlert.New != TAlertState::Down;
  event.OutageMs = outageEnded ? AAlert.OutageMs : -1;
  return event;
}

std::vector<THistoryRecorder::TRestoreDevice> RestoreDevicesOf(const TPingList& AList) {
  std::vector<THistoryRecorder::TRestoreDevice> devices;
  devices.reserve(static_cast<std::size_t>(AList.Count()));
  for (std::int32_t i = 0; i < AList.Count(); ++i) {
    const TPingItem* item = AList.GetItem(i);
    devices.push_back({item->Id(), item->IP, item->Name()});
  }
  return devices;
}

TAlertCenter::TAlertCenter(THistoryClock AClock, TScanEvents& AScan, THistoryRecorder& ARecorder, QObject* AParent)
    : QObject(AParent), fRecorder(ARecorder), fMonitor(std::move(AClock), nullptr) {
  // The monitor marks what is worth telling; whether the desktop is told is this class's choice.
  fMonitor.SetNotify(true);
  fMonitor.Follow(&ARecorder);
  connect(&AScan, &TScanEvents::PingResults, &fMonitor, &TAlertMonitor::PingResults);
  connect(&fMonitor, &TAlertMonitor::Alert, this, &TAlertCenter::Dispatch);
  connect(&fCommand, &TAlertCommand::Problem, this, &TAlertCenter::Problem);
}

// Defined here, where TDesktopNotifier is a complete type; the header only declares it, and its
// unique_ptr cannot delete an incomplete type.
TAlertCenter::~TAlertCenter() = default;

void TAlertCenter::AbandonRestore() {
  if (!fRestoreJob) return;
  // Answers already left in the list, or posted but not yet taken, now carry an old generation and
  // are ignored. Restored goes out only if the recorder still holds results; ResultsRestored goes
  // out either way, so a listener sees the restore end.
  ++fRestoreGeneration;
  fRestoreJob.reset();
  if (fRecorder.Holding()) {
    fRecorder.Restore({}, {});
    emit Restored();
  }
  emit ResultsRestored();
}

void TAlertCenter::RestoreFrom(const QString& APath, std::vector<THistoryRecorder::TRestoreDevice> ADevices) {
  fRestoreJob.reset();
  std::vector<QString> targets;
  targets.reserve(ADevices.size());
  // The targets are copied out before ADevices is moved into fRestoreDevices below.
  for (const THistoryRecorder::TRestoreDevice& device : ADevices) targets.push_back(device.Target);
  fRecorder.HoldForRestore();
  const std::uint64_t generation = ++fRestoreGeneration;  // an answer of an earlier restore is stale
  fRestoreDevices = std::move(ADevices);
  // The job's thread leaves each answer under our own lock and posts an empty event, under
  // the lock too, which customEvent takes before Qt frees the event: the thread sanitizer sees
  // that hand-off, not one through Qt's queue. A job cancelled by the destructor hands nothing.
  auto done = [this, generation](THistoryRestorePart APart, std::vector<THistoryRestored> ARestored,
                                 const QString& AProblem) {
    std::lock_guard lock(fAnswersLock);
    fAnswers.push_back({generation, APart, std::move(ARestored), AProblem});
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  };
  fRestoreJob = std::make_unique<THistoryRestoreJob>(APath, std::move(targets), fRecorder.Now(),
                                                     TDeviceStats::kRecentCount, std::move(done));
}

// The list is swapped out under the lock and worked through after it is released, so slots that
// run meanwhile do not block the job's thread. One event may take several answers; the events
// posted for the others then find the list empty.
void TAlertCenter::customEvent(QEvent* /*AEvent*/) {
  std::vector<TRestoreAnswer> answers;
  {
    std::lock_guard lock(fAnswersLock);
    answers.swap(fAnswers);
  }
  for (TRestoreAnswer& answer : answers) TakeRestoreAnswer(answer);
}

void TAlertCenter::TakeRestoreAnswer(const TRestoreAnswer& AAnswer) {
  if (AAnswer.Generation != fRestoreGeneration) return;
  if (AAnswer.Part == THistoryRestorePart::Verdicts) {
    fRecorder.Restore(fRestoreDevices, AAnswer.Restored);
    emit Restored();
  } else {
    fRecorder.RestoreResults(fRestoreDevices, AAnswer.Restored);
  }
  // A Verdicts answer without a problem is only the first half, so the job stays for the results.
  // A problem in either part, or the results themselves, ends the restore.
  if (AAnswer.Part == THistoryRestorePart::Verdicts && AAnswer.Problem.isEmpty()) return;
  fRestoreJob.reset();
  if (!AAnswer.Problem.isEmpty()) emit Problem(AAnswer.Problem);
  emit ResultsRestored();
}

void TAlertCenter::ApplyOptions(const TOptions& AOptions) {
  fMonitor.SetThresholds(AOptions.DownAfter(), AOptions.UpAfter());
  fMonitor.SetFlapChanges(AOptions.FlapChanges());
  fMonitor.SetSlowAboveMs(AOptions.SlowAboveMs());
  const bool notify = fDesktopAllowed && AOptions.Notify();
  if (notify && !fNotifier) fNotifier = std::make_unique<TDesktopNotifier>();
  if (!notify) fNotifier.reset();
  // An unchanged command is not set again: SetCommand would clear the queued events and forget
  // that a failure was already reported, each time any other option is applied.
  if (AOptions.AlertCommand() != fCommand.Command()) fCommand.SetCommand(AOptions.AlertCommand());
}

void TAlertCenter::Dispatch(const TAlert& AAlert) {
  // An alert not marked Notify skips the notifier and the hook but still goes out as a signal.
  if (AAlert.Notify) {
    if (fNotifier) fNotifier->Show(AAlert);
    if (fCommand.Enabled()) fCommand.Run(CommandEventOf(AAlert));
  }
  emit Alert(AAlert);
}
