// Aggregation and retention of the history file, done a small piece at a time on the writer's
// thread between batches of results, so that no batch waits long behind it.
//
// A minute is aggregated from the raw results once it ended kAggregateGraceMs ago (results
// arriving later for it stay raw only); an hour from its minutes once all of them are
// aggregated. Raw results are deleted after RawHours but never before their minute is
// aggregated, minutes after MinuteDays but never before their hour is; hours, events and ended
// outages after HourYears (a year counts 365.25 days). An outage that still lasts is kept.
// Deletion looks for expired rows at most once a minute of the clock, so a tier may keep a
// minute more than its retention.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "uHistoryTypes.h"

class TSqliteConnection;
class TSqliteStatement;

constexpr THistoryTime kMinuteMs = 60'000;
constexpr THistoryTime kHourMs = 60 * kMinuteMs;
constexpr THistoryTime kDayMs = 24 * kHourMs;
constexpr THistoryTime kYearMs = kDayMs * 365 + kDayMs / 4;
constexpr THistoryTime kAggregateGraceMs = 10'000;

// The oldest time each tier keeps at ANow.
THistoryTime RawCutoff(THistoryTime ANow, const THistoryRetention& ARetention);
THistoryTime MinuteCutoff(THistoryTime ANow, const THistoryRetention& ARetention);
THistoryTime HourCutoff(THistoryTime ANow, const THistoryRetention& ARetention);

// The aggregate of one target over a minute, from its raw results. A result counts as answered
// when its kind is an echo reply (0) with a round trip; every other result is lost. The median
// of an even count is the mean of the middle two, rounded down.
THistoryPoint AggregateResults(THistoryTime AAt, std::int32_t ASent, std::vector<std::int64_t> ARoundTrips);

class THistoryMaintenance {
 public:
  static constexpr std::int32_t kRowsPerStep = 20'000;
  // A deletion pass deletes the oldest raw results by time, then seeks every target's oldest
  // minutes and hours, so it runs at most once a minute of the clock (or at once after
  // SetRetention), this many targets a step.
  static constexpr THistoryTime kDeletePassMs = kMinuteMs;
  static constexpr std::int32_t kTargetsPerStep = 2'000;

  THistoryMaintenance(TSqliteConnection& AConnection, THistoryClock AClock, THistoryRetention ARetention);
  ~THistoryMaintenance();
  THistoryMaintenance(const THistoryMaintenance&) = delete;
  THistoryMaintenance& operator=(const THistoryMaintenance&) = delete;

  void SetRetention(const THistoryRetention& ARetention);
  // Does one bounded piece of work (at most kRowsPerStep rows read or deleted); false when
  // there was nothing to do at the clock's present time.
  bool Step();

 private:
  struct TMinuteTally {
    std::int32_t Sent = 0;
    std::vector<std::int64_t> RoundTrips;
  };
  struct TStatements;

  bool AggregateMinutePiece(THistoryTime ANow);
  bool AggregateHour();
  bool DeleteExpired(THistoryTime ANow);
  // One step of deleting raw results older than the pass's cutoff; false when none is left.
  bool DeleteOldResults();
  // One step of the pass through the targets; false when it has passed them all.
  bool DeleteFromTargets();
  void WriteMinute();
  THistoryTime AggregatedUntil(const char* ATier);

  TSqliteConnection& fConnection;
  THistoryClock fClock;
  THistoryRetention fRetention;
  std::unique_ptr<TStatements> fStatements;
  // The minute being read, piece by piece: its start (-1 when none) and the key (second,
  // target, at) of the last result read.
  THistoryTime fMinute = -1;
  std::array<std::int64_t, 3> fCursor{};
  // The deletion pass: the last target done (-1 when no pass is under way), the cutoffs of
  // raw results, minutes and hours it deletes by, and when the next may start.
  std::int64_t fPassTarget = -1;
  bool fRawDone = false;
  std::array<THistoryTime, 3> fPassCutoffs{};
  THistoryTime fNextDeletePass = std::numeric_limits<THistoryTime>::min();
  std::unordered_map<std::int64_t, TMinuteTally> fTallies;
};
