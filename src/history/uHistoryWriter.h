// The store's writer: a bounded queue that callers append to under a short lock, and the thread
// that owns the history file and drains the queue into it, one transaction a slice, doing a
// piece of aggregation or retention between slices.
//
// A write that fails for a reason that may pass (a full disk, a lock held by another program,
// a folder read-only for a while, an I/O error) holds recording up: the user is told once, the
// slice goes back to the head of the queue, and the file is opened again after a back-off until
// it works, when the user is told again, with how many results were dropped meanwhile. Only a
// newer file, a damaged one found while writing, or another Ostavel recording it stops
// recording for good.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "uHistoryStore.h"

struct sqlite3;
class THistoryDatabase;
class THistoryFileLock;

class THistoryStore::TWriter : public std::enable_shared_from_this<TWriter> {
 public:
  // A batch gathers what arrives in this long, unless a Flush or the end asks for it sooner.
  static constexpr std::chrono::milliseconds kBatchInterval{100};
  // With nothing queued, the writer looks for aggregation and retention work this often.
  static constexpr std::chrono::milliseconds kMaintenanceInterval{1000};
  // The first maintenance waits this long after the open (unless CatchUp asks sooner): on a
  // large file, catching up on the time the program was off costs tens of milliseconds of CPU,
  // which the window's start, running at the same time, should not share.
  static constexpr std::chrono::milliseconds kFirstMaintenanceDelay{5000};
  // A transaction takes at most about this many results, so that a backlog is written (and its
  // memory given back) piece by piece.
  static constexpr std::size_t kSliceResults = 50'000;
  // After a failed write the slice is halved, down to this, and doubled again after each
  // success: on a disk with a little room again, the backlog goes in as pieces that fit.
  static constexpr std::size_t kSmallestSlice = 500;
  // Held up, the writer tries again after kFirstRetry, twice as long each time up to kLastRetry:
  // recording resumes at most that long after the cause went away.
  static constexpr std::chrono::milliseconds kFirstRetry{250};
  static constexpr std::chrono::milliseconds kLastRetry{2000};
  // The end commits what is queued for at most this long; the close waits for the thread at
  // most kCloseWait, then leaves it to finish on its own (a disk that does not answer).
  static constexpr std::chrono::seconds kEndBudget{3};
  static constexpr std::chrono::seconds kCloseWait{5};
  // Flush and CatchUp stop waiting for a writer that got nowhere for this long.
  static constexpr std::chrono::seconds kStallWait{15};

  // Starts the thread, which keeps the writer alive until it ends.
  static std::shared_ptr<TWriter> Start(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                                        std::function<void(const THistoryState&)> AOnStateChanged);
  TWriter(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
          std::function<void(const THistoryState&)> AOnStateChanged);
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  // Commits what is queued within kEndBudget and ends the thread, waiting at most kCloseWait;
  // after it, AOnStateChanged is never called again.
  void Close();
  void Record(std::vector<THistoryResult> AResults);
  void RecordEvent(const THistoryEvent& AEvent);
  void SetRetention(THistoryRetention ARetention);
  THistoryState State() const;
  const QString& Path() const { return fPath; }
  void Flush();
  void CatchUp();
  std::chrono::nanoseconds CpuTime() const;

