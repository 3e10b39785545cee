#include "uHistoryWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <pthread.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "uHistoryDatabase.h"
#include "uHistoryFileLock.h"
#include "uHistorySchema.h"
#include "uSqlite.h"

namespace {

QString ProblemOf(const ESqlite& AError) {
  if (AError.Code() == SQLITE_FULL || AError.SystemErrno() == ENOSPC) return QStringLiteral("the disk is full");
  switch (AError.Code()) {
    case SQLITE_READONLY: return QStringLiteral("the file or its folder is read-only");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("the file is damaged");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("the file is in use by another program");
    case SQLITE_CANTOPEN: return QStringLiteral("the file cannot be opened");
    default: break;
  }
  if (AError.SystemErrno() == EROFS || AError.SystemErrno() == EACCES)
    return QStringLiteral("the file or its folder is read-only");
  return QString::fromUtf8(AError.what());
}

// Damage does not go away by waiting; everything else may.
bool IsDamage(const ESqlite& AError) { return AError.Code() == SQLITE_CORRUPT || AError.Code() == SQLITE_NOTADB; }

QString Counted(std::uint64_t ACount, const QString& AOne, const QString& AMany) {
  return ACount == 1 ? QStringLiteral("1 ") + AOne : QStringLiteral("%L1 ").arg(ACount) + AMany;
}

// "1,525 results", "1,525 results and 3 events", "1 event".
QString ResultsAndEvents(std::uint64_t AResults, std::uint64_t AEvents) {
  QStringList parts;
  if (AResults > 0 || AEvents == 0) parts.append(Counted(AResults, QStringLiteral("result"), QStringLiteral("results")));
  if (AEvents > 0) parts.append(Counted(AEvents, QStringLiteral("event"), QStringLiteral("events")));
  return parts.join(QStringLiteral(" and "));
}

QString WasOrWere(std::uint64_t AResults, std::uint64_t AEvents) {
  return AResults + AEvents == 1 ? QStringLiteral("was") : QStringLiteral("were");
}

QString HeldUpProblem(const QString& AWhy) {
  return QStringLiteral("History is not recorded: %1; Ostavel keeps trying.").arg(AWhy);
}

}  // namespace

// ---- The queue ----

THistoryStore::TWriter::TTicket THistoryStore::TWriter::TQueue::OldestPending() const {
  TTicket oldest = InFlightFirst;
  if (!Results.empty()) oldest = std::min(oldest, Results.front().Ticket);
  if (!Events.empty()) oldest = std::min(oldest, Events.front().Ticket);
  return oldest;
}

bool THistoryStore::TWriter::TQueue::Trim() {
  bool dropped = false;
  // What is being written stays; the oldest still queued go first.
  while (QueuedResults + InFlight > kMaxQueuedResults && !Results.empty()) {
    std::vector<THistoryResult>& oldest = Results.front().Results;
    const std::size_t excess = QueuedResults + InFlight - kMaxQueuedResults;
    const std::size_t count = std::min(excess, oldest.size());
    if (count == oldest.size()) Results.pop_front();
    else oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(count));
    QueuedResults -= count;
    DroppedResults += count;
    dropped = true;
  }
  while (Events.size() > kMaxQueuedEvents) {
    Events.pop_front();
    ++DroppedEvents;
    dropped = true;
  }
  return dropped;
}

// ---- The callers' side ----

std::shared_ptr<THistoryStore::TWriter> THistoryStore::TWriter::Start(
    const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
    std::function<void(const THistoryState&)> AOnStateChanged) {
  auto writer = std::make_shared<TWriter>(APath, std::move(AClock), ARetention, std::move(AOnStateChanged));
  // The thread owns the writer too: a thread left to a disk that does not answer finds it intact.
  writer->fThread = std::thread([self = writer] { self->Run(); });
  return writer;
}

THistoryStore::TWriter::TWriter(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                                std::function<void(const THistoryState&)> AOnStateChanged)
    : fPath(APath), fClock(std::move(AClock)), fOnStateChanged(std::move(AOnStateChanged)), fRetention(ARetention) {}

THistoryStore::TWriter::~TWriter() {
  if (fThread.joinable()) fThread.detach();  // only when the thread itself lets go last
}

