/*
 * Turns bursts of ping outcomes into rolling per-device stats, verdict changes and events for a
 * sink. A burst enters through PingResults and goes on to Take, which for each outcome finds the
 * device's stats, counts it, judges it and works out separately what the sink and the signals are
 * told. While a restore is pending, bursts wait in fHeld instead. The order at start is
 * HoldForRestore before the first results, then Restore, which releases the held bursts, then
 * RestoreResults. The flags fReopen, fReopenedAt and fRestored in the stats let the sink's view of
 * an outage differ from the judge's.
 */
#include "uHistoryRecorder.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {

constexpr THistoryTime MinuteMs = 60 * 1000;
constexpr THistoryTime MinutesPerHour = 60;

// Rounds down to the whole minute, also for times below zero, where % gives a negative rest:
// 125,000 gives 120,000, and -1 gives -60,000 rather than 0.
THistoryTime MinuteStart(THistoryTime AAt) {
  const THistoryTime rest = AAt % MinuteMs;
  return AAt - (rest < 0 ? rest + MinuteMs : rest);
}

// The hour before ANow, as whole minutes: the current one and the 59 before it.
THistoryTime HourStart(THistoryTime ANow) { return MinuteStart(ANow) - (MinutesPerHour - 1) * MinuteMs; }

}  // namespace

double TDeviceStats::LossPercentLastHour(THistoryTime ANow) const {
  const THistoryTime from = HourStart(ANow);
  std::int64_t sent = 0;
  std::int64_t lost = 0;
  for (const TMinute& minute : fMinutes) {
    // Old minutes are dropped in Count, so a device that has had no pings for a while still holds
    // minutes from before the window; they are skipped here.
    if (minute.Start < from || minute.Start > ANow) continue;
    sent += minute.Sent;
    lost += minute.Lost;
  }
  // -1 keeps "no pings" apart from a true 0 percent, and avoids dividing by zero.
  if (sent == 0) return -1;
  return 100.0 * static_cast<double>(lost) / static_cast<double>(sent);
}

THistoryRecorder::THistoryRecorder(THistoryClock AClock, THistorySink* ASink, QObject* AParent)
    : QObject(AParent), fClock(std::move(AClock)), fSink(ASink) {}

// Kept in the fields for devices seen later, and passed on to the judges that already exist.
void THistoryRecorder::SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter) {
  fDownAfter = ADownAfter;
  fUpAfter = AUpAfter;
  for (auto& [id, stats] : fDevices) stats.fJudge.SetThresholds(ADownAfter, AUpAfter);
}

void THistoryRecorder::SetSink(THistorySink* ASink) {
  // Setting the same sink again must not end outages that it goes on recording.
  if (ASink == fSink) return;
  // EndOutage writes to fSink, so this has to run before the old sink is replaced.
  if (fSink)
    for (auto& [id, stats] : fDevices) EndOutage(stats);
  fSink = ASink;
}

// Reports "down → unknown" at the device's last result: down since 1,000 with a last result at
// 61,000 gives an outage of 60,000. The judge itself stays down. With fReopen already set the
// sink's outage is closed, and a second call adds nothing.
void THistoryRecorder::EndOutage(TDeviceStats& AStats) {
  if (!fSink || AStats.fJudge.Current() != TVerdict::Down || AStats.fReopen) return;
  const THistoryTime since = AStats.fJudge.Since();
  fSink->RecordEvent({AStats.fLastAt, AStats.fTarget, AStats.fName, VerdictName(TVerdict::Down),
                      VerdictName(TVerdict::Unknown), AStats.fLastAt - since});
  AStats.fReopen = true;
}

// A device dropped here loses its verdict and counts; if it is listed again, it starts afresh at
// its next result.
void THistoryRecorder::KeepOnly(const std::vector<std::uint64_t>& AListed) {
  const std::unordered_set<std::uint64_t> listed(AListed.begin(), AListed.end());
  std::erase_if(fDevices, [&listed](const auto& AEntry) { return !listed.contains(AEntry.first); });
}

// The pointer stays valid while other devices are added, as the map does not move its elements,
// but not once KeepOnly erases this device.
const TDeviceStats* THistoryRecorder::StatsOf(std::uint64_t ADeviceId) const {
  const auto it = fDevices.find(ADeviceId);
  return it == fDevices.end() ? nullptr : &it->second;
}

