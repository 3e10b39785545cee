#include "uProberPingService.h"

#include <algorithm>
#include <utility>

TProberPingService::TProberPingService()
    : fProber(std::make_unique<TProber>([this](const TProbeResult& AResult) { Receive(AResult); })) {
  // The scan bounds how many requests are out; the prober need not hold any back.
  fProber->SetMaxInFlight(TProber::kMaxMaxInFlight);
}

TProberPingService::~TProberPingService() {
  // Joins the prober's thread, after which nothing posts to fContext any more.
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
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(fLock);
    first = fPending.empty();
    fPending.push_back(AResult);
  }
  // One event per burst: the results that come in before it runs ride along.
  if (first) QMetaObject::invokeMethod(&fContext, [this] { Deliver(); }, Qt::QueuedConnection);
}

void TProberPingService::Deliver() {
  std::vector<TProbeResult> batch;
  {
    std::lock_guard<std::mutex> lock(fLock);
    batch.swap(fPending);
  }
  // Empty when a cancel took them after the event was posted.
  if (!batch.empty() && fOnResults) fOnResults(std::move(batch));
}