void THistoryStore::TWriter::Close() {
  std::unique_lock lock(fMutex);
  fStopping = true;
  if (fChecking) sqlite3_interrupt(fChecking);  // the check of a large file gives way
  fWake.notify_one();
  if (fDone.wait_for(lock, kCloseWait, [this] { return fEnded; })) {
    lock.unlock();
    fThread.join();
    return;
  }
  // The disk does not answer: what is still queued is given up, and the thread left to end
  // whenever the disk lets it (it owns what it uses).
  const std::uint64_t results = fQueue.QueuedResults + fQueue.InFlight;
  const std::uint64_t events = fQueue.Events.size();
  THistoryState state = fState;
  lock.unlock();
  state.Recording = false;
  state.Problem = QStringLiteral("History is not recorded: the disk did not finish writing at the close; %1 %2 given up.")
                      .arg(ResultsAndEvents(results, events), WasOrWere(results, events));
  {
    std::lock_guard telling(fTelling);
    if (fOnStateChanged && !fOwnerGone) fOnStateChanged(state);
    fOwnerGone = true;
  }
  qWarning("%s", qPrintable(state.Problem));
  fThread.detach();
}

void THistoryStore::TWriter::Record(std::vector<THistoryResult> AResults) {
  if (AResults.empty()) return;
  bool wake = false;
  bool tell = false;
  {
    std::lock_guard lock(fMutex);
    if (!fAccepting) return;  // not recording: the monitor goes on, the results go
    wake = fQueue.Empty();
    fQueue.QueuedResults += AResults.size();
    fQueue.Results.push_back({++fQueue.Issued, std::move(AResults)});
    if (fQueue.Trim()) {
      fBehind = true;
      tell = !fTold;
    }
  }
  if (wake) fWake.notify_one();
  if (tell) TellDropped();
}

void THistoryStore::TWriter::RecordEvent(const THistoryEvent& AEvent) {
  bool wake = false;
  bool tell = false;
  {
    std::lock_guard lock(fMutex);
    if (!fAccepting) return;
    wake = fQueue.Empty();
    fQueue.Events.push_back({++fQueue.Issued, AEvent});
    if (fQueue.Trim()) {
      fBehind = true;
      tell = !fTold;
    }
  }
  if (wake) fWake.notify_one();
  if (tell) TellDropped();
}

void THistoryStore::TWriter::SetRetention(THistoryRetention ARetention) {
  std::lock_guard lock(fMutex);
  fRetention = ARetention;
  fRetentionChanged = true;
}

THistoryState THistoryStore::TWriter::State() const {
  std::lock_guard lock(fMutex);
  return fState;
}

void THistoryStore::TWriter::Flush() {
  std::unique_lock lock(fMutex);
  const TTicket target = fQueue.Issued;
  fFlushTarget = std::max(fFlushTarget, target);
  fWake.notify_one();
  WaitForWriter(lock, [&] { return fOpened && (fQueue.OldestPending() > target || fHeldUp || !fAccepting); });
}

void THistoryStore::TWriter::CatchUp() {
  std::unique_lock lock(fMutex);
  const std::uint64_t ticket = ++fCatchUpAsked;
  fWake.notify_one();
  WaitForWriter(lock, [&] { return fCatchUpDone >= ticket; });
}

void THistoryStore::TWriter::WaitForWriter(std::unique_lock<std::mutex>& ALock, const std::function<bool()>& ADone) {
  std::uint64_t seen = fProgress;
  TSteady::time_point since = TSteady::now();
  while (!ADone()) {
    fDone.wait_for(ALock, std::chrono::seconds(1));
    if (fProgress != seen || fEnded || fChecking) {
      seen = fProgress;
      since = TSteady::now();
    } else if (TSteady::now() - since >= kStallWait) {
      return;  // a disk that does not answer: what is queued waits on, the caller does not
    }
  }
}

std::chrono::nanoseconds THistoryStore::TWriter::CpuTime() const {
  clockid_t clock{};
  timespec spent{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(fThread).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &spent) != 0)
    return std::chrono::nanoseconds{-1};
  return std::chrono::seconds{spent.tv_sec} + std::chrono::nanoseconds{spent.tv_nsec};
}

// ---- The writer's thread ----