TDeviceStats& THistoryRecorder::StatsFor(const TPingOutcome& AOutcome) {
  auto [it, added] = fDevices.try_emplace(AOutcome.DeviceId);
  TDeviceStats& stats = it->second;
  // An edited address is another target: what was seen of the old one says nothing of it.
  if (added || stats.fTarget != AOutcome.IP) {
    // Replacing the whole object also clears the reopen and restore flags, which belonged to the
    // old address. The new judge then needs the current thresholds.
    stats = TDeviceStats();
    stats.fTarget = AOutcome.IP;
    stats.fJudge.SetThresholds(fDownAfter, fUpAfter);
  }
  return stats;
}

void THistoryRecorder::Count(TDeviceStats& AStats, const TPingOutcome& AOutcome, THistoryTime ANow) {
  // A lost ping leaves the last round trip as it was; the loss shows as -1 in fRecent.
  if (AOutcome.Online) AStats.fLastRoundTrip = AOutcome.RoundTripMicros;
  AStats.fRecent.push_back(AOutcome.Online ? AOutcome.RoundTripMicros : -1);
  while (AStats.fRecent.size() > TDeviceStats::kRecentCount) AStats.fRecent.pop_front();

  const THistoryTime minute = MinuteStart(ANow);
  // Compares with the newest minute alone, so results must come roughly in time order to share a
  // minute. A minute entered twice still adds up correctly in LossPercentLastHour, which sums them
  // all.
  if (AStats.fMinutes.empty() || AStats.fMinutes.back().Start != minute) AStats.fMinutes.push_back({minute, 0, 0});
  TDeviceStats::TMinute& current = AStats.fMinutes.back();
  ++current.Sent;
  if (!AOutcome.Online) ++current.Lost;
  const THistoryTime from = HourStart(ANow);
  while (!AStats.fMinutes.empty() && AStats.fMinutes.front().Start < from) AStats.fMinutes.pop_front();
}

std::optional<THistoryEvent> THistoryRecorder::Judge(TDeviceStats& AStats, const TPingOutcome& AOutcome,
                                                     THistoryTime ANow) {
  // Read before Add, which may end the outage and with it the time it began.
  const THistoryTime downSince = AStats.fJudge.Current() == TVerdict::Down ? AStats.fJudge.Since() : 0;
  const std::optional<TVerdictChange> change = AStats.fJudge.Add(AOutcome.Online, ANow);
  if (!change) return std::nullopt;
  THistoryEvent event;
  event.At = change->At;
  event.Target = AOutcome.IP;
  event.Name = AOutcome.Name;
  event.OldState = VerdictName(change->Old);
  event.NewState = VerdictName(change->New);
  // Only a recovery carries a length: down since 10,000 and up at 70,000 gives 60,000.
  if (change->Old == TVerdict::Down && change->New == TVerdict::Up) event.OutageMs = change->At - downSince;
  return event;
}

std::optional<THistoryEvent> THistoryRecorder::Reopened(TDeviceStats& AStats,
                                                        const std::optional<THistoryEvent>& AEvent, THistoryTime ANow) {
  // Cleared first, so each closed outage is handled once, whichever way this returns.
  AStats.fReopen = false;
  const QString unknown = VerdictName(TVerdict::Unknown);
  if (AEvent) {
    // A verdict of an earlier run changed: the event says from what, and for how long it was down.
    if (AStats.fRestored) return AEvent;
    THistoryEvent event = *AEvent;
    event.OldState = unknown;  // the outage before ended when recording stopped
    event.OutageMs = 0;
    return event;
  }
  // The device may have come up while there was no sink; then there is no outage to open again.
  if (AStats.fJudge.Current() != TVerdict::Down) return std::nullopt;
  // Take later measures the sink's outage from here instead of from the judge's earlier start.
  AStats.fReopenedAt = ANow;
  THistoryEvent reopened{ANow, AStats.fTarget, AStats.fName, unknown, VerdictName(TVerdict::Down), 0};
  // Still down after a restart: no news, so no event; only the file's outage goes on.
  reopened.OutageOnly = AStats.fRestored;
  return reopened;
}

