#include "uMacThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "uNetworkHelpers.h"

namespace {

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// The hand-off between the lookup workers and the window thread, and the cap on workers.
// Every worker holds it while it lives, so it stays valid for workers that are still running
// while the process ends, after everything on the window thread is gone.
class TMacThreadPool : public std::enable_shared_from_this<TMacThreadPool> {
 public:
  static std::shared_ptr<TMacThreadPool> Instance() {
    static const std::shared_ptr<TMacThreadPool> pool = std::make_shared<TMacThreadPool>();
    return pool;
  }

  // Window thread: runs the lookup on a new worker, or queues it while MaxThreads are busy.
  TMacThread* Start(std::unique_ptr<TMacThread> Lookup);
  // Window thread: marks a queued lookup to be discarded instead of started.
  bool Withdraw(TMacThread& Lookup);
  // Window thread, on the posted event: runs the completions queued when it began.
  void Drain();
  void ReceiverGone(QObject* Receiver);
  int ThreadCount();
  TMacLookupFunction LookupFunction();
  TMacLookupFunction SetLookupFunction(TMacLookupFunction ALookup);
  TThreadStarter SetThreadStarter(TThreadStarter AStarter);

 private:
  static void Work(std::shared_ptr<TMacThreadPool> Pool, std::unique_ptr<TMacThread> Lookup);
  void EnsureReceiver();
  void HandOff(TMacThread& Lookup);
  void PostWake();
  std::unique_ptr<TMacThread> Next();
  TMacThread* TakeFinished();
  void RunCompletion(TMacThread& Lookup);

  std::mutex fLock;
  std::deque<std::unique_ptr<TMacThread>> fWaiting;  // over the cap, in the order created
  std::deque<TMacThread*> fFinished;                 // answered, completion not yet run
  int fThreads = 0;
  QObject* fReceiver = nullptr;  // written on the window thread under the lock
  bool fWakePosted = false;
  TMacLookupFunction fLookup = GetMACAddress;
  TThreadStarter fStarter = [](std::function<void()> ABody) { std::thread(std::move(ABody)).detach(); };
};

namespace {

// Lives on the window thread and dies with the application object; the event posted to it
// makes that thread run the queued completions.
class TMacCompletionReceiver : public QObject {
 public:
  explicit TMacCompletionReceiver(std::shared_ptr<TMacThreadPool> APool) : fPool(std::move(APool)) {}
  ~TMacCompletionReceiver() override { fPool->ReceiverGone(this); }

  // The wake is the only event of a user type it ever gets. The event object is not read
  // here: Drain takes the pool's lock first, which is what orders the worker's writes (the
  // event included) before the window thread's reads in the eyes of the thread sanitizer.
  void customEvent(QEvent* /*AEvent*/) override { fPool->Drain(); }