void THistoryStore::TWriter::Run() {
  Open();
  std::unique_lock lock(fMutex);
  fOpened = true;
  ++fProgress;
  fDone.notify_all();
  TSteady::time_point lastCommit{};
  // As if the last maintenance had been a little before, so that the first comes after the delay.
  TSteady::time_point lastMaintenance = TSteady::now() + kFirstMaintenanceDelay - kMaintenanceInterval;
  bool maintenanceWanted = false;
  for (;;) {
    WaitForWork(lock, lastCommit, lastMaintenance, maintenanceWanted);
    if (fStopping) break;
    const TTicket upTo = fQueue.Issued;
    const std::uint64_t catchUpAsked = fCatchUpAsked;
    const bool retentionChanged = std::exchange(fRetentionChanged, false);
    const THistoryRetention retention = fRetention;
    const bool accepting = fAccepting;
    lock.unlock();

    if (accepting && !fDatabase && TSteady::now() >= fRetryAt) Open();
    if (retentionChanged && fDatabase) fDatabase->SetRetention(retention);
    // What was handed over before this round, slice by slice (a backlog after a hold-up).
    bool committed = false;
    while (fDatabase && PendingUpTo(upTo)) {
      CommitSlice(false);
      committed = true;
    }
    if (committed) lastCommit = TSteady::now();
    const bool catchingUp = catchUpAsked > fCatchUpDone;  // fCatchUpDone is written by this thread only
    const bool maintain = fDatabase && (maintenanceWanted || catchingUp ||
                                        TSteady::now() - lastMaintenance >= kMaintenanceInterval);
    if (maintain) {
      maintenanceWanted = Maintain();
      lastMaintenance = TSteady::now();
    }

    lock.lock();
    ++fProgress;
    if (!fDatabase || (maintain && !maintenanceWanted)) fCatchUpDone = catchUpAsked;
    if (!fDatabase) maintenanceWanted = false;
    fDone.notify_all();
  }
  lock.unlock();
  End();
}

void THistoryStore::TWriter::WaitForWork(std::unique_lock<std::mutex>& ALock, TSteady::time_point ALastCommit,
                                         TSteady::time_point ALastMaintenance, bool AMaintenanceWanted) {
  for (;;) {
    if (fStopping || fCatchUpAsked > fCatchUpDone) return;
    if (!fAccepting) {
      fWake.wait(ALock);  // stopped for good: only the end is left
      continue;
    }
    if (!fDatabase) {  // held up: nothing to do before the next try
      if (TSteady::now() >= fRetryAt) return;
      fWake.wait_until(ALock, fRetryAt);
      continue;
    }
    if (AMaintenanceWanted) return;
    const bool pending = !fQueue.Empty();
    if (pending && (fFlushTarget >= fQueue.OldestPending() || fQueue.QueuedResults >= kSliceResults)) return;
    const TSteady::time_point deadline =
        pending ? ALastCommit + kBatchInterval : ALastMaintenance + kMaintenanceInterval;
    if (TSteady::now() >= deadline) return;
    fWake.wait_until(ALock, deadline);
  }
}

bool THistoryStore::TWriter::PendingUpTo(TTicket ATicket) const {
  std::lock_guard lock(fMutex);
  return fQueue.OldestPending() <= ATicket;
}

bool THistoryStore::TWriter::QueueEmpty() const {
  std::lock_guard lock(fMutex);
  return fQueue.Empty();
}

