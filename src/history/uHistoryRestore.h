// What the history file knows of each device as the last run left it, read back at start so
// that a restart goes on where that run stopped: the verdict and since when, the loss over the
// last hour and the last results (the History bars), instead of every device starting unknown.
// The read runs on a thread of its own; the window paints first and never waits for it.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "uHistoryTypes.h"

// Pings sent and lost in one minute, at its start.
struct THistoryMinuteCount {
  THistoryTime Start = 0;
  std::int32_t Sent = 0;
  std::int32_t Lost = 0;
};

struct THistoryRestored {
  QString Target;
  // The last verdict the file has; for a device down when Ostavel stopped (its outage closed
  // with a "down → unknown" at the stop), down, from when the outage began.
  TVerdict Verdict = TVerdict::Unknown;
  THistoryTime Since = 0;
  // From the results of the hour before ANow: the newest result's time (0: none), the last
  // answer's round trip (-1: none), the last results oldest first (-1 lost) and the minutes.
  THistoryTime LastAt = 0;
  std::int64_t LastRoundTripMicros = -1;
  std::deque<std::int64_t> Recent;
  std::vector<THistoryMinuteCount> Minutes;
};

// What a read fills in: the verdicts (a seek per device: quick), or what the last hour's
// results say (a pass over them: a few hundred milliseconds for thousands of devices).
enum class THistoryRestorePart : std::uint8_t { Verdicts, Results };

// Reads back APart of each of ATargets from the file at APath (read-only) as of ANow; answers
// them in ATargets' order. An empty answer with AProblem set when the file cannot be read; a
// missing file is no problem. Stops early, answering nothing, once ACancel is set.
std::vector<THistoryRestored> ReadHistoryRestore(const QString& APath, const std::vector<QString>& ATargets,
                                                 THistoryTime ANow, std::size_t ARecentCount, THistoryRestorePart APart,
                                                 const std::atomic<bool>& ACancel, QString& AProblem);

// One read on a thread of its own, which it owns: the destructor cancels it (the read stops
// within a few hundred rows) and waits for the thread.
class THistoryRestoreJob {
 public:
  // Called on the job's thread when each part is read, the verdicts first (not when cancelled;
  // after a problem, no more): it must only hand over.
  using TDone =
      std::function<void(THistoryRestorePart APart, std::vector<THistoryRestored> ADevices, const QString& AProblem)>;
  THistoryRestoreJob(QString APath, std::vector<QString> ATargets, THistoryTime ANow, std::size_t ARecentCount,
                     TDone ADone);
  ~THistoryRestoreJob();
  THistoryRestoreJob(const THistoryRestoreJob&) = delete;
  THistoryRestoreJob& operator=(const THistoryRestoreJob&) = delete;

 private:
  std::atomic<bool> fCancel{false};
  std::thread fThread;
};
