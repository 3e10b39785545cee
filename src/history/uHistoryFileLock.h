// The lock that makes one running Ostavel of an account the history's only writer: flock on a
// file beside History.sqlite, held for the writer's life and released by the kernel if the
// process dies, so a crash never leaves it stale.
#pragma once

#include <QString>

class THistoryFileLock {
 public:
  // Creates APath if needed and tries to lock it without waiting.
  explicit THistoryFileLock(const QString& APath);
  ~THistoryFileLock();
  THistoryFileLock(const THistoryFileLock&) = delete;
  THistoryFileLock& operator=(const THistoryFileLock&) = delete;

  bool Held() const { return fFd >= 0 && fError == 0; }
  bool HeldByAnother() const;
  // errno of the failed open or flock; 0 when held.
  int Error() const { return fError; }

 private:
  int fFd = -1;
  int fError = 0;
};