THistoryStore::TWriter::TSlice THistoryStore::TWriter::TakeSlice() {
  std::lock_guard lock(fMutex);
  TSlice slice;
  std::deque<TQueuedResults>& results = fQueue.Results;
  while (!results.empty() && slice.Count < fSliceLimit) {
    std::vector<THistoryResult>& oldest = results.front().Results;
    slice.ResultTickets.push_back(results.front().Ticket);
    if (slice.Count + oldest.size() <= fSliceLimit) {
      slice.Count += oldest.size();
      slice.Results.push_back(std::move(oldest));
      results.pop_front();
      continue;
    }
    // A burst larger than what is left of the slice: its oldest part now, the rest later (its
    // ticket stays pending until the last part is written).
    const auto split = oldest.begin() + static_cast<std::ptrdiff_t>(fSliceLimit - slice.Count);
    slice.Results.emplace_back(std::make_move_iterator(oldest.begin()), std::make_move_iterator(split));
    oldest.erase(oldest.begin(), split);
    slice.Count = fSliceLimit;
  }
  for (TQueuedEvent& queued : fQueue.Events) {  // few, and bounded
    slice.EventTickets.push_back(queued.Ticket);
    slice.Events.push_back(std::move(queued.Event));
  }
  fQueue.Events.clear();
  fQueue.QueuedResults -= slice.Count;
  fQueue.InFlight = slice.Count;
  fQueue.InFlightFirst = kNoTicket;
  if (!slice.ResultTickets.empty()) fQueue.InFlightFirst = slice.ResultTickets.front();
  if (!slice.EventTickets.empty()) fQueue.InFlightFirst = std::min(fQueue.InFlightFirst, slice.EventTickets.front());
  return slice;
}

