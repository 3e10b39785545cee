// One MAC address lookup, run on a worker thread and completed on the window thread.
#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class TMacThread;

// The completion handler: called on the window thread with the finished lookup.
using TNotifyEvent = std::function<void(TMacThread* Sender)>;
// What a lookup runs on its worker: address text in, MAC text (or the empty text) out.
using TMacLookupFunction = std::function<std::string(const std::string& AIP)>;
// What runs ABody on a new thread of its own. Raises std::system_error, without having run
// ABody, when the system refuses the thread.
using TThreadStarter = std::function<void(std::function<void()> ABody)>;

// The system refused to create a thread.
class EThread : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A lookup of the MAC address that answers for one address text. Create starts it at once,
// or, while MaxThreads lookups are running, queues it to start in order as they end.
// When the lookup has its answer, OnTerminate runs on the thread that created it, the next
// time that thread handles its Qt events (its event loop, a modal dialog's loop, or a
// processEvents pass); the worker waits until then, and the object destroys itself right
// after OnTerminate has returned. A completion whose OnTerminate was cleared changes nothing.
// Completions never run once the application object is gone; the lookups left are not waited
// for and end with the process.
class TMacThread {
 public:
  // Never more lookup threads than this at once.
  static constexpr int MaxThreads = 256;

  // Raises EThread "Thread creation error: %s" when the system refuses a new thread.
  static TMacThread* Create(const QString& AIP, TNotifyEvent AOnTerminate);
  // Drops ALookup if it is still queued behind the cap: it never starts, its completion never
  // runs, and the caller must not touch it again. Answers false, changing nothing, for a lookup
  // that has started. Only the window thread calls it, for a lookup whose completion has not run.
  static bool Withdraw(TMacThread* ALookup);

  TMacThread(const TMacThread&) = delete;
  TMacThread& operator=(const TMacThread&) = delete;

  // The result: empty until the lookup has run, and empty when it failed.
  QString MAC;
  // The completion handler. Only the window thread reads or writes it; clearing it detaches
  // the lookup from whatever it would have reached.
  TNotifyEvent OnTerminate;

  // Lookup threads alive at this moment.
  static int ThreadCount();
  // Replaces what later lookups run (GetMACAddress unless replaced); returns the one before.
  static TMacLookupFunction SetLookupFunction(TMacLookupFunction ALookup);
  // Replaces what starts the lookup threads (a detached std::thread unless replaced); returns
  // the one before.
  static TThreadStarter SetThreadStarter(TThreadStarter AStarter);

 private:
  friend class TMacThreadPool;
  friend struct std::default_delete<TMacThread>;

  TMacThread(const QString& AIP, TNotifyEvent AOnTerminate, TMacLookupFunction ALookup);
  ~TMacThread() = default;
  // The worker's body: MAC := the lookup's answer for fIP; a lookup that raises leaves it empty.
  void Execute();

  // The thread's own copy of the address, taken when it was created.
  const std::string fIP;
  TMacLookupFunction fLookup;
  // Set by the window thread once OnTerminate has run; the worker waits for it. All four are
  // guarded by the pool's lock.
  bool fHasRun = false;
  bool fQueued = false;     // waiting behind the cap, not started yet
  bool fWithdrawn = false;  // dropped while queued: the worker that comes to it discards it
  std::condition_variable fRan;
};