void THistoryRecorder::PingResults(const TPingOutcomes& AOutcomes) {
  if (AOutcomes.isEmpty()) return;
  if (fHolding) {
    fHeld.push_back(AOutcomes);
    // Judged later, but dated now, as they would have been.
    const THistoryTime arrived = fClock();
    // Only outcomes without a send time are stamped; Take then uses that time rather than the time
    // of release.
    for (TPingOutcome& outcome : fHeld.back())
      if (outcome.SentAtMs == 0) outcome.SentAtMs = arrived;
    fHeldCount += static_cast<int>(AOutcomes.size());
    if (fHeldCount > kMaxHeld) ReleaseHeld();  // the read takes too long: the scan goes first
    return;
  }
  Take(AOutcomes);
}

void THistoryRecorder::HoldForRestore() { fHolding = true; }

// Leaves holding mode and empties fHeld before the first Take, so results brought in by a slot of
// Take's signals are taken directly and do not disturb the loop.
void THistoryRecorder::ReleaseHeld() {
  fHolding = false;
  fHeldCount = 0;
  std::vector<TPingOutcomes> held = std::exchange(fHeld, {});
  for (const TPingOutcomes& outcomes : held) Take(outcomes);
}

void THistoryRecorder::Restore(const std::vector<TRestoreDevice>& ADevices,
                               const std::vector<THistoryRestored>& ARestored) {
  if (!fHolding) return;  // given up: the devices were judged meanwhile
  // The two lists are matched by position, so the devices past the shorter one are left as they
  // are.
  const std::size_t count = std::min(ADevices.size(), ARestored.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TRestoreDevice& device = ADevices[i];
    const THistoryRestored& restored = ARestored[i];
    // A device that already has stats was judged in this run, and that verdict stands over the
    // file's.
    if (restored.Target != device.Target || fDevices.contains(device.Id)) continue;
    // No entry is made, so the device starts as a new one with its first result.
    if (restored.Verdict == TVerdict::Unknown) continue;
    TDeviceStats& stats = fDevices[device.Id];
    stats.fTarget = device.Target;
    stats.fName = device.Name;
    stats.fJudge.SetThresholds(fDownAfter, fUpAfter);
    stats.fJudge.Restore(restored.Verdict, restored.Since);
    stats.fRestored = true;
    // Its outage was closed in the file when Ostavel stopped.
    stats.fReopen = restored.Verdict == TVerdict::Down;
    emit VerdictRestored(device.Id, THistoryEvent{restored.Since, device.Target, device.Name, QString(),
                                                  VerdictName(restored.Verdict), 0});
  }
  QVector<std::uint64_t> shown;
  for (const TRestoreDevice& device : ADevices)
    if (fDevices.contains(device.Id)) shown.push_back(device.Id);
  if (!shown.isEmpty()) emit StatsChanged(shown);
  // Last, so the held results are judged from the restored verdicts. With an empty ARestored this
  // is all that ends the hold.
  ReleaseHeld();
}

