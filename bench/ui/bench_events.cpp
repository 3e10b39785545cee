/*
 * Spins the Qt event loop for a set time, or in 100 ms slices until no MAC lookup thread is
 * counted or the time-out passes.
 */
#include "bench_events.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "uMacThread.h"

void DrainEvents(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool DrainLookups(int ATimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ATimeoutMs) {
    DrainEvents(100);
    if (TMacThread::ThreadCount() == 0) {
      // One more slice handles completions still queued.
      DrainEvents(100);
      return true;
    }
  }
  return false;
}