 private:
  std::shared_ptr<TMacThreadPool> fPool;
};

}  // namespace

TMacThread* TMacThreadPool::Start(std::unique_ptr<TMacThread> Lookup) {
  EnsureReceiver();
  TMacThread* lookup = Lookup.get();
  const std::lock_guard lock(fLock);
  if (fThreads >= TMacThread::MaxThreads) {
    lookup->fQueued = true;
    fWaiting.push_back(std::move(Lookup));
    return lookup;
  }
  // The worker takes the lookup over only once it runs; a refused thread leaves it to Lookup,
  // which destroys it. Until the lock is released the worker cannot get past its hand-off.
  try {
    fStarter([pool = shared_from_this(), lookup] { Work(pool, std::unique_ptr<TMacThread>(lookup)); });
  } catch (const std::system_error& error) {
    throw EThread("Thread creation error: " + error.code().message());
  }
  Lookup.release();
  ++fThreads;
  return lookup;
}

bool TMacThreadPool::Withdraw(TMacThread& Lookup) {
  const std::lock_guard lock(fLock);
  if (!Lookup.fQueued) return false;
  Lookup.fWithdrawn = true;
  return true;
}

// Completions need the application's event loop on this thread; without one they wait until
// a later lookup finds it.
void TMacThreadPool::EnsureReceiver() {
  QCoreApplication* application = QCoreApplication::instance();
  if (fReceiver || !application || application->thread() != QThread::currentThread()) return;
  auto* receiver = new TMacCompletionReceiver(shared_from_this());
  receiver->setParent(application);
  const std::lock_guard lock(fLock);
  fReceiver = receiver;
  fWakePosted = false;
  if (!fFinished.empty()) PostWake();
}

void TMacThreadPool::ReceiverGone(QObject* Receiver) {
  const std::lock_guard lock(fLock);
  if (fReceiver != Receiver) return;
  // From here on completions stay queued and their workers wait until the process ends.
  fReceiver = nullptr;
  fWakePosted = false;
}

void TMacThreadPool::Work(std::shared_ptr<TMacThreadPool> Pool, std::unique_ptr<TMacThread> Lookup) {
  while (Lookup) {
    Lookup->Execute();
    Pool->HandOff(*Lookup);
    Lookup = Pool->Next();  // the finished lookup is destroyed: its completion has run
  }
}

void TMacThreadPool::HandOff(TMacThread& Lookup) {
  std::unique_lock lock(fLock);
  fFinished.push_back(&Lookup);
  PostWake();
  Lookup.fRan.wait(lock, [&Lookup] { return Lookup.fHasRun; });
}

// Under the lock. One wake event stands for every completion queued until it is handled.
void TMacThreadPool::PostWake() {
  if (!fReceiver || fWakePosted) return;
  fWakePosted = true;
  QCoreApplication::postEvent(fReceiver, new QEvent(WakeEventType()));
}

std::unique_ptr<TMacThread> TMacThreadPool::Next() {
  const std::lock_guard lock(fLock);
  while (!fWaiting.empty()) {
    auto next = std::move(fWaiting.front());
    fWaiting.pop_front();
    next->fQueued = false;
    if (!next->fWithdrawn) return next;
    // Withdrawn: nobody refers to it any more, and its lookup is never made.
  }
  --fThreads;
  return nullptr;
}

void TMacThreadPool::Drain() {
  std::size_t count = 0;
  {
    const std::lock_guard lock(fLock);
    fWakePosted = false;
    count = fFinished.size();
  }
  // Those that arrive meanwhile have posted a wake of their own: the window gets its events
  // in between, however many lookups keep finishing.
  for (; count > 0; --count) {
    TMacThread* lookup = TakeFinished();
    if (!lookup) break;  // a modal loop inside a completion has run it already
    RunCompletion(*lookup);
  }
}

TMacThread* TMacThreadPool::TakeFinished() {
  const std::lock_guard lock(fLock);
  if (fFinished.empty()) return nullptr;
  TMacThread* lookup = fFinished.front();
  fFinished.pop_front();
  return lookup;
}

void TMacThreadPool::RunCompletion(TMacThread& Lookup) {
  try {
    if (Lookup.OnTerminate) Lookup.OnTerminate(&Lookup);
  } catch (const std::exception& error) {
    qWarning("A MAC address lookup's completion failed: %s", error.what());
  } catch (...) {
    qWarning("A MAC address lookup's completion failed");
  }
  // Notified under the lock: once the worker sees the flag it destroys the lookup, its
  // condition variable included.
  const std::lock_guard lock(fLock);
  Lookup.fHasRun = true;
  Lookup.fRan.notify_one();
}

int TMacThreadPool::ThreadCount() {
  const std::lock_guard lock(fLock);
  return fThreads;
}

TMacLookupFunction TMacThreadPool::LookupFunction() {
  const std::lock_guard lock(fLock);
  return fLookup;
}

TMacLookupFunction TMacThreadPool::SetLookupFunction(TMacLookupFunction ALookup) {
  const std::lock_guard lock(fLock);
  std::swap(fLookup, ALookup);
  return ALookup;
}

TThreadStarter TMacThreadPool::SetThreadStarter(TThreadStarter AStarter) {
  const std::lock_guard lock(fLock);
  std::swap(fStarter, AStarter);
  return AStarter;
}

TMacThread::TMacThread(const QString& AIP, TNotifyEvent AOnTerminate, TMacLookupFunction ALookup)
    : OnTerminate(std::move(AOnTerminate)), fIP(AIP.toStdString()), fLookup(std::move(ALookup)) {}

TMacThread* TMacThread::Create(const QString& AIP, TNotifyEvent AOnTerminate) {
  const auto pool = TMacThreadPool::Instance();
  return pool->Start(std::unique_ptr<TMacThread>(new TMacThread(AIP, std::move(AOnTerminate), pool->LookupFunction())));
}

void TMacThread::Execute() {
  try {
    MAC = QString::fromStdString(fLookup(fIP));
  } catch (...) {
    MAC.clear();  // a lookup that raises found no address
  }
}

bool TMacThread::Withdraw(TMacThread* ALookup) { return TMacThreadPool::Instance()->Withdraw(*ALookup); }

int TMacThread::ThreadCount() { return TMacThreadPool::Instance()->ThreadCount(); }

TMacLookupFunction TMacThread::SetLookupFunction(TMacLookupFunction ALookup) {
  return TMacThreadPool::Instance()->SetLookupFunction(std::move(ALookup));
}

TThreadStarter TMacThread::SetThreadStarter(TThreadStarter AStarter) {
  return TMacThreadPool::Instance()->SetThreadStarter(std::move(AStarter));
}
