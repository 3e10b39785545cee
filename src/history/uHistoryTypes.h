// What the history keeps: ping results, the changes of a device's verdict, the outages between
// them, and the aggregates it reads back. Every time is UTC milliseconds since the Unix epoch.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

using THistoryTime = std::int64_t;

THistoryTime SystemHistoryTime();
// Milliseconds of a clock that only runs forward, suspend included (CLOCK_BOOTTIME): what
// tells real time passing from the real-time clock being stepped.
THistoryTime SystemElapsedTime();

// The history's clock: the system's real time in the product, a simulated one in tests and
// benchmarks that must cover days and years. Beside the time it answers how much time really
// passed (Elapsed), so that retention can tell a step of the clock from time going by. Made
// from SystemHistoryTime, that is the system's forward-only clock; made from any other time
// alone, the time itself (a simulated clock is believed as it moves).
class THistoryClock {
 public:
  THistoryClock() : THistoryClock(SystemHistoryTime) {}
  THistoryClock(THistoryTime (*ATime)());
  template <typename TTime>
    requires(std::is_invocable_r_v<THistoryTime, TTime> && !std::is_same_v<std::decay_t<TTime>, THistoryTime (*)()> &&
             !std::is_same_v<std::decay_t<TTime>, THistoryClock>)
  THistoryClock(TTime ATime) : fTime(std::move(ATime)), fElapsed(fTime) {}
  THistoryClock(std::function<THistoryTime()> ATime, std::function<THistoryTime()> AElapsed)
      : fTime(std::move(ATime)), fElapsed(std::move(AElapsed)) {}

  THistoryTime operator()() const { return fTime(); }
  THistoryTime Elapsed() const { return fElapsed(); }

 private:
  std::function<THistoryTime()> fTime;
  std::function<THistoryTime()> fElapsed;
};

// A length of time as people say it, to the two largest units: "45 s", "3 min 12 s", "2 h",
// "1 d 3 h"; a negative length is 0 s.
QString DurationText(THistoryTime AMilliseconds);

// A device's state as judged from its pings (uVerdict.h).
enum class TVerdict : std::uint8_t { Unknown, Up, Down };
// "unknown", "up", "down": the names events and the file use.
QString VerdictName(TVerdict AVerdict);

// One ping result as recorded.
struct THistoryResult {
  THistoryTime At = 0;
  // The address text as the device has it: devices whose texts are equal (compared as the
  // list compares addresses) share one history.
  QString Target;
  std::int32_t Kind = 0;               // the outcome, a TReplyStatusTypes value
  std::int64_t RoundTripMicros = -1;   // -1 when nothing answered
  QString From;                        // the answering address; empty when none
};

// A change of state of a device: its verdict here; later kinds of alert add their own states.
struct THistoryEvent {
  THistoryTime At = 0;
  QString Target;
  QString Name;                // the device's name at the time
  QString OldState;            // a VerdictName, or a state a later alert kind adds
  QString NewState;
  THistoryTime OutageMs = 0;   // on the way up from down: how long it was down; else 0
  // Not an event: the outage of a device found still down after a restart goes on from At
  // (the file's outage was closed when Ostavel stopped), with nothing in the Events window.
  bool OutageOnly = false;
};

// A target of the event log and its name at its newest event.
struct THistoryEventTarget {
  QString Target;
  QString Name;
};

// The tiers the history keeps, finest first.
enum class THistoryTier : std::uint8_t { Raw, Minute, Hour };

// A raw result (Sent 1) or an aggregate over a minute or an hour, at its start.
struct THistoryPoint {
  THistoryTime At = 0;
  std::int32_t Sent = 0;
  std::int32_t Lost = 0;
  // Over the answered pings; -1 when none answered.
  std::int64_t MinMicros = -1;
  std::int64_t MedianMicros = -1;
  std::int64_t MaxMicros = -1;
  double MeanMicros = -1;
};

struct THistoryOutage {
  THistoryTime Start = 0;
  THistoryTime End = 0;  // 0 while it lasts
};

// Whether results are being recorded, and when not, why: a sentence for the History window,
// the tooltips and the status line ("History is not recorded: ...").
struct THistoryState {
  bool Recording = false;
  QString Problem;  // empty while recording, or when recording is simply turned off
  // Something the user should hear of once while recording goes on: a damaged or foreign file
  // found at open was renamed aside ("The history file could not be read: it was renamed ...").
  QString Note;
};

// How long each tier is kept (the options KeepRawHours, KeepMinuteDays, KeepHourYears).
struct THistoryRetention {
  std::int32_t RawHours = 24;
  std::int32_t MinuteDays = 30;
  std::int32_t HourYears = 5;
};
