/*
 * Runs the user's program for alert events, a few at a time, and turns failures into problem
 * texts. Run queues an event, StartNext moves events into free places, and Start launches a
 * process with its output pipes, deadline and tree tracking. Whether the program finishes, fails
 * to start or is killed at its deadline, the run comes back through Ended, which judges it,
 * removes it and calls StartNext again. Callbacks carry a run's id and look it up afresh, because
 * fRuns moves its elements as runs come and go.
 */
#include "uAlertCommand.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace {

// A killed program dies at once; this only bounds one stuck in the kernel.
constexpr int kReapMs = THookTrees::kReapMs;

QString IsoUtc(std::int64_t AMsSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(AMsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

// Dividing by 1000.0 keeps fractions: 10000 gives "10" and 1500 gives "1.5".
QString SecondsText(int AMs) { return QString::number(AMs / 1000.0); }

}  // namespace

QString AlertCommandQuoted(const QString& AProgram) {
  const bool plain = !AProgram.isEmpty() && std::none_of(AProgram.begin(), AProgram.end(), [](QChar AChar) {
    return AChar.isSpace() || AChar == QLatin1Char('"');
  });
  if (plain) return AProgram;
  QString quoted = AProgram;
  // For example, a b"c first becomes a b"""c and then "a b"""c", which splits back into the one
  // word a b"c.
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QStringList AlertCommandArguments(const TAlertCommandEvent& AEvent) {
  return {AEvent.NewState, AEvent.Name, AEvent.IP, IsoUtc(AEvent.Since)};
}

QProcessEnvironment AlertCommandEnvironment(const TAlertCommandEvent& AEvent, QProcessEnvironment ABase) {
  ABase.insert("OSTAVEL_EVENT", AEvent.NewState);
  ABase.insert("OSTAVEL_NAME", AEvent.Name);
  ABase.insert("OSTAVEL_IP", AEvent.IP);
  ABase.insert("OSTAVEL_SINCE", IsoUtc(AEvent.Since));
  ABase.insert("OSTAVEL_OLD", AEvent.OldState);
  // Not inherited from whoever started us when no outage ended now.
  ABase.remove("OSTAVEL_OUTAGE_SECONDS");
  // Whole seconds, rounded down: 1999 ms gives 1. An outage of 0 ms still sets the variable, to 0;
  // only a negative length leaves it out.
  if (AEvent.OutageMs >= 0) ABase.insert("OSTAVEL_OUTAGE_SECONDS", QString::number(AEvent.OutageMs / 1000));
  return ABase;
}

TAlertCommand::TAlertCommand(QObject* AParent) : QObject(AParent) {}

TAlertCommand::~TAlertCommand() {
  // Disconnected first, so that ends noticed during the wait below no longer reach this object.
  // Everything is killed before the first wait, so the programs die side by side rather than one
  // after another.
  for (TRun& run : fRuns) run.Process->disconnect(this);
  fTrees.KillAll();
  for (TRun& run : fRuns) KillGroup(run);
  // Reaped here so that the QProcess children, deleted after us, find nothing left to wait for;
  // what the programs left behind is reaped by fTrees as it goes.
  for (TRun& run : fRuns) run.Process->waitForFinished(kReapMs);
}

void TAlertCommand::SetCommand(const QString& ACommandText) {
  fCommandText = ACommandText;
  // The text notify -u "a b" gives the program notify and the fixed arguments -u and a b. A blank
  // text leaves fProgram empty, which is what Enabled tests.
  QStringList parts = QProcess::splitCommand(ACommandText);
  fProgram = parts.isEmpty() ? QString() : parts.takeFirst();
  fFixedArguments = parts;
  fQueue.clear();
  fFailureReported = false;
  fOverflowReported = false;
}

// Read when a run starts, so runs under way keep the deadline they were given. The lower bound of
// 1 keeps zero and negative values out.
void TAlertCommand::SetTimeoutMs(int ATimeoutMs) { fTimeoutMs = std::max(1, ATimeoutMs); }

void TAlertCommand::Run(const TAlertCommandEvent& AEvent) {
  if (!Enabled()) return;
  // With four runs going and 100 events waiting, the next event is the one lost; those already
  // queued keep their places.
  if (fQueue.size() >= static_cast<std::size_t>(kQueueLimit)) {
    ++fDropped;
    if (!fOverflowReported) {
      fOverflowReported = true;
      emit Problem(QStringLiteral("Alert command: the queue of %1 events is full; further events are dropped "
                                  "until it has drained.")
                       .arg(kQueueLimit));
    }
    return;
  }
  // Queued even when a place is free, so that an event never overtakes earlier ones.
  fQueue.push_back(AEvent);
  StartNext();
}

void TAlertCommand::StartNext() {
  while (fRuns.size() < static_cast<std::size_t>(kMaxRunning) && !fQueue.empty()) {
    TAlertCommandEvent event = std::move(fQueue.front());
    fQueue.pop_front();
    Start(event);
  }
  // Reset only once the queue is empty. Resetting it as soon as one place came free would repeat
  // the message for each new overflow during a single burst.
  if (fQueue.empty()) fOverflowReported = false;
}

void TAlertCommand::Start(const TAlertCommandEvent& AEvent) {
  auto* process = new QProcess(this);
  process->setProgram(fProgram);
  process->setArguments(fFixedArguments + AlertCommandArguments(AEvent));
  // The same mark goes into the environment, which child processes inherit by default, and to
  // fTrees.Follow below.
  const std::string mark = THookTrees::NewMark();
  QProcessEnvironment environment = AlertCommandEnvironment(AEvent, QProcessEnvironment::systemEnvironment());
  environment.insert(THookTrees::kMarkName, QString::fromStdString(mark));
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());

  TRun run;
  run.Id = fNextRunId++;
  run.Process = process;
  // Without a pipe (out of descriptors) the output goes to /dev/null, as QProcess sets it up.
  run.Output = std::make_unique<THookOutput>(0);
  run.Error = std::make_unique<THookOutput>(kErrorTailBytes);
  const int outputEnd = run.Output->Open() ? run.Output->WriteEnd() : -1;
  const int errorEnd = run.Error->Open() ? run.Error->WriteEnd() : -1;
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // A group of its own, which a polite kill could reach; the pipes in place of /dev/null.
  process->setChildProcessModifier([outputEnd, errorEnd] {
    ::setpgid(0, 0);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed,
    // hence plain descriptors captured by value. A descriptor made by dup2 stays open across exec.
    if (outputEnd >= 0) ::dup2(outputEnd, STDOUT_FILENO);
    if (errorEnd >= 0) ::dup2(errorEnd, STDERR_FILENO);
  });

  run.Deadline = new QTimer(process);
  run.Deadline->setSingleShot(true);
  run.Deadline->setInterval(fTimeoutMs);
  const std::uint64_t id = run.Id;
  connect(run.Deadline, &QTimer::timeout, this, [this, id] { TimeOut(id); });
  // Queued: QProcess may report a failed start from inside start(), and the handler starts
  // the next run, which must not happen while we are still in this loop.
  connect(
      process, &QProcess::finished, this, [this, id](int, QProcess::ExitStatus) { Ended(id); },
      Qt::QueuedConnection);
  // A program that fails to start never emits finished, so its run must end here. Other errors are
  // left to finished.
  connect(
      process, &QProcess::errorOccurred, this,
      [this, id](QProcess::ProcessError AError) {
        if (AError == QProcess::FailedToStart) Ended(id);
      },
      Qt::QueuedConnection);
  // Taken before run is moved into fRuns, which leaves its own pointers empty. The objects they
  // point to stay where they are.
  QTimer* deadline = run.Deadline;
  THookOutput& output = *run.Output;
  THookOutput& error = *run.Error;
  fRuns.push_back(std::move(run));
  deadline->start();
  process->start();
  // The child got its copies at the fork. If this process kept a write end open, the reader would
  // never see the end of the output.
  output.CloseWriteEnd();
  error.CloseWriteEnd();
  // The id is 0 when the start failed; there is nothing to follow then, and the queued error
  // handler ends the run.
  if (process->processId() > 0)
    fTrees.Follow(id, mark, static_cast<pid_t>(process->processId()), QDeadlineTimer(fTimeoutMs));
}

// The pointer holds only until fRuns next grows or shrinks.
TAlertCommand::TRun* TAlertCommand::FindRun(std::uint64_t ARunId) {
  auto it = std::find_if(fRuns.begin(), fRuns.end(), [ARunId](const TRun& ARun) { return ARun.Id == ARunId; });
  return it == fRuns.end() ? nullptr : &*it;
}

// fTrees kills the run's whole tree; this reaches the program even where /proc cannot be read.
void TAlertCommand::KillGroup(const TRun& ARun) {
  const qint64 pid = ARun.Process->processId();
  // The check matters beyond tidiness: kill with 0 would signal our own process group, and the id
  // of a process already reaped may belong to another one.
  if (pid <= 0 || ARun.Process->state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(-pid), SIGKILL);
  // Also the child itself, in case it has not reached its setpgid yet.
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void TAlertCommand::TimeOut(std::uint64_t ARunId) {
  TRun* run = FindRun(ARunId);
  if (!run) return;
  // Only marks and kills. The run stays in fRuns, holding its place, until the killed process
  // reports finished and Ended removes it.
  run->TimedOut = true;
  fTrees.Kill(ARunId);
  KillGroup(*run);
}

QString TAlertCommand::FailureOf(const TRun& ARun) const {
  const QProcess& process = *ARun.Process;
  const QString program = process.program();
  if (process.error() == QProcess::FailedToStart)
    return QStringLiteral("Alert command: could not start \"%1\": %2").arg(program, process.errorString());
  // Tested before the exit status, because a program killed by the deadline also counts as
  // CrashExit and would be reported as ended by a signal. The exit code comes last, as it means
  // something only after a normal exit.
  if (ARun.TimedOut)
    return QStringLiteral("Alert command \"%1\" was killed after %2 s without finishing.")
        .arg(program, SecondsText(fTimeoutMs));
  if (process.exitStatus() == QProcess::CrashExit)
    return QStringLiteral("Alert command \"%1\" was ended by a signal.").arg(program);
  if (process.exitCode() == 0) return {};
  QString text = QStringLiteral("Alert command \"%1\" failed with exit code %2.").arg(program).arg(process.exitCode());
  const QString said = QString::fromUtf8(ARun.Error->Tail()).simplified();
  if (!said.isEmpty()) text += QStringLiteral(" It said: %1").arg(said);
  return text;
}

void TAlertCommand::Ended(std::uint64_t ARunId) {
  TRun* found = FindRun(ARunId);
  if (!found) return;
  // Taken out of the list before StartNext, which counts fRuns to find a free place and may append
  // to it, leaving found dangling.
  TRun run = std::move(*found);
  fRuns.erase(fRuns.begin() + (found - fRuns.data()));
  run.Deadline->stop();
  fTrees.ProgramEnded(run.Id);
  // Both pipes are finished before FailureOf, which quotes the tail of the error output.
  run.Output->Finish();
  run.Error->Finish();
  const QString failure = FailureOf(run);
  run.Process->disconnect(this);
  run.Process->deleteLater();

  // A success re-arms the report, so of three failures, a success and a failure the user hears of
  // the first and the last.
  if (failure.isEmpty())
    fFailureReported = false;
  else
    ReportFailure(failure);
  StartNext();
  if (fRuns.empty() && fQueue.empty()) emit Idle();
}

void TAlertCommand::ReportFailure(const QString& AText) {
  if (fFailureReported) return;
  // Set before the signal, so a slot that leads back here does not report twice.
  fFailureReported = true;
  emit Problem(AText);
}
