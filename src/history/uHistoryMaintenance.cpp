#include "uHistoryMaintenance.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include <sqlite3.h>

#include "uSqlite.h"

namespace {

THistoryTime FloorTo(THistoryTime AAt, THistoryTime AStep) { return AAt - AAt % AStep; }

std::optional<std::int64_t> OrNull(std::int64_t AMicros) {
  return AMicros < 0 ? std::nullopt : std::optional<std::int64_t>(AMicros);
}

}  // namespace

THistoryTime RawCutoff(THistoryTime ANow, const THistoryRetention& ARetention) {
  return ANow - ARetention.RawHours * kHourMs;
}
THistoryTime MinuteCutoff(THistoryTime ANow, const THistoryRetention& ARetention) {
  return ANow - ARetention.MinuteDays * kDayMs;
}
THistoryTime HourCutoff(THistoryTime ANow, const THistoryRetention& ARetention) {
  return ANow - ARetention.HourYears * kYearMs;
}

THistoryPoint AggregateResults(THistoryTime AAt, std::int32_t ASent, std::vector<std::int64_t> ARoundTrips) {
  THistoryPoint point;
  point.At = AAt;
  point.Sent = ASent;
  point.Lost = ASent - static_cast<std::int32_t>(ARoundTrips.size());
  if (ARoundTrips.empty()) return point;
  std::sort(ARoundTrips.begin(), ARoundTrips.end());
  const std::size_t n = ARoundTrips.size();
  point.MinMicros = ARoundTrips.front();
  point.MaxMicros = ARoundTrips.back();
  point.MedianMicros = n % 2 ? ARoundTrips[n / 2] : (ARoundTrips[n / 2 - 1] + ARoundTrips[n / 2]) / 2;
  point.MeanMicros = std::accumulate(ARoundTrips.begin(), ARoundTrips.end(), 0.0) / static_cast<double>(n);
  return point;
}

