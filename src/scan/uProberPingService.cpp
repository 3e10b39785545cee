#include "uProberPingService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <utility>

namespace {

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// The posted event carries nothing: the results wait under our own lock, where the thread
// sanitizer sees the hand-off (it cannot see Qt's locks).
class TProberPingService::TWake : public QObject {
 public:
  explicit TWake(TProberPingService& AService) : fService(AService) {}
  void Post() { QCoreApplication::postEvent(this, new QEvent(WakeEventType())); }

 protected:
  void customEvent(QEvent* /*AEvent*/) override { fService.Deliver(); }

 private:
  TProberPingService& fService;
};

TProberPingService::TProberPingService()
    : fWake(std::make_unique<TWake>(*this)),
      fProber(std::make_unique<TProber>([this](const TProbeResult& AResult) { Receive(AResult); },
                                        [this] { EndBurst(); })) {
  // The scan bounds how many requests are out; the prober need not hold any back.
  fProber->SetMaxInFlight(TProber::kMaxMaxInFlight);
}

TProberPingService::~TProberPingService() {
  // Joins the prober's thread, after which nothing posts to fWake any more.
  fProber.reset();
}

void TProberPingService::Submit(std::vector<TProbeRequest> ARequests) { fProber->Submit(std::move(ARequests)); }

void TProberPingService::Cancel(std::uint64_t ATag) {
  fProber->Cancel(ATag);
  std::lock_guard<std::mutex> lock(fLock);
  std::erase_if(fPending, [ATag](const TProbeResult& AResult) { return AResult.Tag == ATag; });
}

void TProberPingService::CancelAll() {
  fProber->CancelAll();
  std::lock_guard<std::mutex> lock(fLock);
  fPending.clear();
}

void TProberPingService::SetRequestSpacing(std::int32_t AMicroseconds) { fProber->SetRequestSpacing(AMicroseconds); }

std::size_t TProberPingService::Undelivered() {
  std::lock_guard<std::mutex> lock(fLock);
  return fPending.size();
}

void TProberPingService::Receive(const TProbeResult& AResult) {
  std::lock_guard<std::mutex> lock(fLock);
  fPending.push_back(AResult);
}

void TProberPingService::EndBurst() {
  std::lock_guard<std::mutex> lock(fLock);
  // One event per burst at most: the bursts that come in before it runs ride along. Posted
  // under the lock, which Deliver takes before Qt frees the event, so that the thread sanitizer
  // sees the event made here before it is freed there.
  if (fPending.empty() || fPosted) return;
  fPosted = true;
  fWake->Post();
}

void TProberPingService::Deliver() {
  std::vector<TProbeResult> batch;
  {
    std::lock_guard<std::mutex> lock(fLock);
    batch.swap(fPending);
    fPosted = false;
  }
  // Empty when a cancel took them after the event was posted.
  if (!batch.empty() && fOnResults) fOnResults(std::move(batch));
}