 private:
  using TSteady = std::chrono::steady_clock;
  using TTicket = std::uint64_t;  // the order in which Record and RecordEvent handed things over
  static constexpr TTicket kNoTicket = std::numeric_limits<TTicket>::max();
  struct TQueuedResults {
    TTicket Ticket;
    std::vector<THistoryResult> Results;
  };
  struct TQueuedEvent {
    TTicket Ticket;
    THistoryEvent Event;
  };
  // What one transaction writes, taken from the head of the queue.
  struct TSlice {
    std::vector<TTicket> ResultTickets, EventTickets;
    std::vector<std::vector<THistoryResult>> Results;
    std::vector<THistoryEvent> Events;
    std::size_t Count = 0;
    bool Empty() const { return Results.empty() && Events.empty(); }
  };
  // The queue; every member is guarded by fMutex.
  struct TQueue {
    std::deque<TQueuedResults> Results;
    std::deque<TQueuedEvent> Events;
    std::size_t QueuedResults = 0;
    std::size_t InFlight = 0;            // results of the slice being written
    TTicket InFlightFirst = kNoTicket;   // the slice's oldest ticket
    TTicket Issued = 0;
    // Dropped past the bound since the user was last told.
    std::uint64_t DroppedResults = 0, DroppedEvents = 0;
    bool Empty() const { return Results.empty() && Events.empty(); }
    TTicket OldestPending() const;
    // Drops the oldest past the bounds; answers whether anything was.
    bool Trim();
  };

  void Run();
  void WaitForWork(std::unique_lock<std::mutex>& ALock, TSteady::time_point ALastCommit,
                   TSteady::time_point ALastMaintenance, bool AMaintenanceWanted);
  // Waits on fDone until ADone, or until the writer got nowhere for kStallWait.
  void WaitForWriter(std::unique_lock<std::mutex>& ALock, const std::function<bool()>& ADone);
  bool PendingUpTo(TTicket ATicket) const;
  bool QueueEmpty() const;
  void Open();
  void OpenFile();
  QString RenameAside(bool ADamaged);
  TSlice TakeSlice();
  void PutBack(TSlice& ASlice);
  void SliceDone();
  // One transaction; answers whether it was written. At the end (AEnding) a failure is only
  // remembered: what is left is given up there.
  bool CommitSlice(bool AEnding);
  // One piece of maintenance; answers whether more is waiting.
  bool Maintain();
  void End();
  // The ways recording stops: for now (tried again after a back-off), or for good.
  void HoldUp(const QString& AWhy);
  void StopRecording(const QString& AWhy);
  void ResumeIfHeldUp();
  void TellDropped();
  // Decides under both locks whether the state changes (ADecide answers the new one), then tells
  // the change before it shows in State(): changes are told in the order they are decided.
  void ChangeState(const std::function<std::optional<THistoryState>()>& ADecide);

  const QString fPath;
  const THistoryClock fClock;
  const std::function<void(const THistoryState&)> fOnStateChanged;

  std::mutex fTelling;            // taken before fMutex, by whoever changes the state
  bool fOwnerGone = false;        // under fTelling: Close gave up on the thread
  mutable std::mutex fMutex;
  std::condition_variable fWake;  // the writer waits here for work
  std::condition_variable fDone;  // Flush, CatchUp and Close wait here
  TQueue fQueue;
  TTicket fFlushTarget = 0;
  std::uint64_t fCatchUpAsked = 0;
  std::uint64_t fCatchUpDone = 0;
  std::uint64_t fProgress = 0;     // counts the writer's rounds, so that a wait can tell it is stuck
  bool fOpened = false;            // the first open is over, whatever came of it
  bool fAccepting = true;          // false once recording stopped for good
  bool fHeldUp = false;            // a write failed; tried again at fRetryAt
  bool fBehind = false;            // results were dropped past the bound, and the queue is still long
  bool fTold = false;              // the user was told recording stopped, and not yet that it resumed
  bool fStopping = false;
  bool fEnded = false;
  bool fRetentionChanged = false;
  sqlite3* fChecking = nullptr;    // the connection while PRAGMA quick_check runs on it
  THistoryRetention fRetention;
  THistoryState fState{true, {}, {}};

  // The writer thread's alone.
  std::unique_ptr<THistoryFileLock> fLock;
  std::unique_ptr<THistoryDatabase> fDatabase;
  bool fChecked = false;  // the file's pages were checked at an open of this run
  TSteady::time_point fRetryAt{};
  std::chrono::milliseconds fRetryDelay = kFirstRetry;
  std::size_t fSliceLimit = kSliceResults;
  QString fLastProblem;  // why the last write or open failed

  std::thread fThread;
};
