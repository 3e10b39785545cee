// The history file: one SQLite database in WAL mode, written by a thread of its own in
// batches, so that no caller ever waits on the disk. Opens (and, when damaged or foreign,
// renames aside and starts afresh) on that thread; aggregates and deletes by the retention
// in small background transactions. Stops recording for good, and says why in State(), when
// the file is newer than this build, damaged later, or held by another running Ostavel of
// this account; a full disk, a foreign write lock, a read-only folder or an I/O error only
// hold it up until a retry gets through (see uHistoryWriter.h).
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "uHistorySink.h"
#include "uHistoryTypes.h"

// ${XDG_DATA_HOME:-~/.local/share}/Kelvaro/Ostavel/History.sqlite
QString DefaultHistoryPath();

class THistoryStore : public THistorySink {
 public:
  // The writer's queue holds at most this many results (64 s of the largest scan, 16,382 a
  // second; about 110 MB) and events: past them the oldest are dropped, counted and told.
  static constexpr std::size_t kMaxQueuedResults = 1'048'576;
  static constexpr std::size_t kMaxQueuedEvents = 65'536;
  // Starts the writer thread, which opens APath. AOnStateChanged (may be empty) is called
  // whenever State() changes: when recording stops or is held up, when it resumes (a Note with
  // how many results were dropped meanwhile), with a Note when a bad file was renamed aside,
  // and when the close gives up what it could not write. Mostly on the writer's thread, but on
  // a caller's of Record when the queue overflows and on the closing thread when the writer
  // does not end in time: it must not block. Until then State() is {Recording true, no Problem}.
  THistoryStore(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                std::function<void(const THistoryState&)> AOnStateChanged = {});
  // Commits what was handed over, then ends the thread; waits 5 s at most (a disk that does
  // not answer keeps the thread, not the caller).
  ~THistoryStore() override;
  THistoryStore(const THistoryStore&) = delete;
  THistoryStore& operator=(const THistoryStore&) = delete;

  // Never wait: they queue for the writer. Nothing queued is lost while recording or held up,
  // up to the bounds below.
  void Record(std::vector<THistoryResult> AResults) override;
  void RecordEvent(const THistoryEvent& AEvent) override;
  void SetRetention(THistoryRetention ARetention);

  THistoryState State() const;  // from any thread
  const QString& Path() const;
  // Blocks until everything handed over before the call is committed, or recording is stopped
  // or held up, or the writer got nowhere for 15 s (a disk that does not answer): for tests,
  // benchmarks and the headless monitor's end. Never from the window thread.
  void Flush();
  // Flush, then blocks until aggregation and retention have nothing left to do at the clock's
  // present time: for tests and benchmarks that move a simulated clock.
  void CatchUp();
  // The CPU time the writer thread has used so far (benchmarks); negative when unknown.
  std::chrono::nanoseconds WriterCpuTime() const;

 private:
  class TWriter;
  std::shared_ptr<TWriter> fWriter;
};
