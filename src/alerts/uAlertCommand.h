// The command hook: a program the user chooses is started on every change of a device's state,
// with the change in its arguments and environment. Never through a shell, so a device name is
// data and never code; never waiting on the window thread.
//
// The setting is the program followed by fixed arguments, split the way QProcess::splitCommand
// does (spaces separate, double quotes group, """ is a literal quote). No shell expansion: no
// ~, $VAR or globs. An empty setting turns the hook off.
//
// A run is: program  fixed-arguments...  NEW_STATE  NAME  IP  SINCE
//   NEW_STATE  the state the device went into, e.g. "down", "up"
//   NAME, IP   the device's name and address as in the list
//   SINCE      when the new state began, ISO 8601 UTC, e.g. 2026-12-16T14:03:12Z
// and the environment of this program plus
//   OSTAVEL_EVENT, OSTAVEL_NAME, OSTAVEL_IP, OSTAVEL_SINCE   the same four values
//   OSTAVEL_OLD                the state the device left (may be empty)
//   OSTAVEL_OUTAGE_SECONDS     whole seconds of the outage that ended; only when one ended
//
// Each run has its own process group, /dev/null as input, and pipes as output: what it writes
// is read in chunks and dropped, but for the last kErrorTailBytes of its standard error, which
// go into the problem text; past THookOutput::kReadLimit bytes of either nothing more is read
// and its writes wait. At most kMaxRunning run at once, the others wait in a queue of at most
// kQueueLimit events. Everything a run starts is followed as a tree (uHookTrees.h), setsid() or
// not: a run ends with its program, but what it left behind may go on only until the run's
// time-out, when the whole tree is killed, as is every tree when this object goes.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "uHookOutput.h"
#include "uHookTrees.h"

class QProcess;
class QTimer;

struct TAlertCommandEvent {
  QString NewState;
  QString OldState;
  QString Name;
  QString IP;
  std::int64_t Since = 0;      // ms since the epoch, UTC: when NewState began
  std::int64_t OutageMs = -1;  // the outage that ended with this change; -1 when none did
};

// AProgram as the setting's first word: as it is when it has no blank and no quote, else in
// double quotes (a quote in it tripled), so that the split gives AProgram back whole.
QString AlertCommandQuoted(const QString& AProgram);

// The event as the program sees it: the trailing arguments and the added environment.
QStringList AlertCommandArguments(const TAlertCommandEvent& AEvent);
QProcessEnvironment AlertCommandEnvironment(const TAlertCommandEvent& AEvent, QProcessEnvironment ABase);

class TAlertCommand : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxRunning = 4;
  static constexpr int kQueueLimit = 100;
  static constexpr int kDefaultTimeoutMs = 10'000;
  static constexpr int kErrorTailBytes = 300;

  explicit TAlertCommand(QObject* AParent = nullptr);
  // Kills what still runs, trees and all, and reaps it (bounded: the kill is immediate).
  ~TAlertCommand() override;
  TAlertCommand(const TAlertCommand&) = delete;
  TAlertCommand& operator=(const TAlertCommand&) = delete;

  // A new command forgets queued events and a reported failure; runs under way finish.
  void SetCommand(const QString& ACommandText);
  const QString& Command() const { return fCommandText; }
  bool Enabled() const { return !fProgram.isEmpty(); }
  void SetTimeoutMs(int ATimeoutMs);
  int TimeoutMs() const { return fTimeoutMs; }

  // Starts the command for AEvent now, or queues it; does nothing when off. Never waits.
  void Run(const TAlertCommandEvent& AEvent);

  int Running() const { return static_cast<int>(fRuns.size()); }
  int Queued() const { return static_cast<int>(fQueue.size()); }
  std::int64_t Dropped() const { return fDropped; }  // events lost to a full queue, in all
  // Processes of runs followed now, programs and what they left behind (as of the last sweep).
  int Processes() const { return fTrees.Processes(); }

 signals:
  // One sentence for the user: the command failed (once until it succeeds again), or the queue
  // overflowed (once until it has drained; emitted from inside the Run that overflowed).
  void Problem(const QString& AText);
  // Nothing runs and nothing waits any more.
  void Idle();

 private:
  struct TRun {
    std::uint64_t Id = 0;
    QProcess* Process = nullptr;  // owned through its QObject parent, this
    QTimer* Deadline = nullptr;   // child of Process
    bool TimedOut = false;
    std::unique_ptr<THookOutput> Output;
    std::unique_ptr<THookOutput> Error;
  };

  void StartNext();
  void Start(const TAlertCommandEvent& AEvent);
  void Ended(std::uint64_t ARunId);
  void KillGroup(const TRun& ARun);
  void TimeOut(std::uint64_t ARunId);
  void ReportFailure(const QString& AText);
  TRun* FindRun(std::uint64_t ARunId);
  QString FailureOf(const TRun& ARun) const;

  QString fCommandText;
  QString fProgram;
  QStringList fFixedArguments;
  int fTimeoutMs = kDefaultTimeoutMs;
  std::vector<TRun> fRuns;
  std::deque<TAlertCommandEvent> fQueue;
  std::uint64_t fNextRunId = 1;
  std::int64_t fDropped = 0;
  bool fFailureReported = false;
  bool fOverflowReported = false;
  THookTrees fTrees;
};