// Raw results are in time order (second, target, at): read and deleted by ranges of it.
// Minutes and hours have no index by time: a query by time walks the targets in order and
// seeks each one's range of the (target, at) key (CROSS JOIN keeps targets the outer loop).
struct THistoryMaintenance::TStatements {
  explicit TStatements(TSqliteConnection& C)
      : MarkPending(C, "INSERT OR IGNORE INTO pending(tier, at) VALUES (?1, ?2)"),
        UnmarkPending(C, "DELETE FROM pending WHERE tier = ?1 AND at = ?2"),
        DuePending(C, "SELECT at FROM pending WHERE tier = ?1 AND at <= ?2 ORDER BY at LIMIT 1"),
        OldestPending(C, "SELECT min(at) FROM pending"),
        ReadRawSince(C, "SELECT at FROM raw_since"),
        WriteRawSince(C, "UPDATE raw_since SET at = ?1"),
        // The results after the cursor (?1, ?2, ?3) and before the second ?4.
        MinutePiece(C,
                    "SELECT second, target, at, kind, rtt_us FROM results"
                    " WHERE (second, target, at) > (?1, ?2, ?3) AND second < ?4 ORDER BY second, target, at LIMIT ?5"),
        InsertMinute(C,
                     "INSERT OR REPLACE INTO minutes(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        // The results of the targets ?3 to ?4 in the seconds ?1 to ?2: one seek a second.
        HourSlice(C,
                  "WITH RECURSIVE seconds(second) AS (SELECT ?1 UNION ALL SELECT second + 1 FROM seconds"
                  " WHERE second < ?2)"
                  " SELECT r.target, r.kind, r.rtt_us FROM seconds CROSS JOIN results r"
                  " WHERE r.second = seconds.second AND r.target BETWEEN ?3 AND ?4"),
        InsertHour(C,
                   "INSERT OR REPLACE INTO hours(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        TargetsAfter(C, "SELECT id FROM targets WHERE id > ?1 ORDER BY id LIMIT ?2"),
        // The key of the ?2-th oldest result before the second ?1, if there are that many.
        NthOldResult(C, "SELECT second, target, at FROM results WHERE second < ?1 ORDER BY second, target, at"
                        " LIMIT 1 OFFSET ?2"),
        DeleteResultsBefore(C, "DELETE FROM results WHERE (second, target, at) < (?1, ?2, ?3)"),
        DeleteMinutes(C, DeleteOfTarget("minutes")),
        DeleteHours(C, DeleteOfTarget("hours")),
        DeleteEvents(C, "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE at < ?1 LIMIT ?2)"),
        DeleteOutages(C,
                      "DELETE FROM outages WHERE id IN (SELECT id FROM outages WHERE ended_at < ?1 LIMIT ?2)") {}
  // Deletes target ?1's rows older than ?2, at most ?3 of them: those before the ?3-th
  // oldest when there are more.
  static QByteArray DeleteOfTarget(const char* ATable) {
    return QByteArray("DELETE FROM ") + ATable + " WHERE target = ?1 AND at < coalesce((SELECT at FROM " + ATable +
           " WHERE target = ?1 AND at < ?2 ORDER BY at LIMIT 1 OFFSET ?3), ?2)";
  }
  TSqliteStatement MarkPending, UnmarkPending, DuePending, OldestPending, ReadRawSince, WriteRawSince, MinutePiece,
      InsertMinute, HourSlice, InsertHour, TargetsAfter, NthOldResult, DeleteResultsBefore, DeleteMinutes,
      DeleteHours, DeleteEvents, DeleteOutages;
};

namespace {

// The first column of AQuery's first row, or -1 when there is none or it is NULL.
std::int64_t FirstOrNone(TSqliteStatement& AQuery) {
  const std::int64_t value = AQuery.Step() && !AQuery.IsNull(0) ? AQuery.Integer(0) : -1;
  AQuery.Reset();
  return value;
}

void InsertPoint(TSqliteStatement& AInsert, std::int64_t ATarget, const THistoryPoint& APoint) {
  AInsert.Bind(1, ATarget);
  AInsert.Bind(2, APoint.At);
  AInsert.Bind(3, std::int64_t{APoint.Sent});
  AInsert.Bind(4, std::int64_t{APoint.Lost});
  AInsert.Bind(5, OrNull(APoint.MinMicros));
  AInsert.Bind(6, OrNull(APoint.MedianMicros));
  AInsert.Bind(7, OrNull(APoint.MaxMicros));
  AInsert.Bind(8, APoint.MeanMicros < 0 ? std::nullopt : std::optional<double>(APoint.MeanMicros));
  AInsert.Run();
}

}  // namespace

THistoryMaintenance::THistoryMaintenance(TSqliteConnection& AConnection, THistoryClock AClock,
                                         THistoryRetention ARetention)
    : fConnection(AConnection),
      fClock(std::move(AClock)),
      fRetention(ARetention),
      fStatements(std::make_unique<TStatements>(AConnection)),
      fOpenTime(fClock()),
      fOpenElapsed(fClock.Elapsed()) {
  fRawSince = std::max<THistoryTime>(FirstOrNone(fStatements->ReadRawSince), 0);
}

THistoryMaintenance::~THistoryMaintenance() = default;

THistoryTime THistoryMaintenance::Present() const {
  return std::min(fClock(), fOpenTime + (fClock.Elapsed() - fOpenElapsed));
}

bool THistoryMaintenance::Step() {
  const THistoryTime now = Present();
  return AggregateMinutePiece(now) || AggregateHourPiece(now) || DeleteExpired();
}

void THistoryMaintenance::Mark(const char* ATier, THistoryTime AAt) {
  TSqliteStatement& mark = fStatements->MarkPending;
  mark.Bind(1, QString::fromLatin1(ATier));
  mark.Bind(2, AAt);
  mark.Run();
}

void THistoryMaintenance::Unmark(const char* ATier, THistoryTime AAt) {
  TSqliteStatement& unmark = fStatements->UnmarkPending;
  unmark.Bind(1, QString::fromLatin1(ATier));
  unmark.Bind(2, AAt);
  unmark.Run();
}

void THistoryMaintenance::Recorded(const std::vector<std::vector<THistoryResult>>& AResults) {
  std::unordered_set<THistoryTime> marked;
  THistoryTime last = -1;  // most results of a batch share one minute: no hash for them
  for (const auto& chunk : AResults)
    for (const THistoryResult& result : chunk)
      // The writer may move a result on by up to a second, to a free millisecond of its target.
      for (const THistoryTime at : {result.At, result.At + 999}) {
        const THistoryTime minute = FloorTo(at, kMinuteMs);
        if (minute == last) continue;
        last = minute;
        if (!marked.insert(minute).second || minute < fRawSince) continue;
        Mark("minute", minute);
        fMinuteTouched = fMinuteTouched || minute == fMinute;
        const THistoryTime hour = FloorTo(minute, kHourMs);
        if (hour < fRawSince) continue;  // its first results are deleted: it cannot be made whole again
        Mark("hour", hour);
        fHourTouched = fHourTouched || hour == fHour;
      }
}

THistoryTime THistoryMaintenance::DuePending(const char* ATier, THistoryTime ALength, THistoryTime ANow) {
  TSqliteStatement& due = fStatements->DuePending;
  due.Bind(1, QString::fromLatin1(ATier));
  due.Bind(2, ANow - kAggregateGraceMs - ALength);
  return FirstOrNone(due);
}

bool THistoryMaintenance::AggregateMinutePiece(THistoryTime ANow) {
  if (fMinute < 0) {
    const THistoryTime minute = DuePending("minute", kMinuteMs, ANow);
    if (minute < 0) return false;
    fMinute = minute;
    fMinuteTouched = false;
    fCursor = {minute / 1000, -1, 0};  // before the minute's first result
  }
  TSqliteStatement& piece = fStatements->MinutePiece;
  for (int i = 0; i < 3; ++i) piece.Bind(i + 1, fCursor[static_cast<std::size_t>(i)]);
  piece.Bind(4, (fMinute + kMinuteMs) / 1000);
  piece.Bind(5, std::int64_t{kRowsPerStep});
  std::int32_t rows = 0;
  while (piece.Step()) {
    ++rows;
    fCursor = {piece.Integer(0), piece.Integer(1), piece.Integer(2)};
    TTally& tally = fTallies[fCursor[1]];
    ++tally.Sent;
    if (piece.Integer(3) == 0 && !piece.IsNull(4)) tally.RoundTrips.push_back(piece.Integer(4));
  }
  piece.Reset();
  if (rows == kRowsPerStep) return true;
  WriteMinute();
  return true;
}

void THistoryMaintenance::WriteMinute() {
  {
    TSqliteTransaction transaction(fConnection);
    for (auto& [target, tally] : fTallies)
      InsertPoint(fStatements->InsertMinute, target, AggregateResults(fMinute, tally.Sent, std::move(tally.RoundTrips)));
    // Results written for it while it was read are not all in: it stays pending.
    if (!fMinuteTouched) Unmark("minute", fMinute);
    transaction.Commit();
  }
  fTallies.clear();
  fMinute = -1;
}

bool THistoryMaintenance::AggregateHourPiece(THistoryTime ANow) {
  if (fHour < 0) {
    const THistoryTime hour = DuePending("hour", kHourMs, ANow);
    if (hour < 0) return false;
    fHour = hour;
    fHourTarget = -1;
    fHourTouched = false;
  }
  std::vector<std::int64_t> targets;
  TSqliteStatement& after = fStatements->TargetsAfter;
  after.Bind(1, fHourTarget);
  after.Bind(2, fHourSlice);
  while (after.Step()) targets.push_back(after.Integer(0));
  after.Reset();
  if (targets.empty()) {
    if (!fHourTouched) Unmark("hour", fHour);
    fHour = -1;
    return true;
  }
  std::unordered_map<std::int64_t, TTally> tallies;
  TSqliteStatement& slice = fStatements->HourSlice;
  slice.Bind(1, fHour / 1000);
  slice.Bind(2, (fHour + kHourMs) / 1000 - 1);
  slice.Bind(3, targets.front());
  slice.Bind(4, targets.back());
  std::int64_t rows = 0;
  while (slice.Step()) {
    ++rows;
    TTally& tally = tallies[slice.Integer(0)];
    ++tally.Sent;
    if (slice.Integer(1) == 0 && !slice.IsNull(2)) tally.RoundTrips.push_back(slice.Integer(2));
  }
  slice.Reset();
  {
    TSqliteTransaction transaction(fConnection);
    for (auto& [target, tally] : tallies)
      InsertPoint(fStatements->InsertHour, target, AggregateResults(fHour, tally.Sent, std::move(tally.RoundTrips)));
    transaction.Commit();
  }
  fHourTarget = targets.back();
  // The next slice holds about a step's rows: targets differ little from one slice to the next.
  if (rows > kRowsPerStep) fHourSlice = std::max<std::int64_t>(fHourSlice / 2, 1);
  else if (2 * rows < kRowsPerStep) fHourSlice = std::min<std::int64_t>(fHourSlice * 2, kTargetsPerStep);
  return true;
}

namespace {

// Runs a delete of AStatement's shape for ATarget; answers how many rows went.
std::int64_t DeleteOfTarget(TSqliteConnection& AConnection, TSqliteStatement& ADelete, std::int64_t ATarget,
                            THistoryTime ACutoff, std::int64_t ALimit) {
  ADelete.Bind(1, ATarget);
  ADelete.Bind(2, ACutoff);
  ADelete.Bind(3, ALimit);
  ADelete.Run();
  return sqlite3_changes64(AConnection.Handle());
}

// Deletes up to ALimit rows older than ACutoff; answers how many went.
std::int64_t DeleteOlder(TSqliteConnection& AConnection, TSqliteStatement& ADelete, THistoryTime ACutoff,
                         std::int32_t ALimit) {
  ADelete.Bind(1, ACutoff);
  ADelete.Bind(2, std::int64_t{ALimit});
  ADelete.Run();
  return sqlite3_changes64(AConnection.Handle());
}

}  // namespace

void THistoryMaintenance::SetRetention(const THistoryRetention& ARetention) {
  fRetention = ARetention;
  fNextDeletePass = std::numeric_limits<THistoryTime>::min();  // a shorter one acts at once
}

void THistoryMaintenance::WriteRawSince(THistoryTime AAt) {
  TSqliteStatement& write = fStatements->WriteRawSince;
  write.Bind(1, AAt);
  write.Run();
  fRawSince = AAt;
}

bool THistoryMaintenance::DeleteExpired() {
  if (fPassTarget < 0) {
    // Paced by real time: a clock stepped back a year must not hold retention off for a year.
    const THistoryTime elapsed = fClock.Elapsed();
    if (elapsed < fNextDeletePass) return false;
    fPassTarget = 0;
    fRawDone = false;
    fNextDeletePass = elapsed + kDeletePassMs;
    const THistoryTime now = Present();
    // Whole minutes, and never a result whose minute or hour is still to be aggregated.
    THistoryTime raw = FloorTo(RawCutoff(now, fRetention), kMinuteMs);
    const THistoryTime pending = FirstOrNone(fStatements->OldestPending);
    if (pending >= 0) raw = std::min(raw, pending);
    if (raw > fRawSince) WriteRawSince(raw);
    fPassCutoffs = {raw, MinuteCutoff(now, fRetention), HourCutoff(now, fRetention)};
  }
  if (DeleteOldResults() || DeleteFromTargets()) return true;
  const THistoryTime hourCutoff = fPassCutoffs[2];
  for (TSqliteStatement* statement : {&fStatements->DeleteEvents, &fStatements->DeleteOutages})
    if (DeleteOlder(fConnection, *statement, hourCutoff, kRowsPerStep) > 0) return true;
  fPassTarget = -1;
  return false;
}

bool THistoryMaintenance::DeleteOldResults() {
  if (fRawDone) return false;
  const THistoryTime beforeSecond = fPassCutoffs[0] / 1000;
  TSqliteStatement& nth = fStatements->NthOldResult;
  nth.Bind(1, beforeSecond);
  nth.Bind(2, std::int64_t{kRowsPerStep});
  std::array<std::int64_t, 3> key{beforeSecond, -1, 0};  // before the cutoff's first result
  fRawDone = !nth.Step();
  if (!fRawDone) key = {nth.Integer(0), nth.Integer(1), nth.Integer(2)};
  nth.Reset();
  TSqliteStatement& remove = fStatements->DeleteResultsBefore;
  for (int i = 0; i < 3; ++i) remove.Bind(i + 1, key[static_cast<std::size_t>(i)]);
  remove.Run();
  return sqlite3_changes64(fConnection.Handle()) > 0 || !fRawDone;
}

bool THistoryMaintenance::DeleteFromTargets() {
  std::vector<std::int64_t> targets;
  TSqliteStatement& after = fStatements->TargetsAfter;
  after.Bind(1, fPassTarget);
  after.Bind(2, std::int64_t{kTargetsPerStep});
  while (after.Step()) targets.push_back(after.Integer(0));
  after.Reset();
  if (targets.empty()) return false;
  TSqliteTransaction transaction(fConnection);
  std::int64_t rows = 0;
  TSqliteStatement* const tiers[] = {&fStatements->DeleteMinutes, &fStatements->DeleteHours};
  for (const std::int64_t target : targets) {
    for (std::size_t tier = 0; tier < 2; ++tier) {
      rows += DeleteOfTarget(fConnection, *tiers[tier], target, fPassCutoffs[tier + 1], kRowsPerStep - rows);
      if (rows >= kRowsPerStep) {  // this target may have more: the next step starts with it again
        transaction.Commit();
        return true;
      }
    }
    fPassTarget = target;
  }
  transaction.Commit();
  return true;
}
