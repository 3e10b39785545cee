#include "uHistoryWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

}  // namespace

THistoryStore::TWriter::TWriter(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                                std::function<void(const THistoryState&)> AOnStateChanged)
    : fPath(APath), fClock(std::move(AClock)), fOnStateChanged(std::move(AOnStateChanged)), fRetention(ARetention) {
  fThread = std::thread(&TWriter::Run, this);
}

THistoryStore::TWriter::~TWriter() {
  {
    std::lock_guard lock(fMutex);
    fStopping = true;
  }
  fWake.notify_one();
  fThread.join();
}

void THistoryStore::TWriter::Record(std::vector<THistoryResult> AResults) {
  if (AResults.empty()) return;
  bool wasEmpty = false;
  {
    std::lock_guard lock(fMutex);
    if (!fAccepting) return;  // not recording: the monitor goes on, the results go
    wasEmpty = fPending.Empty();
    fPending.Results.push_back(std::move(AResults));
    ++fQueued;
  }
  if (wasEmpty) fWake.notify_one();
}

void THistoryStore::TWriter::RecordEvent(const THistoryEvent& AEvent) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(fMutex);
    if (!fAccepting) return;
    wasEmpty = fPending.Empty();
    fPending.Events.push_back(AEvent);
    ++fQueued;
  }
  if (wasEmpty) fWake.notify_one();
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
  const std::uint64_t target = fQueued;
  fFlushTarget = std::max(fFlushTarget, target);
  fWake.notify_one();
  fDone.wait(lock, [&] { return fOpened && fCommitted >= target; });
}

void THistoryStore::TWriter::CatchUp() {
  std::unique_lock lock(fMutex);
  const std::uint64_t ticket = ++fCatchUpAsked;
  fWake.notify_one();
  fDone.wait(lock, [&] { return fCatchUpDone >= ticket; });
}

std::chrono::nanoseconds THistoryStore::TWriter::CpuTime() const {
  clockid_t clock{};
  timespec spent{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(fThread).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &spent) != 0)
    return std::chrono::nanoseconds{-1};
  return std::chrono::seconds{spent.tv_sec} + std::chrono::nanoseconds{spent.tv_nsec};
}

void THistoryStore::TWriter::Run() {
  OpenOrStop();
  std::unique_lock lock(fMutex);
  fOpened = true;
  TSteady::time_point lastCommit{};
  // As if the last maintenance had been a little before, so that the first comes after the delay.
  TSteady::time_point lastMaintenance = TSteady::now() + kFirstMaintenanceDelay - kMaintenanceInterval;
  bool maintenanceWanted = false;
  for (;;) {
    WaitForWork(lock, lastCommit, lastMaintenance, maintenanceWanted);
    TPending batch = std::exchange(fPending, TPending{});
    const std::uint64_t taken = fQueued;
    const std::uint64_t catchUpAsked = fCatchUpAsked;
    const bool stopping = fStopping;
    const bool retentionChanged = std::exchange(fRetentionChanged, false);
    const THistoryRetention retention = fRetention;
    lock.unlock();

    if (!batch.Empty()) {
      CommitOrStop(batch, stopping);
      lastCommit = TSteady::now();
    }
    if (retentionChanged && fDatabase) fDatabase->SetRetention(retention);
    const bool catchingUp = catchUpAsked > fCatchUpDone;  // fCatchUpDone is written by this thread only
    const bool maintain = !stopping && fDatabase &&
                          (maintenanceWanted || catchingUp || TSteady::now() - lastMaintenance >= kMaintenanceInterval);
    if (maintain) {
      maintenanceWanted = MaintainOrStop();
      lastMaintenance = TSteady::now();
    }

    lock.lock();
    fCommitted = std::max(fCommitted, taken);
    if (!fDatabase || (maintain && !maintenanceWanted)) fCatchUpDone = catchUpAsked;
    if (!fDatabase) maintenanceWanted = false;
    fDone.notify_all();
    if (stopping && fPending.Empty()) break;
  }
  fCatchUpDone = fCatchUpAsked;
  lock.unlock();
  fDone.notify_all();
  fDatabase.reset();  // closed on the thread that used it
  fLock.reset();
}

void THistoryStore::TWriter::WaitForWork(std::unique_lock<std::mutex>& ALock, TSteady::time_point ALastCommit,
                                         TSteady::time_point ALastMaintenance, bool AMaintenanceWanted) {
  for (;;) {
    if (fStopping || fFlushTarget > fCommitted || fCatchUpAsked > fCatchUpDone) return;
    if (AMaintenanceWanted && fDatabase) return;
    const TSteady::time_point deadline =
        fPending.Empty() ? ALastMaintenance + kMaintenanceInterval : ALastCommit + kBatchInterval;
    if (TSteady::now() >= deadline) return;
    fWake.wait_until(ALock, deadline);
  }
}

