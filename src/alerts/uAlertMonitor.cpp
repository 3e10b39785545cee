/*
 * Turns ping results and verdict events into alerts, keeping one judge per device id. Both inputs
 * take the same path: DeviceFor finds or renews the device's entry, its judge returns the changes
 * it decided, and Publish hands those the history lacks to the sink and emits each one. The
 * threshold setters store into fThresholds first and then push it to the judges that exist, while
 * later entries start from it.
 */
#include "uAlertMonitor.h"

#include <unordered_set>
#include <utility>

#include "uHistoryRecorder.h"
#include "uOptions.h"

TAlertMonitor::TAlertMonitor(THistoryClock AClock, THistorySink* ASink, QObject* AParent)
    : QObject(AParent), fClock(std::move(AClock)), fSink(ASink) {
  qRegisterMetaType<TAlert>();
}

void TAlertMonitor::Follow(THistoryRecorder* ARecorder) {
  connect(ARecorder, &THistoryRecorder::VerdictChanged, this, &TAlertMonitor::VerdictChanged);
  connect(ARecorder, &THistoryRecorder::VerdictRestored, this, &TAlertMonitor::VerdictRestored);
}

void TAlertMonitor::SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter) {
  fThresholds.DownAfter = ADownAfter;
  fThresholds.UpAfter = AUpAfter;
  ApplyThresholds();
}

void TAlertMonitor::SetFlapChanges(std::int32_t AFlapChanges) {
  fThresholds.FlapChanges = AFlapChanges;
  ApplyThresholds();
}

void TAlertMonitor::SetSlowAboveMs(std::int32_t ASlowAboveMs) {
  fThresholds.SlowAboveMs = ASlowAboveMs;
  ApplyThresholds();
}

void TAlertMonitor::ApplyOptions(const TOptions& AOptions) {
  // Filled by position, so the order must match the fields of TAlertThresholds; two swapped values
  // would still compile, as all four have the same type.
  fThresholds = {AOptions.DownAfter(), AOptions.UpAfter(), AOptions.FlapChanges(), AOptions.SlowAboveMs()};
  fNotify = AOptions.Notify();
  ApplyThresholds();
}

void TAlertMonitor::ApplyThresholds() {
  // Each judge holds its own clamped copy and so has to be told; fThresholds itself keeps the
  // values as given.
  for (auto& [id, device] : fDevices) device.Judge.SetThresholds(fThresholds);
}

void TAlertMonitor::KeepOnly(const std::vector<std::uint64_t>& AListed) {
  const std::unordered_set<std::uint64_t> listed(AListed.begin(), AListed.end());
  // The judge goes with the entry, so an id that turns up again later starts from Unknown. An
  // empty list drops every device.
  std::erase_if(fDevices, [&listed](const auto& AEntry) { return !listed.contains(AEntry.first); });
}

TAlertState TAlertMonitor::StateOf(std::uint64_t ADeviceId) const {
  const auto it = fDevices.find(ADeviceId);
  return it == fDevices.end() ? TAlertState::Unknown : it->second.Judge.State();
}

THistoryTime TAlertMonitor::SlowSince(std::uint64_t ADeviceId) const {
  const auto it = fDevices.find(ADeviceId);
  return it == fDevices.end() ? 0 : it->second.Judge.SlowSince();
}

TAlertMonitor::TDevice& TAlertMonitor::DeviceFor(std::uint64_t ADeviceId, const QString& AAddress,
                                                 const QString& AName) {
  auto [it, added] = fDevices.try_emplace(ADeviceId);
  TDevice& device = it->second;
  // An edited address is another target, as the recorder sees it.
  if (added || device.Address != AAddress) {
    device.Address = AAddress;
    // A fresh entry's judge was built with default thresholds, hence the assignment for that case
    // too. For an edited address it also drops the old target's verdict, slow run and flap count.
    device.Judge = TAlertJudge(fThresholds);
  }
  // A new name leaves the judge alone and shows from the next alert on.
  device.Name = AName;
  return device;
}

void TAlertMonitor::PingResults(const TPingOutcomes& AOutcomes) {
  if (AOutcomes.isEmpty()) return;
  const THistoryTime now = fClock();
  for (const TPingOutcome& outcome : AOutcomes) {
    TDevice& device = DeviceFor(outcome.DeviceId, outcome.IP, outcome.Name);
    // OnResult also runs the judge's Tick, so even a lost ping can end a flapping spell.
    Publish(outcome.DeviceId, device, device.Judge.OnResult(outcome.Online, outcome.RoundTripMicros, now), now);
  }
}

namespace {

// Only "up" and "down" carry a verdict; the other known names give Unknown. A name not in the
// table gives nullopt, and the callers then ignore the event.
std::optional<TVerdict> VerdictOf(const QString& AState) {
  const std::optional<TAlertState> state = AlertStateFromName(AState);
  if (!state) return std::nullopt;
  return *state == TAlertState::Up ? TVerdict::Up : *state == TAlertState::Down ? TVerdict::Down : TVerdict::Unknown;
}

}  // namespace

void TAlertMonitor::VerdictChanged(std::uint64_t ADeviceId, const THistoryEvent& AEvent) {
  const std::optional<TVerdict> verdict = VerdictOf(AEvent.NewState);
  if (!verdict) return;
  const THistoryTime now = fClock();
  TDevice& device = DeviceFor(ADeviceId, AEvent.Target, AEvent.Name);
  Publish(ADeviceId, device, device.Judge.OnVerdict(*verdict, AEvent.At, AEvent.OutageMs, now), now);
}

void TAlertMonitor::VerdictRestored(std::uint64_t ADeviceId, const THistoryEvent& AEvent) {
  const std::optional<TVerdict> verdict = VerdictOf(AEvent.NewState);
  if (!verdict) return;
  // Restore returns no changes, so there is nothing to publish.
  DeviceFor(ADeviceId, AEvent.Target, AEvent.Name).Judge.Restore(*verdict, AEvent.At);
}

void TAlertMonitor::Publish(std::uint64_t ADeviceId, const TDevice& ADevice,
                            const std::vector<TJudgedChange>& AChanges, THistoryTime ANow) {
  for (const TJudgedChange& change : AChanges) {
    TAlert alert;
    alert.DeviceId = ADeviceId;
    alert.At = ANow;
    alert.Name = ADevice.Name;
    alert.Address = ADevice.Address;
    alert.Old = change.Old;
    alert.New = change.New;
    alert.Since = change.Since;
    alert.OutageMs = change.OutageMs;
    alert.Notify = change.Notify && fNotify;
    if (fSink && change.Record) {
      THistoryEvent event = HistoryEventOf(alert);
      // A device back from 60000 ms down that already answers slowly has Old Down, New Slow and
      // RecordOld Up: the sink gets "up" to "slow" with outage 0, while the emitted alert keeps
      // Down and the 60000.
      event.OldState = AlertStateName(change.RecordOld);
      // The outage belongs to the recorder's own event of the way up.
      if (change.RecordOld != change.Old) event.OutageMs = 0;
      fSink->RecordEvent(event);
    }
    emit Alert(alert);
  }
}
