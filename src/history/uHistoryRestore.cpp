/*
 * Reads back from the history database what each device was last known to be and how its last hour
 * went. THistoryRestoreJob runs ReadHistoryRestore on a thread of its own, first for the verdicts,
 * which need one event per target, then for the slower scan of results, and hands over each part
 * as it is ready. Read does the queries and fills one entry per target, in the order given.
 * Cancelling and SQLite errors leave Read as exceptions, which ReadHistoryRestore turns into an
 * empty answer.
 */
#include "uHistoryRestore.h"

#include <QFileInfo>

#include <algorithm>

#include <sqlite3.h>

#include <unordered_map>

#include "uSqlite.h"

namespace {

constexpr THistoryTime kMinuteMs = 60 * 1000;
constexpr THistoryTime kHourMinutes = 60;
// Rows read between two looks at the cancel flag.
constexpr int kRowsPerCheck = 256;

// Thrown to leave Read from inside its loops; it is not an error and sets no problem text.
struct ECancelled {};

// Must round as the recorder does: RestoreResults joins a minute from here with one of its own
// only when their starts are equal.
THistoryTime MinuteStart(THistoryTime AAt) {
  const THistoryTime rest = AAt % kMinuteMs;
  return AAt - (rest < 0 ? rest + kMinuteMs : rest);
}

// The device's last verdict from its newest verdict event. The recorder closes a down device's
// outage when Ostavel stops with "down → unknown", whose outage is how long it had been down:
// the device is taken as still down, from then.
void ReadVerdict(TSqliteStatement& AQuery, std::int64_t ATarget, THistoryRestored& ADevice) {
  // SQLite takes no new bindings on a statement that has been stepped until it is reset, and this
  // one is reused for each target.
  AQuery.Reset();
  AQuery.Bind(1, ATarget);
  if (!AQuery.Step()) return;
  const THistoryTime at = AQuery.Integer(0);
  const QString oldState = AQuery.Text(1);
  const QString newState = AQuery.Text(2);
  // The new state is tested before the old one, because "down → up" also has down as its old
  // state.
  if (newState == VerdictName(TVerdict::Up)) {
    ADevice.Verdict = TVerdict::Up;
    ADevice.Since = at;
  } else if (newState == VerdictName(TVerdict::Down)) {
    ADevice.Verdict = TVerdict::Down;
    ADevice.Since = at;
  } else if (oldState == VerdictName(TVerdict::Down)) {
    ADevice.Verdict = TVerdict::Down;
    // The event marks the stop, not the start: at 90,000 with an outage of 60,000, the device was
    // down since 30,000.
    ADevice.Since = at - AQuery.Integer(3);
  }
}

// Rows must come oldest first: the last answer fed in becomes the last round trip, and the trim
// drops from the front. Nothing is removed from Minutes, as Read passes only rows within the hour.
void Count(THistoryRestored& ADevice, THistoryTime AAt, bool AAnswered, std::int64_t AMicros, std::size_t ARecent) {
  ADevice.LastAt = std::max(ADevice.LastAt, AAt);
  if (AAnswered) ADevice.LastRoundTripMicros = AMicros;
  ADevice.Recent.push_back(AAnswered ? AMicros : -1);
  while (ADevice.Recent.size() > ARecent) ADevice.Recent.pop_front();
  const THistoryTime minute = MinuteStart(AAt);
  if (ADevice.Minutes.empty() || ADevice.Minutes.back().Start != minute) ADevice.Minutes.push_back({minute, 0, 0});
  ++ADevice.Minutes.back().Sent;
  if (!AAnswered) ++ADevice.Minutes.back().Lost;
}

std::vector<THistoryRestored> Read(const QString& APath, const std::vector<QString>& ATargets, THistoryTime ANow,
                                   std::size_t ARecentCount, THistoryRestorePart APart,
                                   const std::atomic<bool>& ACancel) {
  std::vector<THistoryRestored> devices(ATargets.size());
  TSqliteConnection db(APath, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // Waits up to two seconds for a lock held by a writer instead of failing at once.
  db.Execute("PRAGMA busy_timeout = 2000");
  TSqliteStatement findTarget(db, "SELECT id FROM targets WHERE address = ?1");
  // The id decides between events of the same time, so the one with the higher id wins.
  TSqliteStatement lastVerdict(db,
                               "SELECT at, old_state, new_state, outage_ms FROM events WHERE target = ?1"
                               " AND new_state IN ('up', 'down', 'unknown') ORDER BY at DESC, id DESC LIMIT 1");
  // Devices of equal addresses share one history, and so one target.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> byTarget;
  for (std::size_t i = 0; i < ATargets.size(); ++i) {
    if (i % kRowsPerCheck == 0 && ACancel) throw ECancelled();
    // Set even if the file does not know the address, as the recorder compares it with the
    // device's before using the entry.
    devices[i].Target = ATargets[i];
    findTarget.Reset();
    findTarget.Bind(1, ATargets[i]);
    // The entry stays in place without history, so positions still match ATargets.
    if (!findTarget.Step()) continue;
    const std::int64_t target = findTarget.Integer(0);
    if (APart == THistoryRestorePart::Verdicts) ReadVerdict(lastVerdict, target, devices[i]);
    byTarget[target].push_back(i);
  }
  if (APart == THistoryRestorePart::Verdicts) return devices;
  // The last hour's results in the table's order: by second, so each target's in time order.
  const THistoryTime from = MinuteStart(ANow) - (kHourMinutes - 1) * kMinuteMs;
  // The query selects by whole seconds, which is coarser than the window: an ANow of 45,900 lets
  // in rows up to 45,999. The check on at below cuts to the millisecond.
  TSqliteStatement results(db, "SELECT target, at, kind, rtt_us FROM results WHERE second >= ?1 AND second <= ?2");
  results.Bind(1, from / 1000);
  results.Bind(2, ANow / 1000);
  for (int rows = 0; results.Step(); ++rows) {
    if (rows % kRowsPerCheck == 0 && ACancel) throw ECancelled();
    const auto it = byTarget.find(results.Integer(0));
    // The scan covers the whole table for that hour, including targets nobody asked for.
    if (it == byTarget.end()) continue;
    const THistoryTime at = results.Integer(1);
    if (at < from || at > ANow) continue;
    // A row without a round trip counts as lost, whatever its kind.
    const bool answered = results.Integer(2) == 0 && !results.IsNull(3);
    const std::int64_t micros = answered ? results.Integer(3) : -1;
    for (std::size_t index : it->second) Count(devices[index], at, answered, micros, ARecentCount);
  }
  return devices;
}

}  // namespace

// An empty answer has three causes: no file, a cancel, or a failed read. Only the failed read sets
// AProblem, so callers must check it to tell a failure from an empty history.
std::vector<THistoryRestored> ReadHistoryRestore(const QString& APath, const std::vector<QString>& ATargets,
                                                 THistoryTime ANow, std::size_t ARecentCount, THistoryRestorePart APart,
                                                 const std::atomic<bool>& ACancel, QString& AProblem) {
  AProblem.clear();
  if (!QFileInfo::exists(APath)) return {};  // nothing recorded yet
  try {
    return Read(APath, ATargets, ANow, ARecentCount, APart, ACancel);
  } catch (const ESqlite& e) {
    AProblem = QStringLiteral("The history could not be read back: %1.").arg(QString::fromUtf8(e.what()));
  } catch (const ECancelled&) {
  }
  return {};
}

THistoryRestoreJob::THistoryRestoreJob(QString APath, std::vector<QString> ATargets, THistoryTime ANow,
                                       std::size_t ARecentCount, TDone ADone) {
  // Started in the body, when the members are already built, since the thread uses fCancel through
  // this. ADone is called on this thread, not on the caller's.
  fThread = std::thread([this, path = std::move(APath), targets = std::move(ATargets), ANow, ARecentCount,
                         done = std::move(ADone)] {
    for (const THistoryRestorePart part : {THistoryRestorePart::Verdicts, THistoryRestorePart::Results}) {
      QString problem;
      std::vector<THistoryRestored> devices =
          ReadHistoryRestore(path, targets, ANow, ARecentCount, part, fCancel, problem);
      // A cancelled read looks like an empty history without a problem, so it must not reach done.
      if (fCancel) return;
      done(part, std::move(devices), problem);
      // After a failure the second part is not tried, so done may be called just once.
      if (!problem.isEmpty()) return;
    }
  });
}

// The flag goes first, so the join waits only until the next check or until a running done
// returns. The job must not be destroyed from within ADone, as a thread cannot join itself.
THistoryRestoreJob::~THistoryRestoreJob() {
  fCancel = true;
  fThread.join();
}
