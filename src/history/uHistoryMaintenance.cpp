#include "uHistoryMaintenance.h"

#include <algorithm>
#include <numeric>

#include <sqlite3.h>

#include "uSqlite.h"

namespace {

THistoryTime FloorTo(THistoryTime AAt, THistoryTime AStep) { return AAt - AAt % AStep; }

struct THourTally {
  std::int64_t Sent = 0;
  std::int64_t Lost = 0;
  std::int64_t Min = -1;
  std::int64_t Max = -1;
  double MeanSum = 0;  // each minute's mean times its answered count
  std::vector<std::pair<std::int64_t, std::int64_t>> Medians;  // (median, answered count)
};

// The median of the minutes' medians, each weighted by the answers behind it: exact for an
// hour of one answered minute, close for the rest, and cheap (no raw result needed).
std::int64_t WeightedMedian(std::vector<std::pair<std::int64_t, std::int64_t>> AMedians) {
  std::sort(AMedians.begin(), AMedians.end());
  std::int64_t total = 0;
  for (const auto& [median, weight] : AMedians) total += weight;
  std::int64_t seen = 0;
  for (const auto& [median, weight] : AMedians) {
    seen += weight;
    if (2 * seen >= total) return median;
  }
  return -1;
}

std::optional<std::int64_t> Present(std::int64_t AMicros) {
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
      : AggregatedUntil(C, "SELECT until FROM aggregated WHERE tier = ?1"),
        SetAggregatedUntil(C, "UPDATE aggregated SET until = ?2 WHERE tier = ?1"),
        // The start of the first second with results at or after ?1 (a whole second).
        FirstResultFrom(C, "SELECT min(second) * 1000 FROM results WHERE second >= ?1 / 1000"),
        // The results after the cursor (?1, ?2, ?3) and before the second ?4.
        MinutePiece(C,
                    "SELECT second, target, at, kind, rtt_us FROM results"
                    " WHERE (second, target, at) > (?1, ?2, ?3) AND second < ?4 ORDER BY second, target, at LIMIT ?5"),
        InsertMinute(C,
                     "INSERT OR REPLACE INTO minutes(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        FirstMinuteFrom(C,
                        "SELECT min((SELECT m.at FROM minutes m WHERE m.target = t.id AND m.at >= ?1"
                        " ORDER BY m.at LIMIT 1)) FROM targets t"),
        HourMinutes(C,
                    "SELECT t.id, m.sent, m.lost, m.min_us, m.median_us, m.max_us, m.mean_us"
                    " FROM targets t CROSS JOIN minutes m WHERE m.target = t.id AND m.at >= ?1 AND m.at < ?2"),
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
  TSqliteStatement AggregatedUntil, SetAggregatedUntil, FirstResultFrom, MinutePiece, InsertMinute,
      FirstMinuteFrom, HourMinutes, InsertHour, TargetsAfter, NthOldResult, DeleteResultsBefore, DeleteMinutes,
      DeleteHours, DeleteEvents, DeleteOutages;
};

THistoryMaintenance::THistoryMaintenance(TSqliteConnection& AConnection, THistoryClock AClock,
                                         THistoryRetention ARetention)
    : fConnection(AConnection),
      fClock(std::move(AClock)),
      fRetention(ARetention),
      fStatements(std::make_unique<TStatements>(AConnection)) {}

THistoryMaintenance::~THistoryMaintenance() = default;

bool THistoryMaintenance::Step() {
  const THistoryTime now = fClock();
  return AggregateMinutePiece(now) || AggregateHour() || DeleteExpired(now);
}

THistoryTime THistoryMaintenance::AggregatedUntil(const char* ATier) {
  TSqliteStatement& query = fStatements->AggregatedUntil;
  query.Bind(1, QString::fromLatin1(ATier));
  const THistoryTime until = query.Step() ? query.Integer(0) : 0;
  query.Reset();
  return until;
}

namespace {

// The first time at or after AFrom in a min(at) query, or -1.
THistoryTime FirstFrom(TSqliteStatement& AQuery, THistoryTime AFrom) {
  AQuery.Bind(1, AFrom);
  const THistoryTime first = AQuery.Step() && !AQuery.IsNull(0) ? AQuery.Integer(0) : -1;
  AQuery.Reset();
  return first;
}

void SetUntil(TSqliteStatement& AUpdate, const char* ATier, THistoryTime AUntil) {
  AUpdate.Bind(1, QString::fromLatin1(ATier));
  AUpdate.Bind(2, AUntil);
  AUpdate.Run();
}

}  // namespace

bool THistoryMaintenance::AggregateMinutePiece(THistoryTime ANow) {
  const THistoryTime finishedUntil = FloorTo(ANow - kAggregateGraceMs, kMinuteMs);
  if (fMinute < 0) {
    const THistoryTime until = AggregatedUntil("minute");
    const THistoryTime first = FirstFrom(fStatements->FirstResultFrom, until);
    const THistoryTime minute = first < 0 ? -1 : FloorTo(first, kMinuteMs);
    if (minute < 0 || minute >= finishedUntil) {
      // The minutes up to the next result (or up to now) had no results: they are done too.
      const THistoryTime done = minute < 0 ? finishedUntil : minute;
      if (done <= until) return false;
      SetUntil(fStatements->SetAggregatedUntil, "minute", done);
      return true;
    }
    fMinute = minute;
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
    TMinuteTally& tally = fTallies[fCursor[1]];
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
    TSqliteStatement& insert = fStatements->InsertMinute;
    for (auto& [target, tally] : fTallies) {
      const THistoryPoint point = AggregateResults(fMinute, tally.Sent, std::move(tally.RoundTrips));
      insert.Bind(1, target);
      insert.Bind(2, point.At);
      insert.Bind(3, std::int64_t{point.Sent});
      insert.Bind(4, std::int64_t{point.Lost});
      insert.Bind(5, Present(point.MinMicros));
      insert.Bind(6, Present(point.MedianMicros));
      insert.Bind(7, Present(point.MaxMicros));
      insert.Bind(8, point.MeanMicros < 0 ? std::nullopt : std::optional<double>(point.MeanMicros));
      insert.Run();
    }
    SetUntil(fStatements->SetAggregatedUntil, "minute", fMinute + kMinuteMs);
    transaction.Commit();
  }
  fTallies.clear();
  fMinute = -1;
}

bool THistoryMaintenance::AggregateHour() {
  const THistoryTime until = AggregatedUntil("hour");
  const THistoryTime finishedUntil = FloorTo(AggregatedUntil("minute"), kHourMs);
  const THistoryTime first = FirstFrom(fStatements->FirstMinuteFrom, until);
  const THistoryTime hour = first < 0 ? -1 : FloorTo(first, kHourMs);
  if (hour < 0 || hour >= finishedUntil) {
    const THistoryTime done = hour < 0 ? finishedUntil : hour;
    if (done <= until) return false;
    SetUntil(fStatements->SetAggregatedUntil, "hour", done);
    return true;
  }
  std::unordered_map<std::int64_t, THourTally> tallies;
  TSqliteStatement& minutes = fStatements->HourMinutes;
  minutes.Bind(1, hour);
  minutes.Bind(2, hour + kHourMs);
  while (minutes.Step()) {
    THourTally& tally = tallies[minutes.Integer(0)];
    const std::int64_t sent = minutes.Integer(1);
    const std::int64_t lost = minutes.Integer(2);
    tally.Sent += sent;
    tally.Lost += lost;
    if (minutes.IsNull(3)) continue;  // nothing answered in that minute
    const std::int64_t answered = sent - lost;
    tally.Min = tally.Min < 0 ? minutes.Integer(3) : std::min(tally.Min, minutes.Integer(3));
    tally.Max = std::max(tally.Max, minutes.Integer(5));
    tally.MeanSum += minutes.Real(6) * static_cast<double>(answered);
    tally.Medians.emplace_back(minutes.Integer(4), answered);
  }
  minutes.Reset();
  TSqliteTransaction transaction(fConnection);
  TSqliteStatement& insert = fStatements->InsertHour;
  for (auto& [target, tally] : tallies) {
    const std::int64_t answered = tally.Sent - tally.Lost;
    insert.Bind(1, target);
    insert.Bind(2, hour);
    insert.Bind(3, tally.Sent);
    insert.Bind(4, tally.Lost);
    insert.Bind(5, Present(tally.Min));
    insert.Bind(6, Present(tally.Medians.empty() ? -1 : WeightedMedian(std::move(tally.Medians))));
    insert.Bind(7, Present(tally.Max));
    insert.Bind(8, answered > 0 ? std::optional<double>(tally.MeanSum / static_cast<double>(answered)) : std::nullopt);
    insert.Run();
  }
  SetUntil(fStatements->SetAggregatedUntil, "hour", hour + kHourMs);
  transaction.Commit();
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

bool THistoryMaintenance::DeleteExpired(THistoryTime ANow) {
  if (fPassTarget < 0) {
    if (ANow < fNextDeletePass) return false;
    fPassTarget = 0;
    fRawDone = false;
    // Counted from the start, so that a clock that jumped meanwhile gets a new pass at once.
    fNextDeletePass = ANow + kDeletePassMs;
    fPassCutoffs = {std::min(RawCutoff(ANow, fRetention), AggregatedUntil("minute")),
                    std::min(MinuteCutoff(ANow, fRetention), AggregatedUntil("hour")), HourCutoff(ANow, fRetention)};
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
