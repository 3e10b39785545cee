/*
 * Tries the lock once, at construction, and keeps any failure as an errno instead of throwing.
 */
#include "uHistoryFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

THistoryFileLock::THistoryFileLock(const QString& APath) {
  fFd = ::open(APath.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fFd < 0) {
    fError = errno;
    return;
  }
  // The descriptor stays open on failure too: HeldByAnother needs it to tell a taken lock from a
  // failed open.
  if (::flock(fFd, LOCK_EX | LOCK_NB) != 0) fError = errno;
}

THistoryFileLock::~THistoryFileLock() {
  if (fFd >= 0) ::close(fFd);  // closing releases the lock
}

bool THistoryFileLock::HeldByAnother() const { return fFd >= 0 && fError == EWOULDBLOCK; }