void THistoryStore::TWriter::PutBack(TSlice& ASlice) {
  std::lock_guard lock(fMutex);
  // Older than anything queued since: back to the head, in their order.
  for (std::size_t i = ASlice.Results.size(); i-- > 0;) {
    std::vector<THistoryResult>& part = ASlice.Results[i];
    if (!fQueue.Results.empty() && fQueue.Results.front().Ticket == ASlice.ResultTickets[i]) {
      std::vector<THistoryResult>& rest = fQueue.Results.front().Results;  // of a burst split in TakeSlice
      rest.insert(rest.begin(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    } else {
      fQueue.Results.push_front({ASlice.ResultTickets[i], std::move(part)});
    }
  }
  for (std::size_t i = ASlice.Events.size(); i-- > 0;)
    fQueue.Events.push_front({ASlice.EventTickets[i], std::move(ASlice.Events[i])});
  fQueue.QueuedResults += ASlice.Count;
  fQueue.InFlight = 0;
  fQueue.InFlightFirst = kNoTicket;
  if (fQueue.Trim()) fBehind = true;
}

void THistoryStore::TWriter::SliceDone() {
  {
    std::lock_guard lock(fMutex);
    fQueue.InFlight = 0;
    fQueue.InFlightFirst = kNoTicket;
    ++fProgress;
  }
  fDone.notify_all();
}

bool THistoryStore::TWriter::CommitSlice(bool AEnding) {
  TSlice slice = TakeSlice();
  if (slice.Empty()) return true;
  try {
    fDatabase->Commit(slice.Results, slice.Events);
  } catch (const ESqlite& e) {
    if (IsDamage(e)) {
      SliceDone();
      StopRecording(ProblemOf(e));
      return false;
    }
    PutBack(slice);
    fSliceLimit = std::max(kSmallestSlice, fSliceLimit / 2);
    if (AEnding) {
      fDatabase.reset();
      fLastProblem = ProblemOf(e);
    } else {
      HoldUp(ProblemOf(e));
    }
    return false;
  }
  SliceDone();
  fSliceLimit = std::min(kSliceResults, fSliceLimit * 2);
  if (!AEnding) ResumeIfHeldUp();
  return true;
}

bool THistoryStore::TWriter::Maintain() {
  try {
    return fDatabase->Maintain();
  } catch (const ESqlite& e) {
    // A busy reader only delays the work; damage stops recording; the rest holds it up.
    if (e.Code() == SQLITE_BUSY) return false;
    if (IsDamage(e)) StopRecording(ProblemOf(e));
    else HoldUp(ProblemOf(e));
    return false;
  }
}

// Commits what is queued within kEndBudget; what is left is given up, and said.
void THistoryStore::TWriter::End() {
  const TSteady::time_point deadline = TSteady::now() + kEndBudget;
  if (fDatabase) fDatabase->SetBusyTimeout(kEndBudget);
  while (fDatabase && !QueueEmpty() && TSteady::now() < deadline) CommitSlice(true);
  std::uint64_t results = 0;
  std::uint64_t events = 0;
  {
    std::lock_guard lock(fMutex);
    results = fQueue.QueuedResults + fQueue.InFlight;
    events = fQueue.Events.size();
    fQueue.Results.clear();
    fQueue.Events.clear();
    fQueue.QueuedResults = 0;
  }
  if (results + events > 0) {
    const QString why = fDatabase ? QStringLiteral("the disk did not finish writing") : fLastProblem;
    const QString problem = QStringLiteral("History is not recorded: %1 at the close; %2 %3 given up.")
                                .arg(why, ResultsAndEvents(results, events), WasOrWere(results, events));
    ChangeState([&]() -> std::optional<THistoryState> {
      THistoryState state = fState;
      state.Recording = false;
      state.Problem = problem;
      return state;
    });
    qWarning("%s", qPrintable(problem));
  }
  fDatabase.reset();  // closed on the thread that used it
  fLock.reset();
  {
    std::lock_guard lock(fMutex);
    fEnded = true;
    fCatchUpDone = fCatchUpAsked;
  }
  fDone.notify_all();
}

// ---- Opening ----

void THistoryStore::TWriter::Open() {
  try {
    OpenFile();
  } catch (const ESqlite& e) {
    fDatabase.reset();
    if (e.Code() == SQLITE_INTERRUPT) {  // the end came during the check of the pages
      fLastProblem = QStringLiteral("the file was still being checked");
      return;
    }
    HoldUp(ProblemOf(e));
  } catch (const std::exception& e) {
    fDatabase.reset();
    HoldUp(QString::fromLocal8Bit(e.what()));
  }
}

void THistoryStore::TWriter::OpenFile() {
  const QString folder = QFileInfo(fPath).absolutePath();
  if (!QDir().mkpath(folder)) return HoldUp(QStringLiteral("its folder %1 cannot be created").arg(folder));
  if (!fLock || !fLock->Held()) {
    fLock = std::make_unique<THistoryFileLock>(fPath + QStringLiteral(".lock"));
    if (fLock->HeldByAnother()) return StopRecording(QStringLiteral("another Ostavel of this account is recording it"));
    if (!fLock->Held())
      return HoldUp(QStringLiteral("its folder %1 cannot be written (%2)")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(fLock->Error()))));
  }
  QString note;
  const THistoryFileKind found = ClassifyHistoryFile(fPath);
  switch (found) {
    case THistoryFileKind::Newer:
      return StopRecording(QStringLiteral("the file was written by a newer version of Ostavel"));
    case THistoryFileKind::InUse: return HoldUp(QStringLiteral("the file is in use by another program"));
    case THistoryFileKind::Damaged:
    case THistoryFileKind::Foreign:
      note = RenameAside(found == THistoryFileKind::Damaged);
      if (note.isEmpty()) return HoldUp(QStringLiteral("the unreadable file cannot be renamed aside"));
      break;
    case THistoryFileKind::Missing:
    case THistoryFileKind::Ours: break;
  }
  const THistoryRetention retention = [this] {
    std::lock_guard lock(fMutex);
    return fRetention;
  }();
  try {
    // The pages are checked once a run: a reopen after a hold-up finds the file it left.
    const auto checking = [this](sqlite3* AConnection, bool APassed) {
      // Seconds on a large file: Flush does not take it for a stuck disk, and Close ends it.
      // Passed once, it is not done again when a later step of the open is held up.
      if (APassed) fChecked = true;
      std::lock_guard lock(fMutex);
      fChecking = AConnection;
      if (fChecking && fStopping) sqlite3_interrupt(fChecking);
    };
    fDatabase = std::make_unique<THistoryDatabase>(fPath, fClock, retention, !fChecked, checking);
  } catch (const ESqlite& e) {
    if (!IsDamage(e) || !note.isEmpty()) throw;
    // Damage past the first page, which only the check of the pages sees: set aside as well.
    note = RenameAside(true);
    if (note.isEmpty()) return HoldUp(QStringLiteral("the damaged file cannot be renamed aside"));
    fDatabase = std::make_unique<THistoryDatabase>(fPath, fClock, retention, false);
  }
  fChecked = true;
  if (note.isEmpty()) return;
  ChangeState([&]() -> std::optional<THistoryState> {
    THistoryState state = fState;
    state.Note = note;
    return state;
  });
}

