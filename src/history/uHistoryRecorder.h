// Turns the scan's results into history: stamps each with the clock, judges each device's
// verdict, keeps in memory what the grid's optional columns and tooltips show, and hands the
// results and verdict changes to a sink (the store) that never makes it wait.
#pragma once

#include <QObject>
#include <QVector>

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "uHistoryRestore.h"
#include "uHistorySink.h"
#include "uHistoryTypes.h"
#include "uPingOutcome.h"
#include "uVerdict.h"

// What this run has seen of one device.
class TDeviceStats {
 public:
  static constexpr std::size_t kRecentCount = 60;

  // The last answer's round trip; -1 before the first answer.
  std::int64_t LastRoundTripMicros() const { return fLastRoundTrip; }
  // Lost pings in percent over the hour before ANow; -1 when there was no ping in it.
  double LossPercentLastHour(THistoryTime ANow) const;
  TVerdict Verdict() const { return fJudge.Current(); }
  THistoryTime Since() const { return fJudge.Since(); }
  // The last results, oldest first: the round trip in microseconds, -1 for a lost ping.
  const std::deque<std::int64_t>& Recent() const { return fRecent; }

 private:
  friend class THistoryRecorder;
  struct TMinute {
    THistoryTime Start = 0;
    std::int32_t Sent = 0;
    std::int32_t Lost = 0;
  };
  QString fTarget;
  QString fName;
  TVerdictJudge fJudge;
  THistoryTime fLastAt = 0;  // the last result's time
  // Its outage was ended for the sink at a stop of recording: the sink hears of it again, as
  // a new outage, from the first result after the next start if it is still down.
  bool fReopen = false;
  THistoryTime fReopenedAt = 0;  // when the sink was told that outage opened anew; 0: not
  // Its verdict was read back from the history at start and has not changed since: the sink
  // hears of a change as from that verdict, and of an outage going on with no event at all.
  bool fRestored = false;
  std::int64_t fLastRoundTrip = -1;
  std::deque<std::int64_t> fRecent;
  std::deque<TMinute> fMinutes;  // the last hour's minutes that had pings, oldest first
};

class THistoryRecorder : public QObject {
  Q_OBJECT
 public:
  // ASink may be null (history not recorded): the columns work all the same.
  THistoryRecorder(THistoryClock AClock, THistorySink* ASink, QObject* AParent = nullptr);

  // A sink let go (recording stops, Ostavel closes) is first told that the outage of each
  // device down ended at the last result it had: the file then never holds an outage that
  // runs on across the time nobody watched.
  void SetSink(THistorySink* ASink);
  void SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter);
  // Forgets the devices that are no longer listed (their ids are not in AListed).
  void KeepOnly(const std::vector<std::uint64_t>& AListed);
  // Null for a device with no result yet.
  const TDeviceStats* StatsOf(std::uint64_t ADeviceId) const;
  THistoryTime Now() const { return fClock(); }

  // One device to read back at start, as listed.
  struct TRestoreDevice {
    std::uint64_t Id = 0;
    QString Target;
    QString Name;
  };
  // While the history is read back at start, the results are held (their times with them) and
  // judged once it is in, so that no device is judged from unknown before its verdict is back.
  // Past kMaxHeld results the restore is given up and the results judged as they come.
  static constexpr int kMaxHeld = 262'144;
  void HoldForRestore();
  // Each listed device not judged yet in this run goes on from the verdict the file knew
  // (VerdictRestored tells of it), then the held results are judged. ADevices and ARestored are in the same order (ARestored may be shorter: the rest
  // had nothing). Also ends a hold whose read failed, restoring nothing.
  void Restore(const std::vector<TRestoreDevice>& ADevices, const std::vector<THistoryRestored>& ARestored);
  // Then the last hour's results the file has (read after the verdicts): they go before this
  // run's in each device's loss and last results.
  void RestoreResults(const std::vector<TRestoreDevice>& ADevices, const std::vector<THistoryRestored>& ARestored);
  bool Holding() const { return fHolding; }

 public slots:
  void PingResults(const TPingOutcomes& AOutcomes);

 signals:
  // The devices whose stats changed with the last burst of results.
  void StatsChanged(const QVector<std::uint64_t>& ADeviceIds);
  // A verdict changed (also handed to the sink): for alerts and the status of the window.
  void VerdictChanged(std::uint64_t ADeviceId, const THistoryEvent& AEvent);
  // A verdict read back at start (AEvent: the device, its verdict as NewState, At since when);
  // not a change: nothing is recorded or told of it.
  void VerdictRestored(std::uint64_t ADeviceId, const THistoryEvent& AEvent);

 private:
  THistoryClock fClock;
  THistorySink* fSink;
  std::int32_t fDownAfter = 3;
  std::int32_t fUpAfter = 1;
  std::unordered_map<std::uint64_t, TDeviceStats> fDevices;
  bool fHolding = false;
  std::vector<TPingOutcomes> fHeld;
  int fHeldCount = 0;

  void Take(const TPingOutcomes& AOutcomes);
  void ReleaseHeld();

  // The device's stats, afresh when it is new or its address was edited.
  TDeviceStats& StatsFor(const TPingOutcome& AOutcome);
  // Tells the sink that the device's outage, if it is down, ended at its last result.
  void EndOutage(TDeviceStats& AStats);
  // What the sink is told of AChange (or of no change) for a device whose outage it was told
  // had ended: an outage that goes on opens anew.
  static std::optional<THistoryEvent> Reopened(TDeviceStats& AStats, const std::optional<THistoryEvent>& AEvent,
                                               THistoryTime ANow);
  static void Count(TDeviceStats& AStats, const TPingOutcome& AOutcome, THistoryTime ANow);
  static std::optional<THistoryEvent> Judge(TDeviceStats& AStats, const TPingOutcome& AOutcome, THistoryTime ANow);
};
