#include "uAlertCenter.h"

#include "uDesktopNotifier.h"
#include "uHistoryRecorder.h"
#include "uOptions.h"
#include "uScanEvents.h"

TAlertCommandEvent CommandEventOf(const TAlert& AAlert) {
  TAlertCommandEvent event;
  event.NewState = AlertStateName(AAlert.New);
  event.OldState = AlertStateName(AAlert.Old);
  event.Name = AAlert.Name;
  event.IP = AAlert.Address;
  event.Since = AAlert.Since;
  const bool outageEnded = AAlert.Old == TAlertState::Down && AAlert.New != TAlertState::Down;
  event.OutageMs = outageEnded ? AAlert.OutageMs : -1;
  return event;
}

TAlertCenter::TAlertCenter(THistoryClock AClock, TScanEvents& AScan, THistoryRecorder& ARecorder, QObject* AParent)
    : QObject(AParent), fMonitor(std::move(AClock), nullptr) {
  // The monitor marks what is worth telling; whether the desktop is told is this class's choice.
  fMonitor.SetNotify(true);
  fMonitor.Follow(&ARecorder);
  connect(&AScan, &TScanEvents::PingResults, &fMonitor, &TAlertMonitor::PingResults);
  connect(&fMonitor, &TAlertMonitor::Alert, this, &TAlertCenter::Dispatch);
  connect(&fCommand, &TAlertCommand::Problem, this, &TAlertCenter::Problem);
}

TAlertCenter::~TAlertCenter() = default;

void TAlertCenter::ApplyOptions(const TOptions& AOptions) {
  fMonitor.SetThresholds(AOptions.DownAfter(), AOptions.UpAfter());
  fMonitor.SetFlapChanges(AOptions.FlapChanges());
  fMonitor.SetSlowAboveMs(AOptions.SlowAboveMs());
  const bool notify = fDesktopAllowed && AOptions.Notify();
  if (notify && !fNotifier) fNotifier = std::make_unique<TDesktopNotifier>();
  if (!notify) fNotifier.reset();
  if (AOptions.AlertCommand() != fCommand.Command()) fCommand.SetCommand(AOptions.AlertCommand());
}

void TAlertCenter::Dispatch(const TAlert& AAlert) {
  if (AAlert.Notify) {
    if (fNotifier) fNotifier->Show(AAlert);
    if (fCommand.Enabled()) fCommand.Run(CommandEventOf(AAlert));
  }
  emit Alert(AAlert);
}