void THistoryRecorder::RestoreResults(const std::vector<TRestoreDevice>& ADevices,
                                      const std::vector<THistoryRestored>& ARestored) {
  QVector<std::uint64_t> shown;
  const std::size_t count = std::min(ADevices.size(), ARestored.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TRestoreDevice& device = ADevices[i];
    const THistoryRestored& restored = ARestored[i];
    if (restored.Target != device.Target || restored.Recent.empty()) continue;
    // A device can have results but no restored verdict, so its stats may have to be made here.
    auto [it, added] = fDevices.try_emplace(device.Id);
    TDeviceStats& stats = it->second;
    if (added) {
      // Without the target, StatsFor would take the next ping for an edited address and wipe what
      // is restored here.
      stats.fTarget = device.Target;
      stats.fName = device.Name;
      stats.fJudge.SetThresholds(fDownAfter, fUpAfter);
    } else if (stats.fTarget != device.Target) {
      continue;  // edited meanwhile: another target
    }
    // The file's results are older than any of this run.
    std::deque<std::int64_t> recent = restored.Recent;
    // This run's results go behind the file's, and the trim takes from the front: 60 from the file
    // and 5 of this run lose the file's oldest 5.
    recent.insert(recent.end(), stats.fRecent.begin(), stats.fRecent.end());
    while (recent.size() > TDeviceStats::kRecentCount) recent.pop_front();
    stats.fRecent = std::move(recent);
    std::deque<TDeviceStats::TMinute> minutes;
    for (const THistoryMinuteCount& minute : restored.Minutes) minutes.push_back({minute.Start, minute.Sent, minute.Lost});
    for (const TDeviceStats::TMinute& minute : stats.fMinutes) {
      // The file's last minute can be this run's first. 4 sent and 1 lost plus 2 sent and 0 lost
      // become one minute with 6 sent and 1 lost.
      if (!minutes.empty() && minutes.back().Start == minute.Start) {
        minutes.back().Sent += minute.Sent;
        minutes.back().Lost += minute.Lost;
      } else {
        minutes.push_back(minute);
      }
    }
    stats.fMinutes = std::move(minutes);
    // An answer from this run is newer than the file's, so the file's is used only if there was
    // none.
    if (stats.fLastRoundTrip < 0) stats.fLastRoundTrip = restored.LastRoundTripMicros;
    stats.fLastAt = std::max(stats.fLastAt, restored.LastAt);
    shown.push_back(device.Id);
  }
  if (!shown.isEmpty()) emit StatsChanged(shown);
}

void THistoryRecorder::Take(const TPingOutcomes& AOutcomes) {
  const THistoryTime arrived = fClock();
  std::vector<THistoryResult> results;
  results.reserve(static_cast<std::size_t>(AOutcomes.size()));
  // Signals get the judge's own events and the sink gets the adjusted ones in told, so the two can
  // differ in number, old state and outage length.
  std::vector<std::pair<std::uint64_t, THistoryEvent>> changes;
  std::vector<THistoryEvent> told;  // what the sink hears: the changes, but for outages reopened
  QVector<std::uint64_t> changed;
  changed.reserve(AOutcomes.size());
  for (const TPingOutcome& outcome : AOutcomes) {
    // Stamped when the ping was sent: an outage starts with the lost ping, not its time-out.
    const THistoryTime now = outcome.SentAtMs != 0 ? outcome.SentAtMs : arrived;
    TDeviceStats& stats = StatsFor(outcome);
    // Set before judging, as Reopened builds its event from the stored name.
    stats.fName = outcome.Name;
    stats.fLastAt = now;
    Count(stats, outcome, now);
    std::optional<THistoryEvent> event = Judge(stats, outcome, now);
    // Without a sink fReopen stays set, and the outage is opened again at the first result after
    // one is back.
    std::optional<THistoryEvent> tell = stats.fReopen && fSink ? Reopened(stats, event, now) : event;
    if (event && stats.fReopenedAt > 0) {  // the sink's outage began when it was reopened
      // Down since 1,000, reopened at 50,000 and up at 80,000: the signal says 79,000, the sink
      // 30,000. A restored outage keeps its full length, as the file's outage went on.
      if (tell && event->OutageMs > 0 && !stats.fRestored) tell->OutageMs = event->At - stats.fReopenedAt;
      stats.fReopenedAt = 0;
    }
    // Cleared only now, since Reopened and the length above still had to know that the verdict
    // came from the file.
    if (event) stats.fRestored = false;
    if (tell) told.push_back(std::move(*tell));
    if (event) changes.emplace_back(outcome.DeviceId, std::move(*event));
    results.push_back({now, outcome.IP, static_cast<std::int32_t>(outcome.Status),
                       outcome.Online ? outcome.RoundTripMicros : -1, outcome.From});
    changed.push_back(outcome.DeviceId);
  }
  // The results before the changes they decided, so a reader of the file never sees an
  // outage whose deciding pings are not there yet.
  if (fSink) {
    fSink->Record(std::move(results));
    for (const THistoryEvent& event : told) fSink->RecordEvent(event);
  }
  // Emitted after the loop, when the whole burst is counted and no reference into fDevices is in
  // use, so a slot may call StatsOf or KeepOnly.
  for (const auto& [id, event] : changes) emit VerdictChanged(id, event);
  emit StatsChanged(changed);
}
