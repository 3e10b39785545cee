// The store's writer: a queue that callers append to under a short lock, and the thread that
// owns the history file and drains the queue into it in batches, one transaction each, doing
// a piece of aggregation or retention between batches.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "uHistoryStore.h"

class THistoryDatabase;
class THistoryFileLock;

class THistoryStore::TWriter {
 public:
  // A batch gathers what arrives in this long, unless a Flush or the end asks for it sooner.
  static constexpr std::chrono::milliseconds kBatchInterval{100};
  // With nothing queued, the writer looks for aggregation and retention work this often.
  static constexpr std::chrono::milliseconds kMaintenanceInterval{1000};
  // The first maintenance waits this long after the open (unless CatchUp asks sooner): on a
  // large file, catching up on the time the program was off costs tens of milliseconds of CPU,
  // which the window's start, running at the same time, should not share.
  static constexpr std::chrono::milliseconds kFirstMaintenanceDelay{5000};
  // The end commits what is queued in slices of this many results, for at most this long.
  static constexpr std::size_t kEndSliceResults = 50'000;
  static constexpr std::chrono::seconds kEndBudget{3};

  TWriter(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
          std::function<void(const THistoryState&)> AOnStateChanged);
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void Record(std::vector<THistoryResult> AResults);
  void RecordEvent(const THistoryEvent& AEvent);
  void SetRetention(THistoryRetention ARetention);
  THistoryState State() const;
  const QString& Path() const { return fPath; }
  void Flush();
  void CatchUp();
  std::chrono::nanoseconds CpuTime() const;

 private:
  struct TPending {
    std::vector<std::vector<THistoryResult>> Results;
    std::vector<THistoryEvent> Events;
    bool Empty() const { return Results.empty() && Events.empty(); }
  };
  using TSteady = std::chrono::steady_clock;

  void Run();
  void Open();
  void OpenOrStop();
  QString RenameAside(bool ADamaged);
  void WaitForWork(std::unique_lock<std::mutex>& ALock, TSteady::time_point ALastCommit,
                   TSteady::time_point ALastMaintenance, bool AMaintenanceWanted);
  // At the end (AStopping) within kEndBudget; may empty ABatch.
  void CommitOrStop(TPending& ABatch, bool AStopping);
  // One piece of maintenance; answers whether more is waiting.
  bool MaintainOrStop();
  void StopRecording(const QString& AWhy);
  void Announce(const THistoryState& AState);

  const QString fPath;
  const THistoryClock fClock;
  const std::function<void(const THistoryState&)> fOnStateChanged;

  mutable std::mutex fMutex;
  std::condition_variable fWake;   // the writer waits here for work
  std::condition_variable fDone;   // Flush and CatchUp wait here
  TPending fPending;
  std::uint64_t fQueued = 0;       // calls of Record and RecordEvent accepted so far
  std::uint64_t fCommitted = 0;    // of those, committed (or dropped once recording stopped)
  std::uint64_t fFlushTarget = 0;
  std::uint64_t fCatchUpAsked = 0;
  std::uint64_t fCatchUpDone = 0;
  bool fOpened = false;            // the open is over, whatever came of it
  bool fAccepting = true;
  bool fStopping = false;
  bool fRetentionChanged = false;
  THistoryRetention fRetention;
  THistoryState fState{true, {}, {}};

  // The writer thread's alone.
  std::unique_ptr<THistoryFileLock> fLock;
  std::unique_ptr<THistoryDatabase> fDatabase;

  std::thread fThread;  // last, so that it starts after everything it uses exists
};