void THistoryStore::TWriter::CommitOrStop(TPending& ABatch, bool AStopping) {
  if (!fDatabase) return;
  try {
    if (!AStopping) return fDatabase->Commit(ABatch.Results, ABatch.Events);
    // At the end, slice by slice until the time allowed is spent: what a stalled disk keeps
    // from being written in that time is dropped rather than holding the program's exit.
    const TSteady::time_point deadline = TSteady::now() + kEndBudget;
    std::vector<std::vector<THistoryResult>> slice;
    std::size_t sliceResults = 0;
    for (std::size_t i = 0; i <= ABatch.Results.size(); ++i) {
      const bool last = i == ABatch.Results.size();
      if (!last) {
        sliceResults += ABatch.Results[i].size();
        slice.push_back(std::move(ABatch.Results[i]));
      }
      if (!last && sliceResults < kEndSliceResults) continue;
      fDatabase->Commit(slice, ABatch.Events);
      ABatch.Events.clear();
      slice.clear();
      sliceResults = 0;
      if (TSteady::now() >= deadline) return;
    }
  } catch (const ESqlite& e) {
    StopRecording(ProblemOf(e));
  }
}

bool THistoryStore::TWriter::MaintainOrStop() {
  try {
    return fDatabase->Maintain();
  } catch (const ESqlite& e) {
    // A busy reader only delays the work; anything else is the file's trouble.
    if (e.Code() == SQLITE_BUSY) return false;
    StopRecording(ProblemOf(e));
    return false;
  }
}

void THistoryStore::TWriter::OpenOrStop() {
  try {
    Open();
  } catch (const ESqlite& e) {
    StopRecording(ProblemOf(e));
  } catch (const std::exception& e) {
    StopRecording(QString::fromLocal8Bit(e.what()));
  }
}

void THistoryStore::TWriter::Open() {
  const QString folder = QFileInfo(fPath).absolutePath();
  if (!QDir().mkpath(folder)) {
    StopRecording(QStringLiteral("its folder %1 cannot be created").arg(folder));
    return;
  }
  fLock = std::make_unique<THistoryFileLock>(fPath + QStringLiteral(".lock"));
  if (fLock->HeldByAnother()) {
    StopRecording(QStringLiteral("another Ostavel of this account is recording it"));
    return;
  }
  if (!fLock->Held()) {
    StopRecording(QStringLiteral("its folder %1 cannot be written (%2)")
                      .arg(folder, QString::fromLocal8Bit(std::strerror(fLock->Error()))));
    return;
  }
  QString note;
  const THistoryFileKind found = ClassifyHistoryFile(fPath);
  switch (found) {
    case THistoryFileKind::Newer:
      StopRecording(QStringLiteral("the file was written by a newer version of Ostavel"));
      return;
    case THistoryFileKind::InUse:
      StopRecording(QStringLiteral("the file is in use by another program"));
      return;
    case THistoryFileKind::Damaged:
    case THistoryFileKind::Foreign: {
      note = RenameAside(found == THistoryFileKind::Damaged);
      if (note.isEmpty()) {
        StopRecording(QStringLiteral("the unreadable file cannot be renamed aside"));
        return;
      }
      break;
    }
    case THistoryFileKind::Missing:
    case THistoryFileKind::Ours: break;
  }
  fDatabase = std::make_unique<THistoryDatabase>(fPath, fClock, fRetention);
  if (note.isEmpty()) return;
  THistoryState state = State();
  state.Note = note;
  Announce(state);
  std::lock_guard lock(fMutex);
  fState = state;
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

void THistoryStore::TWriter::StopRecording(const QString& AWhy) {
  THistoryState state;
  {
    std::lock_guard lock(fMutex);
    if (!fAccepting) return;  // said once
    fAccepting = false;
    fPending = TPending{};
    state = fState;
  }
  state.Recording = false;
  state.Problem = QStringLiteral("History is not recorded: %1.").arg(AWhy);
  fDatabase.reset();
  // Told before it shows in State(), so that whoever sees the state knows the news was told.
  Announce(state);
  {
    std::lock_guard lock(fMutex);
    fState = state;
    fCommitted = fQueued;
  }
  fDone.notify_all();
}

void THistoryStore::TWriter::Announce(const THistoryState& AState) {
  if (fOnStateChanged) fOnStateChanged(AState);
}