// Renames the file and its -wal and -shm to History.sqlite.bad-<yyyyMMdd>-<HHmmss> (local
// time), so that sqlite3 can still open the set aside; answers the note for the user, or
// nothing when the file could not be renamed.
QString THistoryStore::TWriter::RenameAside(bool ADamaged) {
  const QString stamp = QDateTime::fromMSecsSinceEpoch(fClock()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = fPath + QStringLiteral(".bad-") + stamp;
  for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
    aside = fPath + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
  if (!QFile::rename(fPath, aside)) return {};
  for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-shm")})
    if (QFileInfo::exists(fPath + suffix)) QFile::rename(fPath + suffix, aside + suffix);
  const QString name = QFileInfo(aside).fileName();
  return ADamaged ? QStringLiteral("The history file was damaged: it was renamed %1 and a new one was started.").arg(name)
                  : QStringLiteral("The history file was not Ostavel's: it was renamed %1 and a new one was started.")
                        .arg(name);
}

// ---- What the user is told ----

void THistoryStore::TWriter::HoldUp(const QString& AWhy) {
  fDatabase.reset();
  fLastProblem = AWhy;
  fRetryAt = TSteady::now() + fRetryDelay;
  fRetryDelay = std::min(fRetryDelay * 2, kLastRetry);
  ChangeState([&]() -> std::optional<THistoryState> {
    fHeldUp = true;
    if (fTold || !fAccepting) return std::nullopt;  // told once, until it resumes
    fTold = true;
    THistoryState state = fState;
    state.Recording = false;
    state.Problem = HeldUpProblem(AWhy);
    return state;
  });
  fDone.notify_all();  // Flush does not wait for a held-up writer
}

void THistoryStore::TWriter::TellDropped() {
  ChangeState([this]() -> std::optional<THistoryState> {
    if (fTold || !fBehind || !fAccepting) return std::nullopt;
    fTold = true;
    THistoryState state = fState;
    state.Recording = false;
    state.Problem = HeldUpProblem(QStringLiteral("writing to the disk does not keep up, so the oldest results are dropped"));
    return state;
  });
}

void THistoryStore::TWriter::ResumeIfHeldUp() {
  fRetryDelay = kFirstRetry;
  {
    std::lock_guard lock(fMutex);
    if (!fHeldUp && !fBehind && !fTold) return;  // the usual case
  }
  ChangeState([this]() -> std::optional<THistoryState> {
    fHeldUp = false;
    // Still behind while the queue is long, so that it is not told again at every slice.
    if (fBehind && fQueue.QueuedResults + fQueue.InFlight > kMaxQueuedResults / 2) return std::nullopt;
    fBehind = false;
    if (!fTold) return std::nullopt;
    fTold = false;
    const std::uint64_t results = std::exchange(fQueue.DroppedResults, 0);
    const std::uint64_t events = std::exchange(fQueue.DroppedEvents, 0);
    THistoryState state = fState;
    state.Recording = true;
    state.Problem.clear();
    state.Note = results + events == 0
                     ? QStringLiteral("History is recorded again; nothing was lost meanwhile.")
                     : QStringLiteral("History is recorded again; %1 %2 dropped meanwhile.")
                           .arg(ResultsAndEvents(results, events), WasOrWere(results, events));
    return state;
  });
  fDone.notify_all();
}

void THistoryStore::TWriter::StopRecording(const QString& AWhy) {
  fDatabase.reset();
  ChangeState([&]() -> std::optional<THistoryState> {
    if (!fAccepting) return std::nullopt;  // said once
    fAccepting = false;
    fQueue.Results.clear();
    fQueue.Events.clear();
    fQueue.QueuedResults = 0;
    THistoryState state = fState;
    state.Recording = false;
    state.Problem = QStringLiteral("History is not recorded: %1.").arg(AWhy);
    return state;
  });
  fDone.notify_all();
}

void THistoryStore::TWriter::ChangeState(const std::function<std::optional<THistoryState>()>& ADecide) {
  std::lock_guard telling(fTelling);
  std::optional<THistoryState> next;
  {
    std::lock_guard lock(fMutex);
    next = ADecide();
  }
  if (!next) return;
  // Told before it shows in State(), so that whoever sees the state knows the news was told.
  if (fOnStateChanged && !fOwnerGone) fOnStateChanged(*next);
  std::lock_guard lock(fMutex);
  fState = *next;
}
