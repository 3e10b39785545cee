// Aggregation and retention of the history file, done a small piece at a time on the writer's
// thread between batches of results, so that no batch waits long behind it.
//
// What is aggregated follows the results' own times, never a mark of the clock: each minute
// and hour that gets results is marked pending (in the transaction that writes them), and is
// aggregated from its raw results once it ended kAggregateGraceMs ago. A result arriving later
// marks it again, and it is aggregated again from all of its results, so a clock stepped back
// (results stamped before ones already aggregated) loses nothing. Minutes and hours are both
// made from raw results, so each median is exact.
//
// Retention counts from the present: the clock, but never further on than the clock at the
// open plus the time really passed since (THistoryClock::Elapsed), so that a clock stepped
// ahead, even for a minute, deletes nothing early; a clock stepped back is believed (it only
// keeps more). Raw results are deleted after RawHours, on whole minutes, and never before
// their minute and hour are aggregated; minutes after MinuteDays; hours, events and ended
// outages after HourYears (a year counts 365.25 days). An outage that still lasts is kept.
// Deletion looks for expired rows at most once a minute of real time, so a tier may keep a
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

// The aggregate of one target over a minute or an hour, from its raw results. A result counts
// as answered when its kind is an echo reply (0) with a round trip; every other result is lost.
// The median of an even count is the mean of the middle two, rounded down.
THistoryPoint AggregateResults(THistoryTime AAt, std::int32_t ASent, std::vector<std::int64_t> ARoundTrips);

class THistoryMaintenance {
 public:
  static constexpr std::int32_t kRowsPerStep = 20'000;
  // A deletion pass deletes the oldest raw results by time, then seeks every target's oldest
  // minutes and hours, so it runs at most once a minute of real time (or at once after
  // SetRetention), this many targets a step.
  static constexpr THistoryTime kDeletePassMs = kMinuteMs;
  static constexpr std::int32_t kTargetsPerStep = 2'000;

  THistoryMaintenance(TSqliteConnection& AConnection, THistoryClock AClock, THistoryRetention ARetention);
  ~THistoryMaintenance();
  THistoryMaintenance(const THistoryMaintenance&) = delete;
  THistoryMaintenance& operator=(const THistoryMaintenance&) = delete;

  void SetRetention(const THistoryRetention& ARetention);
  // Marks the minutes and hours of results being written as pending; called inside the
  // transaction that writes them, so that a result is never written without its mark.
  void Recorded(const std::vector<std::vector<THistoryResult>>& AResults);
  // Does one bounded piece of work (about kRowsPerStep rows read or deleted); false when
  // there was nothing to do at the present time.
  bool Step();
  // The time retention and aggregation count from (see the head of this file).
  THistoryTime Present() const;

 private:
  struct TTally {
    std::int32_t Sent = 0;
    std::vector<std::int64_t> RoundTrips;
  };
  struct TStatements;

  bool AggregateMinutePiece(THistoryTime ANow);
  bool AggregateHourPiece(THistoryTime ANow);
  bool DeleteExpired();
  // One step of deleting raw results older than the pass's cutoff; false when none is left.
  bool DeleteOldResults();
  // One step of the pass through the targets; false when it has passed them all.
  bool DeleteFromTargets();
  void WriteMinute();
  // The oldest pending minute or hour that ended at least the grace before ANow, or -1.
  THistoryTime DuePending(const char* ATier, THistoryTime ALength, THistoryTime ANow);
  void Mark(const char* ATier, THistoryTime AAt);
  void Unmark(const char* ATier, THistoryTime AAt);
  void WriteRawSince(THistoryTime AAt);

  TSqliteConnection& fConnection;
  THistoryClock fClock;
  THistoryRetention fRetention;
  std::unique_ptr<TStatements> fStatements;
  // The clock and the forward-only clock at the open: the present never runs ahead of them.
  THistoryTime fOpenTime;
  THistoryTime fOpenElapsed;
  // Raw results are complete from here on (retention deleted those before): a result older is
  // kept raw until deleted but not aggregated, since its minute or hour cannot be remade whole.
  THistoryTime fRawSince = 0;
  // The minute being read, piece by piece: its start (-1 when none), the key (second, target,
  // at) of the last result read, and whether results for it were written meanwhile (then it
  // stays pending and is read again).
  THistoryTime fMinute = -1;
  std::array<std::int64_t, 3> fCursor{};
  bool fMinuteTouched = false;
  std::unordered_map<std::int64_t, TTally> fTallies;
  // The hour being made, a slice of targets a step: its start (-1 when none), the last target
  // done, how many targets the next slice takes, and whether it got results meanwhile.
  THistoryTime fHour = -1;
  std::int64_t fHourTarget = -1;
  std::int64_t fHourSlice = 1;
  bool fHourTouched = false;
  // The deletion pass: the last target done (-1 when no pass is under way), the cutoffs of
  // raw results, minutes and hours it deletes by, and when (Elapsed) the next may start.
  std::int64_t fPassTarget = -1;
  bool fRawDone = false;
  std::array<THistoryTime, 3> fPassCutoffs{};
  THistoryTime fNextDeletePass = std::numeric_limits<THistoryTime>::min();
};
