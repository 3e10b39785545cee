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

struct THistoryMaintenance::TStatements {
  explicit TStatements(TSqliteConnection& C)
      : AggregatedUntil(C, "SELECT until FROM aggregated WHERE tier = ?1"),
        SetAggregatedUntil(C, "UPDATE aggregated SET until = ?2 WHERE tier = ?1"),
        FirstResultFrom(C, "SELECT min(at) FROM results WHERE at >= ?1"),
        MinutePiece(C,
                    "SELECT at, rowid, target, kind, rtt_us FROM results"
                    " WHERE (at, rowid) > (?1, ?2) AND at < ?3 ORDER BY at, rowid LIMIT ?4"),
        InsertMinute(C,
                     "INSERT OR REPLACE INTO minutes(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        FirstMinuteFrom(C, "SELECT min(at) FROM minutes WHERE at >= ?1"),
        HourMinutes(C,
                    "SELECT target, sent, lost, min_us, median_us, max_us, mean_us FROM minutes"
                    " WHERE at >= ?1 AND at < ?2"),
        InsertHour(C,
                   "INSERT OR REPLACE INTO hours(target, at, sent, lost, min_us, median_us, max_us, mean_us)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        DeleteResults(C, "DELETE FROM results WHERE rowid IN (SELECT rowid FROM results WHERE at < ?1 LIMIT ?2)"),
        DeleteMinutes(C, "DELETE FROM minutes WHERE rowid IN (SELECT rowid FROM minutes WHERE at < ?1 LIMIT ?2)"),
        DeleteHours(C, "DELETE FROM hours WHERE rowid IN (SELECT rowid FROM hours WHERE at < ?1 LIMIT ?2)"),
        DeleteEvents(C, "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE at < ?1 LIMIT ?2)"),
        DeleteOutages(C,
                      "DELETE FROM outages WHERE id IN (SELECT id FROM outages WHERE ended_at < ?1 LIMIT ?2)") {}
  TSqliteStatement AggregatedUntil, SetAggregatedUntil, FirstResultFrom, MinutePiece, InsertMinute,
      FirstMinuteFrom, HourMinutes, InsertHour, DeleteResults, DeleteMinutes, DeleteHours, DeleteEvents,
      DeleteOutages;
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
    fCursorAt = minute;
    fCursorRowId = -1;
  }
  TSqliteStatement& piece = fStatements->MinutePiece;
  piece.Bind(1, fCursorAt);
  piece.Bind(2, fCursorRowId);
  piece.Bind(3, fMinute + kMinuteMs);
  piece.Bind(4, std::int64_t{kRowsPerStep});
  std::int32_t rows = 0;
  while (piece.Step()) {
    ++rows;
    fCursorAt = piece.Integer(0);
    fCursorRowId = piece.Integer(1);
    TMinuteTally& tally = fTallies[piece.Integer(2)];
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

// Deletes up to ALimit rows older than ACutoff; answers how many went.
std::int64_t DeleteOlder(TSqliteConnection& AConnection, TSqliteStatement& ADelete, THistoryTime ACutoff,
                         std::int32_t ALimit) {
  ADelete.Bind(1, ACutoff);
  ADelete.Bind(2, std::int64_t{ALimit});
  ADelete.Run();
  return sqlite3_changes64(AConnection.Handle());
}

}  // namespace

bool THistoryMaintenance::DeleteExpired(THistoryTime ANow) {
  const THistoryTime rawCutoff = std::min(RawCutoff(ANow, fRetention), AggregatedUntil("minute"));
  const THistoryTime minuteCutoff = std::min(MinuteCutoff(ANow, fRetention), AggregatedUntil("hour"));
  const THistoryTime hourCutoff = HourCutoff(ANow, fRetention);
  const std::pair<TSqliteStatement*, THistoryTime> tiers[] = {
      {&fStatements->DeleteResults, rawCutoff},  {&fStatements->DeleteMinutes, minuteCutoff},
      {&fStatements->DeleteHours, hourCutoff},   {&fStatements->DeleteEvents, hourCutoff},
      {&fStatements->DeleteOutages, hourCutoff},
  };
  for (const auto& [statement, cutoff] : tiers)
    if (DeleteOlder(fConnection, *statement, cutoff, kRowsPerStep) > 0) return true;
  return false;
}
